// The parts of three.js the studio's view uses (view.js, with OrbitControls and GLTFLoader), as the
// global THREE that view.js expects: bundled by esbuild from Debian's ES modules of three.js, this one
// script stands in the site for three.min.js and the two example scripts, at two thirds of their size.
import {
  BackSide, BoxBufferGeometry, Color, DirectionalLight, EdgesGeometry, FrontSide, Group, HemisphereLight,
  LineBasicMaterial, LineSegments, Mesh, MeshStandardMaterial, PerspectiveCamera, Scene, Sphere, Spherical, Vector3,
  WebGLRenderer,
} from 'three/build/three.module.js';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

window.THREE = {
  BackSide, BoxBufferGeometry, Color, DirectionalLight, EdgesGeometry, FrontSide, Group, HemisphereLight,
  LineBasicMaterial, LineSegments, Mesh, MeshStandardMaterial, PerspectiveCamera, Scene, Sphere, Spherical, Vector3,
  WebGLRenderer, OrbitControls, GLTFLoader,
};

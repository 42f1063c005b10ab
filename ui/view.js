// The 3-D view: the mesh the plug-in made, its outside blue, an open tube's inside orange, and the
// object cube drawn faintly. glTF is Y-up, so the helix stands upright. THREE is three.js's global,
// loaded before this script.
(function () {
'use strict';
const THREE = window.THREE;

function createView(element) {
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  element.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0xe9edf2);
  const camera = new THREE.PerspectiveCamera(35, 1, 0.01, 100);
  camera.position.set(3.6, 2.4, 4.2);
  const controls = new THREE.OrbitControls(camera, renderer.domElement);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 0.7));
  const light = new THREE.DirectionalLight(0xffffff, 0.7);
  light.position.set(2, 4, 3);
  scene.add(light);
  scene.add(new THREE.LineSegments(new THREE.EdgesGeometry(new THREE.BoxBufferGeometry(2, 2, 2)),
    new THREE.LineBasicMaterial({ color: 0x8794a3, transparent: true, opacity: 0.35 })));
  const outside = new THREE.MeshStandardMaterial({ color: 0x4780c7, flatShading: true, roughness: 0.55, side: THREE.FrontSide });
  const inside = new THREE.MeshStandardMaterial({ color: 0xcc8c4d, flatShading: true, roughness: 0.8, side: THREE.BackSide });
  let shape = null;

  const draw = () => renderer.render(scene, camera);
  controls.addEventListener('change', draw);
  function resize() {
    const w = element.clientWidth, h = element.clientHeight;
    renderer.setSize(w, h);
    camera.aspect = w / Math.max(1, h);
    camera.updateProjectionMatrix();
    draw();
  }
  // The view follows its element's size, which changes without the window's (a scroll bar appears as
  // the page fills, the layout stacks at a phone's width), not only when the window is resized.
  new ResizeObserver(resize).observe(element);
  resize();

  // Replaces the shape with the one in a glTF binary; resolves once it is drawn. A binary parsed after
  // a later one was given is not drawn.
  let given = 0;
  function show(buffer) {
    const mine = ++given;
    return new Promise((resolve, reject) => {
      new THREE.GLTFLoader().parse(buffer, '', (gltf) => {
        if (mine !== given) { resolve(); return; }
        let geometry = null;
        gltf.scene.traverse((o) => { if (o.isMesh && geometry === null) geometry = o.geometry; });
        if (shape !== null) { scene.remove(shape); shape.children.forEach((m) => m.geometry.dispose()); }
        shape = new THREE.Group();
        if (geometry !== null) shape.add(new THREE.Mesh(geometry, outside), new THREE.Mesh(geometry, inside));
        scene.add(shape);
        draw();
        resolve();
      }, reject);
    });
  }

  // Compiles the shape's shaders ahead of its first mesh (their first use costs most of the first
  // draw), for the page to run while it waits for its back end.
  function prepare() {
    const probe = new THREE.Group();
    const geometry = new THREE.BoxBufferGeometry(0.01, 0.01, 0.01);
    probe.add(new THREE.Mesh(geometry, outside), new THREE.Mesh(geometry, inside));
    scene.add(probe);
    renderer.compile(scene, camera);
    scene.remove(probe);
    geometry.dispose();
  }

  return { show, prepare };
}

window.Vortell = Object.assign(window.Vortell || {}, { createView });
})();

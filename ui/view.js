// The 3-D view: the mesh the plug-in made, its outside blue, an open tube's inside orange, and the
// object cube drawn faintly. glTF is Y-up, so the helix stands upright. THREE is three.js's global,
// loaded before this script. The view turns with the pointer or the arrow keys and zooms with the
// wheel, a pinch or + and −; the camera never enters the shape.
(function () {
'use strict';
const THREE = window.THREE;

const kDistance = 6;  // the camera from the centre at the start: the object cube fills the view
const kTurn = Math.PI / 24;  // one arrow key's turn
const kZoom = 0.85;  // one + key's zoom
const kDegree = Math.PI / 180;

// The direction from the centre to the camera for one of the preview's named views (azimuth about
// the object's Z, elevation above its XY plane, in degrees; the object's Z is the view's Y). Looking
// straight down or up, the orbit has no "up": the camera stands a hair off the axis on the side that
// keeps the object's Y up, as the preview's picture has it.
function viewDirection(azimuth, elevation) {
  let az = azimuth * kDegree, el = elevation * kDegree;
  const pole = 89.5 * kDegree;
  if (Math.abs(el) > pole) {
    az = el > 0 ? -Math.PI / 2 : Math.PI / 2;
    el = Math.sign(el) * pole;
  }
  return new THREE.Vector3(Math.cos(el) * Math.cos(az), Math.sin(el), -Math.cos(el) * Math.sin(az));
}

// Without the views from the schema (an older studio), the picture's default.
const kIso = { name: 'iso', azimuth: -60, elevation: 25 };

function createView(element) {
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  const canvas = renderer.domElement;
  element.prepend(canvas);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0xe9edf2);
  const camera = new THREE.PerspectiveCamera(35, 1, 0.01, 100);
  const controls = new THREE.OrbitControls(camera, canvas);
  // The keys are this view's own: arrows turn, Shift+arrows pan.
  controls.enableKeys = false;
  controls.maxDistance = 30;
  // The canvas is what the keyboard reaches (OrbitControls gave it its place in the order).
  canvas.tabIndex = 0;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', 'The shape in 3-D: drag or press the arrow keys to turn it, the wheel or + and − zoom, ' +
    'Shift with the arrows moves it');
  scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 0.7));
  const light = new THREE.DirectionalLight(0xffffff, 0.7);
  light.position.set(2, 4, 3);
  scene.add(light);
  scene.add(new THREE.LineSegments(new THREE.EdgesGeometry(new THREE.BoxBufferGeometry(2, 2, 2)),
    new THREE.LineBasicMaterial({ color: 0x8794a3, transparent: true, opacity: 0.35 })));
  const outside = new THREE.MeshStandardMaterial({ color: 0x4780c7, flatShading: true, roughness: 0.55, side: THREE.FrontSide });
  const inside = new THREE.MeshStandardMaterial({ color: 0xcc8c4d, flatShading: true, roughness: 0.8, side: THREE.BackSide });
  let shape = null;
  // What the camera stays out of: the shape's bounding sphere, the object cube's while there is none.
  const cube = new THREE.Sphere(new THREE.Vector3(), Math.sqrt(3));
  let bounds = cube;

  const draw = () => renderer.render(scene, camera);
  // The camera stays outside the bounds, however the last move (a pinch, the wheel, a pan that took
  // the centre of turning aside) left it: no nearer to the centre of turning than the bounds' far side.
  const offset = new THREE.Vector3();
  function keepOutside() {
    controls.minDistance = bounds.radius * 1.05 + controls.target.distanceTo(bounds.center);
    offset.subVectors(camera.position, controls.target);
    if (offset.length() < controls.minDistance) {
      camera.position.copy(controls.target).addScaledVector(offset.normalize(), controls.minDistance);
    }
  }
  controls.addEventListener('change', () => { keepOutside(); draw(); });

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

  // Looks at the centre from one of the named views, from the starting distance.
  function look(view) {
    controls.target.set(0, 0, 0);
    camera.position.copy(viewDirection(view.azimuth, view.elevation).multiplyScalar(kDistance));
    camera.lookAt(controls.target);
    controls.update();
    draw();
  }
  let views = [kIso];
  function reset() { look(views[0]); }
  reset();

  // Turns the camera about the centre of turning (radians; up tilts it over the top), or zooms.
  const spherical = new THREE.Spherical();
  function turn(left, up) {
    offset.subVectors(camera.position, controls.target);
    spherical.setFromVector3(offset);
    spherical.theta -= left;
    spherical.phi = Math.min(Math.PI - 1e-3, Math.max(1e-3, spherical.phi - up));
    camera.position.copy(controls.target).add(offset.setFromSpherical(spherical));
    camera.lookAt(controls.target);
    controls.update();
  }
  function zoom(factor) {
    offset.subVectors(camera.position, controls.target).multiplyScalar(factor);
    const length = Math.min(controls.maxDistance, Math.max(controls.minDistance, offset.length()));
    camera.position.copy(controls.target).addScaledVector(offset.normalize(), length);
    controls.update();
  }
  // Moves the camera and the centre of turning together, by a share of the distance between them.
  function pan(right, up) {
    camera.updateMatrix();
    const distance = camera.position.distanceTo(controls.target);
    const x = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 0).multiplyScalar(right * distance);
    const y = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 1).multiplyScalar(up * distance);
    camera.position.add(x).add(y);
    controls.target.add(x).add(y);
    controls.update();
  }
  canvas.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const step = event.shiftKey ? { ArrowLeft: [-0.05, 0], ArrowRight: [0.05, 0], ArrowUp: [0, 0.05], ArrowDown: [0, -0.05] }[event.key]
      : undefined;
    const turned = { ArrowLeft: [kTurn, 0], ArrowRight: [-kTurn, 0], ArrowUp: [0, kTurn], ArrowDown: [0, -kTurn] }[event.key];
    if (step) pan(...step);
    else if (turned) turn(...turned);
    else if (['+', '=', 'Add'].includes(event.key)) zoom(kZoom);
    else if (['-', '_', 'Subtract'].includes(event.key)) zoom(1 / kZoom);
    else if (event.key === 'Home') reset();
    else return;
    event.preventDefault();  // the page does not scroll under the view
  });

  // Buttons for the starting view and the named ones in `box`; the focus stays on the button pressed.
  function buildButtons(box, named) {
    if (named && named.length) views = named;
    const button = (text, title, action) => {
      const b = Object.assign(document.createElement('button'), { type: 'button', textContent: text, title });
      b.addEventListener('click', action);
      return b;
    };
    box.replaceChildren(button('Reset view', 'The view the page starts with (Home in the view)', reset),
      ...views.map((v) => button(v.name, 'The ' + v.name + ' view, as the preview picture has it', () => look(v))));
  }

  function dispose() {
    if (shape === null) return;
    scene.remove(shape);
    shape.children.forEach((m) => m.geometry.dispose());
    shape = null;
    bounds = cube;
  }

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
        dispose();
        shape = new THREE.Group();
        if (geometry !== null) {
          shape.add(new THREE.Mesh(geometry, outside), new THREE.Mesh(geometry, inside));
          geometry.computeBoundingSphere();
          bounds = geometry.boundingSphere;
        }
        scene.add(shape);
        keepOutside();
        draw();
        resolve();
      }, reject);
    });
  }

  // No shape to show (the settings make none): the view shows none rather than an earlier one.
  function clear() {
    given++;  // a binary still being parsed is older than this
    dispose();
    draw();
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

  // For tests: where the camera is, what it looks at, and how many triangles the view shows.
  function pose() {
    const triangles = shape === null || shape.children.length === 0 ? 0
      : (shape.children[0].geometry.index ? shape.children[0].geometry.index.count : shape.children[0].geometry.attributes.position.count) / 3;
    return { position: camera.position.toArray(), target: controls.target.toArray(), bounds: [...bounds.center.toArray(), bounds.radius], triangles };
  }

  return { show, clear, prepare, buildButtons, reset, pose };
}

window.Vortell = Object.assign(window.Vortell || {}, { createView });
})();

// Vortell Studio's page: one control per setting over the settings file, the plug-in's mesh drawn
// beside them. Every change goes to the server, which writes the file and asks the plug-in; the page
// never computes the shape.
'use strict';
(function () {
  const token = document.querySelector('meta[name="vortell-token"]').content;
  const auth = { Authorization: 'Bearer ' + token };
  // For tests and measurements: how many meshes were drawn, and how long each change took to appear.
  const probe = (window.vortellStudio = { drawn: 0, timings: [] });

  const size = (v) => (v / 256).toFixed(4) + ' units';
  const height = (v) => 'z ' + ((128 - v) / 128).toFixed(4);
  const CONTROLS = [
    { key: 'TotalVortells', label: 'Turns', kind: 'range', min: 0, max: 300, meaning: (v) => (v / 10).toFixed(1) + ' turns' },
    { key: 'WidthTop', label: 'Tube width, top', kind: 'range', min: 0, max: 255, meaning: size },
    { key: 'WidthBtm', label: 'Tube width, bottom', kind: 'range', min: 0, max: 255, meaning: size },
    { key: 'ZPosTop', label: 'Height, top', kind: 'range', min: 0, max: 255, meaning: height },
    { key: 'ZPosBtm', label: 'Height, bottom', kind: 'range', min: 0, max: 255, meaning: height },
    { key: 'DemtTop', label: 'Helix radius, top', kind: 'range', min: 0, max: 255, meaning: size },
    { key: 'DemtBtm', label: 'Helix radius, bottom', kind: 'range', min: 0, max: 255, meaning: size },
    { key: 'Clockwize', label: 'Winding', kind: 'winding' },
    { key: 'VortellAR', label: 'Resolution', kind: 'select', options: [
      [0, '33 × 33'], [1, '65 × 17'], [2, '129 × 9'], [3, '257 × 5'], [4, '17 × 65'], [5, '9 × 129'], [6, '5 × 257']] },
    { key: 'ShapeNum', label: 'Cross-section', kind: 'select', options: [
      [0, 'circle'], [1, 'triangle'], [2, 'square'], [3, 'pentagon'], [4, 'hexagon'], [5, 'heptagon'], [6, 'octagon']] },
    { key: 'ShapeRotated', label: 'Polygon stands on a side', kind: 'flag' },
    { key: 'ShapeCrystallized', label: 'Sharp corners', kind: 'flag' },
    { key: 'ShapeArranged', label: 'Fixed step from ring to ring', kind: 'flag' },
    { key: 'isCylinder', label: 'Open tube (no end caps)', kind: 'flag' },
  ];

  let state = null;
  const elements = {};
  const undoStack = [], redoStack = [];
  const before = {};  // a key's text before the edit now in progress
  let queued = null, inFlight = false, startedAt = null;

  const $ = (id) => document.getElementById(id);
  const status = (text) => { $('status').textContent = text || ''; };

  // The number a value text stands for, read the way the plug-in reads it.
  function numberOf(line) {
    if (line.text === null || line.malformed) return Number(line.default);
    let t = line.text.trim().replace(/^(["'])(.*)\1$/, '$2').trim();
    if (line.key === 'TotalVortells') return Number(t.replace(',', '.'));
    const sign = t.startsWith('-') ? -1 : 1;
    t = t.replace(/^[+-]\s*/, '');
    const hex = /^(0x|\$|x)([0-9a-f]+)$/i.exec(t);
    return sign * (hex ? parseInt(hex[2], 16) : parseInt(t, 10));
  }

  function lineOf(key) { return state.settings.find((s) => s.key === key); }

  function buildControls() {
    const box = $('controls');
    for (const c of CONTROLS) {
      const row = document.createElement('div');
      row.className = 'control';
      row.dataset.key = c.key;
      const label = document.createElement('label');
      label.textContent = c.label;
      const key = document.createElement('span');
      key.className = 'key';
      key.textContent = c.key;
      label.appendChild(key);
      const inputBox = document.createElement('div');
      inputBox.className = 'input';
      let input;
      if (c.kind === 'range') {
        input = document.createElement('input');
        input.type = 'range';
        input.min = c.min;
        input.max = c.max;
        input.step = 1;
      } else if (c.kind === 'select') {
        input = document.createElement('select');
        for (const [value, text] of c.options) {
          const option = document.createElement('option');
          option.value = value;
          option.textContent = text;
          input.appendChild(option);
        }
      } else {
        input = document.createElement('input');
        input.type = 'checkbox';
      }
      input.name = c.key;
      label.htmlFor = input.id = 'input-' + c.key;
      const meaning = document.createElement('span');
      meaning.className = 'meaning';
      inputBox.append(input, meaning);
      const reset = document.createElement('button');
      reset.type = 'button';
      reset.className = 'reset';
      reset.textContent = 'Reset';
      reset.title = 'Remove ' + c.key + ' from the file: the plug-in uses its default';
      const stateLine = document.createElement('div');
      stateLine.className = 'state';
      row.append(label, reset, inputBox, stateLine);
      box.appendChild(row);
      elements[c.key] = { control: c, input, meaning, reset, stateLine };

      input.addEventListener('input', () => edit(c.key, textOf(c, input), false));
      input.addEventListener('change', () => edit(c.key, textOf(c, input), true));
      reset.addEventListener('click', () => { remember(c.key); edit(c.key, null, true); });
    }
  }

  function textOf(c, input) {
    if (c.kind === 'range' || c.kind === 'select') return String(input.value);
    if (c.kind === 'winding') return input.checked ? '-1' : '1';
    return input.checked ? '1' : '0';
  }

  function meaningOf(c, value) {
    if (c.meaning) return c.meaning(value);
    if (c.kind === 'winding') return value < 0 ? 'turns the other way' : value > 0 ? 'turns one way' : 'no turn';
    if (c.kind === 'select') return '';
    return value ? 'on' : 'off';
  }

  function show(next) {
    state = next;
    $('file').textContent = state.file + (state.exists ? '' : ' (not yet written)');
    for (const c of CONTROLS) {
      const e = elements[c.key];
      const line = lineOf(c.key);
      const value = numberOf(line);
      // The control being dragged keeps what the user holds.
      if (!(c.key in before) || !inFlightOrQueued()) {
        if (c.kind === 'range' || c.kind === 'select') e.input.value = value;
        else e.input.checked = c.kind === 'winding' ? value < 0 : value !== 0;
      }
      e.meaning.textContent = meaningOf(c, value);
      e.reset.disabled = line.text === null;
      let note = 'set in the file';
      let kind = '';
      if (line.text === null) note = 'default (not in the file): ' + line.default;
      else if (line.malformed) { note = '"' + line.text + '" is malformed: the default ' + line.default + ' is used'; kind = 'malformed'; }
      else if (line.clampedFrom !== null) { note = 'clamped: the plug-in uses ' + line.used; kind = 'clamped'; }
      e.stateLine.textContent = note;
      e.stateLine.className = 'state ' + kind;
    }
    const warnings = $('warnings');
    warnings.replaceChildren(...state.warnings.map((w) => { const li = document.createElement('li'); li.textContent = w; return li; }));
    const i = state.info;
    const fmt = (v) => Number(v).toFixed(4);
    const rows = [
      ['grid', i.pointsPerRing + ' × ' + i.ringCount + ', ' + i.mode],
      ['mesh', i.vertices + ' vertices, ' + i.triangles + ' triangles'],
      ['closed', i.closed ? 'yes' : 'no'],
      ['volume', fmt(i.volume)],
      ['clearance', i.clearance === null ? 'less than half a turn' : fmt(i.clearance) + (i.clearance <= 0 ? ' (turns touch or intersect)' : '')],
      ['bounds', i.bounds[0].map(fmt).join(', ') + ' .. ' + i.bounds[1].map(fmt).join(', ')],
    ];
    $('info').replaceChildren(...rows.flatMap(([k, v]) => {
      const dt = document.createElement('dt'); dt.textContent = k;
      const dd = document.createElement('dd'); dd.textContent = v;
      return [dt, dd];
    }));
    $('undo').disabled = undoStack.length === 0;
    $('redo').disabled = redoStack.length === 0;
  }

  function inFlightOrQueued() { return inFlight || queued !== null; }

  function remember(key) {
    if (!(key in before)) before[key] = lineOf(key).text;
  }

  // A change of one setting: `text` null removes the key. `done` closes the edit for undo.
  function edit(key, text, done) {
    remember(key);
    if (startedAt === null) startedAt = performance.now();
    send(key, text);
    if (done) {
      if (before[key] !== text) {
        undoStack.push({ key, before: before[key], after: text });
        redoStack.length = 0;
      }
      delete before[key];
    }
  }

  function send(key, text) {
    queued = queued || { set: {}, unset: [] };
    delete queued.set[key];
    queued.unset = queued.unset.filter((k) => k !== key);
    if (text === null) queued.unset.push(key);
    else queued.set[key] = text;
    if (!inFlight) flush();
  }

  async function flush() {
    if (queued === null) return;
    const change = queued;
    queued = null;
    inFlight = true;
    try {
      const response = await fetch('/api/settings', {
        method: 'PUT',
        headers: Object.assign({ 'Content-Type': 'application/json' }, auth),
        body: JSON.stringify({ version: state.version, set: change.set, unset: change.unset }),
      });
      const body = await response.json();
      if (response.ok) {
        show(body);
        status('');
        await loadMesh();
      } else if (response.status === 409) {
        status('The file changed on disk; its settings were reloaded.');
        await refresh(true);
      } else {
        status(body.error || 'The change was refused.');
        await refresh(true);
      }
    } catch (error) {
      status('The studio is not answering: ' + error.message);
    } finally {
      inFlight = false;
      if (queued !== null) flush();
    }
  }

  async function refresh(force) {
    const response = await fetch('/api/settings', { headers: auth });
    if (!response.ok) return;
    const body = await response.json();
    if (force || state === null || body.version !== state.version) {
      show(body);
      await loadMesh();
    }
  }

  // The 3-D view: the mesh the plug-in made, its outside blue, an open tube's inside orange, and the
  // object cube drawn faintly. glTF is Y-up, so the helix stands upright.
  const view = $('view');
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  view.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0xe9edf2);
  const camera = new THREE.PerspectiveCamera(35, 1, 0.01, 100);
  camera.position.set(3.6, 2.4, 4.2);
  const controls = new THREE.OrbitControls(camera, renderer.domElement);
  controls.addEventListener('change', draw);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 0.7));
  const light = new THREE.DirectionalLight(0xffffff, 0.7);
  light.position.set(2, 4, 3);
  scene.add(light);
  const cube = new THREE.LineSegments(new THREE.EdgesGeometry(new THREE.BoxBufferGeometry(2, 2, 2)),
    new THREE.LineBasicMaterial({ color: 0x8794a3, transparent: true, opacity: 0.35 }));
  scene.add(cube);
  const outside = new THREE.MeshStandardMaterial({ color: 0x4780c7, flatShading: true, roughness: 0.55, side: THREE.FrontSide });
  const inside = new THREE.MeshStandardMaterial({ color: 0xcc8c4d, flatShading: true, roughness: 0.8, side: THREE.BackSide });
  let shape = null;

  function resize() {
    const w = view.clientWidth, h = view.clientHeight;
    renderer.setSize(w, h);
    camera.aspect = w / Math.max(1, h);
    camera.updateProjectionMatrix();
    draw();
  }
  function draw() { renderer.render(scene, camera); }
  window.addEventListener('resize', resize);

  async function loadMesh() {
    const response = await fetch('/api/mesh.glb', { headers: auth });
    const buffer = await response.arrayBuffer();
    await new Promise((resolve) => {
      new THREE.GLTFLoader().parse(buffer, '', (gltf) => {
        let geometry = null;
        gltf.scene.traverse((o) => { if (o.isMesh && geometry === null) geometry = o.geometry; });
        if (shape !== null) { scene.remove(shape); shape.children.forEach((m) => m.geometry.dispose()); }
        shape = new THREE.Group();
        if (geometry !== null) shape.add(new THREE.Mesh(geometry, outside), new THREE.Mesh(geometry, inside));
        scene.add(shape);
        draw();
        probe.drawn++;
        if (startedAt !== null) { probe.timings.push(performance.now() - startedAt); startedAt = null; }
        resolve();
      }, (error) => { status('The mesh could not be read: ' + error); resolve(); });
    });
  }

  function undo(from, to, key) {
    const step = from.pop();
    if (!step) return;
    to.push(step);
    if (startedAt === null) startedAt = performance.now();
    send(step.key, step[key]);
    $('undo').disabled = undoStack.length === 0;
    $('redo').disabled = redoStack.length === 0;
  }
  $('undo').addEventListener('click', () => undo(undoStack, redoStack, 'before'));
  $('redo').addEventListener('click', () => undo(redoStack, undoStack, 'after'));
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'z') return;
    event.preventDefault();
    if (event.shiftKey) undo(redoStack, undoStack, 'after'); else undo(undoStack, redoStack, 'before');
  });

  for (const button of document.querySelectorAll('#downloads button')) {
    button.addEventListener('click', async () => {
      const ext = button.dataset.ext;
      const stem = (state.file.split('/').pop().replace(/\.[^.]*$/, '') || 'spring').replace(/[^A-Za-z0-9_-]/g, '_');
      const response = await fetch('/api/export/' + stem + '.' + ext, { headers: auth });
      if (!response.ok) { status((await response.json()).error); return; }
      const url = URL.createObjectURL(await response.blob());
      const a = document.createElement('a');
      a.href = url;
      a.download = stem + '.' + ext;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    });
  }

  buildControls();
  resize();
  refresh(true);
  // Changes made on disk (the host or an editor saved the file) show within a second.
  setInterval(() => { if (!inFlightOrQueued() && state !== null) refresh(false).catch(() => {}); }, 400);
})();

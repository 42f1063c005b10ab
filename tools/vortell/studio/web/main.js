// Vortell Studio's page: one control per setting over the settings file, the plug-in's mesh drawn
// beside them. Every change goes to the server, which writes the file and asks the plug-in; the page
// never computes the shape, and shows each setting as the server says the plug-in uses it.
import * as api from './api.js?token={{TOKEN}}';
import { buildControls, showSettings, textOf } from './controls.js?token={{TOKEN}}';
import { createView } from './view.js?token={{TOKEN}}';

// For tests and measurements: how many meshes were drawn, and how long each change took to appear.
const probe = (window.vortellStudio = { drawn: 0, timings: [] });

const $ = (id) => document.getElementById(id);
const status = (text) => { $('status').textContent = text || ''; };

let state = null;
let controls = null;
const undoStack = [], redoStack = [];
const before = {};  // a key's text before the edit now in progress
let queued = null, inFlight = false, startedAt = null;
let shown = 0;  // how many states were shown, to recognise an answer overtaken by another
const view = createView($('view'));

function busy() { return inFlight || queued !== null; }

function show(next) {
  state = next;
  shown++;
  $('file').textContent = state.file + (state.exists ? '' : ' (not yet written)');
  $('file').title = state.file;
  // The control being dragged keeps what the user holds while its change is on the way.
  showSettings(controls, state, busy() ? new Set(Object.keys(before)) : new Set());
  const item = (text) => Object.assign(document.createElement('li'), { textContent: text });
  $('warnings').replaceChildren(...state.warnings.map(item));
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
  $('info').replaceChildren(...rows.flatMap(([k, v]) => [
    Object.assign(document.createElement('dt'), { textContent: k }),
    Object.assign(document.createElement('dd'), { textContent: v }),
  ]));
  $('undo').disabled = undoStack.length === 0;
  $('redo').disabled = redoStack.length === 0;
}

async function loadMesh() {
  try {
    await view.show(await api.getMesh());
  } catch (error) {
    status('The mesh could not be read: ' + error.message);
    return;
  }
  probe.drawn++;
  if (startedAt !== null) { probe.timings.push(performance.now() - startedAt); startedAt = null; }
}

// A change of one setting: `text` null removes the key. `done` closes the edit for undo.
function edit(key, text, done) {
  if (!(key in before)) before[key] = textOf(state, key);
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
    show(await api.putSettings(state.version, change.set, change.unset));
    status('');
    await loadMesh();
  } catch (error) {
    if (error.status === 409) status('The file changed on disk; its settings were reloaded.');
    else if (error.status) status(error.message);
    else status('The studio is not answering: ' + error.message);
    if (error.status) await refresh(true);
  } finally {
    inFlight = false;
    if (queued !== null) flush();
  }
}

async function refresh(force) {
  const shownBefore = shown;
  const next = await api.getState();
  // A poll answered after an edit began, or after an edit's answer was shown, may describe the file
  // before that edit: showing it would base the next edit on a version that is gone, and lose it.
  if (!force && (busy() || shown !== shownBefore)) return;
  if (force || state === null || next.version !== state.version) {
    show(next);
    await loadMesh();
  }
}

function step(from, to, side) {
  const change = from.pop();
  if (!change) return;
  to.push(change);
  if (startedAt === null) startedAt = performance.now();
  send(change.key, change[side]);
  $('undo').disabled = undoStack.length === 0;
  $('redo').disabled = redoStack.length === 0;
}
$('undo').addEventListener('click', () => step(undoStack, redoStack, 'before'));
$('redo').addEventListener('click', () => step(redoStack, undoStack, 'after'));
document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'z') return;
  if (event.target instanceof HTMLInputElement && event.target.type === 'text') return;  // its own undo
  event.preventDefault();
  if (event.shiftKey) step(redoStack, undoStack, 'after'); else step(undoStack, redoStack, 'before');
});

function buildDownloads(formats) {
  for (const format of formats) {
    const button = Object.assign(document.createElement('button'), {
      type: 'button', textContent: format.button, title: format.description,
    });
    button.dataset.ext = format.extension;
    button.addEventListener('click', async () => {
      const stem = (state.file.split('/').pop().replace(/\.[^.]*$/, '') || 'spring').replace(/[^A-Za-z0-9_-]/g, '_');
      try {
        await api.download(stem, format.extension);
      } catch (error) {
        status(error.message);
      }
    });
    $('downloads').append(button);
  }
}

async function start() {
  const schema = await api.getSchema();
  controls = buildControls($('controls'), schema.settings, edit);
  buildDownloads(schema.formats);
  await refresh(true);
  // Changes made on disk (the host or an editor saved the file) show within a second.
  setInterval(() => { if (!busy() && state !== null) refresh(false).catch(() => {}); }, 400);
}

start().catch((error) => status('The studio could not start: ' + error.message));

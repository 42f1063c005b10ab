// Vortell Studio's page: one control per setting over the settings file, the plug-in's mesh drawn
// beside them. Every change goes to the back end, which writes the file and asks the plug-in; the page
// never computes the shape, and shows each setting as the back end says the plug-in uses it. The back
// end is the `vortell studio` server when it served the page (its token is in the page's header), and
// otherwise the WebAssembly build of the same C++, loaded into the page with the site's own scripts.
(function () {
'use strict';
const { buildControls, showSettings, textOf, createView } = window.Vortell;
const token = document.querySelector('meta[name="vortell-token"]').content;
// The scripts beside this one: the module's back end loads them only when it is needed.
const scriptsAt = document.currentScript.src;

// For tests and measurements: how many meshes were drawn, when the first was, for each shape drawn
// after a change the time from the earliest change it shows that no shape drawn before showed, which
// back end the page uses, and the view (its pose()).
const probe = (window.vortellStudio = { drawn: 0, timings: [], backend: null, view: null });

const $ = (id) => document.getElementById(id);

// One line of news over the view. A message about the polls (the file cannot be read, the studio does
// not answer) goes when the polls succeed again; one about a change the file did not take goes when a
// poll finds the file takes changes again; any other stays until the next change is written.
let statusFromPolls = false, statusUntilWritable = false;
function status(text, fromPolls = false, untilWritable = false) {
  $('status').textContent = text || '';
  const shown = Boolean(text);
  $('status-box').classList.toggle('shown', shown);
  $('status-close').hidden = !shown;
  // A message longer than its box scrolls, by keyboard too.
  if (shown) $('status').tabIndex = 0;
  else $('status').removeAttribute('tabindex');
  statusFromPolls = fromPolls && Boolean(text);
  statusUntilWritable = untilWritable && Boolean(text);
}

$('status-close').addEventListener('click', () => status(''));

let api = null;  // the back end: serverBackend or moduleBackend
let state = null;
let controls = null;
const undoStack = [], redoStack = [];
// The edits in progress (a slider being dragged), by key: the key's text before, the text last sent,
// and whether the server refused a request that carried it.
const open = {};
// The change not yet sent and the one on its way: {set, unset, outcomes, since}. `outcomes` hold what
// happens once the server has written the change or refused it; `since` is when its first change was
// made. Changes made meanwhile join the one not yet sent, so that at most one waits.
let queued = null, inFlight = null;
let shown = 0;  // how many states were shown, to recognise a poll overtaken by an edit
let stoppedAt = null;  // when the studio stopped answering
let gone = false;  // the studio was restarted: this page's token is no longer known
const view = probe.view = createView($('view'));

function busy() { return inFlight !== null || queued !== null; }

function updateUndo() {
  $('undo').disabled = gone || undoStack.length === 0;
  $('redo').disabled = gone || redoStack.length === 0;
}

const kWarningsShown = 20;

function show(next) {
  state = next;
  shown++;
  $('file').textContent = state.file + (state.exists ? '' : api.kind === 'server' ? ' (not yet written)' : ' (new)');
  $('file').title = state.file;
  // A control being dragged keeps what the user holds, and one whose newer change is still to be sent
  // keeps that change's value: showing this older state there would make the next step start from it.
  const holding = new Set(Object.keys(open));
  if (queued !== null) [...Object.keys(queued.set), ...queued.unset].forEach((key) => holding.add(key));
  showSettings(controls, state, holding);
  // A file of thousands of mistyped keys has as many warnings: the first ones say what is wrong, and
  // a list of all would push the view off the page.
  const item = (text) => Object.assign(document.createElement('li'), { textContent: text });
  const warnings = state.warnings.slice(0, kWarningsShown).map(item);
  if (state.warnings.length > kWarningsShown) warnings.push(item('… and ' + (state.warnings.length - kWarningsShown) + ' more'));
  $('warnings').replaceChildren(...warnings);
  // A download the shape cannot have is greyed, its reason where its description was.
  for (const button of $('downloads').querySelectorAll('button')) {
    const why = state.refused[button.dataset.ext];
    // An older studio sends no warnings.
    const warning = (state.warned || {})[button.dataset.ext];
    button.disabled = why !== undefined;
    button.title = why !== undefined ? why : button.dataset.description + (warning ? ' (warning: ' + warning + ')' : '');
  }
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
  // An older studio sends no printing size.
  if (i.printSize) rows.push(['size', printSizeText()]);
  $('info').replaceChildren(...rows.flatMap(([k, v]) => [
    Object.assign(document.createElement('dt'), { textContent: k }),
    Object.assign(document.createElement('dd'), { textContent: v }, k === 'size' ? { id: 'print-size' } : {}),
  ]));
  updateUndo();
}

// The shape's size in the printing formats' files: by default in millimetres, whatever the unit; at a
// scale typed beside the downloads, in the files' own units (STL's taken as millimetres, 3MF's its Unit).
// A text that is no scale leaves the default's size, and the download says what is wrong with it.
function printSizeText() {
  const round = (values) => values.map((v) => Number(v.toPrecision(4))).join(' × ');
  const typed = $('option-scale') ? $('option-scale').value.trim() : '';
  const scale = Number(typed);
  if (typed === '' || !Number.isFinite(scale) || scale <= 0) return round(state.info.printSize) + ' mm as STL and 3MF';
  const [low, high] = state.info.bounds;
  const unit = $('option-unit') ? $('option-unit').value : 'millimeter';
  return round(high.map((v, k) => (v - low[k]) * scale)) + ' as STL (mm) and 3MF (' + unit + ') at scale ' + typed;
}
function updatePrintSize() {
  if (state !== null && $('print-size')) $('print-size').textContent = printSizeText();
}

// A studio that no longer knows the page's token was restarted (each start makes a new one): this
// page can do nothing more with it.
function restarted() {
  gone = true;
  status('The studio was restarted: open the address it printed (this page\'s changes are not saved).');
  for (const control of $('controls').querySelectorAll('input, select, button')) control.disabled = true;
  updateUndo();
}

// The studio answered: a message that it did not is over.
function answered() {
  stoppedAt = null;
  if (statusFromPolls) status('');
}

// A request got no answer at all (the server ended, or the connection broke).
function stopped(error) {
  // In the page, no answer means the module itself failed on this file.
  if (api.kind !== 'server') {
    status('The settings could not be worked out: ' + error.message);
    return;
  }
  if (stoppedAt === null) stoppedAt = new Date();
  status('The studio stopped answering at ' + stoppedAt.toLocaleTimeString() + ' (' + error.message +
    '); changes are not saved until it answers again.', true);
}

// Fetches and draws the file's mesh; `since` is when the earliest change it shows was made. Meshes
// are fetched while the next change is on its way, and one that arrives after a newer one is dropped.
let meshesAsked = 0, meshShown = 0;
async function loadMesh(since) {
  const ticket = ++meshesAsked;
  try {
    const buffer = await api.getMesh();
    if (ticket < meshShown) return;
    meshShown = ticket;
    await view.show(buffer);
  } catch (error) {
    if (ticket < meshShown) return;
    meshShown = ticket;
    // A shape the settings do not make (no surface) is not shown, nor is the one before it; a studio
    // that does not answer leaves the last shape it gave.
    if (error.status === 409) status('No shape to show: ' + error.message);
    else if (error.status) status('The mesh could not be read: ' + error.message);
    else stopped(error);
    if (error.status || api.kind !== 'server') view.clear();
    return;
  }
  probe.drawn++;
  if (probe.drawn === 1) probe.firstDrawn = performance.now();  // since the navigation began
  if (since !== null) probe.timings.push(performance.now() - since);
}

// Puts `text` (null removes the key) in the change not yet sent. `outcome` ({written, refused}), if
// given, runs once the server has written or refused it.
function send(key, text, outcome) {
  queued = queued || { set: {}, unset: [], outcomes: [], since: performance.now() };
  delete queued.set[key];
  queued.unset = queued.unset.filter((k) => k !== key);
  if (text === null) queued.unset.push(key);
  else queued.set[key] = text;
  if (outcome) queued.outcomes.push(outcome);
  if (inFlight === null) flush();
}

function carries(change, key) {
  return change !== null && (key in change.set || change.unset.includes(key));
}

function textIn(change, key) {
  return key in change.set ? change.set[key] : null;
}

// The key's text as the page has made it: the change not yet sent or on its way, if one carries the
// key, else the file's. A key pressed faster than the answers come starts from the one before, so
// that each step on the undo stack is exactly one change.
function latestText(key) {
  if (carries(queued, key)) return textIn(queued, key);
  if (carries(inFlight, key)) return textIn(inFlight, key);
  return textOf(state, key);
}

// A change of one setting: `text` null removes the key. `done` closes the edit for undo. A control
// reports the value it ends on twice (a slider's `input` and `change`): it is sent once.
function edit(key, text, done) {
  const e = open[key] || (open[key] = { before: latestText(key), sent: undefined, refused: false });
  if (e.sent !== text) {
    e.sent = text;
    e.refused = false;
    send(key, text, null);
  }
  if (!done) return;
  delete open[key];
  if (e.before === text) return;
  // The step goes on the undo stack once the file holds it, and only then.
  const step = { key, before: portable(key, e.before), after: portable(key, text) };
  const outcome = { written() { undoStack.push(step); redoStack.length = 0; updateUndo(); }, refused() {} };
  if (carries(queued, key)) queued.outcomes.push(outcome);
  else if (carries(inFlight, key)) inFlight.outcomes.push(outcome);
  else if (!e.refused) outcome.written();
}

// A decimal setting's text with a point for the decimal symbol it is read with; the back end takes a
// point whatever its symbol and writes the symbol it reads with. An undo step keeps its texts so: after
// the host's decimal symbol is switched (the page's chooser), undo and redo put back the same number,
// written with the symbol in use then.
function portable(key, text) {
  if (text === null || controls.get(key).setting.kind !== 'decimal') return text;
  return text.replace(state.decimalSymbol || '.', '.');
}

async function flush() {
  if (queued === null || inFlight !== null) return;
  const change = inFlight = queued;
  queued = null;
  try {
    const next = await api.putSettings(state.version, change.set, change.unset);
    answered();
    change.outcomes.forEach((o) => o.written());
    if (!statusFromPolls) status('');
    show(next);
    // Drawn while a newer change, if one waits, goes to the server: a change never waits for the
    // shape of the one before it.
    loadMesh(change.since);
  } catch (error) {
    change.outcomes.slice().reverse().forEach((o) => o.refused());
    for (const key of [...Object.keys(change.set), ...change.unset]) if (open[key]) open[key].refused = true;
    if (!error.status) {
      stopped(error);
    } else if (error.status === 403 && api.kind === 'server') {
      restarted();
    } else {
      // A conflict names the setting that changed in the file; the controls then show the file as it is.
      if (error.status === 409) status(error.message);
      else status('Not saved: ' + error.message, false, true);
      await refresh(true).catch(() => {});
    }
  } finally {
    inFlight = null;
    updateUndo();
    if (queued !== null) flush();
  }
}

async function refresh(force) {
  const shownBefore = shown;
  const next = await api.getState();
  // A poll answered after an edit began, or after an edit's answer was shown, may describe the file
  // before that edit: showing it would base the next edit on a version that is gone, and lose it.
  if (!force && (busy() || shown !== shownBefore)) return;
  if (statusUntilWritable && next.writable === true) status('');
  if (force || state === null || next.version !== state.version) {
    show(next);
    await loadMesh(null);
  }
}

// Undo and redo move a step between the stacks once the file holds its change; refused, it stays.
function step(from, to, side) {
  const change = from.pop();
  if (!change) return;
  updateUndo();
  send(change.key, change[side], {
    written() { to.push(change); },
    refused() { from.push(change); },
  });
}
$('undo').addEventListener('click', () => step(undoStack, redoStack, 'before'));
$('redo').addEventListener('click', () => step(redoStack, undoStack, 'after'));
document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'z') return;
  if (event.target instanceof HTMLInputElement && event.target.type === 'text') return;  // its own undo
  event.preventDefault();
  if (event.shiftKey) step(redoStack, undoStack, 'after'); else step(undoStack, redoStack, 'before');
});

// Ctrl+S saves the settings file, never the page. The page's own back end saves it its way; the
// studio writes it at each change, so the key says how the file stands.
function isSaveKey(event) {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 's';
}
function studioSaved() {
  if (gone) restarted();
  else if (stoppedAt !== null) status(state.file + ': the studio is not answering, changes since ' + stoppedAt.toLocaleTimeString() + ' are not saved.', true);
  else if (busy()) status(state.file + ': the last change is being written.');
  // A change the file did not take keeps its message, which says how the file stands.
  else if (!statusUntilWritable) {
    status(state.file + (state.exists ? ' is saved: the studio writes it at each change.' : ' is not written yet: the studio writes it at the first change.'));
  }
}
document.addEventListener('keydown', (event) => {
  if (!isSaveKey(event)) return;
  event.preventDefault();
  if (api === null || state === null) return;  // nothing shown yet
  if (api.saveKey) api.saveKey();
  else studioSaved();
});

// The downloads' options beside them, as the tool has them: the printing formats' scale and 3MF's
// unit (`vortell mesh --scale/--unit`), the picture's size and view (`vortell preview --size/--view`).
// An empty box is the tool's default; the back end reads each text by the tool's rules.
function buildDownloadOptions(schema) {
  const box = $('download-options');
  const offered = new Set(schema.formats.flatMap((format) => format.options || []));
  const buttons = (option) => schema.formats.filter((f) => (f.options || []).includes(option)).map((f) => f.button).join(' and ');
  const field = (option, label, control, help) => {
    if (!offered.has(option)) return;
    control.id = 'option-' + option;
    control.title = help + ' (' + buttons(option) + ')';
    const name = Object.assign(document.createElement('label'), { htmlFor: control.id, textContent: label });
    const pair = Object.assign(document.createElement('span'), { className: 'option' });
    pair.append(name, control);
    box.append(pair);
  };
  const text = (placeholder, mode) => Object.assign(document.createElement('input'), {
    type: 'text', placeholder, inputMode: mode, spellcheck: false, autocomplete: 'off',
  });
  const choice = (names, chosen) => {
    const select = document.createElement('select');
    for (const name of names) select.append(Object.assign(document.createElement('option'), { value: name, textContent: name }));
    select.value = chosen;
    return select;
  };
  field('scale', 'Scale', text('default', 'decimal'),
    'File units per object unit (the object cube is -1..+1); empty: a 100 mm cube for printing, in any unit');
  field('unit', 'Unit', choice(schema.units || [], schema.defaultUnit), 'The unit the 3MF file declares');
  field('size', 'Picture', text('800x800', 'text'), 'The picture\'s size in pixels, WxH or one side for a square');
  field('view', 'View', choice((schema.views || []).map((v) => v.name), ((schema.views || [])[0] || {}).name),
    'The direction the picture is drawn from');
  box.hidden = box.children.length === 0;
  for (const option of ['scale', 'unit']) {
    if ($('option-' + option)) $('option-' + option).addEventListener('input', updatePrintSize);
  }
}

// The options the download of `format` takes, as their controls hold them now; empty ones left out.
function downloadOptions(format) {
  const options = {};
  for (const option of format.options || []) {
    const control = $('option-' + option);
    const value = control ? control.value.trim() : '';
    if (value !== '') options[option] = value;
  }
  return options;
}

function buildDownloads(formats) {
  const note = (text) => { $('download-status').textContent = text; };
  for (const format of formats) {
    const button = Object.assign(document.createElement('button'), {
      type: 'button', textContent: format.button, title: format.description,
    });
    button.dataset.ext = format.extension;
    button.dataset.description = format.description;
    button.addEventListener('click', async () => {
      // Named as the settings file is; the server makes any name safe for its header.
      const stem = (state === null ? '' : state.file.split('/').pop().replace(/\.[^.]*$/, '')) || 'spring';
      note('');
      // The shape this download is made of, and what the tool would warn of when it writes it.
      const warning = state === null ? undefined : (state.warned || {})[format.extension];
      try {
        await api.download(stem, format, downloadOptions(format));
        if (warning) note(stem + '.' + format.extension + ': warning: ' + warning);
      } catch (error) {
        note('The download failed: ' + (error.status ? error.message : 'the studio is not answering (' + error.message + ')'));
      }
    });
    $('downloads').append(button);
  }
}

// Changes made on disk (the host or an editor saved the file) show within a second; a poll that fails
// says why, until one succeeds.
let polling = false;
async function poll() {
  if (polling || busy() || state === null) return;
  polling = true;
  try {
    await refresh(false);
    answered();
  } catch (error) {
    if (error.status === 403) restarted();
    else if (error.status) status('The settings file cannot be read: ' + error.message, true);
    else stopped(error);
  } finally {
    polling = false;
  }
}

// The module's back end and the site's file handling, from the scripts beside this one, in order.
function loadScripts(names) {
  return Promise.all(names.map((name) => new Promise((resolve, reject) => {
    const script = Object.assign(document.createElement('script'), { src: new URL(name, scriptsAt).href, async: false });
    script.addEventListener('load', resolve);
    script.addEventListener('error', () => reject(new Error(name + ' could not be loaded')));
    document.head.append(script);
  })));
}

// What the site's file handling needs of the page: to show a file opened afresh (a new history), or
// the same file changed on disk (the history stays, as the studio's does), and to say something.
const page = {
  status,
  busy,
  async reopened(fresh) {
    if (fresh) {
      undoStack.length = 0;
      redoStack.length = 0;
      for (const key of Object.keys(open)) delete open[key];
    }
    await refresh(true);
  },
};

async function start() {
  const loading = token ? null : loadScripts(['vortell_web.js', 'local.js']);
  view.prepare();  // while the module's scripts load
  if (token) {
    api = window.Vortell.serverBackend(token);
  } else {
    await loading;
    api = await window.Vortell.moduleBackend(page);
    probe.vortell = api.vortell;
  }
  probe.backend = api.kind;
  const schema = await api.getSchema();
  controls = buildControls($('controls'), schema.settings, edit);
  buildDownloads(schema.formats);
  buildDownloadOptions(schema);
  view.buildButtons($('view-buttons'), schema.views);
  if (api.start) await api.start();
  await refresh(true);
  // The server's file changes on disk; in the page, a file opened in place can too.
  setInterval(api.kind === 'server' ? poll : () => api.poll(), api.kind === 'server' ? 400 : 1000);
}

start().catch((error) => status('The studio could not start: ' + error.message));
})();

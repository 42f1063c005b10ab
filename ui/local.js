// The page's back end when no studio serves it: the WebAssembly build of the tool's C++ (vortell_web.js,
// its contract in createVortellModule) holds the settings file in memory, and this script holds the
// file's place outside: opened through the file input, dropped on the page, or, where the browser has
// the File System Access API, opened in place, written back after each edit and watched for changes
// made on disk. It also reads and makes the links that carry settings in the URL's fragment.
(function () {
'use strict';
const $ = (id) => document.getElementById(id);
const NEW_NAME = 'spring.ini';

function refusal(message, status) {
  return Object.assign(new Error(message), { status });
}

// The settings in a link's fragment: KEY=VALUE pairs joined by &, each part percent-encoded.
function pairsOf(fragment) {
  return fragment.replace(/^#/, '').split('&').filter((pair) => pair !== '').map((pair) => {
    const at = pair.indexOf('=');
    const decode = (text) => { try { return decodeURIComponent(text); } catch (e) { return text; } };
    return at < 0 ? { key: decode(pair), value: null } : { key: decode(pair.slice(0, at)), value: decode(pair.slice(at + 1)) };
  });
}

// The decimal symbol the plug-in reads the turns with is that of the regional settings of the
// computer the host runs on, which the page cannot see: it takes the one of the browser's language,
// and the user can choose another, which the page remembers.
const SYMBOL_KEY = 'vortell.decimalSymbol';
const SYMBOL_NAMES = { '.': 'point', ',': 'comma' };

function browserDecimalSymbol() {
  try {
    const part = new Intl.NumberFormat(navigator.language).formatToParts(1.5).find((p) => p.type === 'decimal');
    return part && part.value.length === 1 ? part.value : '.';
  } catch (error) {
    return '.';
  }
}

// Storage may be refused (a page opened from disk in some browsers, or storage turned off): the
// choice then lasts as long as the page.
function remembered() {
  try { return window.localStorage.getItem(SYMBOL_KEY); } catch (error) { return null; }
}
function remember(symbol) {
  try { window.localStorage.setItem(SYMBOL_KEY, symbol); } catch (error) { /* for this page only */ }
}

async function moduleBackend(page) {
  const vortell = await window.createVortellModule();
  const browserSymbol = browserDecimalSymbol();
  let symbol = browserSymbol;
  for (const choice of [remembered(), browserSymbol, '.']) {
    try {
      if (choice === null) continue;
      vortell.setDecimalSymbol(choice);
      symbol = choice;
      break;
    } catch (error) { /* a symbol the module refuses: the next one */ }
  }
  let name = NEW_NAME;
  // The file on disk edited in place (File System Access API), the bytes last read from or written to
  // it, and the writes on their way, one after another.
  let handle = null, onDisk = null, writing = Promise.resolve(), writes = 0;
  // The edits made since the file on disk was last written, in order: what a save by another program
  // meanwhile gets on top of it.
  let pending = [];
  let edited = false;  // the file holds changes not yet saved (no handle: Save downloads them)
  // What Save last handed the browser to download, until the user says it is saved: the browser tells
  // the page nothing of a download refused, cancelled or failed.
  let downloaded = null;

  // Changes only this page holds: a file edited in place is written at each change.
  function unsaved() { return edited && handle === null; }

  function showFile() {
    $('save').hidden = handle !== null;
    $('save').title = (window.showSaveFilePicker ? 'Save the settings file into a file you choose' : 'Download the settings file') +
      (edited ? ' with its changes' : ' as it is now');
    document.title = (unsaved() ? '• ' : '') + name + ' – Vortell';
    $('file-state').textContent = unsaved() ? 'changes not saved' : '';
    $('save-check').hidden = !(unsaved() && downloaded !== null);
  }

  // Before the page's changes give way to another file: the user's word that they may go.
  function mayDiscard() {
    return !unsaved() || window.confirm('The changes to ' + name + ' are not saved. Discard them?');
  }

  // A link shown for settings that have changed since would open something else.
  function forgetLink() {
    $('share').hidden = true;
    $('link').value = '';
    $('settings-text').value = '';
  }

  function sameBytes(a, b) {
    return a !== null && b !== null && a.length === b.length && a.every((byte, i) => byte === b[i]);
  }

  async function readDisk(target) {
    return new Uint8Array(await (await target.getFile()).arrayBuffer());
  }

  // Another program saved the file: the page shows it as it is now, with the edits not yet written made
  // again on it.
  async function rebase(bytes) {
    onDisk = bytes;
    vortell.open(name, bytes);
    const refused = [];
    for (const change of pending) {
      const answer = vortell.edit({ version: vortell.state().version, set: change.set, unset: change.unset });
      if (answer.status !== 200) refused.push(answer.body.error);
    }
    followAddress();
    await page.reopened(false);
    page.status(name + ' was changed by another program meanwhile: ' +
      (pending.length ? 'the page\'s changes are made on it as it is now' : 'it is shown as it is now') +
      (refused.length ? ', except ' + refused.join('; ') : '') + '.');
  }

  // Writes the file as the page holds it through `target`. The file is read right before: when another
  // program saved it since the page last read or wrote it (its bytes differ; times can be the same),
  // the page's edits not yet written are made on that save first. The browser replaces the file only
  // when the stream closes, and the file is read once more right before that: a save in between
  // starts the round again, so that neither that save nor the page's edits are lost. `replace` writes
  // over whatever the file holds (Save into a file the user picked).
  async function writeThrough(target, replace) {
    for (let round = 0; round < 5; round++) {
      const before = await readDisk(target);
      if (!replace && target !== handle) return;
      if (!replace && !sameBytes(before, onDisk)) await rebase(before);
      if (!replace && pending.length === 0) return;
      const bytes = vortell.fileBytes() || new Uint8Array(0);
      const carried = pending.length;
      const stream = await target.createWritable();
      try {
        await stream.write(bytes);
      } catch (error) {
        await stream.abort();
        throw error;
      }
      if (!sameBytes(await readDisk(target), before)) {
        await stream.abort();
        continue;
      }
      await stream.close();
      onDisk = bytes;
      pending.splice(0, carried);
      return;
    }
    throw new Error('another program keeps changing it');
  }

  // The writes follow each other, each taking the file as it is when it starts.
  function writeBack() {
    if (handle === null) return;
    const target = handle;
    writes++;
    writing = writing.then(() => writeThrough(target, false))
      .catch((error) => page.status(name + ' could not be written: ' + error.message))
      .finally(() => { writes--; });
  }

  // Opens `bytes` (null: a new file) as `fileName`, held through `fileHandle` when there is one.
  async function openFile(fileName, bytes, fileHandle) {
    vortell.open(fileName, bytes);
    showPreset('');
    name = fileName;
    handle = fileHandle || null;
    onDisk = handle !== null ? bytes : null;
    pending = [];
    downloaded = null;
    edited = false;
    showFile();
    forgetLink();
    page.status('');
    $('download-status').textContent = '';
    followAddress();
    await page.reopened(true);
  }

  // The handle, when the browser lets the page write through it (it may ask the user); null otherwise,
  // and the file is saved by downloading it.
  async function writable(fileHandle) {
    if (!fileHandle || !fileHandle.queryPermission) return fileHandle || null;
    try {
      const mode = { mode: 'readwrite' };
      if (await fileHandle.queryPermission(mode) === 'granted' || await fileHandle.requestPermission(mode) === 'granted') {
        return fileHandle;
      }
    } catch (error) { /* no permission to ask for here */ }
    return null;
  }

  async function openFromFile(file, fileHandle) {
    try {
      await openFile(file.name, new Uint8Array(await file.arrayBuffer()), await writable(fileHandle));
    } catch (error) {
      page.status(file.name + ' could not be opened: ' + error.message);
    }
  }

  // A new file holding the settings of a link. Each pair goes to the same editor as `vortell set`, and
  // one it refuses is reported in its words; the others still apply. The page's first file is shown by
  // the page's start.
  async function openLink(fragment, first) {
    vortell.open(NEW_NAME, null);
    showPreset('');
    name = NEW_NAME;
    handle = null;
    onDisk = null;
    pending = [];
    downloaded = null;
    const problems = [];
    for (const { key, value } of pairsOf(fragment)) {
      if (value === null) {
        problems.push(key + ': give KEY=VALUE');  // as `vortell set` says it, less its --unset
        continue;
      }
      const answer = vortell.edit({ version: vortell.state().version, set: { [key]: value }, unset: [] });
      if (answer.status !== 200) problems.push(answer.body.error);
    }
    // The link still holds these settings: nothing is lost if the page goes.
    edited = false;
    showFile();
    forgetLink();
    // Said before the shape is shown, which may have its own word (that there is none).
    page.status(problems.length ? 'The link\'s settings were not all used: ' + problems.join('; ') : '');
    if (!first) await page.reopened(true);
  }

  // Save: into a file the user picks, which the page then edits in place, where the browser lets the
  // page write files; else a download, which counts as saved once the user says the browser saved it.
  async function save() {
    if (window.showSaveFilePicker) {
      let picked;
      try {
        picked = await window.showSaveFilePicker({
          suggestedName: name, types: [{ description: 'Settings files', accept: { 'text/plain': ['.ini'] } }],
        });
      } catch (error) {
        if (error.name !== 'AbortError') page.status('Not saved: ' + error.message);
        return;
      }
      writes++;
      const written = writing.then(() => writeThrough(picked, true));
      writing = written.catch(() => {}).finally(() => { writes--; });
      try {
        await written;
      } catch (error) {
        page.status(picked.name + ' could not be written: ' + error.message);
        return;
      }
      handle = picked;
      pending = [];
      edited = false;
      if (picked.name !== name) {
        name = picked.name;
        vortell.open(name, onDisk);
        await page.reopened(false);
      }
      showFile();
      return;
    }
    const bytes = vortell.fileBytes() || new Uint8Array(0);
    window.Vortell.saveBlob(new Blob([bytes], { type: 'text/plain' }), name);
    downloaded = bytes;
    showFile();
  }

  // The settings that differ from the defaults, as the file has them: [key, text] pairs.
  function changedSettings() {
    return vortell.state().settings.filter((line) => line.text !== null && !line.malformed && line.value !== line.default)
      .map((line) => [line.key, line.text]);
  }

  // The link that opens the current settings at the page's address `base`. Its turns are written with
  // ".", which the page takes whatever its symbol, so that a link opens alike wherever it is followed.
  // A text the plug-in reads holds the page's symbol at most once, and no "." when that is another.
  function link(base) {
    const portable = (key, text) => (key === 'TotalVortells' ? text.replace(symbol, '.') : text);
    const pairs = changedSettings().map(([key, text]) => encodeURIComponent(key) + '=' + encodeURIComponent(portable(key, text)));
    return base.replace(/#.*$/, '') + (pairs.length ? '#' + pairs.join('&') : '');
  }

  // The address bar shows the settings the page shows, replaced at each change rather than added to
  // the history: a reload or a copied address gives them, and Back leaves the page as before.
  function followAddress() {
    const address = link(location.href);
    if (address !== location.href) history.replaceState(history.state, '', address);
  }

  // Where the site is published, when its build was told (VORTELL_PUBLIC_PAGE_URL): a copy opened from
  // disk has a file: address that only this computer opens.
  function publishedAt() {
    const meta = document.querySelector('meta[name="vortell-public-page"]');
    return meta ? meta.content.trim() : '';
  }

  // Copy link: the link of these settings at the page's public address, or at this page's own when it
  // is on the web. A page opened from disk with no public address gives the settings as text instead.
  async function copyLink() {
    const published = publishedAt();
    const local = published === '' && location.protocol === 'file:';
    const field = local ? $('settings-text') : $('link');
    field.value = local
      ? ['[Setup]', ...changedSettings().map(([key, text]) => key + '=' + text)].join('\n') + '\n'
      : link(published || location.href);
    $('link').hidden = local;
    $('settings-text').hidden = !local;
    $('share-label').htmlFor = field.id;
    $('share-label').textContent = local ? 'These settings as text' : 'Link to these settings';
    $('share').hidden = false;
    const where = local ? 'This page is opened from a file on this computer, so a link to it opens only here. ' +
      'Instead, the settings as a settings file\'s text: ' : '';
    try {
      await navigator.clipboard.writeText(field.value);
      $('share-note').textContent = where + (local ? 'copied.' : 'Copied.');
    } catch (error) {
      // No clipboard here (or not allowed): the text is selected for the user to copy.
      $('share-note').textContent = where + (local ? 'copy the selected text.' : 'Copy the selected link.');
      field.focus();
      field.select();
    }
  }

  // The tool's file for these settings and options, made by the module: the same bytes as `vortell
  // mesh` or `vortell preview` writes.
  async function download(stem, format, options) {
    let result;
    try {
      result = vortell.exportFile(format.extension, options);
    } catch (error) {
      throw refusal(error.message, error.status || 409);
    }
    window.Vortell.saveBlob(new Blob([result.bytes], { type: format.contentType }), result.name);
  }

  // A change made on disk to the file opened in place shows up, as the studio shows one.
  let polling = false;
  async function poll() {
    if (polling || handle === null || writes > 0 || page.busy()) return;
    polling = true;
    const watched = handle;
    try {
      const bytes = await readDisk(watched);
      if (watched !== handle || writes > 0 || page.busy() || sameBytes(bytes, onDisk)) return;
      // A write that failed left edits the file does not hold: the next write makes them on this save.
      if (pending.length) {
        writeBack();
        return;
      }
      onDisk = bytes;
      vortell.open(name, bytes);
      followAddress();
      await page.reopened(false);
    } catch (error) {
      page.status('The settings file cannot be read: ' + error.message);
    } finally {
      polling = false;
    }
  }

  // The choice of the decimal symbol, beside the turns' control: the file is read afresh with it.
  function symbolChooser() {
    const row = document.querySelector('.control[data-key="TotalVortells"]');
    if (row === null) return;
    const select = Object.assign(document.createElement('select'), { id: 'decimal-symbol' });
    for (const choice of new Set(['.', ',', browserSymbol, symbol])) {
      const name = SYMBOL_NAMES[choice] ? SYMBOL_NAMES[choice] + ' (' + choice + ')' : choice;
      select.append(Object.assign(document.createElement('option'), { value: choice, textContent: name }));
    }
    select.value = symbol;
    select.addEventListener('change', async () => {
      try {
        vortell.setDecimalSymbol(select.value);
      } catch (error) {
        select.value = symbol;
        page.status('The decimal symbol stays ' + symbol + ': ' + error.message);
        return;
      }
      symbol = select.value;
      remember(symbol);
      forgetLink();
      followAddress();
      await page.reopened(false);
    });
    const label = Object.assign(document.createElement('label'), {
      htmlFor: select.id, textContent: 'Decimal symbol of the host',
      title: 'The plug-in reads the turns with the decimal symbol of the regional settings of the computer its host runs on: ' +
        'the page reads and writes them with the one chosen here. Links always use a point.',
    });
    const box = Object.assign(document.createElement('div'), { className: 'decimal-symbol' });
    const note = Object.assign(document.createElement('span'), {
      textContent: 'this browser\'s language writes 1' + browserSymbol + '5',
    });
    box.append(label, ' ', select, ' ', note);
    // After the turns' own controls in the keyboard's order, before the line that says how they are read.
    row.insertBefore(box, row.querySelector('.state'));
  }

  // The example settings files the site's build put in the page, as a chooser beside New: one chosen
  // opens as New does, with its settings.
  function presetChooser() {
    const data = document.getElementById('vortell-presets');
    const presets = data === null ? [] : JSON.parse(data.textContent);
    if (presets.length === 0) return;
    const select = Object.assign(document.createElement('select'), { id: 'preset', title: 'A new settings file with an example\'s settings' });
    select.setAttribute('aria-label', 'Open an example');
    select.append(Object.assign(document.createElement('option'), { value: '', textContent: 'Examples…' }));
    for (const preset of presets) {
      const label = preset.name.replace(/\.ini$/, '').replace(/_/g, ' ');
      select.append(Object.assign(document.createElement('option'), { value: preset.name, textContent: label }));
    }
    // The chooser names the example shown until another file opens; the keyboard's arrows step from it
    // to the next.
    select.addEventListener('change', async () => {
      const preset = presets.find((p) => p.name === select.value);
      if (preset === undefined) return;
      if (!mayDiscard()) {
        showPreset(shownPreset);
        return;
      }
      const bytes = new Uint8Array((preset.bytes.match(/../g) || []).map((pair) => parseInt(pair, 16)));
      await openFile(preset.name, bytes, null);
      showPreset(preset.name);
    });
    $('new').after(select);
  }

  let shownPreset = '';
  function showPreset(presetName) {
    shownPreset = presetName;
    if ($('preset') !== null) $('preset').value = presetName;
  }

  // A copy on the web installs as an app and works offline: its manifest and its service worker. The
  // installed app opens the settings files it is asked to (file handling). A page opened from disk can
  // have neither.
  function installable() {
    if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
    document.head.append(Object.assign(document.createElement('link'), { rel: 'manifest', href: 'static/app.webmanifest' }));
    if (navigator.serviceWorker) {
      navigator.serviceWorker.register('service_worker.js').catch((error) => {
        page.status('This page will not work offline: ' + error.message);
      });
    }
    if (window.launchQueue) {
      window.launchQueue.setConsumer(async (launch) => {
        const fileHandle = launch.files && launch.files[0];
        if (!fileHandle || !mayDiscard()) return;
        let file;
        try {
          file = await fileHandle.getFile();
        } catch (error) {
          page.status(fileHandle.name + ' could not be opened: ' + error.message);
          return;
        }
        await openFromFile(file, fileHandle);
      });
    }
  }

  // The file's buttons, the file input and the page as a drop target.
  function wire() {
    $('file-actions').hidden = false;
    const input = $('open-input');
    $('new').addEventListener('click', () => { if (mayDiscard()) openFile(NEW_NAME, null, null); });
    $('open').addEventListener('click', async () => {
      if (!mayDiscard()) return;
      if (!window.showOpenFilePicker) { input.click(); return; }
      let picked;
      try {
        [picked] = await window.showOpenFilePicker({
          mode: 'readwrite', types: [{ description: 'Settings files', accept: { 'text/plain': ['.ini'] } }],
        });
      } catch (error) {
        if (error.name !== 'AbortError') page.status('No file was opened: ' + error.message);
        return;
      }
      await openFromFile(await picked.getFile(), picked);
    });
    input.addEventListener('change', () => {
      if (input.files.length) openFromFile(input.files[0], null);
      input.value = '';
    });
    $('save').addEventListener('click', save);
    $('saved-it').addEventListener('click', () => {
      // The download holds the file as it is still: the changes are saved.
      if (downloaded !== null && sameBytes(vortell.fileBytes() || new Uint8Array(0), downloaded)) edited = false;
      downloaded = null;
      showFile();
      $('save').focus();
    });
    $('copy-link').addEventListener('click', copyLink);
    window.addEventListener('hashchange', () => {
      if (mayDiscard()) {
        openLink(location.hash, false);
        return;
      }
      followAddress();  // the address of the settings still shown, not of the link declined
      page.status('The link was not opened: the changes to ' + name + ' are not saved.');
    });
    // Closing or leaving the page with changes only it holds: the browser asks first.
    window.addEventListener('beforeunload', (event) => {
      if (!unsaved()) return;
      event.preventDefault();
      event.returnValue = '';
    });

    // Dragging a file over the page says where it goes; dropping it opens it (in place where the
    // browser gives its handle).
    let depth = 0;
    const dragging = (on) => {
      $('drop').hidden = !on;
      $('drop-note').textContent = on ? 'Drop the settings file to open it.' : '';
    };
    const carriesFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes('Files');
    document.addEventListener('dragenter', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      if (depth++ === 0) dragging(true);
    });
    document.addEventListener('dragover', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    });
    document.addEventListener('dragleave', () => { if (depth > 0 && --depth === 0) dragging(false); });
    document.addEventListener('drop', async (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth = 0;
      dragging(false);
      const item = [...event.dataTransfer.items].find((i) => i.kind === 'file');
      if (!item || !mayDiscard()) return;
      const fileHandle = item.getAsFileSystemHandle ? item.getAsFileSystemHandle() : null;
      const file = item.getAsFile();
      let inPlace = null;
      try { inPlace = fileHandle && await fileHandle; } catch (e) { inPlace = null; }
      await openFromFile(file, inPlace && inPlace.kind === 'file' ? inPlace : null);
    });
  }

  const backend = {
    kind: 'module',
    unsaved,
    vortell,
    async getSchema() { return vortell.schema(); },
    async getState() { return vortell.state(); },
    async putSettings(version, set, unset) {
      const answer = vortell.edit({ version, set, unset });
      if (answer.status !== 200) throw refusal(answer.body.error, answer.status);
      edited = true;
      downloaded = null;  // an earlier download no longer holds the file
      if (handle !== null) pending.push({ set, unset });
      showFile();
      forgetLink();
      followAddress();
      writeBack();
      return answer.body;
    },
    async getMesh() {
      const glb = vortell.mesh();
      return glb.buffer.slice(glb.byteOffset, glb.byteOffset + glb.byteLength);
    },
    download,
    poll,
    // Ctrl+S: a file edited in place is written at each change.
    saveKey() {
      if (handle === null) save();
      else page.status(name + ' is saved: the page writes it at each change.');
    },
    // The first file: the link's settings, or a new one.
    async start() {
      wire();
      presetChooser();
      symbolChooser();
      if (pairsOf(location.hash).length) await openLink(location.hash, true);
      else vortell.open(NEW_NAME, null);
      showFile();
      installable();
    },
  };
  return backend;
}

window.Vortell = Object.assign(window.Vortell || {}, { moduleBackend });
})();

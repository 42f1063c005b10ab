// One control per setting, built from the schema the server sends: a slider with the number beside it
// for numbers, a list of the named choices for a choice, a switch for a flag. Each shows the number
// the plug-in makes the shape from (after its clamps; for a choice, the choice it makes) as the server
// reports it; the page reads no value text itself.
(function () {
'use strict';

function element(tag, props, ...children) {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
}

// `onEdit(key, text, done)`: a new text for the key (null removes it); `done` ends the edit for undo.
function buildControls(box, settings, onEdit) {
  const controls = new Map();
  for (const s of settings) {
    const id = 'input-' + s.key;
    // The key beside the label, not in it: a control's accessible name is its label alone.
    const name = element('div', { className: 'name' },
      element('label', { htmlFor: id, title: s.description }, s.label), ' ', element('span', { className: 'key' }, s.key));
    const inputBox = element('div', { className: 'input ' + s.kind });
    const meaning = element('span', { className: 'meaning' });
    const c = { setting: s, meaning };
    if (s.kind === 'choice') {
      c.input = element('select', { id, name: s.key },
        ...s.choices.map((choice) => element('option', { value: String(choice.value) }, choice.label)));
      inputBox.append(c.input);
      c.input.addEventListener('change', () => onEdit(s.key, c.input.value, true));
    } else if (s.kind === 'flag') {
      c.input = element('input', { id, name: s.key, type: 'checkbox' });
      inputBox.append(c.input, meaning);
      c.input.addEventListener('change', () => onEdit(s.key, c.input.checked ? '1' : '0', true));
    } else {
      c.input = element('input', { id, name: s.key, type: 'range', min: s.min, max: s.max, step: 1 });
      // The exact number, also one the slider cannot stand on (40.5 tenths) or that lies outside its
      // usual range; typing a value sends it as written, for the plug-in's reader to judge.
      c.number = element('input', {
        className: 'number', type: 'text', inputMode: 'decimal', spellcheck: false, autocomplete: 'off',
        title: s.label + ' (' + s.key + ') as a number',
      });
      c.number.setAttribute('aria-label', s.label + ', as a number');
      inputBox.append(c.input, c.number, meaning);
      c.input.addEventListener('input', () => {
        // Until the server says what the new value means, the slider says it in steps of its unit.
        c.input.setAttribute('aria-valuetext', c.input.value + ' × ' + s.unit);
        onEdit(s.key, c.input.value, false);
      });
      c.input.addEventListener('change', () => onEdit(s.key, c.input.value, true));
      c.number.addEventListener('input', () => { c.number.dataset.typed = '1'; });
      c.number.addEventListener('change', () => {
        delete c.number.dataset.typed;
        // An emptied box is no value; Reset is how a key leaves the file.
        if (c.number.value.trim() === '') c.number.value = c.shown;
        else onEdit(s.key, c.number.value.trim(), true);
      });
    }
    c.input.setAttribute('aria-describedby', 'help-' + s.key + ' state-' + s.key);
    c.reset = element('button', { type: 'button', className: 'reset', title: 'Remove ' + s.key + ' from the file: the plug-in uses its default' }, 'Reset');
    c.reset.setAttribute('aria-label', 'Reset ' + s.label);
    c.reset.addEventListener('click', () => onEdit(s.key, null, true));
    const help = element('div', { className: 'help', id: 'help-' + s.key },
      s.key + ' in the file. ' + s.description + (s.unit ? ' One step: ' + s.unit + '.' : '') + (s.clamp ? ' The plug-in keeps it ' + s.clamp + '.' : ''));
    c.state = element('div', { className: 'state', id: 'state-' + s.key });
    // The reset after the input, for the keyboard's order; the grid places it beside them.
    const row = element('div', { className: 'control' }, name, inputBox, c.reset, c.state, help);
    row.dataset.key = s.key;
    box.append(row);
    controls.set(s.key, c);
  }
  return controls;
}

// Shows each setting of `state` in its control. A control in `holding` is being changed by the user
// and keeps what the user holds.
function showSettings(controls, state, holding) {
  for (const line of state.settings) {
    const c = controls.get(line.key);
    if (c === undefined) continue;
    const s = c.setting;
    const value = line.value;
    if (!holding.has(line.key)) {
      if (s.kind === 'flag') {
        c.input.checked = value !== 0;
      } else if (s.kind === 'choice') {
        c.input.value = String(value);
      } else {
        // A value outside the slider's usual range widens it, so the knob stands where the value is.
        c.input.min = Math.min(s.min, value);
        c.input.max = Math.max(s.max, value);
        c.input.value = value;
      }
    }
    // A slider says its value with what it means, in units ("40: 0.1563 object units").
    if (s.kind === 'decimal' || s.kind === 'integer') {
      c.input.setAttribute('aria-valuetext', c.input.value + ': ' + line.meaning);
    }
    // The turns as the file writes them, with the decimal symbol they are read with.
    c.shown = s.kind === 'decimal' ? String(value).replace('.', state.decimalSymbol || '.') : String(value);
    if (c.number !== undefined && !(document.activeElement === c.number && c.number.dataset.typed)) {
      c.number.value = c.shown;
    }
    c.meaning.textContent = s.kind === 'choice' ? '' : line.meaning;
    c.reset.disabled = line.text === null;
    let note = 'set in the file as ' + line.text;
    let kind = '';
    if (line.text === null) {
      note = 'not in the file: the default ' + line.default;
    } else if (line.malformed) {
      note = '"' + line.text + '" is malformed: the default ' + line.default + ' is used';
      kind = 'malformed';
    }
    if (line.clampedFrom !== null) {
      note += '; clamped, the plug-in uses ' + line.used;
      // The plug-in's own default clamped is a note: the user chose nothing there.
      if (!line.clampedDefault) kind = kind || 'clamped';
    }
    if (s.kind === 'choice' && line.text !== null && !line.malformed) note += ' (' + line.meaning + ')';
    c.state.textContent = note;
    c.state.className = 'state ' + kind;
  }
}

function textOf(state, key) {
  return state.settings.find((s) => s.key === key).text;
}

window.Vortell = Object.assign(window.Vortell || {}, { buildControls, showSettings, textOf });
})();

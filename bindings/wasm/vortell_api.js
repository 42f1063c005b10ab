// The page's object over the module's entry points (vortell_web.cpp), added to the module that
// createVortellModule() resolves to:
//   open(name, bytes|null), setDecimalSymbol(symbol), schema(), state(), edit(request) -> {status, body},
//   fileBytes(), mesh(), exportFile(extension, options), record().
// A failed call throws an Error with the answer's `status`.
// Only the crossing is done here: text and bytes in, the answer's parts out. Everything they hold is
// computed by the C++ behind them.
(function () {
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Runs an entry point with strings and byte arrays copied into the module's memory for the call.
  function call(entry, ...args) {
    const owned = [];
    const values = args.map((arg) => {
      if (typeof arg === 'number') return arg;
      const bytes = typeof arg === 'string' ? encoder.encode(arg + '\0') : arg;
      const at = Module._malloc(Math.max(bytes.length, 1));
      owned.push(at);
      HEAPU8.set(bytes, at);
      return at;
    });
    try {
      return Module[entry](...values);
    } finally {
      owned.forEach((at) => Module._free(at));
    }
  }

  // Part k of the last answer, copied out of the module's memory.
  function bytesOf(k) {
    const at = Module._vortell_answer_data(k);
    return HEAPU8.slice(at, at + Module._vortell_answer_size(k));
  }
  function nameOf(k) {
    return UTF8ToString(Module._vortell_answer_name(k));
  }
  function textOf(k) {
    return decoder.decode(bytesOf(k));
  }
  // A failed call's sentence, as an Error.
  function failure(message, status) {
    return Object.assign(new Error(message), { status });
  }
  function check(status) {
    if (status !== 200) throw failure(textOf(0), status);
  }
  function json(status) {
    const body = JSON.parse(textOf(0));
    if (status !== 200) throw failure(body.error, status);
    return body;
  }

  Module.open = (name, bytes) => {
    check(bytes ? call('_vortell_open', name, bytes, bytes.length) : call('_vortell_open', name, 0, -1));
  };
  // One character, as the regional settings give it: a pair of UTF-16 units is no symbol the plug-in
  // can read with.
  Module.setDecimalSymbol = (symbol) => {
    check(Module._vortell_decimal_symbol(symbol.length === 1 ? symbol.charCodeAt(0) : 0));
  };
  Module.schema = () => json(Module._vortell_schema());
  Module.state = () => json(Module._vortell_state());
  Module.edit = (request) => {
    const status = call('_vortell_edit', JSON.stringify(request));
    return { status, body: JSON.parse(textOf(0)) };
  };
  Module.fileBytes = () => {
    check(Module._vortell_file_bytes());
    return Module._vortell_answer_count() > 0 ? bytesOf(0) : null;
  };
  Module.mesh = () => {
    check(Module._vortell_mesh());
    return bytesOf(0);
  };
  // The tool's file: {name, bytes}. `options` holds the texts of the tool's options (scale, unit,
  // size, view); none or empty ones are the tool's defaults.
  Module.exportFile = (extension, options) => {
    check(call('_vortell_export', extension, JSON.stringify(options || {})));
    return { bytes: bytesOf(0), name: nameOf(0) };
  };
  Module.record = () => {
    check(Module._vortell_record());
    return new Float64Array(bytesOf(0).buffer);
  };
})();

// The web module against the native build, fixture by fixture: the same settings as the studio's
// server explains them, the plug-in's record, the PLY, OBJ and 3MF the tool writes, every download
// with the tool's options byte for byte, and an edit that changes the file as `vortell set` does.
//   node module_test.js MODULE.js VORTELL TEST_DATA_DIR
// Coordinates may differ in their last bits (emscripten's libm is not glibc's), so points are held to
// 1e-12 of the shape's extent; everything else must be equal.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const [modulePath, cli, dataDir] = process.argv.slice(2);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vortell-web-test-'));
const nativeFile = path.join(scratch, 'native', 's.ini');
fs.mkdirSync(path.dirname(nativeFile));

function fixtures() {
  const files = [];
  for (const dir of [dataDir, path.join(dataDir, 'profile')]) {
    for (const name of fs.readdirSync(dir).sort()) {
      if (name.endsWith('.ini')) files.push({ name, bytes: fs.readFileSync(path.join(dir, name)) });
    }
  }
  // Decimal texts whose shortest form is written in one notation or the other, or read at the ends
  // of the range: the settings' "used" and "clamped from" texts show them.
  for (const text of ['1e21', '1e-7', '123456789012345680000', '0.1', '5e-324', '-0', '1e-5', '0.0001',
                      '12.5', '3e38', '1e39', '2.5e-45', '299.99999', '1e15', '1e16', '-1e-7']) {
    files.push({ name: `turns_${text}.ini`, bytes: Buffer.from(`[Setup]\r\nTotalVortells=${text}\r\n`) });
  }
  return files;
}

function runTool(...args) {
  const run = spawnSync(cli, args, { encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr };
}

// The native studio over one file that each case overwrites: it reads the file on every request.
async function startStudio() {
  fs.writeFileSync(nativeFile, '');
  const child = spawn(cli, ['studio', nativeFile, '--no-open'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(new URL(out.split('\n')[0]));
    });
    child.on('exit', (code) => reject(new Error(`the studio ended (${code})`)));
  });
  const token = url.searchParams.get('token');
  const request = async (route, options = {}) => {
    const response = await fetch(new URL(route, url), {
      ...options,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    });
    return { status: response.status, bytes: new Uint8Array(await response.arrayBuffer()) };
  };
  return { child, request };
}

function extentOf(points) {
  let extent = 0;
  for (const c of points) extent = Math.max(extent, Math.abs(c));
  return extent;
}

function assertClose(actual, expected, extent, what) {
  assert.equal(actual.length, expected.length, `${what}: count`);
  const tolerance = 1e-12 * extent;
  for (let k = 0; k < actual.length; ++k) {
    if (!(Math.abs(actual[k] - expected[k]) <= tolerance)) {
      assert.fail(`${what}: value ${k} is ${actual[k]}, natively ${expected[k]} (extent ${extent})`);
    }
  }
}

// The used grid as `vortell grid` writes it: x, y, z per point, ring by ring.
function nativeRecord(file) {
  const out = path.join(scratch, 'grid.csv');
  const run = runTool('grid', file, '-o', out);
  assert.equal(run.status, 0, run.stderr);
  const rows = fs.readFileSync(out, 'utf8').trim().split('\n').slice(1);
  return Float64Array.from(rows.flatMap((row) => row.split(',').slice(2).map(Number)));
}

function parsePly(bytes) {
  const buffer = Buffer.from(bytes);
  const headerEnd = buffer.indexOf('end_header\n') + 'end_header\n'.length;
  const header = buffer.subarray(0, headerEnd).toString('latin1');
  const vertices = Number(/element vertex (\d+)/.exec(header)[1]);
  const faces = Number(/element face (\d+)/.exec(header)[1]);
  const points = new Float64Array(3 * vertices);
  for (let k = 0; k < 3 * vertices; ++k) points[k] = buffer.readDoubleLE(headerEnd + 8 * k);
  const faceBytes = buffer.subarray(headerEnd + 24 * vertices);
  assert.equal(faceBytes.length, 13 * faces);
  return { header, points, faces: faceBytes };
}

// A GLB's JSON chunk, parsed, and its binary chunk.
function parseGlb(glb) {
  assert.equal(glb.toString('latin1', 0, 4), 'glTF');
  assert.equal(glb.readUInt32LE(8), glb.length);
  const jsonLength = glb.readUInt32LE(12);
  const json = JSON.parse(glb.toString('utf8', 20, 20 + jsonLength));
  const binaryLength = glb.readUInt32LE(20 + jsonLength);
  return { json, binary: glb.subarray(28 + jsonLength, 28 + jsonLength + binaryLength) };
}

// OBJ's vertex lines as numbers, everything else as text.
function parseObj(text) {
  const points = [];
  const rest = [];
  for (const line of text.split('\n')) {
    if (line.startsWith('v ')) points.push(...line.slice(2).split(' ').map(Number));
    else rest.push(line);
  }
  return { points: Float64Array.from(points), rest: rest.join('\n') };
}

// What the tool writes with `vortell mesh FILE --scale 1 -o OUT`, or its refusal.
function nativeMesh(file, extension) {
  const out = path.join(scratch, `mesh.${extension}`);
  fs.rmSync(out, { force: true });
  const run = runTool('mesh', file, '--scale', '1', '-o', out);
  return run.status === 0 ? { bytes: fs.readFileSync(out) } : { error: run.stderr };
}

// A zip's entries in the order of its central directory: name, method and bytes.
function zipEntries(bytes) {
  const zip = Buffer.from(bytes);
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const entries = [];
  for (let at = zip.readUInt32LE(end + 16), k = zip.readUInt16LE(end + 10); k > 0; --k) {
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const name = zip.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    const local = zip.readUInt32LE(at + 42);
    const data = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    entries.push({ name, method, bytes: zip.subarray(data, data + size) });
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return entries;
}

// A 3MF model's vertex coordinates as numbers, everything else as text.
function parseModel(bytes) {
  const points = [];
  const rest = Buffer.from(bytes).toString('utf8').replace(/<vertex x="([^"]*)" y="([^"]*)" z="([^"]*)"\/>/g,
    (match, x, y, z) => {
      points.push(Number(x), Number(y), Number(z));
      return '<vertex/>';
    });
  return { points: Float64Array.from(points), rest };
}

function moduleExport(vortell, extension, options) {
  try {
    return vortell.exportFile(extension, options);
  } catch (error) {
    return { error: error.message };
  }
}

test('the web module answers as the native build', async (t) => {
  const createVortellModule = require(path.resolve(modulePath));
  const vortell = await createVortellModule();
  const studio = await startStudio();
  t.after(() => {
    studio.child.kill();
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  await t.test('schema', async () => {
    const native = await studio.request('/api/schema');
    assert.deepEqual(vortell.schema(), JSON.parse(Buffer.from(native.bytes)));
  });

  for (const fixture of fixtures()) {
    await t.test(fixture.name, async () => {
      fs.writeFileSync(nativeFile, fixture.bytes);
      vortell.open('s.ini', new Uint8Array(fixture.bytes));
      assert.deepEqual(Buffer.from(vortell.fileBytes()), fixture.bytes);

      const record = vortell.record();
      const expectedRecord = nativeRecord(nativeFile);
      const extent = extentOf(expectedRecord);
      assertClose(record, expectedRecord, extent, 'record');

      // The settings and warnings exactly; the shape's measures to the points' tolerance.
      const state = vortell.state();
      const native = JSON.parse(Buffer.from((await studio.request('/api/settings')).bytes));
      assert.deepEqual(state.settings, native.settings);
      assert.equal(state.version, native.version);
      assert.equal(state.exists, native.exists);
      const { bounds, volume, clearance, printSize, ...counts } = state.info;
      const { bounds: nativeBounds, volume: nativeVolume, clearance: nativeClearance, printSize: nativePrintSize,
        ...nativeCounts } = native.info;
      assert.deepEqual(counts, nativeCounts);
      assertClose(bounds.flat(), nativeBounds.flat(), extent, 'bounds');
      assertClose(printSize, nativePrintSize, 100 * extent, 'size in millimetres');
      assertClose([volume], [nativeVolume], Math.max(extent ** 3, 1), 'volume');
      assert.equal(clearance === null, nativeClearance === null);
      if (clearance !== null) assertClose([clearance], [nativeClearance], extent, 'clearance');
      assert.equal(state.warnings.length, native.warnings.length);

      // The page's GLB as the studio serves it; positions are floats, so a last bit of a double may
      // move one by a float's step.
      const nativeGlb = await studio.request('/api/mesh.glb');
      let glb;
      try {
        glb = Buffer.from(vortell.mesh());
      } catch (error) {
        assert.equal(JSON.parse(Buffer.from(nativeGlb.bytes)).error, error.message);
      }
      if (glb !== undefined) {
        assert.equal(nativeGlb.status, 200);
        const [mine, theirs] = [glb, Buffer.from(nativeGlb.bytes)].map(parseGlb);
        const box = (json) => json.accessors[0].min.concat(json.accessors[0].max);
        assertClose(box(mine.json), box(theirs.json), extent * 2 ** -22, 'GLB box');
        for (const json of [mine.json, theirs.json]) {
          delete json.accessors[0].min;
          delete json.accessors[0].max;
        }
        assert.deepEqual(mine.json, theirs.json);
        const split = mine.json.bufferViews[1].byteOffset;
        assert.ok(mine.binary.subarray(split).equals(theirs.binary.subarray(split)), 'GLB indices');
        const positions = (b) => new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + split));
        assertClose(positions(mine.binary), positions(theirs.binary), extent * 2 ** -22, 'GLB positions');
      }

      const ply = moduleExport(vortell, 'ply');
      const nativePly = nativeMesh(nativeFile, 'ply');
      if (nativePly.error !== undefined) {
        assert.ok(nativePly.error.includes(ply.error), `${ply.error} / ${nativePly.error}`);
        return;
      }
      assert.equal(ply.name, 's.ply');
      const mine = parsePly(ply.bytes);
      const theirs = parsePly(nativePly.bytes);
      assert.equal(mine.header, theirs.header);
      assert.ok(mine.faces.equals(theirs.faces), 'the faces');
      assertClose(mine.points, theirs.points, extent, 'PLY points');

      const obj = parseObj(Buffer.from(moduleExport(vortell, 'obj').bytes).toString('utf8'));
      const nativeObj = parseObj(nativeMesh(nativeFile, 'obj').bytes.toString('utf8'));
      assert.equal(obj.rest, nativeObj.rest);
      assertClose(obj.points, nativeObj.points, extent, 'OBJ points');

      // 3MF at its default scale: the tool's zip, its entries in order, stored.
      const threeMf = moduleExport(vortell, '3mf');
      const nativeOut = path.join(scratch, 'mesh.3mf');
      fs.rmSync(nativeOut, { force: true });
      const run = runTool('mesh', nativeFile, '-o', nativeOut);
      if (run.status !== 0) {
        assert.ok(run.stderr.includes(threeMf.error), `${threeMf.error} / ${run.stderr}`);
        return;
      }
      assert.equal(threeMf.name, 's.3mf');
      const entries = zipEntries(fs.readFileSync(nativeOut));
      const mineEntries = zipEntries(threeMf.bytes);
      assert.deepEqual(mineEntries.map((e) => [e.name, e.method]), entries.map((e) => [e.name, e.method]));
      assert.ok(entries.every((e) => e.method === 0), 'stored entries');
      for (let k = 0; k + 1 < entries.length; ++k) assert.ok(entries[k].bytes.equals(mineEntries[k].bytes));
      const model = parseModel(mineEntries.at(-1).bytes);
      const nativeModel = parseModel(entries.at(-1).bytes);
      assert.equal(model.rest, nativeModel.rest);
      assertClose(model.points, nativeModel.points, extentOf(nativeModel.points), '3MF points');
    });
  }

  // The downloads, each with options as the tool takes them: the tool's bytes, for every fixture whose
  // record is the native one to the bit (where the two C libraries' sine and cosine differ, the
  // doubles of the record differ in a last bit and so do the files' numbers; the tests above hold
  // those to the tolerance).
  const downloads = [
    ['stl', {}, ['mesh']],
    ['stl', { scale: '2.5' }, ['mesh', '--scale', '2.5']],
    ['obj', {}, ['mesh']],
    ['ply', {}, ['mesh']],
    ['glb', {}, ['mesh']],
    ['3mf', {}, ['mesh']],
    ['3mf', { scale: '0.1', unit: 'in' }, ['mesh', '--scale', '0.1', '--unit', 'in']],
    ['png', {}, ['preview']],
    ['png', { size: '120X90', view: 'top' }, ['preview', '--size', '120x90', '--view', 'top']],
  ];
  await t.test('every download is the tool\'s file, with the tool\'s options', async () => {
    let exact = 0;
    for (const fixture of fixtures()) {
      fs.writeFileSync(nativeFile, fixture.bytes);
      vortell.open('s.ini', new Uint8Array(fixture.bytes));
      const record = vortell.record();
      const native = nativeRecord(nativeFile);
      if (!(record.length === native.length && record.every((v, k) => Object.is(v, native[k])))) continue;
      exact++;
      for (const [extension, options, [command, ...args]] of downloads) {
        const what = `${fixture.name} .${extension} ${JSON.stringify(options)}`;
        const out = path.join(scratch, `download.${extension}`);
        fs.rmSync(out, { force: true });
        const run = runTool(command, nativeFile, '-o', out, '--quiet', ...args);
        const download = moduleExport(vortell, extension, options);
        if (run.status !== 0) {
          assert.ok(run.stderr.includes(download.error), `${what}: ${download.error} / ${run.stderr}`);
          continue;
        }
        const file = fs.readFileSync(out);
        assert.equal(download.name, `s.${extension}`, what);
        assert.ok(Buffer.from(download.bytes).equals(file), `${what}: ${download.bytes.length} bytes, the tool's ${file.length}`);
        // The studio's download, its options in the query.
        const served = await studio.request(`/api/export/s.${extension}?${new URLSearchParams(options)}`);
        assert.equal(served.status, 200, what);
        assert.ok(Buffer.from(served.bytes).equals(file), `${what}: the studio's`);
      }
    }
    assert.ok(exact >= 3, `${exact} fixtures have the native record to the bit`);
  });

  await t.test('the options are read by the tool\'s rules', async () => {
    vortell.open('s.ini', null);
    fs.writeFileSync(nativeFile, '');
    for (const [extension, options, refusal] of [
      ['stl', { scale: '0' }, 'the scale "0" is not a positive number'],
      ['stl', { scale: 'nan' }, 'the scale "nan" is not a positive number'],
      ['3mf', { unit: 'furlong' }, '"furlong" is not a 3MF unit (micron, millimeter, centimeter, inch, foot or meter)'],
      ['stl', { unit: 'mm' }, 'a .stl download takes no unit'],
      ['png', { size: '10' }, 'the size "10" is not WxH or one side, each 16 to 16384'],
      ['png', { view: 'back' }, '"back" is not a view (iso, front, side, top or bottom)'],
      ['png', { scale: '2' }, 'a .png download takes no scale'],
    ]) {
      assert.throws(() => vortell.exportFile(extension, options),
        (e) => e.status === 400 && e.message === refusal, `${extension} ${JSON.stringify(options)}`);
      const served = await studio.request(`/api/export/s.${extension}?${new URLSearchParams(options)}`);
      assert.deepEqual([served.status, JSON.parse(Buffer.from(served.bytes)).error], [400, refusal], 'the studio');
    }
  });

  await t.test('an edit changes one line as vortell set does', async () => {
    const original = fs.readFileSync(path.join(dataDir, 'every_key.ini'));
    fs.writeFileSync(nativeFile, original);
    assert.equal(runTool('set', nativeFile, 'WidthTop=31').status, 0);
    vortell.open('every_key.ini', new Uint8Array(original));
    const before = vortell.state();
    const answer = vortell.edit({ version: before.version, set: { WidthTop: 31 } });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    const edited = Buffer.from(vortell.fileBytes());
    assert.deepEqual(edited, fs.readFileSync(nativeFile));
    const lines = (bytes) => bytes.toString('latin1').split(/\r?\n/);
    const changed = lines(edited).filter((line, k) => line !== lines(original)[k]);
    assert.deepEqual(changed, ['WidthTop=31']);
    assert.equal(answer.body.settings.find((s) => s.key === 'WidthTop').used, '31');
    // A stale version is a conflict, and the file stays as it is.
    const stale = vortell.edit({ version: before.version, set: { WidthTop: '5' } });
    assert.equal(stale.status, 409);
    assert.deepEqual(Buffer.from(vortell.fileBytes()), edited);
  });

  await t.test('the turns are read and written with the decimal symbol the page is told', () => {
    // The native reference: the same number written with an exponent, which no symbol changes.
    const exponent = path.join(scratch, 'native', 'exponent.ini');
    fs.writeFileSync(exponent, '[Setup]\r\nTotalVortells=405e-1\r\n');
    const asHostReadsIt = nativeRecord(exponent);
    const defaults = nativeRecord(path.join(dataDir, 'all_defaults.ini'));
    const comma = new Uint8Array(Buffer.from('[Setup]\r\nTotalVortells=40,5\r\n'));
    const turns = () => vortell.state().settings.find((s) => s.key === 'TotalVortells');
    try {
      for (const [symbol, read, malformed] of [[',', asHostReadsIt, false], ['.', defaults, true]]) {
        vortell.setDecimalSymbol(symbol);
        vortell.open('comma.ini', comma);
        assert.equal(vortell.state().decimalSymbol, symbol);
        assert.equal(turns().malformed, malformed, symbol);
        assertClose(vortell.record(), read, extentOf(read), `40,5 read with "${symbol}"`);
      }
      // Told a comma while the file is open: it is read afresh, and an edit typed with either symbol
      // is written with the comma.
      vortell.setDecimalSymbol(',');
      assert.equal(turns().used, '4.05 turns');
      for (const typed of ['57.5', '57,5']) {
        const answer = vortell.edit({ version: vortell.state().version, set: { TotalVortells: typed } });
        assert.equal(answer.status, 200, JSON.stringify(answer.body));
        assert.equal(Buffer.from(vortell.fileBytes()).toString('latin1'), '[Setup]\r\nTotalVortells=57,5\r\n');
      }
      for (const symbol of ['', ',.', '5', '-', 'e', ' ', '\ud83d']) {
        assert.throws(() => vortell.setDecimalSymbol(symbol), (e) => e.status === 400, JSON.stringify(symbol));
      }
      assert.equal(vortell.state().decimalSymbol, ',', 'a refused symbol changes nothing');
    } finally {
      vortell.setDecimalSymbol('.');
    }
  });

  await t.test('a new file is made by its first edit', () => {
    vortell.open('new.ini', null);
    assert.equal(vortell.fileBytes(), null);
    const state = vortell.state();
    assert.equal(state.exists, false);
    const answer = vortell.edit({ version: state.version, set: { ShapeNum: '3' } });
    assert.equal(answer.status, 200);
    const native = path.join(scratch, 'native', 'new.ini');
    assert.equal(runTool('set', native, 'ShapeNum=3').status, 0);
    assert.deepEqual(Buffer.from(vortell.fileBytes()), fs.readFileSync(native));
  });
});

// The web module against the native build, fixture by fixture: the same settings as the studio's
// server explains them, the plug-in's record, the PLY and OBJ the tool writes, and an edit that
// changes the file as `vortell set` does.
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

function moduleExport(vortell, extension) {
  try {
    return vortell.exportFile(extension);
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
      const { bounds, volume, clearance, ...counts } = state.info;
      const { bounds: nativeBounds, volume: nativeVolume, clearance: nativeClearance, ...nativeCounts } =
        native.info;
      assert.deepEqual(counts, nativeCounts);
      assertClose(bounds.flat(), nativeBounds.flat(), extent, 'bounds');
      assertClose([volume], [nativeVolume], Math.max(extent ** 3, 1), 'volume');
      assert.equal(clearance === null, nativeClearance === null);
      if (clearance !== null) assertClose([clearance], [nativeClearance], extent, 'clearance');
      assert.equal(state.warnings.length, native.warnings.length);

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
    });
  }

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

// The studio's API as the page uses it: every request carries the token from the page's header. The
// server answers everything the page shows; nothing here interprets a setting. A refusal throws an
// error with the answer's `status` and the server's message; no answer at all throws one without.
const token = document.querySelector('meta[name="vortell-token"]').content;
const auth = { Authorization: 'Bearer ' + token };

async function refusal(response) {
  let message = '';
  try { message = (await response.json()).error || ''; } catch (e) { /* an answer without JSON */ }
  const error = new Error(message || 'the studio answered ' + response.status + ' ' + response.statusText);
  error.status = response.status;
  return error;
}

async function json(response) {
  if (!response.ok) throw await refusal(response);
  return response.json();
}

// {settings: [...], formats: [...]}: fixed while the server runs.
export async function getSchema() {
  return json(await fetch('/api/schema', { headers: auth }));
}

// The file's settings as the plug-in uses them, its warnings and the mesh's figures.
export async function getState() {
  return json(await fetch('/api/settings', { headers: auth }));
}

// Changes keys of the file at `version`; a refusal's `status` is 409 when the file changed meanwhile.
export async function putSettings(version, set, unset) {
  return json(await fetch('/api/settings', {
    method: 'PUT',
    headers: Object.assign({ 'Content-Type': 'application/json' }, auth),
    body: JSON.stringify({ version, set, unset }),
  }));
}

export async function getMesh() {
  const response = await fetch('/api/mesh.glb', { headers: auth });
  if (!response.ok) throw await refusal(response);
  return response.arrayBuffer();
}

// A download named `stem`.`extension` (any file name), handed to the browser as a file.
export async function download(stem, extension) {
  const response = await fetch('/api/export/' + encodeURIComponent(stem) + '.' + extension, { headers: auth });
  if (!response.ok) throw await refusal(response);
  const url = URL.createObjectURL(await response.blob());
  const a = document.createElement('a');
  a.href = url;
  a.download = stem + '.' + extension;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// The studio's API as the page uses it: every request carries the token from the page's header. The
// server answers everything the page shows; nothing here interprets a setting.
const token = document.querySelector('meta[name="vortell-token"]').content;
const auth = { Authorization: 'Bearer ' + token };

async function json(response) {
  const body = await response.json();
  if (!response.ok) {
    const error = new Error(body.error || 'the studio refused the request');
    error.status = response.status;
    throw error;
  }
  return body;
}

// {settings: [...], formats: [...]}: fixed while the server runs.
export async function getSchema() {
  return json(await fetch('/api/schema', { headers: auth }));
}

// The file's settings as the plug-in uses them, its warnings and the mesh's figures.
export async function getState() {
  return json(await fetch('/api/settings', { headers: auth }));
}

// Changes keys of the file at `version`; throws an error with `status` 409 when the file changed.
export async function putSettings(version, set, unset) {
  return json(await fetch('/api/settings', {
    method: 'PUT',
    headers: Object.assign({ 'Content-Type': 'application/json' }, auth),
    body: JSON.stringify({ version, set, unset }),
  }));
}

export async function getMesh() {
  const response = await fetch('/api/mesh.glb', { headers: auth });
  if (!response.ok) await json(response);
  return response.arrayBuffer();
}

// A download named `stem`.`extension`, handed to the browser as a file.
export async function download(stem, extension) {
  const response = await fetch('/api/export/' + stem + '.' + extension, { headers: auth });
  if (!response.ok) await json(response);
  const url = URL.createObjectURL(await response.blob());
  const a = document.createElement('a');
  a.href = url;
  a.download = stem + '.' + extension;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

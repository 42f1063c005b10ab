// The page's two back ends behind one interface: the studio's server (this file) and the WebAssembly
// module in the page (local.js). Each answers what the page shows; nothing here interprets a setting.
// A refusal throws an error with the answer's `status` and the message; no answer at all throws one
// without.
(function () {
'use strict';

// Hands `blob` to the browser as a download named `name`.
function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// The studio's API: every request carries the token from the page's header.
function serverBackend(token) {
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

  return {
    kind: 'server',
    // {settings: [...], formats: [...]}: fixed while the server runs.
    async getSchema() {
      return json(await fetch('/api/schema', { headers: auth }));
    },
    // The file's settings as the plug-in uses them, its warnings and the mesh's figures.
    async getState() {
      return json(await fetch('/api/settings', { headers: auth }));
    },
    // Changes keys of the file at `version`; a refusal's `status` is 409 when the file changed meanwhile.
    async putSettings(version, set, unset) {
      return json(await fetch('/api/settings', {
        method: 'PUT',
        headers: Object.assign({ 'Content-Type': 'application/json' }, auth),
        body: JSON.stringify({ version, set, unset }),
      }));
    },
    async getMesh() {
      const response = await fetch('/api/mesh.glb', { headers: auth });
      if (!response.ok) throw await refusal(response);
      return response.arrayBuffer();
    },
    // A download of `format` named `stem`.extension (any file name), with the tool's `options` (texts
    // by name); the server makes the name safe for its header.
    async download(stem, format, options) {
      const extension = format.extension;
      const query = new URLSearchParams(options || {}).toString();
      const response = await fetch('/api/export/' + encodeURIComponent(stem) + '.' + extension + (query ? '?' + query : ''),
        { headers: auth });
      if (!response.ok) throw await refusal(response);
      saveBlob(await response.blob(), stem + '.' + extension);
    },
  };
}

window.Vortell = Object.assign(window.Vortell || {}, { serverBackend, saveBlob });
})();

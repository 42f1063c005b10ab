// The site's service worker: a copy of the site on the web keeps working offline after the first visit.
// Its build fills in the site's files and a version made of their contents; each version keeps them in
// a cache of its own, filled when it installs and served from then on. The browser installs a new
// version when this script changes and puts it to work once no page uses the one before, whose cache
// then goes: a page never mixes files of two builds.
'use strict';
const FILES = [];
const VERSION = '';
const PREFIX = 'vortell-site-';
const CACHE = PREFIX + VERSION;

self.addEventListener('install', (event) => {
  // From the server, not the browser's HTTP cache, which may hold files of an older build.
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES.map((name) => new Request(name, { cache: 'reload' })))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) =>
    Promise.all(names.filter((name) => name.startsWith(PREFIX) && name !== CACHE).map((name) => caches.delete(name)))));
});

// The site's own files come from the cache (the site's folder as its index.html); anything else is left
// to the browser.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  const name = url.pathname.slice(scope.pathname.length) || 'index.html';
  if (!FILES.includes(name)) return;
  event.respondWith(caches.open(CACHE).then((cache) => cache.match(name)).then((cached) => cached || fetch(request)));
});

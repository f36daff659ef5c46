// Keeps the page working offline: every file of the page is fetched from
// the network when it can be and from the cache otherwise. The responses it
// hands out carry the isolation headers that let the page share memory with
// its worker (used to cancel stale work), whatever server the files came from.
const CACHE = 'koshadow-page';
const FILES = ['./', 'index.html', 'style.css', 'app.js', 'worker.js', 'koshadow.mjs', 'koshadow-wasm.mjs', 'png.mjs',
               'image_size.mjs', 'settings.mjs', 'decode.mjs', 'favicon.svg', 'version.json'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

function isolated(response) {
  if (!response || response.status === 0 || response.type === 'opaque') return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return isolated(response);
    } catch (e) {
      const cached = await cache.match(request, { ignoreSearch: true });
      if (cached) return isolated(cached);
      throw e;
    }
  })());
});

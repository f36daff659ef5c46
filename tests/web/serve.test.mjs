// koshadow serve: the page's files on 127.0.0.1 and nothing else.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { PAGE, TOOL, scratch, serveTool, startServer } from './helpers.mjs';

let server;
before(async () => {
  server = await serveTool();
});
after(() => server && server.stop());

// One raw request, so that the path reaches the server as written.
function raw(request) {
  const { port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(+port, '127.0.0.1', () => socket.end(request));
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    // A server that hangs up on a request it will not read resets the line.
    socket.on('error', (e) => (e.code === 'ECONNRESET' ? resolve(Buffer.concat(chunks).toString('latin1')) : reject(e)));
  });
}

test('serves the page and its module with their types and the isolation headers', async () => {
  for (const [file, type] of [['', 'text/html'], ['index.html', 'text/html'], ['koshadow-wasm.mjs', 'text/javascript'],
                              ['style.css', 'text/css'], ['version.json', 'application/json']]) {
    const r = await fetch(server.url + file);
    assert.equal(r.status, 200, file);
    assert.match(r.headers.get('content-type'), new RegExp(type), file);
    assert.equal(r.headers.get('cross-origin-embedder-policy'), 'require-corp');
    assert.equal(r.headers.get('cross-origin-opener-policy'), 'same-origin');
    const body = Buffer.from(await r.arrayBuffer());
    assert.ok(body.equals(readFileSync(path.join(PAGE, file || 'index.html'))), file);
  }
  const head = await raw('HEAD /app.js HTTP/1.1\r\nHost: x\r\n\r\n');
  assert.match(head, /^HTTP\/1\.1 200 OK/);
  assert.doesNotMatch(head, /\r\n\r\n./s);
});

test('answers nothing outside the page folder', async () => {
  for (const target of ['/../../../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/..%2f..%2fetc/passwd',
                        '//etc/passwd', '/CMakeFiles', '/nothing.js', '/index.html/..', 'index.html', '/./index.html']) {
    const r = await raw(`GET ${target} HTTP/1.1\r\nHost: x\r\n\r\n`);
    assert.match(r, /^HTTP\/1\.1 404/, target);
  }
  assert.match(await raw('POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n'), /^HTTP\/1\.1 405/);
  assert.equal(await raw('GET / HTTP/1.1\r\nHost: x\r\n' + 'X: y\r\n'.repeat(4000)), '');
});

test('leaves out links and refuses folders without a page of its version', async () => {
  const dir = scratch();
  for (const f of ['index.html', 'app.js', 'worker.js', 'koshadow.mjs', 'koshadow-wasm.mjs', 'version.json'])
    writeFileSync(path.join(dir, f), readFileSync(path.join(PAGE, f)));
  symlinkSync('/etc/passwd', path.join(dir, 'passwd'));
  const linked = await serveTool(dir);
  try {
    assert.equal((await fetch(linked.url + 'passwd')).status, 404);
    assert.equal((await fetch(linked.url + 'app.js')).status, 200);
  } finally {
    linked.stop();
  }

  writeFileSync(path.join(dir, 'version.json'), '{"koshadow": "0.0.1"}\n');
  const empty = scratch();
  mkdirSync(path.join(empty, 'sub'));
  for (const [folder, complaint] of [[dir, /another version/], [empty, /no built page/]]) {
    const r = spawnSync(TOOL, ['serve', '--port', '0', '--dir', folder], { encoding: 'utf8', timeout: 10000 });
    assert.equal(r.status, 1);
    assert.match(r.stderr, complaint);
  }
  const r = spawnSync(TOOL, ['serve', '--port', '70000'], { encoding: 'utf8', timeout: 10000 });
  assert.equal(r.status, 2);
  assert.match(r.stderr, /--port 70000 is out of range/);
});

test('without --dir serves the page installed beside the program, never a build folder', async () => {
  // A prefix as an install makes it: bin/koshadow and share/koshadow/web.
  const prefix = scratch();
  mkdirSync(path.join(prefix, 'bin'));
  mkdirSync(path.join(prefix, 'share/koshadow/web'), { recursive: true });
  copyFileSync(TOOL, path.join(prefix, 'bin/koshadow'));
  chmodSync(path.join(prefix, 'bin/koshadow'), 0o755);
  for (const f of ['index.html', 'app.js', 'worker.js', 'koshadow.mjs', 'koshadow-wasm.mjs', 'version.json'])
    copyFileSync(path.join(PAGE, f), path.join(prefix, 'share/koshadow/web', f));
  const installed = await startServer(path.join(prefix, 'bin/koshadow'), ['serve', '--port', '0'], /127\.0\.0\.1:(\d+)/);
  try {
    assert.equal((await fetch(installed.url + 'index.html')).status, 200);
  } finally {
    installed.stop();
  }
  // A built tool with no page beside it names --dir.
  assert.doesNotMatch(readFileSync(TOOL, 'latin1'), /build-wasm/);
  if (existsSync(path.join(path.dirname(TOOL), '../share/koshadow/web/index.html'))) return;
  const r = spawnSync(TOOL, ['serve', '--port', '0'], { encoding: 'utf8', timeout: 10000 });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /--dir/);
});

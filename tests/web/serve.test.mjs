// koshadow serve: the page's files on 127.0.0.1 and nothing else.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { PAGE, ROOT, TOOL, scratch, serveTool, startServer } from './helpers.mjs';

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

// scripts/web.sh with cmake and emcmake standing in as programs that only
// note how they were called, and the package check left out.
function stubbedScript(args, env = {}) {
  const dir = scratch();
  const log = path.join(dir, 'calls');
  for (const name of ['cmake', 'emcmake'])
    writeFileSync(path.join(dir, name), `#!/bin/sh\necho "${name} $*" >> '${log}'\n`, { mode: 0o755 });
  const base = { ...process.env, PATH: `${dir}:${process.env.PATH}`, KOSHADOW_NO_SETUP: '1', ...env };
  for (const [k, v] of Object.entries(base)) if (v === undefined) delete base[k];
  return { log, env: base, script: path.join(ROOT, 'scripts/web.sh'), args };
}

test('web.sh --build builds the tool and the page only', () => {
  const s = stubbedScript(['--build']);
  const r = spawnSync('bash', [s.script, ...s.args], { encoding: 'utf8', env: s.env, timeout: 30000 });
  assert.equal(r.status, 0, r.stderr);
  const builds = readFileSync(s.log, 'utf8').split('\n').filter((l) => / --build /.test(l));
  assert.equal(builds.length, 2, builds.join('\n'));
  assert.match(builds[0], /--target koshadow_tool$/);
  assert.match(builds[1], /--target koshadow_web_page$/);
});

test('web.sh --open without a desktop says where the page is and serves it', async () => {
  const s = stubbedScript(['--open', '--port', '0'], { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
  const child = spawn('bash', [s.script, ...s.args], { env: s.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let seen = '';
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no address printed: ${seen}`)), 20000);
      const look = (chunk) => {
        seen += chunk;
        if (/serving .* at http:\/\/127\.0\.0\.1:\d+\//.test(seen)) {
          clearTimeout(timer);
          resolve();
        }
      };
      child.stdout.on('data', look);
      child.stderr.on('data', look);
      child.on('exit', (code) => reject(new Error(`ended (${code}): ${seen}`)));
    });
    assert.match(seen, /no desktop to open a browser on/);
    const url = seen.match(/(http:\/\/127\.0\.0\.1:\d+\/)/)[1];
    assert.equal((await fetch(url)).status, 200);
  } finally {
    child.kill('SIGTERM');
  }
});

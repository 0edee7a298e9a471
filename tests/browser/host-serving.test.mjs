// How the asset table is served (velmora-preview answers exactly like the desktop host):
// content types, the cross-origin header, the page policy and its script hashes, checked
// against the files in src/, and the policy enforced by a real browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { connect } from 'node:net';
import { startSession, ROOT } from './harness.mjs';

const SRC = join(ROOT, 'src');

/** Every visible file under src/, as table keys ("/app.js"). */
function webRootKeys(dir = SRC) {
  const keys = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) keys.push(...webRootKeys(path));
    else keys.push('/' + relative(SRC, path).split(sep).join('/'));
  }
  return keys.sort();
}

/** The policy source a script file must have: SHA-256 of its text with CR LF made LF. */
function expectedHash(key) {
  const text = readFileSync(join(SRC, key)).toString('latin1').replace(/\r\n/g, '\n');
  return `'sha256-${createHash('sha256').update(Buffer.from(text, 'latin1')).digest('base64')}'`;
}

/** Directive name -> list of sources. */
function parsePolicy(header) {
  const map = new Map();
  for (const part of header.split(';')) {
    const [name, ...sources] = part.trim().split(/\s+/);
    if (name) map.set(name, sources);
  }
  return map;
}

let s;
let origin;
before(async () => {
  s = await startSession();
  origin = new URL(s.url).origin;
});
after(() => s?.close());

test('every HTML answer carries the policy with one hash per script asset', async () => {
  const scripts = webRootKeys().filter(k => k.endsWith('.js'));
  assert.ok(scripts.length > 0);
  const expected = scripts.map(expectedHash).sort();
  for (const path of ['', 'index.html', 'fonts/', 'no/such/page', 'engine']) {
    const res = await fetch(s.url + path);
    assert.equal(res.status, 200, path);
    assert.equal(res.headers.get('content-type'), 'text/html', path);
    assert.match(await res.text(), /id="version"/, `${path} is the start page`);
    const policy = parsePolicy(res.headers.get('content-security-policy') ?? '');
    const scriptSrc = policy.get('script-src') ?? [];
    assert.equal(scriptSrc[0], "'self'", path);
    assert.deepEqual(scriptSrc.slice(1).sort(), expected, `${path}: script-src hashes`);
    assert.deepEqual(policy.get('default-src'), ["'self'", 'blob:', 'data:']);
    assert.deepEqual(policy.get('style-src'), ["'self'", "'unsafe-inline'", 'blob:']);
    assert.deepEqual(policy.get('frame-src'), ["'self'", 'blob:']);
    assert.ok(policy.get('connect-src').includes('https://www.googleapis.com'));
    assert.equal(res.headers.get('access-control-allow-origin'), origin);
  }
});

test('other assets get their type, the cross-origin header and no policy', async () => {
  const keys = webRootKeys();
  const font = keys.find(k => k.endsWith('.woff2'));
  const dotless = keys.find(k => !k.split('/').pop().includes('.'));
  assert.ok(font && dotless, 'the web root has a font slice and a licence file without extension');
  const cases = [
    ['app.js?x=1', 'text/javascript', '/app.js'],
    ['app.css#top', 'text/css', '/app.css'],
    ['fonts/fonts.css', 'text/css', '/fonts/fonts.css'],
    ['sample/fusheng-liuji.txt', 'text/plain', '/sample/fusheng-liuji.txt'],
    [font.slice(1), 'application/font-woff', font],
    [dotless.slice(1), 'application/octet-stream', dotless],
  ];
  for (const [path, type, key] of cases) {
    const res = await fetch(s.url + path);
    assert.equal(res.status, 200, path);
    assert.equal(res.headers.get('content-type'), type, path);
    assert.equal(res.headers.get('content-security-policy'), null, path);
    assert.equal(res.headers.get('access-control-allow-origin'), origin, path);
    const body = Buffer.from(await res.arrayBuffer());
    assert.ok(body.equals(readFileSync(join(SRC, key))), `${path} is the file ${key}`);
  }
  const head = await fetch(s.url + 'app.js', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers.get('content-length'), String(readFileSync(join(SRC, 'app.js')).length));
});

test('the browser runs the page modules but no inline script', async () => {
  const page = await s.newPage('');
  await page.waitForFunction(() => document.getElementById('version')?.textContent.trim() === '硯舟閣 0.2.1');
  const outcome = await page.evaluate(async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
    window.__inlineRan = false;
    const el = document.createElement('script');
    el.textContent = 'window.__inlineRan = true;';
    document.head.append(el);
    const handler = document.createElement('div');
    handler.setAttribute('onclick', 'window.__inlineRan = true;');
    document.body.append(handler);
    handler.click();
    handler.remove();
    await new Promise(r => setTimeout(r, 100));
    return { ran: window.__inlineRan, violations };
  });
  assert.equal(outcome.ran, false);
  assert.ok(outcome.violations.some(v => v.startsWith('script-src')), JSON.stringify(outcome.violations));
  assert.deepEqual(page.errors, []);
});

test('many requests at once over several connections are all answered', async () => {
  const fonts = webRootKeys().filter(k => k.endsWith('.woff2')).slice(0, 60);
  const answers = await Promise.all(fonts.map(k => fetch(s.url + k.slice(1)).then(async r => [r.status, (await r.arrayBuffer()).byteLength])));
  answers.forEach(([status, size], i) => {
    assert.equal(status, 200);
    assert.equal(size, readFileSync(join(SRC, fonts[i])).length);
  });
});

/** Sends raw bytes on one connection and collects everything until the server closes it. */
function rawExchange(url, text) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), hostname, () => socket.end(text));
    const chunks = [];
    socket.on('data', c => chunks.push(c));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    socket.on('error', reject);
    socket.setTimeout(10000, () => { socket.destroy(); reject(new Error('no answer')); });
  });
}

/** Status lines and Content-Type headers of the responses in `text`, in order. */
function responses(text) {
  return [...text.matchAll(/HTTP\/1\.1 (\d+)[^\r]*\r\n([\s\S]*?)\r\n\r\n/g)].map(m => ({
    status: Number(m[1]),
    type: /content-type: ([^\r]+)/i.exec(m[2])?.[1] ?? null,
  }));
}

test('traversal attempts on the wire only ever reach the start page', async () => {
  for (const target of ['/../../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/..%2f..%2fetc/passwd',
    '/%00', '/app.js%00', '/%C0%AE%C0%AE/%C0%AE%C0%AE/etc/passwd', '/fonts/../../etc/hostname']) {
    const reply = await rawExchange(s.url, `GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
    assert.match(reply, /^HTTP\/1\.1 200 /, target);
    assert.match(reply, /id="version"/, `${target} answers with the start page`);
    assert.doesNotMatch(reply, /root:x?:/, target);
  }
});

test('one connection carries several requests; other methods and junk are refused', async () => {
  const pipelined = await rawExchange(s.url,
    'GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n' +
    'POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello' +
    'HEAD /app.css HTTP/1.1\r\nHost: x\r\n\r\n' +
    'GET /fonts/fonts.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
  assert.deepEqual(responses(pipelined), [
    { status: 200, type: 'text/javascript' },
    { status: 405, type: null },
    { status: 200, type: 'text/css' },
    { status: 200, type: 'text/css' },
  ]);
  const junk = await rawExchange(s.url, 'HELLO\r\n\r\n');
  assert.match(junk, /^HTTP\/1\.1 400 /);
});

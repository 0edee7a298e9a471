// The bridge's page script (host/core/page_bridge.js, injected by the desktop host) in Chromium:
// which presses start a window drag or maximise, which clicks become open-URL requests, and
// the version the page shows. The host's message channel is stood in for by a recorder of the
// requests the script posts; the host's side is checked in the real window (host_smoke).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from './harness.mjs';

const SCRIPT = readFileSync(join(ROOT, 'host', 'core', 'page_bridge.js'), 'utf8');

/** The channel the host offers, recording each request; `answers` maps commands to results. */
const channel = answers => `
  window.__posts = [];
  window.webkit = { messageHandlers: { velmora: { postMessage(msg) {
    window.__posts.push(JSON.parse(JSON.stringify(msg)));
    const a = (${JSON.stringify(answers)})[msg.cmd];
    return a && a.reject ? Promise.reject(a.reject) : Promise.resolve(a === undefined ? null : a);
  } } } };
`;

let session;
before(async () => { session = await startSession(); });
after(async () => { await session?.close(); });

async function bridgedPage(answers = { 'app.version': '0.2.1' }) {
  const page = await session.newPage(null);
  await page.addInitScript(channel(answers) + SCRIPT + '\n("test-secret");');
  await page.goto(session.url);
  await page.waitForFunction(() => document.querySelector('#version')?.textContent);
  // once the library is read the page asks for the files handed to the program and the sync settings
  await page.waitForFunction(() => ['app.take_opened', 'sync.config'].every(c => window.__posts.some(p => p.cmd === c)));
  // the requests of start-up, set aside
  Object.assign(page, { startup: await page.evaluate(() => window.__posts.splice(0)) });
  return page;
}

const posts = page => page.evaluate(() => window.__posts.splice(0).map(p => p.cmd + (p.args?.url ? ' ' + p.args.url : '')));

test('the bridge carries the page secret and the page shows the version it answers', async () => {
  const page = await bridgedPage({ 'app.version': '9.9.9' });
  assert.equal(await page.textContent('#version'), '硯舟閣 9.9.9');
  assert.deepEqual(page.startup.sort((a, b) => a.cmd.localeCompare(b.cmd)), [
    { token: 'test-secret', cmd: 'app.take_opened', args: {} },
    { token: 'test-secret', cmd: 'app.version', args: {} },
    { token: 'test-secret', cmd: 'sync.config', args: {} },
  ]);
  // the bridge cannot be replaced, and a refusal arrives as an Error naming its cause
  assert.equal(await page.evaluate(() => { try { window.PageBridge = null; } catch { /* strict */ } return typeof window.PageBridge.app.getVersion; }), 'function');

  const failing = await bridgedPage({
    'app.version': { reject: 'command app.version is not allowed' },
    'opener.open_url': { reject: 'address not allowed by the open-URL scope: x' },
  });
  assert.equal(await failing.textContent('#version'), '硯舟閣 0.2.1');
  assert.equal(await failing.evaluate(() => PageBridge.opener.openUrl('x').then(() => 'resolved', e => e instanceof Error && e.message)),
    'address not allowed by the open-URL scope: x');
});

test('drag regions: the nearest marked element decides, clickable elements never drag unless marked', async () => {
  const page = await bridgedPage();
  await page.evaluate(() => {
    const fx = document.createElement('div');
    fx.id = 'fx';
    fx.style.cssText = 'position:fixed;inset:0;z-index:9999;background:#fff;display:flex;flex-direction:column;gap:6px;padding:40px';
    fx.innerHTML = `
      <div id="plain">plain</div>
      <div id="empty" data-drag-region>empty <span id="emptyChild">child</span></div>
      <div id="true" data-drag-region="true">true <b id="trueChild">child</b></div>
      <div id="deep" data-drag-region="deep">deep <span id="deepChild">child</span> <button id="deepButton">b</button>
        <span id="roleButton" role="button">role</span> <span id="roleOption" role=" Option ">opt</span>
        <span id="tab0" tabindex="0">tab0</span> <span id="tabMinus" tabindex="-1">tab-1</span>
        <span id="editable" contenteditable>edit</span> <span id="notEditable" contenteditable="false">fixed</span>
        <label id="label">label</label> <a id="link" href="#">link</a> <summary id="summary">s</summary>
        <div id="stop" data-drag-region="false">stop <span id="stopChild">child</span></div>
        <span id="odd" data-drag-region="maybe">odd</span></div>
      <button id="markedButton" data-drag-region>marked button</button>`;
    document.body.append(fx);
    window.__seen = [];
    document.addEventListener('mousedown', e => window.__seen.push(e.target.id));
  });
  const cases = [
    ['plain', null], ['empty', 'start'], ['emptyChild', null], ['true', 'start'], ['trueChild', null],
    ['deep', 'start'], ['deepChild', 'start'], ['deepButton', null], ['roleButton', null], ['roleOption', null],
    ['tab0', null], ['tabMinus', 'start'], ['editable', null], ['notEditable', 'start'], ['label', null],
    ['link', null], ['summary', null], ['stop', null], ['stopChild', null], ['odd', null], ['markedButton', 'start'],
  ];
  for (const [id, expected] of cases) {
    const box = await page.locator(`#fx #${id}`).boundingBox();
    assert.ok(box, id);
    // the element's own box, away from its children
    await page.mouse.move(box.x + 2, box.y + 4);
    await page.mouse.down();
    await page.mouse.up();
    const sent = await posts(page);
    const seen = await page.evaluate(() => window.__seen.splice(0));
    assert.deepEqual(sent, expected ? ['window.start_dragging'] : [], id);
    // a drag press reaches no other listener (no selection, no page handler)
    assert.deepEqual(seen, expected ? [] : [id], `${id}: listeners`);
  }
  // the right button and a triple press do nothing; a double press maximises
  const box = await page.locator('#fx #empty').boundingBox();
  await page.mouse.click(box.x + 2, box.y + 4, { button: 'right' });
  assert.deepEqual(await posts(page), []);
  await page.mouse.dblclick(box.x + 2, box.y + 4);
  assert.deepEqual(await posts(page), ['window.start_dragging', 'window.toggle_maximize']);
  await page.mouse.click(box.x + 2, box.y + 4, { clickCount: 3 });
  assert.deepEqual(await posts(page), ['window.start_dragging', 'window.toggle_maximize']);
  // the application's own strips: the sidebar's top edge drags, its navigation does not
  await page.evaluate(() => document.getElementById('fx').remove());
  await page.mouse.click(100, 10);
  assert.deepEqual(await posts(page), ['window.start_dragging']);
  await page.click('#nav [data-view="reading"]');
  assert.deepEqual(await posts(page), []);
});

test('link interception: new-window and Control/Shift clicks on web, mail and phone links go to the host', async () => {
  const page = await bridgedPage();
  await page.evaluate(() => {
    const fx = document.createElement('div');
    fx.id = 'fx';
    fx.style.cssText = 'position:fixed;inset:0;z-index:9999;background:#fff;display:flex;flex-direction:column;gap:8px;padding:40px';
    fx.innerHTML = `
      <a id="blank" href="https://korvanex.net/velmora/store/" target="_blank">blank</a>
      <a id="plain" href="https://example.com/p">plain</a>
      <a id="mail" href="mailto:shop@korvanex.net" target="_blank">mail</a>
      <a id="tel" href="tel:+886-2-1234" target="_blank">tel</a>
      <a id="ftp" href="ftp://korvanex.net/f" target="_blank">ftp</a>
      <a id="relative" href="velmora/store/" target="_blank">relative</a>
      <a id="nohref" target="_blank">no address</a>
      <a id="handled" href="https://korvanex.net/h" target="_blank">handled by the page</a>
      <a id="inner" href="https://korvanex.net/inner" target="_blank"><span id="innerSpan">inner</span></a>
      <div id="host"></div>`;
    document.body.append(fx);
    const shadow = document.getElementById('host').attachShadow({ mode: 'open' });
    shadow.innerHTML = '<a href="https://korvanex.net/shadow" target="_blank" style="display:block;height:20px">shadow</a>';
    document.getElementById('handled').addEventListener('click', e => e.preventDefault());
    // after the bridge's listener: records what the page would do, and stays on the page
    window.__clicks = [];
    addEventListener('click', e => { window.__clicks.push(e.defaultPrevented); e.preventDefault(); });
  });
  const base = session.url;
  const cases = [
    ['#blank', [], ['opener.open_url https://korvanex.net/velmora/store/']],
    ['#plain', [], []],
    ['#plain', ['Control'], ['opener.open_url https://example.com/p']],
    ['#plain', ['Shift'], ['opener.open_url https://example.com/p']],
    ['#blank', ['Meta'], []],
    ['#blank', ['Alt'], []],
    ['#mail', [], ['opener.open_url mailto:shop@korvanex.net']],
    ['#tel', [], ['opener.open_url tel:+886-2-1234']],
    ['#ftp', [], []],
    ['#relative', [], [`opener.open_url ${base}velmora/store/`]],
    ['#nohref', [], []],
    ['#handled', [], []],
    ['#innerSpan', [], ['opener.open_url https://korvanex.net/inner']],
    ['#host', [], ['opener.open_url https://korvanex.net/shadow']],
  ];
  for (const [selector, modifiers, expected] of cases) {
    await page.click(`#fx ${selector}`, { modifiers });
    const what = `${selector} ${modifiers.join('+')}`;
    assert.deepEqual(await posts(page), expected, what);
    // a link handed to the host has its default action suppressed
    const [prevented] = await page.evaluate(() => window.__clicks.splice(0));
    if (expected.length) assert.equal(prevented, true, what);
  }
  // the base element's target counts for links without their own
  await page.evaluate(() => {
    const b = document.createElement('base');
    b.target = '_blank';
    document.head.append(b);
  });
  await page.click('#fx #plain');
  assert.deepEqual(await posts(page), ['opener.open_url https://example.com/p']);
});

test('sync: short texts go in the request; long texts and files go to upload slots in parts; downloads are read once', async () => {
  const page = await bridgedPage({
    'app.version': '0.2.1',
    'sync.put_text': { status: 201, etag: '"a"' },
    'sync.upload_slot': { url: `${session.url}__slot`, slot: 'slot-1' },
    'sync.put_file': { status: 201, etag: '"b"' },
    'sync.get_file': { status: 200, etag: '"c"', url: `${session.url}__download`, size: 3 },
  });
  const parts = [];
  await page.route('**/__slot?*', async route => {
    const request = route.request();
    parts.push([request.method(), new URL(request.url()).searchParams.get('offset'), (request.postDataBuffer() ?? Buffer.alloc(0)).length]);
    await route.fulfill({ status: 200, contentType: 'application/json', body: '{}' });
  });
  await page.route('**/__download', route => route.fulfill({ status: 200, body: 'abc' }));
  const answers = await page.evaluate(async () => {
    const sync = PageBridge.sync;
    return {
      short: await sync.putText('library/a.json', '{"a":1}', { ifMatch: '"x"', ifNoneMatch: null }),
      long: await sync.putText('library/b.json', '筆'.repeat(30000), { ifNoneMatch: '*' }),
      file: await sync.putBlob('books/c.epub', new Blob([new Uint8Array((8 << 20) + 5)]), { sha256: 'f'.repeat(64) }),
      blob: await sync.getBlob('books/c.epub').then(async r => ({ ...r, blob: await r.blob.text() })),
    };
  });
  assert.deepEqual(answers, {
    short: { status: 201, etag: '"a"' },
    long: { status: 201, etag: '"b"' },
    file: { status: 201, etag: '"b"' },
    blob: { status: 200, etag: '"c"', size: 3, blob: 'abc' },
  });
  const sent = await page.evaluate(() => window.__posts.splice(0).map(p => [p.cmd, p.args]));
  assert.deepEqual(sent, [
    ['sync.put_text', { ifMatch: '"x"', path: 'library/a.json', text: '{"a":1}' }],
    ['sync.upload_slot', {}],
    ['sync.put_file', { ifNoneMatch: '*', path: 'library/b.json', slot: 'slot-1' }],
    ['sync.upload_slot', {}],
    ['sync.put_file', { sha256: 'f'.repeat(64), path: 'books/c.epub', slot: 'slot-1' }],
    ['sync.get_file', { path: 'books/c.epub' }],
  ]);
  // 30000 × 筆 is 90000 bytes: one part; the book is a full part and the rest
  assert.deepEqual(parts, [['POST', '0', 90000], ['POST', '0', 8 << 20], ['POST', String(8 << 20), 5]]);
});

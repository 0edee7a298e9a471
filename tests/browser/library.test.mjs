// The library store (IndexedDB "velmora" with books and files, LocalSettings) and the page's
// start-up: stores created on first start, settings that fall back to defaults, the version label.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s;
before(async () => { s = await startSession(); });
after(async () => { await s?.close(); });

const drawn = page => page.waitForFunction(() => performance.getEntriesByName('velmora:shelf-drawn').length > 0);

test('the first start creates the object stores and shows the empty shelf', async () => {
  const page = await s.newPage('index.html');
  await drawn(page);
  const db = await page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('velmora');
    req.onsuccess = () => {
      const conn = req.result;
      const names = ['books', 'files', 'annotations'];
      const tx = conn.transaction(names);
      resolve({
        version: conn.version,
        stores: [...conn.objectStoreNames],
        keyPaths: names.map(n => tx.objectStore(n).keyPath),
        indexes: names.map(n => [...tx.objectStore(n).indexNames].map(i => `${i}:${tx.objectStore(n).index(i).keyPath}`)),
      });
      conn.close();
    };
    req.onerror = () => reject(req.error);
  }));
  assert.deepEqual(db, {
    version: 2, stores: ['annotations', 'books', 'files'], keyPaths: ['id', 'id', 'id'], indexes: [[], [], ['bookId:bookId']],
  });
  assert.equal(await page.isVisible('#empty'), true);
  assert.deepEqual(page.errors, []);
});

test('library store operations: records, files, unknown ids and failed writes', async () => {
  const page = await s.newPage('index.html');
  await drawn(page);
  const r = await page.evaluate(async () => {
    const db = await import('/db.js');
    const out = {};
    out.unknownFile = await db.getFile('nope');
    out.unknownBook = await db.getBook('nope');
    await db.deleteBook('nope');
    out.deletedUnknown = true;
    out.putId = await db.putBook({ id: 'b', title: '乙', tags: ['x'] });
    await db.putBook({ id: 'a', title: '甲' });
    out.order = (await db.allBooks()).map(b => b.id);
    const file = new File(['內容'], '書.txt', { type: 'text/plain', lastModified: 1234 });
    await db.putFile('a', file);
    const back = await db.getFile('a');
    out.file = [back instanceof File, back.name, back.type, back.lastModified, await back.text()];
    await db.deleteBook('a');
    out.afterDelete = [await db.getBook('a'), await db.getFile('a'), (await db.allBooks()).length];
    const reason = p => p.then(() => 'resolved', e => e.name);
    out.noKey = await reason(db.putBook({ title: '沒有 id' }));
    out.uncloneable = await reason(db.putBook({ id: 'c', fn: () => 1 }));
    return out;
  });
  assert.deepEqual(r, {
    unknownFile: undefined, unknownBook: undefined, deletedUnknown: true, putId: 'b', order: ['a', 'b'],
    file: [true, '書.txt', 'text/plain', 1234, '內容'],
    afterDelete: [undefined, undefined, 1],
    noKey: 'DataError', uncloneable: 'DataCloneError',
  });
});

test('LocalSettings: values that are not JSON read as the default; failed writes are dropped', async () => {
  const page = await s.newPage('index.html');
  await page.evaluate(() => {
    localStorage.setItem('sort', 'series'); // a bare word, not JSON
    localStorage.setItem('readLog', '{"2026-01-01": 5');
  });
  await page.reload();
  await drawn(page);
  const r = await page.evaluate(async () => {
    const { store } = await import('/db.js');
    const circular = {};
    circular.self = circular;
    store.set('shelves', circular);
    store.set('readerSettings', { mode: 'vertical' });
    return {
      selector: /** @type {HTMLSelectElement} */ (document.querySelector('#sort')).value,
      sort: store.get('sort', 'recent'),
      readLog: store.get('readLog', {}),
      missing: store.get('storeCatalog', null),
      shelves: localStorage.getItem('shelves'),
      settings: store.get('readerSettings', {}),
    };
  });
  assert.deepEqual(r, {
    selector: 'recent', sort: 'recent', readLog: {}, missing: null, shelves: null,
    settings: { mode: 'vertical' },
  });
  assert.deepEqual(page.errors, []);
});

test('the version label asks the host when it can and falls back to 0.2.1', async () => {
  const cases = [
    ['no bridge', null, '硯舟閣 0.2.1'],
    ['bridge answers', () => { window.PageBridge = { app: { getVersion: async () => '0.2.1-host' } }; }, '硯舟閣 0.2.1-host'],
    ['bridge fails', () => { window.PageBridge = { app: { getVersion: () => Promise.reject(new Error('denied')) } }; }, '硯舟閣 0.2.1'],
    ['bridge without the operation', () => { window.PageBridge = { opener: {} }; }, '硯舟閣 0.2.1'],
  ];
  for (const [name, init, label] of cases) {
    const page = await s.newPage(null);
    if (init) await page.addInitScript(init);
    await page.goto(s.url + 'index.html');
    await page.waitForFunction(() => document.querySelector('#version').textContent !== '');
    assert.equal(await page.textContent('#version'), label, name);
    assert.equal(await page.getAttribute('#version', 'title'), '硯舟閣版本');
    assert.deepEqual(page.errors, [], name);
  }
});

test('the automation hook exposes the reader entry points and a read-only current', async () => {
  const page = await s.newPage('index.html');
  await drawn(page);
  const r = await page.evaluate(() => {
    const hook = window.__velmora;
    try { hook.current = {}; } catch { /* read-only */ }
    return {
      open: typeof hook.openReader, close: typeof hook.closeReader, current: hook.current,
      title: document.title, lang: document.documentElement.lang,
      inlineScripts: [...document.scripts].filter(x => !x.src).length,
    };
  });
  assert.deepEqual(r, {
    open: 'function', close: 'function', current: null,
    title: '硯舟閣', lang: 'zh-Hant', inlineScripts: 0,
  });
});

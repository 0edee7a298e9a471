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
      const names = ['books', 'files', 'annotations', 'shelf', 'sync'];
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
    version: 4, stores: ['annotations', 'books', 'files', 'shelf', 'sync'], keyPaths: ['id', 'id', 'id', 'id', 'path'],
    indexes: [[], [], ['bookId:bookId'], [], []],
  });
  assert.equal(await page.isVisible('#empty'), true);
  assert.deepEqual(page.errors, []);
});

test('library store operations: records, files, unknown ids and failed writes', async () => {
  const page = await s.newPage('index.html');
  await drawn(page);
  const r = await page.evaluate(async () => {
    const db = await import('/library/db.js');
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

test('the shelf copy follows every write, and a large library drawn from it is completed from the records', async () => {
  const page = await s.newPage('index.html');
  await drawn(page);
  const r = await page.evaluate(async () => {
    const db = await import('/library/db.js');
    const shelf = { ...(await import('/library/library.js')), ...(await import('/screens/shelf/shelf.js')) };
    const cover = new Blob(['<svg xmlns="http://www.w3.org/2000/svg"/>'], { type: 'image/svg+xml' });
    const file = new File(['甲。'], '書.txt');
    const rec = (id, title, extra = {}) => ({ id, title, author: '某', status: 'want', progress: 0, cover: null, shelves: [], ...extra });
    // the copy is each record without its cover, after adds, changes, a change from a copied
    // record (which keeps the stored cover) and a removal
    await db.addBook(rec('a', '甲', { cover }), file);
    await db.addBook(rec('b', '乙'), file);
    await db.addBook(rec('c', '丙'), file);
    await db.putBook(rec('b', '乙二'));
    const copied = (await db.shelfBooks()).find(b => b.id === 'a');
    await db.putBook({ ...copied, status: 'reading' });
    await db.deleteBook('c');
    const records = await db.allBooks();
    const strip = list => list.map(({ cover: _, ...rest }) => rest);
    const out = {
      follows: JSON.stringify(await db.shelfBooks()) === JSON.stringify(strip(records)),
      coverKept: (await db.getBook('a')).cover instanceof Blob,
      copy: (await db.shelfBooks()).map(b => [b.id, b.title, b.status, 'cover' in b]),
    };
    // a record the copy lacks (written past it) and a copy entry whose record is gone: the shelf
    // drawn from the copy is completed from the records, covers included, and the copy repaired
    await new Promise((resolve, reject) => {
      const q = indexedDB.open('velmora');
      q.onsuccess = () => {
        const tx = q.result.transaction(['books', 'shelf'], 'readwrite');
        tx.objectStore('books').put(rec('d', '丁'));
        tx.objectStore('shelf').getAll().onsuccess = e => {
          const group = e.target.result[0];
          group.books.push({ id: 'e', title: '戊', status: 'want', shelves: [] });
          tx.objectStore('shelf').put(group);
        };
        tx.oncomplete = () => { q.result.close(); resolve(); };
        tx.onerror = () => reject(tx.error);
      };
    });
    // what the first drawing shows, seen as the grid changes (before the records are read)
    const grid = document.querySelector('#grid');
    const firstDrawn = new Promise(resolve => {
      const watch = new MutationObserver(() => {
        watch.disconnect();
        resolve(shelf.books.map(b => [b.id, 'cover' in b]));
      });
      watch.observe(grid, { childList: true, subtree: true });
    });
    await shelf.loadBooks({ wholeReadLimit: 0 });
    out.drawnFirst = await firstDrawn;
    out.complete = shelf.books.map(b => [b.id, b.title, b.cover instanceof Blob]);
    out.cards = [...document.querySelectorAll('#grid .card')].map(c => [c.dataset.id, !!c.querySelector('img')]).sort();
    out.repaired = (await db.shelfBooks()).map(b => b.id);
    // reading the library again keeps the objects in memory (the reader may hold one and write
    // its place into it) and books removed in this session stay out
    const held = shelf.books.find(b => b.id === 'a');
    held.cfi = 'epubcfi(/6/2!/4/2)';
    await shelf.removeBook('d');
    await db.putBook(rec('d', '丁'));
    await shelf.loadBooks();
    out.reread = [shelf.books.find(b => b.id === 'a') === held, held.cfi, shelf.books.map(b => b.id)];
    return out;
  });
  assert.deepEqual(r, {
    follows: true, coverKept: true,
    copy: [['a', '甲', 'reading', false], ['b', '乙二', 'want', false]],
    drawnFirst: [['a', false], ['b', false], ['e', false]],
    complete: [['a', '甲', true], ['b', '乙二', false], ['d', '丁', false]],
    cards: [['a', true], ['b', false], ['d', false]],
    repaired: ['a', 'b', 'd'],
    reread: [true, 'epubcfi(/6/2!/4/2)', ['a', 'b']],
  });
  assert.deepEqual(page.errors, []);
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
    const { store } = await import('/library/db.js');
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
    assert.equal(await page.getAttribute('#version', 'title'), '硯舟閣版本：關於與授權');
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

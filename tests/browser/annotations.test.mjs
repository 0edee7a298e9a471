// Highlights, notes and bookmarks in Chromium and WebKitGTK: made from a selection in vertical and
// horizontal mode, kept through reopening, a change of type size, of mode and of conversion, each
// drawn over exactly its text; drawn when a section not shown before is shown; listed, followed,
// edited and deleted in the 筆記 panel; exported as Markdown; removed with their book; and the
// database upgrade from a version-1 profile.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';
import { open, select, stored, drawnOver } from './notes-helpers.mjs';

let session;
before(async () => { session = await startSession(); });
after(async () => { await session?.close(); });

// The phrase to highlight stands after digits (upright cells in vertical mode) and a six-dot
// ellipsis (two cells once typeset) in the same paragraph, and is Simplified text that conversion
// lengthens (U盘 → 隨身碟), so every way of showing the section moves it within its text node.
const PHRASE = '插上U盘，打开软件看书';
const LATER = '海风吹过第三座山';

/** A Simplified plain-text novel of three chapters. */
function novel() {
  const lines = ['注记测试', ''];
  for (let c = 1; c <= 3; c++) {
    lines.push(`第${c}章　山水之间`, '');
    lines.push(`　　开头。2024年的夏天，他说:"等等......"然后${c === 2 ? PHRASE : '出门去了'}。`);
    if (c === 3) lines.push(`　　${LATER}，这里的人们都在说话。`);
    for (let p = 0; p < 12; p++) lines.push(`　　这个人来了又走，春水碧于天，画船听雨眠。这是本章的一段。`);
    lines.push('');
  }
  return lines.join('\r\n');
}

/** Opens the start page with `settings`, imports the novel and resolves with its id. */
async function withNovel(page, settings = {}) {
  await page.waitForFunction(() => window.__velmora);
  return page.evaluate(async ({ text, settings }) => {
    Object.assign(window.__velmora.settings, settings);
    await window.__velmora.importFiles([new File([text], '注记测试.txt', { type: 'text/plain' })]);
    return document.querySelector('#grid [data-open]').getAttribute('data-open');
  }, { text: novel(), settings });
}

/** Shows chapter `n` (1-based) and waits for it. */
async function chapter(page, n) {
  await page.evaluate(n => {
    const { view, book } = window.__velmora.current;
    return view.goTo(book.toc[n - 1].href);
  }, n);
  await page.waitForFunction(n => window.__velmora.current.rec.chapter?.startsWith(`第${n}章`), n);
  await page.waitForTimeout(300);
}

for (const mode of ['vertical', 'horizontal']) {
  test(`a highlight made in ${mode} mode stays over its text through reopening, type size, mode and conversion`, async () => {
    const page = await session.newPage('');
    const id = await withNovel(page, { mode });
    await open(page, id);
    await chapter(page, 2);
    await select(page, PHRASE, '#selBar .sel-color[data-color="red"]');
    await page.waitForFunction(() => document.querySelector('#selBar').hidden);
    const [entry] = await stored(page);
    assert.deepEqual({ ...entry, id: 0, cfi: 0, fraction: 0, createdAt: 0, updatedAt: 0 }, {
      id: 0, bookId: id, kind: 'highlight', cfi: 0, color: 'red', text: PHRASE, note: '',
      chapter: '第2章　山水之间', fraction: 0, createdAt: 0, updatedAt: 0,
    });
    await drawnOver(page, entry.cfi, PHRASE, 'when made');

    await page.evaluate(() => window.__velmora.closeReader());
    await open(page, id);
    await drawnOver(page, entry.cfi, PHRASE, 'after reopening');

    await page.click('#setBtn');
    await page.evaluate(() => {
      const s = document.querySelector('#fontSize');
      s.value = '150';
      s.dispatchEvent(new Event('input', { bubbles: true }));
      s.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForTimeout(800);
    await drawnOver(page, entry.cfi, PHRASE, 'after a change of type size');

    const other = mode === 'vertical' ? 'horizontal' : 'vertical';
    const view = () => page.evaluate(() => window.__velmora.current.view);
    await page.evaluate(() => { window.__velmora.current.view.__old = true; });
    await page.click(`#segMode button[data-value="${other}"]`);
    await page.waitForFunction(() => !window.__velmora.current?.view.__old && window.__velmora.current.view.renderer?.getContents().length);
    await chapter(page, 2);
    await drawnOver(page, entry.cfi, PHRASE, `in ${other} mode`);

    await page.evaluate(() => { window.__velmora.current.view.__old = true; });
    await page.click('#segConv button[data-value="twp"]');
    await page.waitForFunction(() => !window.__velmora.current?.view.__old && window.__velmora.current.view.renderer?.getContents().length);
    await chapter(page, 2);
    const converted = await page.evaluate(async p => (await (await import('/reading/convert.js')).loadConverter())(p), PHRASE);
    assert.notEqual(converted.length, PHRASE.length);
    await drawnOver(page, entry.cfi, converted, 'with conversion on');
    assert.deepEqual((await stored(page)).map(a => a.cfi), [entry.cfi]);
    void view;
    assert.deepEqual(page.errors, []);
  });
}

test('the 筆記 panel: notes, bookmarks, sections shown later, going there, editing, deleting, export and removal', async () => {
  const page = await session.newPage('');
  const id = await withNovel(page, { mode: 'vertical' });
  await open(page, id);
  await chapter(page, 3);
  await select(page, LATER, '#selBar .sel-color[data-color="blue"]');
  await page.waitForFunction(() => document.querySelector('#selBar').hidden);
  await chapter(page, 1);
  // a note: the highlight is made and its editor opens in the panel
  await select(page, '出门去了', '#selNote');
  await page.waitForFunction(() => document.activeElement?.matches('#notesList .note-area'));
  await page.evaluate(() => { document.querySelector('#notesList .note-area').value = '記得這句'; });
  await page.click('#notesList .note-color[data-color="green"]');
  await page.click('#notesList .note-save');
  await page.click('#markBtn');
  await page.waitForFunction(() => document.querySelector('#markBtn').getAttribute('aria-pressed') === 'true');

  // reopened at chapter 1: chapter 3 has not been shown in this mount, and is drawn once it is
  await page.evaluate(() => window.__velmora.closeReader());
  await open(page, id);
  const all = await stored(page);
  const later = all.find(a => a.text === LATER);
  assert.equal(await page.evaluate(() => document.querySelector('#markBtn').getAttribute('aria-pressed')), 'true');
  await page.click('#noteBtn');
  const listed = () => page.evaluate(() => [...document.querySelectorAll('#notesList > *')].map(el =>
    el.classList.contains('notes-chapter') ? `# ${el.textContent}`
      : `${el.classList.contains('bookmark') ? '書籤' : el.querySelector('.note-quote').textContent}${el.querySelector('.note-text') ? ` / ${el.querySelector('.note-text').textContent}` : ''}`));
  assert.deepEqual(await listed(), ['# 第1章　山水之间', '書籤', '「出门去了」 / 記得這句', '# 第3章　山水之间', `「${LATER}」`]);
  assert.deepEqual(all.map(a => [a.kind, a.color, a.note]).sort(), [['bookmark', '', ''], ['highlight', 'blue', ''], ['highlight', 'green', '記得這句']]);

  // choosing an entry goes to its page, where it is drawn
  await page.click(`#notesList .note-item:last-child .note-go`);
  await page.waitForFunction(() => window.__velmora.current.rec.chapter?.startsWith('第3章'));
  await drawnOver(page, later.cfi, LATER, 'in a section shown after opening');

  // the export: a Markdown download named after the book
  const exported = await page.evaluate(async () => {
    const click = HTMLAnchorElement.prototype.click;
    let got = null;
    HTMLAnchorElement.prototype.click = function () { got = { name: this.download, href: this.href }; };
    try { document.querySelector('#notesExport').click(); } finally { HTMLAnchorElement.prototype.click = click; }
    const blob = await (await fetch(got.href)).blob();
    return { name: got.name, type: blob.type, text: await blob.text() };
  });
  assert.equal(exported.name, '注记测试－筆記.md');
  assert.match(exported.type, /^text\/markdown/);
  assert.match(exported.text, /^# 注记测试\n\n## 第1章　山水之间\n\n- 書籤（位置 \d+%）\n- 「出门去了」（位置 \d+%）\n  筆記：記得這句\n\n## 第3章　山水之间\n\n- 「海风吹过第三座山」（位置 \d+%）\n$/);

  // deleting takes the drawing and the stored entry away
  await page.click('#notesList .note-item:last-child .note-delete');
  await page.waitForFunction(cfi => {
    const c = window.__velmora.current.view.renderer.getContents()[0];
    return ![...c.overlayer.element.querySelectorAll('g[data-key]')].some(g => g.getAttribute('data-key') === cfi);
  }, later.cfi);
  assert.deepEqual((await stored(page)).map(a => a.text).sort(), ['出门去了', all.find(a => a.kind === 'bookmark').text].sort());
  assert.deepEqual(await listed(), ['# 第1章　山水之间', '書籤', '「出门去了」 / 記得這句']);

  // removing the book removes its annotations
  await page.evaluate(() => window.__velmora.closeReader());
  await page.evaluate(async id => (await import('/library/db.js')).deleteBook(id), id);
  assert.deepEqual(await stored(page), []);
  assert.deepEqual(page.errors, []);
});

test('a version-1 profile opens after the upgrade with its books, files and settings', async () => {
  // a page of the origin that runs none of the application: the profile is written as today's
  // version writes it, before the application first opens the database
  const page = await session.newPage('app.css');
  const book = await page.evaluate(async () => {
    const text = '舊書\r\n\r\n第一章　開始\r\n\r\n　　這是升級之前放上書架的書。\r\n';
    const file = new File([text], '舊書.txt', { type: 'text/plain', lastModified: 1700000000000 });
    const rec = {
      id: '5b0e6a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b', title: '舊書', author: '某乙', translator: '', publisher: '',
      language: 'zh-Hant', fileName: '舊書.txt', format: 'txt', cover: null, status: 'reading', progress: 0.4,
      cfi: null, chapter: '第一章　開始', lastReadAt: 1700000500000, addedAt: 1700000000000, source: '',
      shelves: ['case-1'], category: '850', tags: ['舊'], series: '', seriesNo: '',
    };
    await new Promise((resolve, reject) => {
      const q = indexedDB.open('velmora', 1);
      q.onupgradeneeded = () => { for (const name of ['books', 'files']) q.result.createObjectStore(name, { keyPath: 'id' }); };
      q.onsuccess = () => {
        const tx = q.result.transaction(['books', 'files'], 'readwrite');
        tx.objectStore('books').put(rec);
        tx.objectStore('files').put({ id: rec.id, blob: file });
        tx.oncomplete = () => { q.result.close(); resolve(); };
        tx.onerror = () => reject(tx.error);
      };
      q.onerror = () => reject(q.error);
    });
    localStorage.setItem('shelves', JSON.stringify([{ id: 'case-1', name: '老書櫃' }]));
    localStorage.setItem('sort', JSON.stringify('added'));
    localStorage.setItem('readerSettings', JSON.stringify({ mode: 'horizontal', theme: 'night', size: 130 }));
    localStorage.setItem('readLog', JSON.stringify({ '2026-12-01': 600 }));
    return rec;
  });
  await page.goto(session.url);
  await page.waitForFunction(() => document.querySelector('#grid [data-open]'));
  const after = await page.evaluate(async id => {
    const db = await new Promise((resolve, reject) => { const q = indexedDB.open('velmora'); q.onsuccess = () => resolve(q.result); q.onerror = () => reject(q.error); });
    const get = (store, key) => new Promise(resolve => { const r = db.transaction(store).objectStore(store).get(key); r.onsuccess = () => resolve(r.result); });
    const rec = await get('books', id);
    const file = (await get('files', id)).blob;
    const out = {
      version: db.version, stores: [...db.objectStoreNames].sort(), rec,
      copy: (await import('/library/db.js').then(m => m.shelfBooks())).map(b => [b.id, b.title, 'cover' in b]),
      file: [file.name, file.type, file.lastModified, await file.text()],
      settings: ['shelves', 'sort', 'readerSettings', 'readLog'].map(k => JSON.parse(localStorage.getItem(k))),
      sortShown: document.querySelector('#sort').value,
      live: [window.__velmora.settings.mode, window.__velmora.settings.theme, window.__velmora.settings.size],
    };
    db.close();
    return out;
  }, book.id);
  assert.deepEqual(after, {
    version: 4, stores: ['annotations', 'books', 'files', 'shelf', 'sync'], rec: book, copy: [[book.id, '舊書', false]],
    file: ['舊書.txt', 'text/plain', 1700000000000, '舊書\r\n\r\n第一章　開始\r\n\r\n　　這是升級之前放上書架的書。\r\n'],
    settings: [[{ id: 'case-1', name: '老書櫃' }], 'added', { mode: 'horizontal', theme: 'night', size: 130 }, { '2026-12-01': 600 }],
    sortShown: 'added', live: ['horizontal', 'night', 130],
  });
  // the old book opens, and takes highlights
  await open(page, book.id);
  assert.equal(await page.evaluate(() => window.__velmora.current.rec.title), '舊書');
  await page.evaluate(() => window.__velmora.current.view.goTo(window.__velmora.current.book.toc[0].href));
  await page.waitForTimeout(500);
  await select(page, '升級之前', '#selBar .sel-color[data-color="yellow"]');
  await page.waitForFunction(() => document.querySelector('#selBar').hidden);
  assert.deepEqual((await stored(page)).map(a => [a.bookId, a.text]), [[book.id, '升級之前']]);
  assert.deepEqual(page.errors, []);
});

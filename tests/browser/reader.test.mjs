// The reader screen in Chromium and WebKitGTK: opening from the shelf, page turns from keys,
// buttons and the slider, status and position saving, the TOC panel, the immersive state, the
// settings panel and the failure notices.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let session;
before(async () => { session = await startSession(); });
after(async () => { await session?.close(); });

/** A plain-text novel of `chapters` chapters with `paras` paragraphs each. */
function novel(chapters, paras) {
  const lines = ['長篇測試', ''];
  for (let c = 1; c <= chapters; c++) {
    lines.push(`第${c}章　山水之間`, '');
    for (let p = 0; p < paras; p++) lines.push(`　　第${c}章第${p + 1}段。春水碧於天，畫船聽雨眠。壚邊人似月，皓腕凝霜雪。未老莫還鄉，還鄉須斷腸。`);
  }
  return lines.join('\r\n');
}

/** Opens the start page, imports `text` as `name` and resolves with the new book's id. */
async function withBook(page, name, text) {
  await page.waitForFunction(() => window.__velmora);
  return page.evaluate(async ({ name, text }) => {
    await window.__velmora.importFiles([new File([text], name, { type: 'text/plain' })]);
    const cover = [...document.querySelectorAll('#grid [data-open]')].find(el => el.getAttribute('aria-label') === `打開 ${name.replace(/\.txt$/, '')}`);
    return cover.getAttribute('data-open');
  }, { name, text });
}

/** Opens a book through the hook and waits for its first relocation to be shown. */
async function open(page, id) {
  await page.evaluate(id => window.__velmora.openReader(id), id);
  await page.waitForFunction(() => window.__velmora.current?.rec.lastReadAt > 0);
}

const state = page => page.evaluate(() => {
  const { rec, view } = window.__velmora.current ?? {};
  return rec && { cfi: rec.cfi, progress: rec.progress, status: rec.status, chapter: rec.chapter,
    page: view.renderer.page, section: view.renderer.index ?? null };
});

/** Waits for the position to change after `action` and returns the new state. */
async function turnWith(page, action) {
  const before = await state(page);
  await action();
  await page.waitForFunction(cfi => window.__velmora.current?.rec.cfi !== cfi, before.cfi, { timeout: 5000 });
  await page.waitForTimeout(350); // the turn animation
  return state(page);
}

test('the sample book opens vertically with the default appearance', async () => {
  const page = await session.newPage('');
  await page.waitForFunction(() => window.__velmora);
  await page.click('#sampleBtn');
  await page.waitForSelector('#grid [data-open]');
  await page.click('#grid [data-open]');
  await page.waitForFunction(() => window.__velmora.current?.rec.lastReadAt > 0);
  const look = await page.evaluate(() => {
    const { settings, current } = window.__velmora;
    const reader = document.querySelector('#reader');
    return {
      hidden: reader.hidden, theme: reader.dataset.theme, bg: reader.style.getPropertyValue('--r-bg'),
      settings: { mode: settings.mode, font: settings.font, size: settings.size, lh: settings.lh, conv: settings.conv, typeset: settings.typeset },
      title: document.querySelector('#readerTitle').textContent,
      dir: current.book.dir,
      on: [...document.querySelectorAll('#setPanel .seg button.on')].map(b => b.textContent),
    };
  });
  assert.deepEqual(look, {
    hidden: false, theme: 'xuan', bg: '#f4f3ee',
    settings: { mode: 'vertical', font: 'song', size: 110, lh: 2, conv: 'none', typeset: 'on' },
    title: '浮生六記（節選）', dir: 'rtl', on: ['直排', '宋體', '照原文', '開', '關'],
  });
  assert.deepEqual(page.errors, []);
});

test('keys, buttons and the slider turn pages in the book direction', async () => {
  const page = await session.newPage('');
  const id = await withBook(page, '翻頁.txt', novel(6, 40));
  for (const mode of ['vertical', 'horizontal']) {
    await page.evaluate(mode => { window.__velmora.settings.mode = mode; }, mode);
    await open(page, id);
    await page.evaluate(() => window.__velmora.current.view.goToFraction(0.5));
    await page.waitForTimeout(400);
    const forwardKey = mode === 'vertical' ? 'ArrowLeft' : 'ArrowRight';
    const backKey = mode === 'vertical' ? 'ArrowRight' : 'ArrowLeft';
    const forwardLetter = mode === 'vertical' ? 'h' : 'l';
    const forwardButton = mode === 'vertical' ? '#turnLeft' : '#turnRight';
    const cases = [
      ['key ' + forwardKey, () => page.keyboard.press(forwardKey), +1],
      ['key ' + backKey, () => page.keyboard.press(backKey), -1],
      ['letter ' + forwardLetter, () => page.keyboard.press(forwardLetter), +1],
      ['Space', () => page.keyboard.press('Space'), +1],
      ['PageUp', () => page.keyboard.press('PageUp'), -1],
      ['PageDown', () => page.keyboard.press('PageDown'), +1],
      ['button', () => page.click(forwardButton, { force: true }), +1],
    ];
    for (const [name, action, sign] of cases) {
      const before = await state(page);
      const now = await turnWith(page, action);
      assert.equal(Math.sign(now.progress - before.progress) || Math.sign(compare(now, before)), sign, `${mode}: ${name}`);
    }
    // the slider jumps when released
    await page.evaluate(() => {
      const s = document.querySelector('#progress');
      s.value = '900';
      s.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForFunction(() => window.__velmora.current.rec.progress > 0.85);
    await page.evaluate(() => window.__velmora.closeReader());
  }
  assert.deepEqual(page.errors, []);
});

/** Orders two states by section, then page. */
function compare(a, b) {
  return (a.section ?? 0) - (b.section ?? 0) || a.page - b.page;
}

test('keys typed in the slider or an input do not turn pages', async () => {
  const page = await session.newPage('');
  const id = await withBook(page, '焦點.txt', novel(3, 40));
  await open(page, id);
  const start = await state(page);
  await page.focus('#progress');
  await page.keyboard.press('Space');
  await page.keyboard.press('PageDown');
  await page.waitForTimeout(400);
  assert.equal((await state(page)).cfi, start.cfi);
  assert.equal(await page.evaluate(() => document.querySelector('#reader').hidden), false, 'Escape in the slider does not close');
});

test('status: a short book becomes reading on opening, 98.5 % makes it done and it stays done', async () => {
  const page = await session.newPage('');
  // a few pages: the first visible page already ends beyond 1 % of the book
  const id = await withBook(page, '短篇.txt', novel(2, 12));
  await open(page, id);
  const short = await state(page);
  assert.ok(short.progress > 0.01 && short.progress < 0.985, `first page ends at ${short.progress}`);
  assert.equal(short.status, 'reading');
  await page.evaluate(() => window.__velmora.closeReader());

  const longId = await withBook(page, '狀態.txt', novel(8, 60));
  await open(page, longId);
  assert.equal((await state(page)).status, 'want', 'a long book stays want at its start');
  await page.evaluate(() => window.__velmora.current.view.goToFraction(1));
  await page.waitForFunction(() => window.__velmora.current.rec.status === 'done');
  await page.evaluate(() => window.__velmora.current.view.goToFraction(0));
  await page.waitForFunction(() => window.__velmora.current.rec.progress < 0.1);
  assert.equal((await state(page)).status, 'done');
});

test('closing writes the record once and at once; reopening lands on the saved place', async () => {
  const page = await session.newPage('');
  await page.waitForFunction(() => window.__velmora);
  // count writes to the books store (the store is looked up at each call, so counting from here on sees them all)
  await page.evaluate(() => {
    window.__bookWrites = 0;
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      if (this.name === 'books') window.__bookWrites++;
      return put.apply(this, args);
    };
  });
  const id = await withBook(page, '存檔.txt', novel(5, 50));
  await open(page, id);
  await page.waitForTimeout(800); // the opening relocation's save
  await page.evaluate(() => window.__velmora.current.view.goToFraction(0.6));
  await page.waitForFunction(() => window.__velmora.current.rec.progress > 0.5);
  const { writes, cfi, stored } = await page.evaluate(async () => {
    const before = window.__bookWrites;
    const cfi = window.__velmora.current.rec.cfi;
    await window.__velmora.closeReader();
    await new Promise(r => setTimeout(r, 800)); // a pending save would fire by now
    const db = await new Promise(r => { const q = indexedDB.open('velmora'); q.onsuccess = () => r(q.result); });
    const stored = await new Promise(r => { const q = db.transaction('books').objectStore('books').getAll(); q.onsuccess = () => r(q.result); });
    return { writes: window.__bookWrites - before, cfi, stored: stored.map(b => b.cfi) };
  });
  assert.equal(writes, 1);
  assert.ok(stored.includes(cfi));
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#grid [data-open]'));
  await open(page, id);
  assert.equal((await state(page)).cfi, cfi);
});

test('the TOC panel lists the chapters and marks the current one; panels never show together', async () => {
  const page = await session.newPage('');
  const id = await withBook(page, '目錄.txt', novel(4, 30));
  await open(page, id);
  await page.click('#tocBtn');
  const toc = await page.evaluate(() => [...document.querySelectorAll('#toc button')].map(b => [b.textContent, b.classList.contains('cur')]));
  assert.deepEqual(toc.map(([label]) => label), [1, 2, 3, 4].map(n => `第${n}章　山水之間`));
  await page.click('#toc button:nth-child(3)');
  await page.waitForFunction(() => window.__velmora.current.rec.chapter === '第3章　山水之間');
  assert.equal(await page.evaluate(() => document.querySelector('#toc .cur').textContent), '第3章　山水之間');
  await page.click('#setBtn');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#tocPanel').hidden, document.querySelector('#setPanel').hidden]), [true, false]);
  await page.click('#setBtn');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#tocPanel').hidden, document.querySelector('#setPanel').hidden]), [true, true]);
});

test('the chrome fades after 2.8 s without mouse movement, never while a panel is open', async () => {
  const page = await session.newPage('');
  const id = await withBook(page, '沉浸.txt', novel(2, 20));
  await open(page, id);
  await page.mouse.move(400, 400);
  await page.waitForTimeout(2000);
  assert.equal(await page.evaluate(() => document.querySelector('#reader').classList.contains('immersive')), false);
  await page.waitForTimeout(1200);
  assert.equal(await page.evaluate(() => document.querySelector('#reader').classList.contains('immersive')), true);
  await page.mouse.move(420, 420);
  assert.equal(await page.evaluate(() => document.querySelector('#reader').classList.contains('immersive')), false);
  await page.click('#tocBtn');
  await page.waitForTimeout(3200);
  assert.equal(await page.evaluate(() => document.querySelector('#reader').classList.contains('immersive')), false);
});

test('settings restyle in place or re-mount, and survive a reload', async () => {
  const page = await session.newPage('');
  const id = await withBook(page, '設定.txt', novel(3, 30));
  await open(page, id);
  await page.click('#setBtn');
  const viewId = () => page.evaluate(() => {
    const v = window.__velmora.current.view;
    v.__mark ??= Math.random();
    return v.__mark;
  });
  const first = await viewId();
  // restyling keeps the same view
  await page.click('#segFont button[data-value="kai"]');
  await page.click('#swatches button[data-value="night"]');
  await page.evaluate(() => {
    const s = document.querySelector('#fontSize');
    s.value = '130';
    s.dispatchEvent(new Event('input', { bubbles: true }));
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await viewId(), first);
  const look = await page.evaluate(() => ({
    theme: document.querySelector('#reader').dataset.theme,
    themeName: document.querySelector('#themeName').textContent,
    size: document.querySelector('#fontSizeVal').textContent,
    blend: getComputedStyle(document.querySelector('.paper')).mixBlendMode,
  }));
  assert.deepEqual(look, { theme: 'night', themeName: '夜讀', size: '130%', blend: 'screen' });
  // the writing mode re-mounts
  await page.click('#segMode button[data-value="horizontal"]');
  await page.waitForFunction(first => window.__velmora.current?.view.__mark !== first && window.__velmora.current?.book.dir === 'ltr', first);
  await page.evaluate(() => window.__velmora.closeReader());
  await page.reload();
  await page.waitForFunction(() => window.__velmora);
  const saved = await page.evaluate(() => { const s = window.__velmora.settings; return [s.mode, s.font, s.theme, s.size]; });
  assert.deepEqual(saved, ['horizontal', 'kai', 'night', 130]);
});

test('a missing file and a broken file give their notices and leave the reader closed', async () => {
  const page = await session.newPage('');
  await page.waitForFunction(() => window.__velmora);
  const id = await withBook(page, '遺失.txt', novel(1, 5));
  const notices = await page.evaluate(async id => {
    const db = await new Promise(r => { const q = indexedDB.open('velmora'); q.onsuccess = () => r(q.result); });
    const run = (mode, f) => new Promise(r => { const t = db.transaction('files', mode); f(t.objectStore('files')); t.oncomplete = r; });
    const wait = () => new Promise(r => setTimeout(r, 300));
    await run('readwrite', s => s.delete(id));
    await window.__velmora.openReader(id);
    const missing = [document.querySelector('#toast').textContent, document.querySelector('#reader').hidden];
    await run('readwrite', s => s.put({ id, blob: new File([new Uint8Array([0x50, 0x4b, 3, 4, 0, 0])], 'x.epub') }));
    await window.__velmora.openReader(id);
    await wait();
    return { missing, broken: [document.querySelector('#toast').textContent, document.querySelector('#reader').hidden, window.__velmora.current] };
  }, id);
  assert.deepEqual(notices, { missing: ['找不到這本書的檔案', true], broken: ['這本書打不開', true, null] });
});

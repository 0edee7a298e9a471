// The quick-find palette and the page's keyboard shortcuts, with records put straight into the
// library database and real key presses: the result list (ranks, recency, limits), the rows,
// keys and clicks in the palette, opening a book (also over an open one), the shortcut table
// with Control and with Meta, keys of an input method that is composing, and the keys that a
// modal dialog keeps from the page's other listeners.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s;
before(async () => { s = await startSession(); });
after(async () => { await s?.close(); });

let serial = 0;
/** A complete BookRecord as import makes it, with the given members over it. */
const rec = (o = {}) => ({
  id: `id-${String(++serial).padStart(4, '0')}`, title: '書', author: '', translator: '', publisher: '',
  language: 'zh-Hant', fileName: 'x.txt', format: 'txt', cover: null, status: 'want', progress: 0, cfi: null,
  chapter: '', lastReadAt: 0, addedAt: 1000, source: '', shelves: [], category: '', tags: [], series: '',
  seriesNo: '', ...o,
});

/** A short plain-text novel, stored as the file of every seeded record that asks for one. */
const NOVEL = ['試讀', '', ...Array.from({ length: 4 }, (_, c) => [`第${c + 1}章`, '',
  ...Array.from({ length: 30 }, (_, p) => `　　第${c + 1}章第${p + 1}段。春水碧於天，畫船聽雨眠。壚邊人似月，皓腕凝霜雪。`)]).flat()]
  .join('\n');

const drawn = page => page.waitForFunction(() => performance.getEntriesByName('velmora:shelf-drawn').length > 0,
  null, { polling: 50 });

/** Opens the start page with these records (with a stored text file when `withFiles`). */
async function shelfWith(records, { withFiles = false } = {}) {
  const page = await s.newPage('index.html');
  await page.evaluate(async ({ records, withFiles, text }) => {
    const db = await import('/library/db.js');
    for (const r of records) {
      await db.putBook(r);
      if (withFiles) await db.putFile(r.id, new File([text], `${r.title}.txt`, { type: 'text/plain' }));
    }
  }, { records, withFiles, text: NOVEL });
  await page.reload();
  await drawn(page);
  return page;
}

/** The palette's rows as [title, second line, right-hand text]; the empty line as a string. */
const rows = page => page.evaluate(() => {
  const empty = document.querySelector('#palList .pal-empty');
  if (empty) return empty.textContent;
  return [...document.querySelectorAll('#palList .pal-item')].map(el => [
    el.querySelector('.pal-title').textContent, el.querySelector('.pal-sub').textContent,
    el.querySelector('.pal-right').textContent]);
});
const titles = async page => {
  const r = await rows(page);
  return typeof r === 'string' ? r : r.map(x => x[0]);
};
/** The index of the highlighted row (-1 without one) and whether exactly that row is marked. */
const selected = page => page.evaluate(() => {
  const items = [...document.querySelectorAll('#palList .pal-item')];
  const on = items.filter(el => el.classList.contains('on'));
  return on.length === 1 ? items.indexOf(on[0]) : on.length ? 'several' : -1;
});
const paletteOpen = page => page.evaluate(() => document.querySelector('#palette').open);
const readerShown = page => page.evaluate(() => !document.querySelector('#reader').hidden);
const openId = page => page.evaluate(() => window.__velmora.current?.rec.id ?? null);
/** Waits until the reader shows a book that has had its first relocation. */
const reading = (page, id) => page.waitForFunction(id => {
  const c = window.__velmora.current;
  return c && c.rec.id === id && c.rec.lastReadAt > 0 && c.rec.cfi;
}, id);

async function query(page, text) {
  await page.fill('#palQ', text);
}

test('result list: title start, title, author, series or tag, translator or publisher; recency within a rank; case both ways', async () => {
  // library order is id order; recency is lastReadAt, else addedAt
  const page = await shelfWith([
    rec({ title: 'Moby Dick', author: 'Herman Melville', lastReadAt: 1000 }),
    rec({ title: 'The Moby Book', lastReadAt: 5000 }),
    rec({ title: '白鯨記', author: 'MOBY Fan', lastReadAt: 9000 }),
    rec({ title: '海', series: 'Moby 叢書', addedAt: 3000 }),
    rec({ title: '船', tags: ['文學', 'mobyish'], lastReadAt: 8000 }),
    rec({ title: '鯨', translator: 'Moby T', lastReadAt: 7000 }),
    rec({ title: '浪', publisher: '出版 moby', lastReadAt: 7500 }),
    rec({ title: '雲', lastReadAt: 9500 }),
    rec({ title: '風', addedAt: 9800 }),
    rec({ title: '雨', addedAt: 9800 }),
  ]);
  await page.keyboard.press('Control+K');
  assert.equal(await paletteOpen(page), true);
  const ranked = ['Moby Dick', 'The Moby Book', '白鯨記', '船', '海', '浪', '鯨'];
  const cases = [
    // empty: the eight most recent, equal recency in library order
    ['', ['風', '雨', '雲', '白鯨記', '船', '浪', '鯨', 'The Moby Book']],
    ['moby', ranked],
    ['MOBY', ranked],
    ['  mOb ', ranked],
    ['fan', ['白鯨記']],
    ['melville', ['Moby Dick']],
    ['文學', ['船']],
    ['叢書', ['海']],
    ['book', ['The Moby Book']],
    // missing or empty fields never match
    ['undefined', '找不到這本書'],
    ['null', '找不到這本書'],
  ];
  for (const [q, expected] of cases) {
    await query(page, q);
    assert.deepEqual(await titles(page), expected, `query "${q}"`);
  }
  assert.deepEqual(page.errors, []);
});

test('at most 12 rows; arrows stop at the ends and keep the row in view; every edit selects row 0', async () => {
  const page = await shelfWith(Array.from({ length: 20 }, (_, i) => rec({ title: `三體 ${i + 1}`, addedAt: 100 + i })));
  await page.keyboard.press('Control+K');
  assert.equal((await titles(page)).length, 8);
  await query(page, '三體');
  assert.deepEqual(await titles(page), Array.from({ length: 12 }, (_, i) => `三體 ${20 - i}`));
  assert.equal(await selected(page), 0);
  await page.keyboard.press('ArrowUp');
  assert.equal(await selected(page), 0, 'not above the first row');
  // each step down and back up: the selected row is in view, and the list moved only when it
  // had to, by just as much as brings the row to the near edge (less the list's padding)
  const view = () => page.evaluate(() => {
    const list = document.querySelector('#palList');
    const row = list.querySelector('.pal-item.on').getBoundingClientRect();
    const box = list.getBoundingClientRect();
    const inner = { top: box.top + list.clientTop, bottom: box.top + list.clientTop + list.clientHeight };
    const pad = parseFloat(getComputedStyle(list).paddingTop);
    return { scrollTop: list.scrollTop, top: row.top - inner.top - pad, bottom: inner.bottom - row.bottom - pad };
  });
  let last = await view();
  const steps = [...Array(15).fill('ArrowDown'), ...Array(15).fill('ArrowUp')];
  for (const [n, key] of steps.entries()) {
    await page.keyboard.press(key);
    const now = await view();
    const where = `${key} #${n + 1}`;
    assert.ok(now.top >= -0.5 && now.bottom >= -0.5, `${where}: the row is in view (${JSON.stringify(now)})`);
    if (now.scrollTop !== last.scrollTop) {
      assert.ok(Math.abs(key === 'ArrowDown' ? now.bottom : now.top) < 1, `${where}: scrolled no further than needed (${JSON.stringify(now)})`);
    }
    if (n === 14) {
      assert.equal(await selected(page), 11, 'not past the last row');
      assert.ok(now.scrollTop > 0);
    }
    last = now;
  }
  assert.equal(await selected(page), 0, 'back at the first row');
  assert.equal(last.scrollTop, 0);
  assert.equal(await page.evaluate(() => document.querySelector('#palQ').selectionStart), 2, 'arrows do not move the caret');
  await page.keyboard.type(' 1');
  assert.deepEqual(await titles(page), ['三體 19', '三體 18', '三體 17', '三體 16', '三體 15', '三體 14',
    '三體 13', '三體 12', '三體 11', '三體 10', '三體 1'], 'space and digit narrow the list');
  assert.equal(await selected(page), 0);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Backspace');
  assert.equal(await selected(page), 0, 'a deletion is an edit too');
});

test('rows: cover, author or 作者不詳, the chapter read, percentage or status; markup in records is text; the two empty lines', async () => {
  const empty = await s.newPage('index.html');
  await drawn(empty);
  await empty.keyboard.press('/');
  assert.equal(await titles(empty), '書架還空著');
  await empty.keyboard.press('Enter');
  assert.equal(await paletteOpen(empty), true, 'Enter with no rows does nothing');
  assert.equal(await readerShown(empty), false);

  const page = await shelfWith([
    rec({ title: '想讀的書', status: 'want', lastReadAt: 9 }),
    rec({ title: '讀一半', author: '金庸', chapter: '第三回', status: 'reading', progress: 0.42, lastReadAt: 8 }),
    rec({ title: '讀完', author: '古龍', status: 'done', progress: 0, lastReadAt: 7 }),
    rec({ title: '剛開始', status: 'reading', progress: 0, lastReadAt: 6 }),
    rec({ title: '<b>粗</b>', author: '<i>x</i> & "y"', chapter: '<img src=x onerror="window.__hit=1">', progress: 1, status: 'done', lastReadAt: 5 }),
    rec({ title: '有封面', lastReadAt: 4 }),
  ]);
  await page.evaluate(async () => {
    // a cover picture for the last record, as import stores it
    const db = await import('/library/db.js');
    const { books } = await import('/library/library.js');
    const canvas = new OffscreenCanvas(10, 14);
    canvas.getContext('2d').fillRect(0, 0, 10, 14);
    const b = books.find(x => x.title === '有封面');
    b.cover = await canvas.convertToBlob({ type: 'image/png' });
    await db.putBook(b);
  });
  await page.keyboard.press('Control+K');
  assert.deepEqual(await rows(page), [
    ['想讀的書', '作者不詳', '想讀'],
    ['讀一半', '金庸・讀到 第三回', '42%'],
    ['讀完', '古龍', '讀完了'],
    ['剛開始', '作者不詳', '正在讀'],
    ['<b>粗</b>', '<i>x</i> & "y"・讀到 <img src=x onerror="window.__hit=1">', '100%'],
    ['有封面', '作者不詳', '想讀'],
  ]);
  const look = await page.evaluate(() => ({
    markup: document.querySelectorAll('#palList b, #palList i, #palList .pal-sub img').length,
    hit: window.__hit ?? 0,
    covers: [...document.querySelectorAll('#palList .pal-cover')].map(c =>
      (c.querySelector('img')?.src.startsWith('blob:') ? 'picture' : c.querySelector('.cover-gen .cover-title')?.textContent)),
    size: (({ width, height }) => [width, height])(document.querySelector('#palList .pal-cover .cover').getBoundingClientRect()),
    role: [document.querySelector('#palList').getAttribute('role'), document.querySelector('.pal-item').getAttribute('role')],
    label: document.querySelector('#palette').getAttribute('aria-label'),
    placeholder: document.querySelector('#palQ').placeholder,
    autocomplete: document.querySelector('#palQ').autocomplete,
    hint: document.querySelector('#palette .pal-hint').textContent,
  }));
  assert.deepEqual(look, {
    markup: 0, hit: 0,
    covers: ['想讀的書', '讀一半', '讀完', '剛開始', '<b>粗</b>', 'picture'],
    size: [28, 38],
    role: ['listbox', 'option'],
    label: '快速找書',
    placeholder: '快速找書：書名、作者、叢書、標籤',
    autocomplete: 'off',
    hint: '↑↓ 選擇　Enter 打開　Esc 關閉　・　沒打字時按 Enter，直接接著讀上一本',
  });
  await query(page, 'zzz');
  assert.equal(await titles(page), '找不到這本書');
  await page.keyboard.press('Enter');
  assert.equal(await paletteOpen(page), true, 'Enter with no rows does nothing');
  assert.deepEqual(page.errors, []);
});

test('Enter opens the selected book: with nothing typed the one read last, or the newest added when none was read; a row click opens its book', async () => {
  const read = await shelfWith([
    rec({ title: '早讀', addedAt: 100, lastReadAt: 5000 }),
    rec({ title: '最近讀', addedAt: 200, lastReadAt: 9000, status: 'reading' }),
    rec({ title: '沒讀過', addedAt: 300 }),
  ], { withFiles: true });
  const [early, last] = await read.evaluate(async () => (await import('/library/library.js')).books.map(b => b.id));
  await read.keyboard.press('Control+K');
  await read.keyboard.press('Enter');
  await reading(read, last);
  assert.equal(await paletteOpen(read), false);

  const unread = await shelfWith([
    rec({ title: '舊', addedAt: 100 }),
    rec({ title: '最新', addedAt: 300 }),
    rec({ title: '中', addedAt: 200 }),
  ], { withFiles: true });
  const newest = await unread.evaluate(async () => (await import('/library/library.js')).books.find(b => b.title === '最新').id);
  await unread.keyboard.press('/');
  await unread.keyboard.press('Enter');
  await reading(unread, newest);

  // a click on a row selects it and opens its book; here over the open reader
  await read.keyboard.press('Control+K');
  await read.click('#palList .pal-item >> text=早讀');
  await reading(read, early);
  assert.equal(await paletteOpen(read), false);
  assert.deepEqual([...read.errors, ...unread.errors], []);
});

/** Counts the file choosers the page opens. */
function watchChoosers(page) {
  const seen = { n: 0 };
  page.on('filechooser', () => { seen.n++; });
  return seen;
}

test('shortcuts with real keys, Control and Meta: K everywhere, O and F on the shelf and the store, "/" when not typing; in the reader only K, and F for the book search', async () => {
  const page = await shelfWith([rec({ title: '快捷', lastReadAt: 5 })], { withFiles: true });
  const id = await page.evaluate(async () => (await import('/library/library.js')).books[0].id);
  const choosers = watchChoosers(page);
  const focusBody = () => page.evaluate(() => { document.activeElement?.blur(); });
  const closePalette = async () => {
    await page.keyboard.press('Escape');
    assert.equal(await paletteOpen(page), false);
  };
  const showStore = async on => {
    await page.click(on ? '#nav [data-view="store"]' : '#nav [data-view="shelf"]');
    await page.waitForFunction(on => !document.querySelector('#storeView').hidden === on, on);
  };
  for (const mod of ['Control', 'Meta']) {
    const where = `${mod}:`;
    // Command+K on the shelf, in the search box (Shift too: letters ignore case), on the store
    await focusBody();
    await page.keyboard.press(`${mod}+k`);
    assert.equal(await paletteOpen(page), true, `${where} K on the shelf`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'palQ');
    await page.keyboard.press(`${mod}+k`);
    assert.equal(await paletteOpen(page), true, `${where} K in the open palette keeps it`);
    await closePalette();
    await page.focus('#search');
    await page.keyboard.press(`${mod}+Shift+K`);
    assert.equal(await paletteOpen(page), true, `${where} Shift+K in the search box`);
    await closePalette();
    await showStore(true);
    await page.keyboard.press(`${mod}+k`);
    assert.equal(await paletteOpen(page), true, `${where} K on the store`);
    await closePalette();

    // Command+O: the import file chooser on the store and on the shelf
    for (const store of [true, false]) {
      await showStore(store);
      const chooser = page.waitForEvent('filechooser', { timeout: 5000 });
      await page.keyboard.press(`${mod}+o`);
      const fc = await chooser;
      assert.equal(await fc.element().evaluate(el => el.id), 'fileInput', `${where} O on ${store ? 'the store' : 'the shelf'}`);
      assert.equal(fc.isMultiple(), true);
    }

    // Command+F: focus the search box and select its text; from the store the shelf shows first
    for (const store of [false, true]) {
      await page.fill('#search', 'abc');
      await showStore(store);
      await focusBody();
      await page.keyboard.press(`${mod}+f`);
      assert.deepEqual(await page.evaluate(() => {
        const el = document.querySelector('#search');
        return { focused: document.activeElement === el, from: el.selectionStart, to: el.selectionEnd,
          shelf: !document.querySelector('#shelfView').hidden, store: !document.querySelector('#storeView').hidden,
          nav: document.querySelector('#nav .active')?.dataset.view };
      }), { focused: true, from: 0, to: 3, shelf: true, store: false, nav: 'shelf' }, `${where} F ${store ? 'on the store' : 'on the shelf'}`);
    }
    await page.fill('#search', '');
  }

  // "/" opens the palette on the shelf and on the store, and is text in the search box
  await focusBody();
  await page.keyboard.press('/');
  assert.equal(await paletteOpen(page), true, '"/" on the shelf');
  assert.equal(await page.inputValue('#palQ'), '', 'the "/" is not typed into the palette');
  await closePalette();
  await showStore(true);
  await page.keyboard.press('/');
  assert.equal(await paletteOpen(page), true, '"/" on the store');
  await closePalette();
  await showStore(false);
  await page.focus('#search');
  await page.keyboard.press('/');
  assert.equal(await paletteOpen(page), false, '"/" in the search box');
  assert.equal(await page.inputValue('#search'), '/');
  await page.fill('#search', '');

  // the reader, with the focus on its own page (not inside the book)
  await page.click('#grid [data-open]');
  await reading(page, id);
  const before = choosers.n;
  for (const mod of ['Control', 'Meta']) {
    await focusBody();
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.keyboard.press(`${mod}+o`);
    await page.keyboard.press(`${mod}+f`);
    assert.deepEqual(await page.evaluate(() => ({ focus: document.activeElement?.id, panel: !document.querySelector('#searchPanel').hidden })),
      { focus: 'searchQ', panel: true }, `${mod}+F in the reader searches the book, not the shelf`);
    await page.keyboard.press('/');
    assert.equal(await paletteOpen(page), false, '"/" in the reader');
    await page.keyboard.press(`${mod}+k`);
    assert.equal(await paletteOpen(page), true, `${mod}+K in the reader`);
    assert.equal(await readerShown(page), true);
    await closePalette();
    assert.equal(await openId(page), id, 'Escape in the palette leaves the book open');
  }
  await page.waitForTimeout(300); // a chooser would have been reported by now
  assert.equal(choosers.n, before, 'no file chooser in the reader');
  assert.deepEqual(page.errors, []);
});

test('Escape leaves select mode and keeps the scope, a second one clears the scope; not while typing or under a modal dialog', async () => {
  const page = await shelfWith([rec({ title: '武俠一', tags: ['武俠'] }), rec({ title: '言情' })]);
  const orgState = () => page.evaluate(async () => {
    const [{ isSelecting }, { state }] = await Promise.all([import('/screens/shelf/organize.js'), import('/screens/shelf/shelf.js')]);
    return { selecting: isSelecting(), scope: state.scope?.value ?? null, title: document.querySelector('#shelfTitle').textContent };
  });
  const setBoth = () => page.evaluate(async () => {
    const org = { ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) };
    org.setScope({ type: 'tag', value: '武俠' });
    org.setSelecting(true);
    document.activeElement?.blur();
  });
  const modes = async () => (({ selecting, scope }) => ({ selecting, scope }))(await orgState());
  await setBoth();
  assert.deepEqual(await modes(), { selecting: true, scope: '武俠' });
  await page.keyboard.press('Escape');
  assert.deepEqual(await modes(), { selecting: false, scope: '武俠' }, 'the first Escape leaves select mode');
  await page.keyboard.press('Escape');
  assert.deepEqual(await orgState(), { selecting: false, scope: null, title: '我的書架' }, 'the second clears the scope');

  // typing: Escape in the search box does neither
  await setBoth();
  await page.focus('#search');
  await page.keyboard.press('Escape');
  assert.deepEqual(await modes(), { selecting: true, scope: '武俠' });

  // a modal dialog keeps Escape and "/": the PDF notice, and the palette with the focus on a row
  await page.evaluate(() => { document.activeElement?.blur(); document.querySelector('#pdfDialog').showModal(); });
  await page.keyboard.press('/');
  assert.equal(await paletteOpen(page), false, '"/" under the PDF notice');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('#pdfDialog').open), false);
  assert.equal((await orgState()).selecting, true, 'Escape closed only the notice');
  await page.keyboard.press('Control+k');
  await page.focus('#palList .pal-item');
  await page.keyboard.press('/');
  await page.keyboard.press('Escape');
  assert.equal(await paletteOpen(page), false);
  assert.equal((await orgState()).selecting, true, 'Escape on a row closed only the palette');
  assert.deepEqual(page.errors, []);
});

test('over the reader: Escape (also from a row) and a backdrop click close only the palette, arrows do not turn pages beneath it; Enter saves and closes the book, then opens the chosen one', async () => {
  const page = await shelfWith([
    rec({ title: '甲書', addedAt: 100, lastReadAt: 0 }),
    rec({ title: '乙書', addedAt: 200, lastReadAt: 0 }),
  ], { withFiles: true });
  const [first, second] = await page.evaluate(async () => (await import('/library/library.js')).books.map(b => b.id));
  await page.evaluate(id => window.__velmora.openReader(id), first);
  await reading(page, first);
  await page.evaluate(() => window.__velmora.current.view.goToFraction(0.5));
  await page.waitForFunction(() => window.__velmora.current.rec.progress > 0.4);
  await page.waitForTimeout(400); // the turn settles
  const place = await page.evaluate(() => { document.activeElement?.blur(); return window.__velmora.current.rec.cfi; });
  const here = () => page.evaluate(() => ({ id: window.__velmora.current?.rec.id, cfi: window.__velmora.current?.rec.cfi,
    reader: !document.querySelector('#reader').hidden }));

  const closers = [
    ['Escape in the query', async () => page.keyboard.press('Escape')],
    ['Escape on a row', async () => { await page.focus('#palList .pal-item'); await page.keyboard.press('Escape'); }],
    ['a backdrop click', async () => page.mouse.click(8, 400)],
  ];
  for (const [name, close] of closers) {
    await page.keyboard.press('Control+k');
    assert.equal(await paletteOpen(page), true);
    await page.focus('#palList .pal-item');
    for (const key of ['ArrowLeft', 'ArrowRight', 'PageDown', 'PageUp']) await page.keyboard.press(key);
    await page.focus('#palQ');
    await close();
    assert.equal(await paletteOpen(page), false, name);
    await page.waitForTimeout(400); // a page turn would have been reported by now
    assert.deepEqual(await here(), { id: first, cfi: place, reader: true }, name);
  }

  // selecting the query's text with a drag that ends on the backdrop is no backdrop click
  await page.keyboard.press('Control+k');
  await query(page, '乙書');
  const field = await page.locator('#palQ').boundingBox();
  await page.mouse.move(field.x + 200, field.y + field.height / 2);
  await page.mouse.down();
  await page.mouse.move(8, 400, { steps: 4 });
  await page.mouse.up();
  assert.equal(await paletteOpen(page), true, 'a drag out of the query');

  await query(page, '乙');
  await page.keyboard.press('Enter');
  await reading(page, second);
  const stored = await page.evaluate(async id => (await import('/library/db.js')).getBook(id), first);
  assert.equal(stored.cfi, place, 'the closed book was stored with its place');
  assert.ok(stored.lastReadAt > 0 && stored.progress > 0.4);
  assert.deepEqual(page.errors, []);
});

test('keys that an input method is composing with belong to it: Enter, arrows and Escape do nothing in the palette', async () => {
  // a Cangjie composition shows its radical (日) in the field while the reader picks a character
  const page = await shelfWith([rec({ title: '日記一', lastReadAt: 2 }), rec({ title: '日記二', lastReadAt: 1 })], { withFiles: true });
  await page.keyboard.press('Control+k');
  const cdp = await page.context().newCDPSession(page);
  const key = (type, key) => cdp.send('Input.dispatchKeyEvent', { type, key, code: key, windowsVirtualKeyCode: 229, nativeVirtualKeyCode: 229 });
  await cdp.send('Input.imeSetComposition', { text: '日', selectionStart: 1, selectionEnd: 1 });
  assert.deepEqual(await titles(page), ['日記一', '日記二']);
  for (const k of ['ArrowDown', 'Enter', 'Escape']) {
    await key('keyDown', k);
    await key('keyUp', k);
  }
  assert.equal(await paletteOpen(page), true, 'the Escape stayed with the input method');
  assert.equal(await selected(page), 0, 'the arrow stayed with the input method');
  assert.equal(await readerShown(page), false, 'the Enter that picks a character opens no book');
  await cdp.send('Input.insertText', { text: '日記' });
  assert.equal(await page.inputValue('#palQ'), '日記');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(page), 1, 'after the composition the keys act again');
  await page.keyboard.press('Enter');
  assert.equal(await paletteOpen(page), false);
  await page.waitForFunction(() => window.__velmora.current?.rec.title === '日記二');
  assert.deepEqual(page.errors, []);
});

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
    const db = await import('/db.js');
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
  for (let i = 0; i < 15; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await selected(page), 11, 'not past the last row');
  const view = () => page.evaluate(() => {
    const list = document.querySelector('#palList');
    const row = list.querySelector('.pal-item.on').getBoundingClientRect();
    const box = list.getBoundingClientRect();
    return { inside: row.top >= box.top - 1 && row.bottom <= box.bottom + 1, scrolled: list.scrollTop > 0,
      caret: document.querySelector('#palQ').selectionStart };
  });
  const atEnd = await view();
  assert.equal(atEnd.inside, true, 'the last row is scrolled into view');
  assert.equal(atEnd.scrolled, true);
  assert.equal(atEnd.caret, 2, 'arrows do not move the caret');
  await page.keyboard.press('ArrowUp');
  assert.equal(await selected(page), 10);
  const scrollTop = await page.evaluate(() => document.querySelector('#palList').scrollTop);
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.querySelector('#palList').scrollTop), scrollTop,
    'a row already in view does not scroll the list');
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
    const db = await import('/db.js');
    const { books } = await import('/shelf.js');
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
  const [early, last] = await read.evaluate(async () => (await import('/shelf.js')).books.map(b => b.id));
  await read.keyboard.press('Control+K');
  await read.keyboard.press('Enter');
  await reading(read, last);
  assert.equal(await paletteOpen(read), false);

  const unread = await shelfWith([
    rec({ title: '舊', addedAt: 100 }),
    rec({ title: '最新', addedAt: 300 }),
    rec({ title: '中', addedAt: 200 }),
  ], { withFiles: true });
  const newest = await unread.evaluate(async () => (await import('/shelf.js')).books.find(b => b.title === '最新').id);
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

// The shelf screen with records put straight into the library database: the empty state, search,
// the six sort orders, group headings, tabs, the continue panel, cards and covers, the greeting,
// clicks and keys on cards, navigation.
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
  lastReadAt: 0, addedAt: 1000, source: '', shelves: [], category: '', ...o,
});

const drawn = page => page.waitForFunction(() => performance.getEntriesByName('velmora:shelf-drawn').length > 0,
  null, { polling: 50 });

/**
 * Opens the start page with these records in the library (and optional localStorage values),
 * as at a normal start.
 */
async function shelfWith(records, { storage = {}, page = null } = {}) {
  page ??= await s.newPage('index.html');
  await page.evaluate(async ({ records, storage }) => {
    const db = await import('/library/db.js');
    for (const r of records) await db.putBook(r);
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }, { records, storage });
  await page.reload();
  await drawn(page);
  return page;
}

/** The grid as text: "# heading" lines and card titles, in order. */
const gridText = page => page.$$eval('#grid .group-head, #grid .card-title',
  els => els.map(e => (e.classList.contains('group-head') ? `# ${e.textContent}` : e.textContent)));

const tabsText = page => page.$$eval('#tabs .tab', els => els.map(e => e.textContent.trim()));

test('an empty library shows the empty-shelf panel and hides the tabs and the continue panel', async () => {
  const page = await s.newPage('index.html');
  await drawn(page);
  assert.equal(await page.isVisible('#empty'), true);
  assert.equal(await page.isHidden('#tabs'), true);
  assert.equal(await page.isHidden('#continue'), true);
  assert.equal(await page.locator('#grid .card').count(), 0);
  assert.match(await page.textContent('#empty'), /書架還空著/);
  assert.equal(await page.textContent('#sampleBtn'), '放一本示範書進來');
  assert.equal(await page.textContent('#shelfTitle'), '我的書架');
  assert.deepEqual(page.errors, []);
});

test('search: every text field counts, case does not, counts stay; no match gives an empty grid and no panel', async () => {
  const page = await shelfWith([
    rec({ title: 'Moby Dick', author: 'Herman Melville', addedAt: 3 }),
    rec({ title: '紅樓夢', author: '曹雪芹', translator: 'David Hawkes', tags: ['經典'], addedAt: 2 }),
    rec({ title: '三國演義', publisher: '聯經', series: '四大奇書', status: 'done', addedAt: 1 }),
  ]);
  const cases = [
    ['', ['Moby Dick', '紅樓夢', '三國演義']],
    ['MOBY', ['Moby Dick']],
    ['  melville ', ['Moby Dick']],
    ['hawkes', ['紅樓夢']],
    ['經典', ['紅樓夢']],
    ['聯經', ['三國演義']],
    ['奇書', ['三國演義']],
    ['曹', ['紅樓夢']],
    ['zzz', []],
  ];
  for (const [q, titles] of cases) {
    await page.fill('#search', q);
    assert.deepEqual(await gridText(page), titles, `search "${q}"`);
    assert.deepEqual(await tabsText(page), ['全部 3', '正在讀 0', '讀完了 1', '想讀 2'], `counts with "${q}"`);
  }
  assert.equal(await page.isHidden('#empty'), true);
  assert.equal(await page.isVisible('#tabs'), true);
});

test('series and author modes: groups with headings, volumes as numbers, missing values last', async () => {
  const page = await shelfWith([
    rec({ title: '丙', series: 'A', seriesNo: '10' }),
    rec({ title: '無叢書乙' }),
    rec({ title: '甲', series: 'A', seriesNo: '9', author: '金庸' }),
    rec({ title: '丁', series: 'B', seriesNo: '1', author: '古龍' }),
    rec({ title: '戊', series: 'A', seriesNo: '' }),
    rec({ title: '無叢書甲', author: '金庸' }),
    rec({ title: '己', series: 'A', seriesNo: '2.5' }),
  ]);
  await page.selectOption('#sort', 'series');
  assert.deepEqual(await gridText(page), [
    '# A', '戊', '己', '甲', '丙', '# B', '丁', '# 不屬於任何叢書', '無叢書甲', '無叢書乙',
  ]);
  assert.deepEqual(await page.$$eval('#grid .card-series', els => els.map(e => e.textContent)),
    ['A', 'A・第 2.5 集', 'A・第 9 集', 'A・第 10 集', 'B・第 1 集']);
  assert.equal(await page.evaluate(() => localStorage.getItem('sort')), '"series"');

  await page.selectOption('#sort', 'author');
  assert.deepEqual(await gridText(page), [
    '# 古龍', '丁', '# 金庸', '甲', '無叢書甲', '# 作者不詳', '丙', '己', '無叢書乙', '戊',
  ]);
});

test('title orders use the zhuyin and the stroke collation; recent falls back to addedAt; ties keep library order', async () => {
  // ids give the library order: one, ren, san, ba
  const page = await shelfWith([
    rec({ title: '一', lastReadAt: 0, addedAt: 3000 }),
    rec({ title: '人', lastReadAt: 2000, addedAt: 1000 }),
    rec({ title: '三', lastReadAt: 0, addedAt: 1500 }),
    rec({ title: '八', lastReadAt: 0, addedAt: 1500 }),
  ]);
  const orders = [
    ['recent', ['一', '人', '三', '八']],
    ['zhuyin', ['八', '人', '三', '一']],
    ['stroke', ['一', '人', '八', '三']],
    ['added', ['一', '三', '八', '人']],
  ];
  for (const [mode, titles] of orders) {
    await page.selectOption('#sort', mode);
    assert.deepEqual(await gridText(page), titles, mode);
  }
  // the stored choice is put into the selector before the first render
  await page.reload();
  await drawn(page);
  assert.equal(await page.inputValue('#sort'), 'added');
  assert.deepEqual(await gridText(page), ['一', '三', '八', '人']);
  // a stored value that is no mode leaves the selector empty and sorts as recent
  await page.evaluate(() => localStorage.setItem('sort', '"bogus"'));
  await page.reload();
  await drawn(page);
  assert.equal(await page.inputValue('#sort'), '');
  assert.deepEqual(await gridText(page), ['一', '人', '三', '八']);
});

test('continue panel: the last book read that is not finished, only on the unfiltered shelf', async () => {
  const page = await shelfWith([
    rec({ title: '讀完的', status: 'done', lastReadAt: 9000, progress: 1 }),
    rec({ title: '讀一半', author: '沈復', status: 'reading', lastReadAt: 5000, progress: 0.426, chapter: '閨房記樂' }),
    rec({ title: '更早讀的', status: 'reading', lastReadAt: 4000, progress: 0.1 }),
    rec({ title: '沒讀過', lastReadAt: 0, addedAt: 99999 }),
  ]);
  assert.equal(await page.isVisible('#continue'), true);
  assert.equal(await page.textContent('#continue .cont-title'), '讀一半 · 閨房記樂');
  assert.equal(await page.textContent('#continue .cont-author'), '沈復');
  assert.equal(await page.textContent('#continue .cont-progress span'), '43%');
  assert.equal(await page.getAttribute('#continue .bar i', 'style'), 'width:43%');
  assert.equal(await page.textContent('#continue .eyebrow'), '繼續閱讀');
  assert.equal(await page.textContent('#continue button'), '接著讀');

  await page.fill('#search', '讀');
  assert.equal(await page.isHidden('#continue'), true, 'hidden while searching');
  await page.fill('#search', '');
  assert.equal(await page.isVisible('#continue'), true);
  await page.click('#tabs [data-filter="done"]');
  assert.equal(await page.isVisible('#continue'), true, 'a status tab keeps it');

  await page.click('#nav [data-view="reading"]');
  assert.equal(await page.isHidden('#continue'), true, 'hidden in the reading view');

  const onlyDone = await shelfWith([rec({ title: '只讀完', status: 'done', lastReadAt: 9000 }), rec({ title: '沒讀' })]);
  assert.equal(await onlyDone.isHidden('#continue'), true, 'a finished book is never offered');
});

test('cards: progress, status labels, unknown author, labels, and the generated cover colours', async () => {
  const page = await shelfWith([
    rec({ title: 'abc', addedAt: 3 }),
    rec({ title: '讀一半', author: '沈復', status: 'reading', progress: 0.426, addedAt: 2 }),
    rec({ title: '讀完', author: '沈復', status: 'done', progress: 1, addedAt: 1 }),
  ]);
  assert.deepEqual(await page.$$eval('#grid .card-meta', els => els.map(e => e.textContent)),
    ['作者不詳 · 想讀', '沈復 · 43%', '沈復 · 讀完了']);
  const abc = await page.$eval('#grid .card:first-child .cover', el => {
    const cs = getComputedStyle(el);
    const title = getComputedStyle(el.querySelector('.cover-title'));
    return [cs.backgroundColor, cs.color, title.writingMode, el.getBoundingClientRect().width / el.getBoundingClientRect().height];
  });
  assert.deepEqual(abc.slice(0, 3), ['rgb(35, 38, 43)', 'rgb(232, 228, 218)', 'vertical-rl']);
  assert.ok(Math.abs(abc[3] - 5 / 7) < 0.01, `5:7 box, got ${abc[3]}`);
  const card = page.locator('#grid .card').first();
  assert.equal(await card.locator('.card-more').getAttribute('aria-label'), '編輯 abc 的資料');
  assert.equal(await card.locator('.cover-btn').getAttribute('aria-label'), '打開 abc');
  assert.equal(await card.getAttribute('draggable'), 'true');
  assert.equal(await card.getAttribute('data-id'), await page.evaluate(() => document.querySelector('#grid .card').dataset.id));
});

test('record values are escaped in every place they are drawn', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">&"';
  const page = await shelfWith([
    rec({ title: evil, author: evil, series: evil, seriesNo: evil, chapter: evil, status: 'reading', lastReadAt: 5 }),
  ]);
  assert.equal(await page.textContent('#grid .card-title'), evil);
  assert.equal(await page.textContent('#continue .cont-title'), `${evil} · ${evil}`);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#grid img, #continue img').count(), 0);
});

test('status tabs filter the grid and count without the search; navigation switches views', async () => {
  const page = await shelfWith([
    rec({ title: '甲', status: 'reading', addedAt: 4 }),
    rec({ title: '乙', status: 'done', addedAt: 3 }),
    rec({ title: '丙', addedAt: 2 }),
    rec({ title: '丁', status: 'reading', addedAt: 1 }),
  ]);
  await page.click('#tabs [data-filter="done"]');
  assert.deepEqual(await gridText(page), ['乙']);
  assert.equal(await page.getAttribute('#tabs .tab.active', 'data-filter'), 'done');

  await page.click('#nav [data-view="reading"]');
  assert.deepEqual(await gridText(page), ['甲', '丁']);
  assert.equal(await page.textContent('#shelfTitle'), '正在讀');
  assert.equal(await page.isHidden('#tabs'), true);
  assert.equal(await page.getAttribute('#nav .active', 'data-view'), 'reading');

  await page.click('#nav [data-view="store"]');
  assert.equal(await page.isHidden('#shelfView'), true);
  assert.equal(await page.isVisible('#storeView'), true);

  await page.click('#nav [data-view="shelf"]');
  assert.equal(await page.isVisible('#shelfView'), true);
  assert.equal(await page.isHidden('#storeView'), true);
  assert.equal(await page.textContent('#shelfTitle'), '我的書架');
  assert.equal(await page.getAttribute('#tabs .tab.active', 'data-filter'), 'all', 'the shelf resets the tab');
  assert.deepEqual(await gridText(page), ['甲', '乙', '丙', '丁']);
});

test('the greeting follows the local hour at every redraw', async () => {
  const page = await s.newPage(null, { timezoneId: 'Asia/Taipei' });
  const at = (h, m) => new Date(`2026-03-10T${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}:00+08:00`);
  await page.clock.setFixedTime(at(4, 59));
  await page.goto(s.url + 'index.html');
  // (the fake clock also replaces the performance marks: wait for the statistics instead)
  await page.waitForFunction(() => document.querySelector('#stats').textContent !== '', null, { polling: 50 });
  assert.equal(await page.textContent('#greeting'), '夜深了，讀幾頁就睡吧');
  await page.clock.setFixedTime(at(5, 0));
  assert.equal(await page.textContent('#greeting'), '夜深了，讀幾頁就睡吧', 'no change without a redraw');
  const cases = [
    [5, 0, '早安，配杯咖啡讀一點'], [10, 59, '早安，配杯咖啡讀一點'], [11, 0, '午後，適合讀幾頁'],
    [17, 59, '午後，適合讀幾頁'], [18, 0, '晚上好，讀點什麼吧'], [23, 59, '晚上好，讀點什麼吧'], [0, 0, '夜深了，讀幾頁就睡吧'],
  ];
  for (const [h, m, text] of cases) {
    await page.clock.setFixedTime(at(h, m));
    await page.fill('#search', String(h * 100 + m)); // any redraw
    assert.equal(await page.textContent('#greeting'), text, `${h}:${m}`);
  }
});

test('clicks and keys: a cover opens its book, the ⋯ button and selection clicks never do', async () => {
  const page = await shelfWith([rec({ title: '甲', status: 'reading', lastReadAt: 5 }), rec({ title: '乙' })]);
  // No file is stored for these records, so an opening attempt shows the reader's notice.
  const opened = async () => {
    await page.waitForTimeout(150);
    const shown = await page.evaluate(() => document.querySelector('#toast').classList.contains('show')
      && document.querySelector('#toast').textContent);
    await page.evaluate(async () => (await import('/screens/ui.js')).hideToast());
    return shown === '找不到這本書的檔案';
  };
  const cover = page.locator('#grid .cover-btn').first();
  const more = page.locator('#grid .card-more').first();

  await cover.click({ modifiers: ['Control'] });
  assert.equal(await opened(), false, 'Ctrl+click');
  await cover.click({ modifiers: ['Meta'] });
  assert.equal(await opened(), false, 'Meta+click');
  await cover.click({ modifiers: ['Shift'] });
  assert.equal(await opened(), false, 'Shift+click');
  await cover.hover();
  await more.click();
  assert.equal(await opened(), false, '⋯ button');
  // The ⋯ button opened the details dialog and the selection clicks turned select mode on.
  await page.keyboard.press('Escape');
  await page.click('#selDone');

  await cover.click();
  assert.equal(await opened(), true, 'plain click on the cover');
  await page.click('#continue .cont-cover');
  assert.equal(await opened(), true, 'continue panel cover');
  await page.click('#continue button');
  assert.equal(await opened(), true, '接著讀');

  await page.evaluate(() => window.addEventListener('keydown', e => { window.__prevented = e.defaultPrevented; }));
  for (const key of ['Enter', 'Space']) {
    await cover.focus();
    await page.keyboard.press(key);
    assert.equal(await opened(), true, `${key} on a focused cover`);
    assert.equal(await page.evaluate(() => window.__prevented), true, `${key}: default action suppressed`);
  }
  await page.focus('#search');
  await page.keyboard.press('Enter');
  assert.equal(await opened(), false, 'Enter in the search box');
});

test('cover pictures: one object URL per book, kept across redraws, revoked when the book is removed', async () => {
  const page = await s.newPage('index.html');
  await page.evaluate(async () => {
    const db = await import('/library/db.js');
    const canvas = new OffscreenCanvas(50, 70);
    canvas.getContext('2d').fillRect(0, 0, 50, 70);
    const cover = await canvas.convertToBlob({ type: 'image/png' });
    await db.putBook({ id: 'pic', title: '有封面', author: '', status: 'want', progress: 0, lastReadAt: 0, addedAt: 2, cover });
    await db.putFile('pic', new File(['x'], 'a.txt', { type: 'text/plain' }));
    await db.putBook({ id: 'gen', title: '沒封面', author: '', status: 'want', progress: 0, lastReadAt: 1, addedAt: 1, cover: null });
  });
  await page.reload();
  await drawn(page);
  const src = await page.getAttribute('#grid .card[data-id="pic"] img', 'src');
  assert.match(src, /^blob:/);
  await page.fill('#search', '沒');
  await page.fill('#search', '');
  await page.selectOption('#sort', 'zhuyin');
  assert.equal(await page.getAttribute('#grid .card[data-id="pic"] img', 'src'), src, 'same URL after redraws');
  const fit = await page.$eval('#grid .card[data-id="pic"] img', img => getComputedStyle(img).objectFit);
  assert.equal(fit, 'cover');

  const r = await page.evaluate(async url => {
    const fetchable = u => fetch(u).then(() => true, () => false);
    const before = await fetchable(url);
    const shelf = { ...(await import('/library/library.js')), ...(await import('/screens/shelf/shelf.js')) };
    const db = await import('/library/db.js');
    await shelf.removeBook('pic');
    const gone = [await db.getBook('pic'), await db.getFile('pic')];
    const list = shelf.books.map(b => b.id);
    shelf.renderShelf();
    return { before, after: await fetchable(url), gone, list, cards: document.querySelectorAll('#grid .card').length };
  }, src);
  assert.deepEqual(r, { before: true, after: false, gone: [undefined, undefined], list: ['gen'], cards: 1 });
});

test('large shelves: cards arrive as their rows come near the window, in the same columns, and update in place', async () => {
  const page = await s.newPage('index.html');
  await page.evaluate(async () => {
    const db = await import('/library/db.js');
    for (let i = 0; i < 300; i++) {
      await db.putBook({ id: `n${String(i).padStart(3, '0')}`, title: `第${i}本`, author: '', status: 'want', progress: 0, lastReadAt: 0, addedAt: 1000 - i, cover: null });
    }
  });
  await page.reload();
  await drawn(page);
  const state = () => page.evaluate(async () => {
    const shelf = { ...(await import('/library/library.js')), ...(await import('/screens/shelf/shelf.js')) };
    return { shown: shelf.shownBooks().length, cards: document.querySelectorAll('#grid .card').length };
  });
  const first = await state();
  assert.equal(first.shown, 300);
  assert.ok(first.cards > 0 && first.cards < 300, `only the rows near the window are drawn (${first.cards})`);

  // every card sits in the same columns as those of the first block
  await page.$eval('#shelfView', v => { v.scrollTop = v.scrollHeight; });
  await page.waitForSelector('#grid .card[data-id="n299"]');
  await page.waitForTimeout(100);
  const strip = await page.$eval('#shelfView > [data-drag-region]', el => {
    const r = el.getBoundingClientRect();
    return [r.top, r.height, Math.round(r.width), getComputedStyle(el).getPropertyValue('-webkit-app-region')];
  });
  const area = await page.$eval('#shelfView', el => el.clientWidth);
  assert.deepEqual(strip, [0, 28, area, 'drag'], 'the drag strip stays along the top while the shelf scrolls');
  const columns = await page.$$eval('#grid .card', els => [...new Set(els.map(e => Math.round(e.getBoundingClientRect().left)))].length);
  const expected = await page.$eval('#grid .grid-chunk', el => getComputedStyle(el).gridTemplateColumns.split(' ').length);
  assert.equal(columns, expected);
  const partRows = await page.$$eval('#grid .grid-chunk', (els, n) => els.slice(0, -1).filter(e => e.children.length % n).length, expected);
  assert.equal(partRows, 0, 'blocks hold whole rows, so no row has a gap');
  assert.equal(await page.$eval('#grid .card[data-id="n299"] .card-title', e => e.textContent), '第299本');

  // a change to a record shows at the next redraw, without redrawing the other cards
  const r = await page.evaluate(async () => {
    const shelf = { ...(await import('/library/library.js')), ...(await import('/screens/shelf/shelf.js')) };
    const other = document.querySelector('#grid .card[data-id="n298"]');
    const b = shelf.books.find(x => x.id === 'n299');
    b.status = 'reading';
    b.progress = 0.5;
    shelf.renderShelf();
    return {
      meta: document.querySelector('#grid .card[data-id="n299"] .card-meta').textContent,
      sameOther: document.querySelector('#grid .card[data-id="n298"]') === other,
    };
  });
  assert.deepEqual(r, { meta: '作者不詳 · 50%', sameOther: true });

  // a narrower window re-cuts the blocks for fewer columns; the order stays
  await page.setViewportSize({ width: 900, height: 700 });
  await page.$eval('#shelfView', v => { v.scrollTop = 0; });
  await page.waitForFunction(() => getComputedStyle(document.querySelector('#grid .grid-chunk')).gridTemplateColumns.split(' ').length
    === document.querySelector('#grid .grid-chunk').children.length / 4);
  const ids = await page.$$eval('#grid .card', els => els.slice(0, 8).map(e => e.dataset.id));
  assert.deepEqual(ids, ['n000', 'n001', 'n002', 'n003', 'n004', 'n005', 'n006', 'n007'].slice(0, ids.length));
  assert.deepEqual(page.errors, []);
});

test('the kept order follows single edits and removals exactly as a fresh sort would', async () => {
  const words = ['甲', '乙', '丙', '丁', '一', '人', '三', '八', 'A', 'b'];
  const records = [];
  for (let i = 0; i < 60; i++) {
    records.push(rec({
      title: words[i % 10] + words[(i * 3) % 7], author: i % 4 ? words[i % 5] : '', series: i % 3 ? words[i % 4] : '',
      seriesNo: String(i % 5), lastReadAt: i % 2 ? 0 : i * 10, addedAt: (i * 37) % 11,
    }));
  }
  const page = await shelfWith(records);
  const mismatches = await page.evaluate(async () => {
    const sh = { ...(await import('/library/library.js')), ...(await import('/screens/shelf/shelf.js')) };
    const sort = document.querySelector('#sort');
    const out = [];
    let seed = 7;
    const rnd = k => (seed = (seed * 1103515245 + 12345) % 2147483648) % k;
    const pool = ['甲', '乙', '丙', '一', '三', 'A', ''];
    for (const mode of ['recent', 'zhuyin', 'stroke', 'added', 'series', 'author']) {
      sort.value = mode;
      sh.renderShelf();
      for (let step = 0; step < 25; step++) {
        if (rnd(5) === 0) sh.books.splice(rnd(sh.books.length), 1);
        else {
          const b = sh.books[rnd(sh.books.length)];
          const field = ['title', 'author', 'series', 'seriesNo', 'lastReadAt', 'addedAt'][rnd(6)];
          b[field] = field.endsWith('At') ? rnd(4) * 10 : field === 'seriesNo' ? String(rnd(4)) : pool[rnd(pool.length)] + pool[rnd(pool.length)];
        }
        sh.renderShelf();
        const got = sh.shownBooks().map(b => b.id).join();
        const want = sh.sorted(sh.books).map(b => b.id).join();
        if (got !== want) out.push(`${mode} step ${step}`);
      }
    }
    return out;
  });
  assert.deepEqual(mismatches, []);
});

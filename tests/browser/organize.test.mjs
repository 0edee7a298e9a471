// Shelf organisation with records put straight into the library database: scopes and their
// labels, the side groups and counts, bookcases (create, rename, remove), cards dragged onto the
// sidebar, select mode and the batch change, imports into the current scope, bad input.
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

/** Opens the start page with these records and bookcases in the library, as at a normal start. */
async function shelfWith(records, { bookcases = null, raw = null, page = null } = {}) {
  page ??= await s.newPage('index.html');
  await page.evaluate(async ({ records, shelves }) => {
    const db = await import('/library/db.js');
    for (const r of records) await db.putBook(r);
    if (shelves !== null) localStorage.setItem('shelves', shelves);
  }, { records, shelves: raw ?? (bookcases ? JSON.stringify(bookcases) : null) });
  await page.reload();
  await drawn(page);
  return page;
}

const titles = page => page.$$eval('#grid .card-title', els => els.map(e => e.textContent));

/** The side groups as text: "heading: label count, label count". */
const sideText = page => page.$$eval('#side .side-group', groups => groups.map(g => {
  const head = g.querySelector('.side-head span').textContent;
  const items = [...g.querySelectorAll('.side-item')]
    .map(i => `${i.querySelector('.side-label').textContent} ${i.querySelector('.side-count').textContent}`);
  const hint = g.querySelector('.side-hint')?.textContent;
  return `${head}: ${hint ?? items.join(', ')}`;
}));

const side = (page, type, value) => page.locator(`#side .side-item[data-type="${type}"][data-value="${value}"]`);

/** The stored records, by id. */
const stored = page => page.evaluate(async () =>
  Object.fromEntries((await (await import('/library/db.js')).allBooks()).map(b => [b.id, b])));

const toastText = page => page.textContent('#toast');

/** Waits (up to 5 s) until the side groups read `want`, then compares them. */
async function sideBecomes(page, want) {
  for (let end = Date.now() + 5000; Date.now() < end; await page.waitForTimeout(30)) {
    if (JSON.stringify(await sideText(page)) === JSON.stringify(want)) break;
  }
  assert.deepEqual(await sideText(page), want);
}

test('CATS, catName and splitTags', async () => {
  const page = await s.newPage('index.html');
  const got = await page.evaluate(async () => {
    const o = { ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) };
    return {
      codes: o.CATS.map(c => c.code),
      indented: o.CATS.filter(c => c.name.startsWith('\u3000')).map(c => c.code),
      names: ['850', '800', '999', ''].map(o.catName),
      tags: [
        o.splitTags('小說, 武俠、 小說 經典'),
        o.splitTags('  '),
        o.splitTags('甲，乙\t丙\n甲,,'),
      ],
    };
  });
  assert.deepEqual(got.codes, ['000', '100', '200', '300', '400', '500', '600', '700', '800', '820', '850', '860', '870', '900']);
  assert.deepEqual(got.indented, ['820', '850', '860', '870']);
  assert.deepEqual(got.names, ['中國各體文學（小說散文詩）', '語言文學', '', '']);
  assert.deepEqual(got.tags, [['小說', '武俠', '經典'], [], ['甲', '乙', '丙']]);
});

test('scopes of each type: the books in them and the shelf title', async () => {
  const cases = [{ id: 'c1', name: '枕邊' }];
  const page = await shelfWith([
    rec({ title: 'A800', category: '800', shelves: ['c1'], tags: ['經典'] }),
    rec({ title: 'A820', category: '820', source: '讀墨' }),
    rec({ title: 'A850', category: '850', series: '金庸作品集' }),
    rec({ title: 'A860', category: '860', tags: ['經典', '日本'] }),
    rec({ title: 'A870', category: '870' }),
    rec({ title: 'A100', category: '100', shelves: ['c1', 'gone'] }),
    (() => { const r = rec({ title: 'NoSource' }); delete r.source; delete r.category; return r; })(),
  ], { bookcases: cases });
  const table = [
    [{ type: 'cat', value: '800' }, '800 語言文學', ['A800', 'A820', 'A850', 'A860', 'A870']],
    [{ type: 'cat', value: '850' }, '850 中國各體文學（小說散文詩）', ['A850']],
    [{ type: 'cat', value: '100' }, '100 哲學', ['A100']],
    [{ type: 'shelf', value: 'c1' }, '枕邊', ['A800', 'A100']],
    [{ type: 'shelf', value: 'gone' }, '書櫃', ['A100']],
    [{ type: 'src', value: '' }, '自己的檔案', ['A800', 'A850', 'A860', 'A870', 'A100', 'NoSource']],
    [{ type: 'src', value: '讀墨' }, '讀墨', ['A820']],
    [{ type: 'tag', value: '經典' }, '#經典', ['A800', 'A860']],
    [{ type: 'series', value: '金庸作品集' }, '金庸作品集', ['A850']],
    [null, '我的書架', ['A800', 'A820', 'A850', 'A860', 'A870', 'A100', 'NoSource']],
  ];
  for (const [scope, label, want] of table) {
    await page.evaluate(async sc => ({ ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) }).setScope(sc), scope);
    assert.equal(await page.textContent('#shelfTitle'), label, JSON.stringify(scope));
    assert.deepEqual((await titles(page)).sort(), [...want].sort(), JSON.stringify(scope));
    assert.equal(await page.locator('#nav .nav-item.active').count(), scope ? 0 : 1);
  }
  assert.deepEqual(page.errors, []);
});

test('side groups: counts, category subclasses, sources only with a bought book, Zhuyin order, markup as text', async () => {
  const page = await shelfWith([
    rec({ title: '甲', category: '850', series: '射鵰三部曲', tags: ['武俠', '<b>粗</b>'] }),
    rec({ title: '乙', category: '820', series: '三國', tags: ['武俠'] }),
    rec({ title: '丙', category: '100', series: '<i>x</i>', tags: ['愛情'] }),
  ], { bookcases: [{ id: 'c1', name: '<img src=x onerror=alert(1)>' }, { id: 'c2', name: '空櫃' }] });
  assert.deepEqual(await sideText(page), [
    '書櫃: <img src=x onerror=alert(1)> 0, 空櫃 0',
    '分類: 哲學 1, 語言文學 2, 中國文學 1, 中國各體文學（小說散文詩） 1',
    // Zhuyin order: 三(ㄙ) 射(ㄕ)… the Latin-script name sorts first
    `叢書: ${await page.evaluate(() => {
      const c = new Intl.Collator('zh-TW-u-co-zhuyin');
      return ['射鵰三部曲', '三國', '<i>x</i>'].sort(c.compare).map(n => `${n} 1`).join(', ');
    })}`,
    `標籤: ${await page.evaluate(() => {
      const c = new Intl.Collator('zh-TW-u-co-zhuyin');
      const n = { 武俠: 2, '<b>粗</b>': 1, 愛情: 1 };
      return Object.keys(n).sort(c.compare).map(t => `#${t} ${n[t]}`).join(', ');
    })}`,
  ]);
  assert.equal(await page.locator('#side img, #side b, #side i:not(.nav-mark)').count(), 0);
  assert.equal(await page.getAttribute('#shelfAdd', 'aria-label'), '新增書櫃');
  assert.equal(await page.getAttribute('#shelfAdd', 'title'), '新增書櫃');
  assert.equal(await page.getAttribute('#shelfName', 'placeholder'), '書櫃名稱，按 Enter');
  assert.equal(await page.isHidden('#shelfName'), true);

  // A book from somewhere else brings in the sources group, in first-seen order.
  await page.evaluate(async () => {
    const { books, renderShelf } = { ...(await import('/library/library.js')), ...(await import('/screens/shelf/shelf.js')) };
    books[2].source = '博客來';
    delete books[0].source;
    renderShelf();
  });
  assert.match((await sideText(page)).find(g => g.startsWith('買在哪')), /^買在哪: 自己的檔案 2, 博客來 1$/);

  // Clicking an item scopes the shelf and marks it; clicking it again clears the scope.
  await side(page, 'cat', '800').click();
  assert.equal(await page.textContent('#shelfTitle'), '800 語言文學');
  assert.deepEqual((await titles(page)).sort(), ['乙', '甲'].sort());
  assert.equal(await side(page, 'cat', '800').getAttribute('class'), 'side-item active');
  await side(page, 'cat', '800').click();
  assert.equal(await page.textContent('#shelfTitle'), '我的書架');
  assert.equal(await page.locator('#side .side-item.active').count(), 0);
  assert.equal(await page.getAttribute('#nav [data-view="shelf"]', 'class'), 'nav-item active');
  assert.deepEqual(page.errors, []);
});

test('an empty library: the bookcase hint, no other group; a shelves value of the wrong shape reads as none', async () => {
  for (const raw of [null, '{"id":"a","name":"b"}', '[1,"x",{"id":3,"name":"n"}]', 'not json', '[{"id":"ok","name":"留下"},null]']) {
    const page = await shelfWith(raw === null ? [] : [rec({ title: '在' })], { raw });
    const groups = await sideText(page);
    if (raw?.includes('留下')) assert.deepEqual(groups, ['書櫃: 留下 0'], raw);
    else assert.deepEqual(groups, ['書櫃: 按 ＋ 建一個書櫃，把書拖進來'], String(raw));
    if (raw !== null) assert.deepEqual(await titles(page), ['在'], String(raw));
    assert.deepEqual(page.errors, [], String(raw));
  }
});

test('creating bookcases: empty ignored, duplicates refused from the sidebar, composing keys ignored, kept after a reload', async () => {
  const page = await shelfWith([rec({ title: '甲' })]);
  await page.click('#shelfAdd');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'shelfName');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#shelfName'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('shelves')), null);

  // Enter while an input method composes a Zhuyin name belongs to the input method.
  await page.fill('#shelfName', 'ㄒㄧㄠˇ');
  for (const init of [{ isComposing: true }, { keyCode: 229 }]) {
    await page.dispatchEvent('#shelfName', 'keydown', { key: 'Enter', bubbles: true, ...init });
    await page.dispatchEvent('#shelfName', 'keydown', { key: 'Escape', bubbles: true, ...init });
  }
  assert.equal(await page.inputValue('#shelfName'), 'ㄒㄧㄠˇ');
  assert.equal(await page.isVisible('#shelfName'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('shelves')), null);

  await page.fill('#shelfName', '  小說  ');
  await page.keyboard.press('Enter');
  assert.equal(await toastText(page), '建好「小說」書櫃，可以把書拖進去');
  assert.equal(await page.isHidden('#shelfName'), true);
  assert.deepEqual(await sideText(page), ['書櫃: 小說 0']);

  await page.click('#shelfAdd');
  await page.fill('#shelfName', '小說');
  await page.keyboard.press('Enter');
  assert.equal(await toastText(page), '已經有這個書櫃了');
  assert.equal(await page.inputValue('#shelfName'), '小說');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#shelfName'), true);
  assert.equal(await page.inputValue('#shelfName'), '');

  // From the selection bar the same name is accepted.
  await page.click('#selectBtn');
  await page.click('#grid .card .cover-btn');
  await page.selectOption('#selShelf', '__new');
  await page.fill('#askInput', '小說');
  assert.equal(await page.textContent('#askMessage'), '新書櫃的名稱');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === '1 本書放進「小說」');
  assert.deepEqual(await sideText(page), ['書櫃: 小說 0, 小說 1']);
  assert.equal(await page.inputValue('#selShelf'), '');

  const before = await page.evaluate(() => JSON.parse(localStorage.getItem('shelves')));
  assert.equal(before.length, 2);
  assert.match(before[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await page.reload();
  await drawn(page);
  assert.deepEqual(await sideText(page), ['書櫃: 小說 0, 小說 1']);
  assert.deepEqual(page.errors, []);
});

test('renaming a bookcase; cancelling changes nothing; a name of spaces removes it from every book and clears its scope', async () => {
  const bookcases = [{ id: 'c1', name: '枕邊' }, { id: 'c2', name: '書房' }];
  const page = await shelfWith([
    rec({ title: '甲', shelves: ['c1', 'c2'] }),
    rec({ title: '乙', shelves: ['c1'] }),
    rec({ title: '丙', shelves: ['c2'] }),
  ], { bookcases });
  const rename = async (value, answer) => {
    await side(page, 'shelf', value).click({ button: 'right' });
    await page.waitForSelector('#askDialog[open]');
    if (answer === null) await page.keyboard.press('Escape');
    else {
      await page.fill('#askInput', answer);
      await page.keyboard.press('Enter');
    }
    await page.waitForFunction(() => !document.querySelector('#askDialog').open);
  };
  await side(page, 'shelf', 'c1').click({ button: 'right' });
  assert.equal(await page.textContent('#askMessage'), '重新命名「枕邊」（清空就刪除這個書櫃，書不會被刪）');
  assert.equal(await page.inputValue('#askInput'), '枕邊');
  await page.click('#askDialog [data-cancel]');
  await rename('c1', null);
  await page.waitForTimeout(100);
  assert.deepEqual(await sideText(page), ['書櫃: 枕邊 2, 書房 2']);

  await rename('c1', ' 床頭 ');
  await sideBecomes(page, ['書櫃: 床頭 2, 書房 2']);

  await side(page, 'shelf', 'c2').click();
  assert.equal(await page.textContent('#shelfTitle'), '書房');
  await rename('c2', '   ');
  await sideBecomes(page, ['書櫃: 床頭 2']);
  assert.equal(await page.textContent('#shelfTitle'), '我的書架');
  assert.deepEqual((await titles(page)).sort(), ['丙', '乙', '甲'].sort());
  await page.waitForFunction(async () => (await (await import('/library/db.js')).allBooks()).every(b => !b.shelves.includes('c2')));
  const recs = Object.values(await stored(page)).map(b => [b.title, b.shelves]).sort();
  assert.deepEqual(recs, [['丙', []], ['乙', ['c1']], ['甲', ['c1']]].sort());
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('shelves'))), [{ id: 'c1', name: '床頭' }]);
  assert.deepEqual(page.errors, []);
});

test('dragging cards: a selected card carries the selection, an unselected one itself; categories take drops, other groups do not', async () => {
  const page = await shelfWith([
    rec({ id: 'd1', title: '甲', series: '叢', tags: ['標'], addedAt: 5 }),
    rec({ id: 'd2', title: '乙', addedAt: 4 }),
    rec({ id: 'd3', title: '丙', addedAt: 3 }),
    rec({ id: 'd4', title: '丁', category: '100', source: '讀墨', addedAt: 2 }),
  ], { bookcases: [{ id: 'c1', name: '枕邊' }] });
  const card = id => `#grid .card[data-id="${id}"] .cover-btn`;
  const shelvesOf = async () => Object.fromEntries(Object.entries(await stored(page)).map(([k, b]) => [k, b.shelves]));

  // Unselected card while others are selected: only itself.
  await page.click(card('d1'), { modifiers: ['Control'] });
  await page.click(card('d2'), { modifiers: ['Control'] });
  assert.equal(await page.textContent('#selCount'), '已選 2 本');
  await page.dragAndDrop(card('d3'), '#side .side-item[data-value="c1"]');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === '1 本書放進「枕邊」');
  assert.deepEqual(await shelvesOf(), { d1: [], d2: [], d3: ['c1'], d4: [] });

  // A selected card: the whole selection.
  await page.dragAndDrop(card('d1'), '#side .side-item[data-value="c1"]');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === '2 本書放進「枕邊」');
  assert.deepEqual(await shelvesOf(), { d1: ['c1'], d2: ['c1'], d3: ['c1'], d4: [] });
  assert.equal(await page.locator('#side .drop-target').count(), 0);

  // Onto a category: it is set.
  await page.dragAndDrop(card('d3'), '#side .side-item[data-type="cat"][data-value="100"]');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === '1 本書分到「哲學」');
  assert.equal((await stored(page)).d3.category, '100');

  // Onto a series, a source or a tag: nothing, and nothing imported either.
  const before = JSON.stringify(await stored(page));
  for (const [type, value] of [['series', '叢'], ['src', '讀墨'], ['tag', '標']]) {
    await page.dragAndDrop(card('d4'), `#side .side-item[data-type="${type}"][data-value="${value}"]`);
  }
  await page.waitForTimeout(300);
  assert.equal(JSON.stringify(await stored(page)), before);
  assert.deepEqual(page.errors, []);
});

test('a file dropped on a bookcase item is imported, not taken as a card', async () => {
  const page = await shelfWith([rec({ title: '甲' })], { bookcases: [{ id: 'c1', name: '枕邊' }] });
  await page.evaluate(() => {
    const item = document.querySelector('#side .side-item[data-value="c1"]');
    const dt = new DataTransfer();
    dt.items.add(new File(['第一回\n正文。\n'], '落下.txt', { type: 'text/plain' }));
    for (const type of ['dragenter', 'dragover', 'drop']) {
      item.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    }
  });
  await page.waitForFunction(() => [...document.querySelectorAll('#grid .card-title')].some(e => e.textContent === '落下'));
  const added = Object.values(await stored(page)).find(b => b.title === '落下');
  assert.deepEqual(added.shelves, []);
  assert.equal(await page.locator('#side .drop-target').count(), 0);
});

test('全選 with a search selects exactly the matches, far below the fold too', async () => {
  const records = [];
  for (let i = 0; i < 400; i++) records.push(rec({ title: `${i % 3 ? '其他' : '目標'}${i}`, addedAt: 10000 - i }));
  const page = await shelfWith(records);
  await page.click('#selectBtn');
  assert.equal(await page.isVisible('#selbar'), true);
  await page.fill('#search', '目標');
  const drawnCards = await page.locator('#grid .card').count();
  await page.click('#selAll');
  assert.equal(await page.textContent('#selCount'), '已選 134 本');
  assert.ok(drawnCards < 134, `only ${drawnCards} cards drawn`);
  const sel = await page.evaluate(async () => {
    const o = { ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) };
    const { books } = await import('/library/library.js');
    return books.filter(b => o.isSelected(b.id)).map(b => b.title);
  });
  assert.equal(sel.length, 134);
  assert.ok(sel.every(t => t.startsWith('目標')));
  await page.click('#selDone');
  assert.equal(await page.isHidden('#selbar'), true);
  assert.equal(await page.evaluate(async () => ({ ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) }).isSelected('id-0001')), false);
});

test('batch changes from the selection bar: bookcase, category, status (twice), each stored; selectors back to their first options', async () => {
  const page = await shelfWith([
    rec({ id: 'b1', title: '甲', addedAt: 3 }), rec({ id: 'b2', title: '乙', addedAt: 2 }),
    rec({ id: 'b3', title: '丙', addedAt: 1 }), rec({ id: 'b4', title: '丁', addedAt: 0 }),
  ], { bookcases: [{ id: 'c1', name: '小說' }] });
  await page.click('#selectBtn');
  assert.equal(await page.getAttribute('#shelfView', 'class'), 'shelf-view selecting');
  for (const id of ['b1', 'b2', 'b3']) await page.click(`#grid .card[data-id="${id}"] .cover-btn`);
  assert.equal(await page.textContent('#selCount'), '已選 3 本');
  assert.deepEqual(await page.$$eval('#selShelf option', os => os.map(o => [o.value, o.textContent])),
    [['', '放進書櫃…'], ['c1', '小說'], ['__new', '＋ 新書櫃…']]);
  assert.deepEqual(await page.$$eval('#selCat option', os => os.slice(0, 2).map(o => o.textContent)), ['設定分類…', '000 總類']);
  assert.equal(await page.$eval('#selCat option[value="850"]', o => o.textContent), '850 \u3000中國各體文學（小說散文詩）');
  assert.deepEqual(await page.$$eval('#selStatus option', os => os.map(o => o.textContent)), ['改狀態…', '想讀', '正在讀', '讀完了']);
  assert.equal(await page.isVisible('#selbar'), true);

  const steps = [
    ['#selShelf', 'c1', '3 本書放進「小說」', b => b.shelves.join()],
    ['#selCat', '850', '3 本書分到「中國各體文學（小說散文詩）」', b => b.category],
    ['#selStatus', 'done', '3 本書改成「讀完了」', b => b.status],
  ];
  for (const [sel, value, notice, field] of steps) {
    await page.selectOption(sel, value);
    await page.waitForFunction(t => document.querySelector('#toast').textContent === t, notice);
    const recs = await stored(page);
    assert.deepEqual(['b1', 'b2', 'b3', 'b4'].map(id => field(recs[id])),
      [value, value, value, field(rec())], notice);
    assert.equal(await page.inputValue(sel), '', `${sel} back to its first option`);
  }
  // The same status again still fires (the selector was reset).
  await page.evaluate(async () => (await import('/library/db.js')).putBook({ ...(await import('/library/library.js')).books[0] }));
  await page.evaluate(() => { document.querySelector('#toast').textContent = ''; });
  await page.selectOption('#selStatus', 'done');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === '3 本書改成「讀完了」');

  // A book that leaves the library leaves the selection and the count.
  await page.evaluate(async () => {
    const { removeBook, renderShelf } = { ...(await import('/library/library.js')), ...(await import('/screens/shelf/shelf.js')) };
    await removeBook('b2');
    renderShelf();
  });
  assert.equal(await page.textContent('#selCount'), '已選 2 本');
  await page.selectOption('#selStatus', 'want');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === '2 本書改成「想讀」');
  assert.deepEqual(page.errors, []);
});

test('a write that fails stops the batch: that book is put back, the shelf redrawn, a notice tells how many were stored', async () => {
  const page = await shelfWith([
    rec({ id: 'f1', title: '甲', addedAt: 3 }), rec({ id: 'f2', title: '乙', addedAt: 2 }), rec({ id: 'f3', title: '丙', addedAt: 1 }),
  ]);
  await page.evaluate(() => {
    // The store aborts the transaction that writes f2.
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (value, ...rest) {
      const req = put.call(this, value, ...rest);
      if (value?.id === 'f2') this.transaction.abort();
      return req;
    };
  });
  await page.click('#selectBtn');
  await page.click('#selAll');
  await page.selectOption('#selStatus', 'reading');
  await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('存檔失敗'));
  assert.equal(await toastText(page), '存檔失敗：已改好 1 本，其餘沒有變更');
  const mem = await page.evaluate(async () => (await import('/library/library.js')).books.map(b => b.status));
  assert.deepEqual(mem, ['reading', 'want', 'want']);
  const recs = await stored(page);
  assert.deepEqual([recs.f1.status, recs.f2.status, recs.f3.status], ['reading', 'want', 'want']);
  assert.deepEqual(await page.$$eval('#grid .card-meta', els => els.map(e => e.textContent)),
    ['作者不詳 · 0%', '作者不詳 · 想讀', '作者不詳 · 想讀']);
  assert.equal(await page.inputValue('#selStatus'), '');
});

test('an import while scoped to a bookcase or a category lands in it', async () => {
  const page = await shelfWith([rec({ title: '甲' })], { bookcases: [{ id: 'c1', name: '枕邊' }] });
  const importOne = name => page.evaluate(async name => {
    await window.__velmora.importFiles([new File([`${name}\n第一章\n正文。\n`], `${name}.txt`, { type: 'text/plain' })]);
  }, name);
  await side(page, 'shelf', 'c1').click();
  await importOne('入櫃');
  await page.evaluate(async () => ({ ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) }).setScope({ type: 'cat', value: '850' }));
  await importOne('入類');
  const recs = Object.values(await stored(page));
  const by = t => recs.find(b => b.title === t);
  assert.deepEqual([by('入櫃').shelves, by('入櫃').category], [['c1'], '']);
  assert.deepEqual([by('入類').shelves, by('入類').category], [[], '850']);
  assert.deepEqual(await titles(page), ['入類']);
  assert.deepEqual(await sideText(page), ['書櫃: 枕邊 1', '分類: 語言文學 1, 中國各體文學（小說散文詩） 1']);
});

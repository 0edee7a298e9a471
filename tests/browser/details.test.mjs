// The book details dialog through the real UI, with records put straight into the library
// database: saving each field, the ways of closing that never save, removal with its second
// press, failed writes, markup in values, and the ISBN look-up against a stand-in for the Google
// Books service (request interception; no request leaves the machine).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

const BOOKS_ORIGIN = 'https://www.googleapis.com';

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
 * A page of the application whose requests may only go to the preview on loopback; requests to
 * the Google Books origin are answered by `answer(route, url)` (set per test); anything else is
 * refused and recorded in `page.offLoopback`.
 */
async function guardedPage() {
  const page = await s.newPage(null);
  page.offLoopback = [];
  page.lookups = [];
  page.answer = route => route.abort();
  await page.route('**/*', route => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    page.offLoopback.push(url.href);
    return route.abort();
  });
  await page.route(`${BOOKS_ORIGIN}/**`, route => {
    page.lookups.push(route.request().url());
    return page.answer(route);
  });
  await page.goto(s.url + 'index.html');
  return page;
}

/** Opens the start page with these records and bookcases in the library. */
async function shelfWith(records, { bookcases = [] } = {}) {
  const page = await guardedPage();
  await page.evaluate(async ({ records, bookcases }) => {
    const db = await import('/library/db.js');
    for (const r of records) await db.putBook(r);
    localStorage.setItem('shelves', JSON.stringify(bookcases));
  }, { records, bookcases });
  await page.reload();
  await drawn(page);
  return page;
}

const stored = (page, id) => page.evaluate(async id => (await import('/library/db.js')).getBook(id), id);

/** Opens the dialog from the card's "⋯" button. */
async function openFor(page, id) {
  await page.hover(`#grid .card[data-id="${id}"]`);
  await page.click(`#grid .card[data-id="${id}"] .card-more`);
  await page.waitForSelector('#editDialog[open]');
}

const closed = page => page.waitForFunction(() => !document.querySelector('#editDialog').open);
const notice = (page, text) => page.waitForFunction(t => document.querySelector('#toast').textContent === t, text);

/** A JSON answer of the stand-in service. */
const json = (route, body, status = 200) => route.fulfill({
  status, contentType: 'application/json', body: typeof body === 'string' ? body : JSON.stringify(body),
  headers: { 'Access-Control-Allow-Origin': '*' },
});

test('the dialog shows every field of the record, the options and the hint', async () => {
  const page = await shelfWith([rec({
    id: 'x', title: '射鵰英雄傳', author: '金庸', translator: '譯', publisher: '遠流', isbn: '978-957-32-0000-0',
    category: '850', tags: ['武俠', '經典'], series: '金庸作品集', seriesNo: '2', shelves: ['c2'], status: 'reading', source: '博客來',
  })], { bookcases: [{ id: 'c1', name: '枕邊' }, { id: 'c2', name: '書房' }] });
  await openFor(page, 'x');
  const got = await page.evaluate(() => {
    const v = id => document.getElementById(id).value;
    return {
      heading: document.querySelector('#editDialog h2').textContent,
      values: ['fIsbn', 'fTitle', 'fAuthor', 'fTranslator', 'fPublisher', 'fCat', 'fTags', 'fSeries', 'fSeriesNo', 'fStatus', 'fSource'].map(v),
      placeholders: ['fIsbn', 'fTags', 'fSeries', 'fSeriesNo'].map(id => document.getElementById(id).placeholder),
      cats: [...document.querySelectorAll('#fCat option')].map(o => o.textContent),
      shelves: [...document.querySelectorAll('#fShelves label')].map(l => [l.textContent, l.querySelector('input').checked]),
      sources: [...document.querySelectorAll('#fSource option')].map(o => [o.textContent, o.value]),
      statuses: [...document.querySelectorAll('#fStatus option')].map(o => o.textContent),
      message: document.getElementById('isbnMsg').textContent,
      buttons: [...document.querySelectorAll('#editDialog button')].map(b => [b.textContent, b.type, b.value]),
    };
  });
  assert.equal(got.heading, '書籍資料');
  assert.deepEqual(got.values, ['978-957-32-0000-0', '射鵰英雄傳', '金庸', '譯', '遠流', '850', '武俠、經典', '金庸作品集', '2', 'reading', '博客來']);
  assert.deepEqual(got.placeholders, ['978-…', '用逗號或空白分開', '例如：金庸作品集', '1']);
  assert.equal(got.cats.length, 15);
  assert.deepEqual(got.cats.slice(0, 2), ['未分類', '000 總類']);
  assert.equal(got.cats[11], '850 \u3000中國各體文學（小說散文詩）');
  assert.deepEqual(got.shelves, [['枕邊', false], ['書房', true]]);
  assert.deepEqual(got.sources, [['自己的檔案', ''], ['讀墨', '讀墨'], ['Kobo', 'Kobo'], ['博客來', '博客來'], ['Pubu', 'Pubu'],
    ['Google 圖書', 'Google 圖書'], ['紙本', '紙本'], ['zar', 'zar']]);
  assert.deepEqual(got.statuses, ['想讀', '正在讀', '讀完了']);
  assert.equal(got.message, '輸入 ISBN 可自動補書名、作者、出版社（資料來自 Google Books，台灣書可能不齊）。');
  assert.deepEqual(got.buttons, [['查書目', 'button', ''], ['從書架移除', 'button', ''], ['取消', 'submit', 'cancel'], ['儲存', 'submit', 'save']]);

  // No bookcases: the hint in their place. An unknown id opens nothing.
  await page.evaluate(() => localStorage.setItem('shelves', '[]'));
  await page.reload();
  await drawn(page);
  await openFor(page, 'x');
  assert.equal(await page.textContent('#fShelves'), '還沒有書櫃，在左邊「書櫃」按 ＋ 新增');
  await page.keyboard.press('Escape');
  await closed(page);
  await page.evaluate(async () => (await import('/screens/shelf/details.js')).openEdit('nobody'));
  assert.equal(await page.evaluate(() => document.querySelector('#editDialog').open), false);
  assert.deepEqual(page.errors, []);
});

test('saving: each rule, shown on the card and kept after a reload', async () => {
  const page = await shelfWith([rec({ id: 'x', title: '舊名', author: '舊作者' })],
    { bookcases: [{ id: 'c1', name: '枕邊' }, { id: 'c2', name: '書房' }, { id: 'c3', name: '閣樓' }] });
  await openFor(page, 'x');
  await page.fill('#fTitle', '   ');
  await page.fill('#fAuthor', '');
  await page.fill('#fIsbn', ' 978-986-123-456-7 ');
  await page.fill('#fTags', '小說, 武俠、 小說 經典');
  await page.fill('#fSeries', ' 金庸作品集 ');
  await page.fill('#fSeriesNo', '2.5');
  await page.check('#fShelves input[value="c3"]');
  await page.check('#fShelves input[value="c1"]');
  await page.selectOption('#fCat', '850');
  await page.selectOption('#fStatus', 'done');
  await page.selectOption('#fSource', 'Kobo');
  await page.click('#editDialog button[value="save"]');
  await notice(page, '已儲存');
  const want = {
    title: '舊名', author: '', isbn: '978-986-123-456-7', tags: ['小說', '武俠', '經典'], series: '金庸作品集',
    seriesNo: '2.5', shelves: ['c1', 'c3'], category: '850', status: 'done', source: 'Kobo',
  };
  const pick = r => Object.fromEntries(Object.keys(want).map(k => [k, r[k]]));
  assert.deepEqual(pick(await stored(page, 'x')), want);
  const card = async () => page.$eval('#grid .card[data-id="x"]', c => c.textContent.replace('⋯', ''));
  assert.equal(await card(), '舊名舊名作者不詳 · 讀完了金庸作品集・第 2.5 集');

  await page.reload();
  await drawn(page);
  assert.equal(await card(), '舊名舊名作者不詳 · 讀完了金庸作品集・第 2.5 集');
  await openFor(page, 'x');
  assert.equal(await page.inputValue('#fTags'), '小說、武俠、經典');
  // 未分類 saves the empty category.
  await page.selectOption('#fCat', '');
  await page.click('#editDialog button[value="save"]');
  await notice(page, '已儲存');
  assert.equal((await stored(page, 'x')).category, '');
  assert.deepEqual(page.errors, []);
});

test('取消, Escape and Enter in any text field never save, also after an earlier save', async () => {
  const page = await shelfWith([rec({ id: 'x', title: '原名' })]);
  await openFor(page, 'x');
  await page.fill('#fTitle', '存過');
  await page.click('#editDialog button[value="save"]');
  await notice(page, '已儲存');
  const fields = ['#fIsbn', '#fTitle', '#fAuthor', '#fTranslator', '#fPublisher', '#fTags', '#fSeries', '#fSeriesNo'];
  const ways = [['取消', null], ['Escape', null], ...fields.map(f => ['Enter', f])];
  for (const [way, f] of ways) {
    await openFor(page, 'x');
    await page.fill('#fTitle', `改了 ${way}`);
    if (f) await page.fill(f, `${f} 改了`);
    if (way === '取消') await page.click('#editDialog button[value="cancel"]');
    else if (way === 'Escape') await page.keyboard.press('Escape');
    else { await page.focus(f); await page.keyboard.press('Enter'); }
    await closed(page);
    await page.waitForTimeout(50);
    const r = await stored(page, 'x');
    assert.equal(r.title, '存過', `${way} ${f ?? ''}`);
    assert.equal(await page.textContent('#grid .card-title'), '存過', `${way} ${f ?? ''}`);
    assert.equal(await page.evaluate(async () => (await import('/library/library.js')).books[0].title), '存過');
  }
});

test('removal needs a second press, every close resets it; the record, file and card are gone', async () => {
  const page = await shelfWith([rec({ id: 'x', title: '要移除' }), rec({ id: 'y', title: '留下' })]);
  await page.evaluate(async () => (await import('/library/db.js')).putFile('x', new File(['文'], 'x.txt')));
  await openFor(page, 'x');
  await page.click('#removeBtn');
  assert.equal(await page.textContent('#removeBtn'), '再按一次確定移除');
  await page.keyboard.press('Escape');
  await closed(page);
  await openFor(page, 'x');
  assert.equal(await page.textContent('#removeBtn'), '從書架移除');
  await page.click('#removeBtn');
  assert.equal(await page.evaluate(async () => (await import('/library/db.js')).getBook('x')) !== undefined, true);
  await page.click('#removeBtn');
  await notice(page, '已從書架移除');
  assert.equal(await page.evaluate(() => document.querySelector('#editDialog').open), false);
  assert.equal(await page.evaluate(async () => (await import('/library/db.js')).getFile('x')), undefined);
  assert.equal(await stored(page, 'x'), undefined);
  assert.deepEqual(await page.$$eval('#grid .card-title', els => els.map(e => e.textContent)), ['留下']);
  assert.equal(await page.textContent('#removeBtn'), '從書架移除');
  assert.deepEqual(page.errors, []);
});

test('a failed save and a failed removal are told; the shelf shows what is stored', async () => {
  const page = await shelfWith([rec({ id: 'x', title: '原名', author: '原作者', tags: ['舊'] })]);
  // The store aborts every write transaction from now on.
  await page.evaluate(() => {
    for (const name of ['put', 'delete']) {
      const orig = IDBObjectStore.prototype[name];
      IDBObjectStore.prototype[name] = function (...args) {
        const req = orig.apply(this, args);
        this.transaction.abort();
        return req;
      };
    }
  });
  await openFor(page, 'x');
  await page.fill('#fTitle', '新名');
  await page.fill('#fAuthor', '');
  await page.fill('#fTags', '新');
  await page.click('#editDialog button[value="save"]');
  await notice(page, '儲存失敗，資料沒有變更');
  const mem = await page.evaluate(async () => {
    const b = (await import('/library/library.js')).books[0];
    return [b.title, b.author, b.tags, Object.hasOwn(b, 'isbn'), Object.hasOwn(b, 'series')];
  });
  assert.deepEqual(mem, ['原名', '原作者', ['舊'], false, false]);
  assert.equal(await page.textContent('#grid .card-title'), '原名');
  assert.equal((await stored(page, 'x')).title, '原名');

  await openFor(page, 'x');
  await page.click('#removeBtn');
  await page.click('#removeBtn');
  await notice(page, '移除失敗，這本書還在書架上');
  assert.deepEqual(await page.$$eval('#grid .card-title', els => els.map(e => e.textContent)), ['原名']);
  assert.equal((await stored(page, 'x')).title, '原名');
});

test('values and bookcase names holding markup show as text', async () => {
  const evil = '<img src=x onerror="window.__hit=1">';
  const page = await shelfWith([rec({ id: 'x', title: evil, author: evil, tags: [evil], series: evil, source: evil })],
    { bookcases: [{ id: '"><b>', name: evil }] });
  await openFor(page, 'x');
  assert.equal(await page.inputValue('#fTitle'), evil);
  assert.equal(await page.textContent('#fShelves label'), evil);
  assert.equal(await page.inputValue('#fSource'), evil);
  assert.equal(await page.locator('#editDialog img, #editDialog b').count(), 0);
  await page.click('#editDialog button[value="save"]');
  await notice(page, '已儲存');
  assert.equal((await stored(page, 'x')).source, evil);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
});

test('ISBN look-up against the stand-in service', async () => {
  const page = await shelfWith([rec({ id: 'x', title: '原名', author: '原作者', translator: '譯者', publisher: '原社', category: '850' })]);
  const volume = info => ({ kind: 'books#volumes', totalItems: 1, items: [{ volumeInfo: info }] });
  const cases = [
    // typed, answer, message, [title, author, publisher], query
    ['978-986-123-456-7', r => json(r, volume({ title: '書名', subtitle: '副題', authors: ['甲', '乙'], publisher: '社', publishedDate: '2001-02' })),
      '找到了（出版：2001-02），確認後按儲存。', ['書名：副題', '甲、乙', '社'], 'isbn:9789861234567'],
    ['957-1-23456-x', r => json(r, volume({ title: '只有書名' })), '找到了，確認後按儲存。', ['只有書名', '原作者', '原社'], 'isbn:957123456x'],
    ['12345', null, 'ISBN 應該是 10 或 13 碼。', ['原名', '原作者', '原社'], null],
    ['9789861234567', r => json(r, { kind: 'books#volumes', totalItems: 0 }), '查不到這本書，可以手動填。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => json(r, { items: [] }), '查不到這本書，可以手動填。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => r.abort(), '連不上書目資料庫，請稍後再試。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => json(r, { error: { code: 404 } }, 404), '連不上書目資料庫，請稍後再試。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => json(r, { error: { code: 429 } }, 429), '連不上書目資料庫，請稍後再試。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => json(r, { error: { code: 500 } }, 500), '連不上書目資料庫，請稍後再試。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => json(r, '<html>not json'), '連不上書目資料庫，請稍後再試。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    // answers of the wrong shape never throw
    ['9789861234567', r => json(r, { items: 'x' }), '查不到這本書，可以手動填。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => json(r, null), '查不到這本書，可以手動填。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => json(r, { items: [null] }), '查不到這本書，可以手動填。', ['原名', '原作者', '原社'], 'isbn:9789861234567'],
    ['9789861234567', r => json(r, volume({ title: 1984, authors: '單一作者', publisher: { name: 'x' } })),
      '找到了，確認後按儲存。', ['1984', '單一作者', '原社'], 'isbn:9789861234567'],
  ];
  for (const [typed, answer, message, [title, author, publisher], query] of cases) {
    await openFor(page, 'x');
    page.lookups.length = 0;
    page.answer = answer ?? (r => r.abort());
    await page.fill('#fIsbn', typed);
    await page.click('#isbnBtn');
    await page.waitForFunction(() => document.querySelector('#isbnMsg').textContent !== '查詢中…'
      && !document.querySelector('#isbnMsg').textContent.startsWith('輸入'));
    const label = `${typed} → ${message}`;
    assert.equal(await page.textContent('#isbnMsg'), message, label);
    assert.deepEqual([await page.inputValue('#fTitle'), await page.inputValue('#fAuthor'), await page.inputValue('#fPublisher')],
      [title, author, publisher], label);
    assert.deepEqual([await page.inputValue('#fIsbn'), await page.inputValue('#fTranslator'), await page.inputValue('#fCat')],
      [typed, '譯者', '850'], label);
    if (query === null) assert.deepEqual(page.lookups, [], label);
    else {
      assert.equal(page.lookups.length, 1, label);
      const url = new URL(page.lookups[0]);
      assert.equal(url.origin + url.pathname, `${BOOKS_ORIGIN}/books/v1/volumes`, label);
      assert.deepEqual([...url.searchParams], [['q', query]], label);
    }
    // Nothing is stored before 儲存.
    assert.deepEqual([(await stored(page, 'x')).title, (await stored(page, 'x')).author], ['原名', '原作者'], label);
    await page.keyboard.press('Escape');
    await closed(page);
  }
  assert.deepEqual(page.offLoopback, []);
  assert.deepEqual(page.errors, []);
});

test('an answer that arrives after the dialog was closed and opened for another book fills nothing', async () => {
  const page = await shelfWith([rec({ id: 'a', title: '甲書', author: '甲', addedAt: 2 }), rec({ id: 'b', title: '乙書', author: '乙', addedAt: 1 })]);
  let held;
  page.answer = route => { held = route; };
  await openFor(page, 'a');
  await page.fill('#fIsbn', '9789861234567');
  await page.click('#isbnBtn');
  await page.waitForFunction(() => document.querySelector('#isbnMsg').textContent === '查詢中…');
  while (!held) await page.waitForTimeout(20);
  await page.keyboard.press('Escape');
  await closed(page);
  await openFor(page, 'b');
  await json(held, { items: [{ volumeInfo: { title: '別的書', authors: ['別人'], publisher: '別社' } }] });
  await page.waitForTimeout(300);
  assert.deepEqual([await page.inputValue('#fTitle'), await page.inputValue('#fAuthor'), await page.inputValue('#fPublisher')], ['乙書', '乙', '']);
  assert.match(await page.textContent('#isbnMsg'), /^輸入 ISBN/);
  await page.click('#editDialog button[value="save"]');
  await notice(page, '已儲存');
  assert.deepEqual([(await stored(page, 'b')).title, (await stored(page, 'a')).title], ['乙書', '甲書']);
  assert.deepEqual(page.offLoopback, []);
});

// A bought book taking over from its sample, in Chromium and WebKitGTK: the sample is read,
// highlighted, noted, bookmarked and put in a bookcase; after the purchase the bought book opens
// at the sample's place with the highlights drawn over the same words, the note and bookmark in
// the 筆記 panel, in the bookcase, and the sample is gone. Two editions: the store's own (EPUB 3
// sample, EPUB 2 purchase, locations that resolve as they are), and plain-text editions whose
// chapters moved and whose text changed, so entries are found again by their words or kept
// under "找不到原文".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';
import { startSite } from '../store-site/server.mjs';
import { open, select, stored, drawnOver } from './notes-helpers.mjs';

let site, session;
before(async () => {
  site = await startSite();
  session = await startSession({ previewArgs: ['--site', site.origin] });
});
after(async () => {
  await session?.close();
  await site?.close();
});

/** Shows the chapter the table of contents calls `label` and waits for it. */
async function chapter(page, label) {
  await page.evaluate(label => {
    const { view, book } = window.__velmora.current;
    const items = [...book.toc];
    for (let i = 0; i < items.length; i++) items.push(...(items[i].subitems ?? []));
    return view.goTo(items.find(t => t.label === label).href);
  }, label);
  await page.waitForFunction(label => window.__velmora.current.rec.chapter === label, label);
  await page.waitForTimeout(300);
}

/** Highlights `phrase` and writes `note` to it in the panel's editor. */
async function noted(page, phrase, note) {
  await select(page, phrase, '#selNote');
  await page.waitForSelector('#notesList .note-area');
  await page.evaluate(note => { document.querySelector('#notesList .note-area').value = note; }, note);
  await page.click('#notesList .note-save');
  await page.waitForFunction(() => !document.querySelector('#notesList .note-area'));
  await page.click('#noteBtn');
}

/** Puts the book in a new bookcase; resolves with the bookcase's id. */
const intoBookcase = (page, id, name) => page.evaluate(async ({ id, name }) => {
  const { addBookcase } = await import('/library/organize.js');
  const { books, saveBook } = await import('/library/library.js');
  const bc = addBookcase(name);
  const rec = books.find(b => b.id === id);
  rec.shelves = [bc.id];
  await saveBook(rec);
  return bc.id;
}, { id, name });

/** The records of the library as stored. */
const records = page => page.evaluate(() => import('/library/db.js').then(m => m.allBooks()));

/** The 筆記 panel's groups: heading, then each entry's quote and note. */
async function panel(page) {
  if (await page.evaluate(() => document.querySelector('#notesPanel').hidden)) await page.click('#noteBtn');
  return page.evaluate(() => [...document.querySelectorAll('#notesList > *')].map(n => (n.classList.contains('notes-chapter')
    ? `# ${n.textContent}`
    : [n.querySelector('.note-kind')?.textContent, n.querySelector('.note-quote')?.textContent, n.querySelector('.note-text')?.textContent]
      .filter(Boolean).join(' | '))));
}

/** The text of the page shown, without white space. */
const shownText = page => page.evaluate(() => window.__velmora.current.view.lastLocation.range.toString().replace(/\s+/g, ''));

test('a purchase from the store opens at the sample\'s place with its highlights, note, bookmark and bookcase', async () => {
  const page = await session.newPage('index.html');
  await page.waitForFunction(() => window.__velmora?.importFiles);
  await page.evaluate(() => Object.assign(window.__velmora.settings, { mode: 'vertical' }));
  await page.click('#nav [data-view="store"]');
  await page.click('#storeList .store-card:nth-child(1) button[data-action="sample"]');
  await page.waitForSelector('#storeList .store-card:nth-child(1) button[data-action="read"]');
  const [sample] = await records(page);
  const bookcase = await intoBookcase(page, sample.id, '想買的書');

  await open(page, sample.id);
  await chapter(page, '第2篇');
  await select(page, '這會儲存當前使用者的一些環境設定', '#selBar .sel-color[data-color="red"]');
  await noted(page, '永遠不要在顯示管理器', '開機時要記得');
  await page.click('#markBtn');
  await page.waitForFunction(() => document.querySelector('#markBtn').classList.contains('on'));
  const start = (await shownText(page)).slice(0, 12);
  await page.evaluate(() => window.__velmora.closeReader());
  const before = await stored(page);
  assert.equal(before.length, 3);

  await page.click('#nav [data-view="store"]');
  await page.evaluate(link => { document.querySelector('#redeemURL').value = link; }, `${site.origin}/velmora/dl/xianhua-full?book=xianhua`);
  await page.click('#redeemBtn');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '買到的書放上書架了，謝謝你的支持');

  const recs = await records(page);
  assert.equal(recs.length, 1, 'the sample has left the shelf');
  const [bought] = recs;
  assert.deepEqual([bought.sample, bought.storeId, bought.status, bought.shelves, bought.tags, bought.chapter],
    [false, 'xianhua', 'reading', [bookcase], [], '第2篇']);
  assert.equal(await page.evaluate(id => import('/library/db.js').then(m => m.getFile(id)).then(f => f ?? null), sample.id), null);
  const after = await stored(page);
  assert.deepEqual(after.map(a => [a.id, a.bookId, a.kind, a.text, a.note, !!a.lost]).sort(),
    before.map(a => [a.id, bought.id, a.kind, a.text, a.note, false]).sort());

  await open(page, bought.id);
  assert.ok((await shownText(page)).includes(start.slice(0, 6)), 'opened at the sample\'s place');
  for (const a of after.filter(x => x.kind === 'highlight')) await drawnOver(page, a.cfi, a.text, `after the purchase: ${a.text}`);
  assert.ok(await page.evaluate(() => document.querySelector('#markBtn').classList.contains('on')), 'the page is still bookmarked');
  const lines = await panel(page);
  assert.equal(lines[0], '# 第2篇');
  assert.deepEqual(lines.slice(1).sort(), ['「永遠不要在顯示管理器」 | 開機時要記得', '「這會儲存當前使用者的一些環境設定」',
    `書籤 | ${after.find(a => a.kind === 'bookmark').text}`].sort());
});

// Plain-text editions: the bought one has a preface before the first chapter (every chapter
// moved one place), a new opening paragraph in the second, and no longer has one sentence.
const KEPT = '船家說今天的風太大，不能過河';
const GONE = '這一句只在試讀本裡';
const BOOKMARKED = '渡口的茶棚';
function edition(bought) {
  const lines = [];
  if (bought) lines.push('前言', '', '　　這是正式版才有的前言，說明這本書怎麼寫成。', '');
  lines.push('第一章　出門', '');
  for (let p = 0; p < 6; p++) lines.push('　　他一早出門，沿著河走，看見許多人。');
  lines.push('', '第二章　渡口', '');
  if (bought) lines.push('　　正式版在這一章開頭加了一段話，把渡口的樣子寫得更清楚。');
  lines.push(`　　${KEPT}。`);
  if (!bought) lines.push(`　　${GONE}，正式版刪掉了。`);
  for (let p = 0; p < 60; p++) lines.push(`　　${p === 45 ? BOOKMARKED : `河邊第${p}棵柳樹`}下，坐著幾個等船的人，說著天氣和水。`);
  lines.push('');
  if (bought) lines.push('第三章　過河', '', '　　風停了，船開了。', '');
  else lines.push('試讀到此為止', '', '　　喜歡的話，請買正式版。', '');
  return lines.join('\n');
}

test('editions that differ: entries found again by their words in the same chapter, the rest under 找不到原文', async () => {
  const page = await session.newPage('index.html');
  await page.waitForFunction(() => window.__velmora?.importFiles);
  const sampleId = await page.evaluate(async text => {
    await window.__velmora.importFiles([new File([text], '渡河.txt', { type: 'text/plain' })],
      { quiet: true, extra: { storeId: 'duhe', sample: true, source: 'zar', tags: ['試讀', '小說'], category: '850' } });
    return (await import('/library/library.js')).books.find(b => b.sample).id;
  }, edition(false));

  await open(page, sampleId);
  await chapter(page, '第二章　渡口');
  await noted(page, KEPT, '風大不過河');
  await select(page, GONE, '#selBar .sel-color[data-color="yellow"]');
  await page.waitForFunction(() => document.querySelector('#selBar').hidden);
  // a bookmark at a place in the middle of the chapter
  await page.evaluate(async words => {
    const { view } = window.__velmora.current;
    const { doc, index } = view.renderer.getContents()[0];
    const node = [...doc.body.querySelectorAll('p')].find(p => p.textContent.includes(words)).firstChild;
    const range = doc.createRange();
    range.setStart(node, node.data.indexOf(words));
    await view.goTo(view.getCFI(index, range));
  }, BOOKMARKED);
  await page.waitForTimeout(300);
  await page.click('#markBtn');
  await page.waitForFunction(() => document.querySelector('#markBtn').classList.contains('on'));
  await page.evaluate(() => window.__velmora.closeReader());

  const result = await page.evaluate(async text => {
    await window.__velmora.importFiles([new File([text], '渡河（正式版）.txt', { type: 'text/plain' })],
      { quiet: true, allowDup: true, extra: { storeId: 'duhe', sample: false, source: 'zar', status: 'want' } });
    const { books } = await import('/library/library.js');
    const { takeOverSample } = await import('/reading/carry-over.js');
    return takeOverSample(books.find(b => b.sample), books.find(b => !b.sample));
  }, edition(true));
  assert.deepEqual(result, { lost: 1 });

  const [bought, ...rest] = await records(page);
  assert.equal(rest.length, 0);
  assert.deepEqual([bought.status, bought.tags, bought.category, bought.chapter], ['reading', ['小說'], '850', '第二章　渡口']);
  const entries = await stored(page);
  assert.deepEqual(entries.map(a => [a.kind, a.text?.slice(0, 6), a.bookId, !!a.lost]).sort(), [
    ['bookmark', entries.find(a => a.kind === 'bookmark').text.slice(0, 6), bought.id, false],
    ['highlight', GONE.slice(0, 6), bought.id, true],
    ['highlight', KEPT.slice(0, 6), bought.id, false],
  ].sort());

  await open(page, bought.id);
  assert.ok((await shownText(page)).includes(BOOKMARKED),
    'opened at the bookmarked place, in the moved chapter');
  assert.ok(await page.evaluate(() => document.querySelector('#markBtn').classList.contains('on')), 'the bookmark is on this page');
  await drawnOver(page, entries.find(a => a.text === KEPT).cfi, KEPT, 'found again by its words');
  const lines = await panel(page);
  assert.deepEqual(lines.slice(0, 1), ['# 第二章　渡口']);
  assert.deepEqual(lines.slice(-2), ['# 找不到原文', `「${GONE}」`]);
  assert.ok(await page.evaluate(() => document.querySelector('#notesList .note-item:last-child .note-go').disabled), 'a lost entry leads nowhere');
  const markdown = await page.evaluate(async () => {
    const { notesMarkdown } = await import('/reading/annotations.js');
    const { openNotes } = await import('/screens/reader/notes-panel.js');
    return notesMarkdown({ title: '渡河' }, openNotes());
  });
  assert.match(markdown, /## 找不到原文\n\n- 「這一句只在試讀本裡」\n$/);
});

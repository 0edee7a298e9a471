// The look-up card in Chromium and WebKitGTK: a plain click on a character shows the word around
// it (銀行, not 銀) with its 注音, pinyin and gloss beside the word, never over it, in vertical
// and horizontal writing; Escape and a click elsewhere close it and leave the book open; a drag
// opens nothing, 查字 on the selection bar looks up the selected word; a book read
// without the card loads none of the dictionary.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';
import { open, select } from './notes-helpers.mjs';

let session;
before(async () => { session = await startSession(); });
after(async () => { await session?.close(); });

const TEXT = ['查字測試', '', '第一章　存錢', '',
  '　　他早上到銀行去存錢，又說了一點兒閒話。',
  '　　這裡有一個生僻字𠀋，後面沒有別的字。', ''].join('\n');

/** Opens the start page with `settings`, imports the book, opens it; resolves with the page. */
async function reading(settings) {
  const page = await session.newPage('');
  await page.waitForFunction(() => window.__velmora);
  const id = await page.evaluate(async ({ text, settings }) => {
    Object.assign(window.__velmora.settings, settings);
    await window.__velmora.importFiles([new File([text], '查字測試.txt', { type: 'text/plain' })]);
    return document.querySelector('#grid [data-open]').getAttribute('data-open');
  }, { text: TEXT, settings });
  await open(page, id);
  await page.evaluate(() => window.__velmora.current.view.goTo(window.__velmora.current.book.toc[0].href));
  await page.waitForTimeout(400);
  return page;
}

/**
 * Page boxes of the `n`th character of `phrase` and of the whole phrase in the shown section.
 * @returns {Promise<{ char: number[], word: number[] } | null>} [left, top, right, bottom]
 */
const boxes = (page, phrase, n) => page.evaluate(({ phrase, n }) => {
  for (const { doc } of window.__velmora.current.view.renderer.getContents()) {
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const at = t.data.indexOf(phrase);
      if (at < 0) continue;
      const frame = doc.defaultView.frameElement.getBoundingClientRect();
      const box = (s, e) => {
        const r = doc.createRange();
        r.setStart(t, s); r.setEnd(t, e);
        const b = r.getBoundingClientRect();
        return [b.left + frame.left, b.top + frame.top, b.right + frame.left, b.bottom + frame.top];
      };
      return { char: box(at + n, at + n + 1), word: box(at, at + phrase.length) };
    }
  }
  return null;
}, { phrase, n });

const cardBox = page => page.evaluate(() => {
  const card = document.querySelector('.aid-card');
  if (!card) return null;
  const b = card.getBoundingClientRect();
  return { box: [b.left, b.top, b.right, b.bottom], text: card.textContent };
});

const overlaps = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
const centre = b => [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2];
/** A plain click with the real mouse (both engines' drivers know move, down and up). */
async function clickAt(page, x, y) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
}

for (const mode of ['vertical', 'horizontal']) {
  test(`${mode}: a click on 銀 shows 銀行 with its readings and gloss beside the word; Escape closes it`, async () => {
    const page = await reading({ mode });
    const before = await page.evaluate(() => performance.getEntriesByType('resource').map(e => e.name).filter(n => /vendor\/(cedict|pinyin-pro)\//.test(n)));
    assert.deepEqual(before, [], 'nothing of the dictionary or readings is loaded before a look-up');
    const at = await boxes(page, '銀行', 0);
    assert.ok(at, 'the word is shown');
    await clickAt(page, ...centre(at.char));
    await page.waitForFunction(() => document.querySelector('.lookup-card'));
    const card = await cardBox(page);
    assert.match(card.text, /銀行/);
    assert.match(card.text, /yín háng/);
    assert.match(card.text, /ㄧㄣˊ ㄏㄤˊ/);
    assert.match(card.text, /bank/);
    assert.match(card.text, /银行/, 'the Simplified form');
    assert.match(card.text, /silver/, 'the character 銀 on its own');
    assert.ok(!overlaps(card.box, at.word), `the card ${card.box} stays off the word ${at.word}`);
    if (mode === 'vertical') assert.ok(card.box[2] <= at.word[0], 'left of the column');
    else assert.ok(card.box[1] >= at.word[3] || card.box[3] <= at.word[1], 'below or above the line');
    const loaded = await page.evaluate(() => performance.getEntriesByType('resource').map(e => e.name).filter(n => /vendor\/cedict\/\d+\.txt/.test(n)).length);
    assert.ok(loaded >= 1 && loaded <= 9, `${loaded} dictionary parts loaded for one look-up`);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.aid-card'));
    assert.equal(await page.evaluate(() => document.querySelector('#reader').hidden), false, 'Escape closed only the card');
    assert.deepEqual(page.errors, []);
  });
}

test('the polyphone reads as in its context, a character the dictionary lacks says so, a click elsewhere closes', async () => {
  const page = await reading({ mode: 'horizontal' });
  const CASES = [
    // [phrase, character clicked, expected in the card]
    ['一點兒', 1, [/一點兒/, /ㄉㄧㄢˇ ㄦ/]],
    ['𠀋', 0, [/查無此字/]],
  ];
  for (const [phrase, n, expected] of CASES) {
    const at = await boxes(page, phrase, n);
    await clickAt(page, ...centre(at.char));
    await page.waitForFunction(() => document.querySelector('.aid-card'));
    const { text } = await cardBox(page);
    for (const re of expected) assert.match(text, re, phrase);
    // a click on the reader's bar, outside the page, closes it
    await clickAt(page, 640, 20);
    await page.waitForFunction(() => !document.querySelector('.aid-card'));
  }
  assert.deepEqual(page.errors, []);
});

test('a drag opens no card; 查字 on the selection bar looks up the selected word', async () => {
  const page = await reading({ mode: 'vertical' });
  const at = await boxes(page, '存錢', 0);
  const end = await boxes(page, '存錢', 1);
  await page.mouse.move(...centre(at.char));
  await page.mouse.down();
  await page.mouse.move(...centre(end.char), { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(200);
  assert.equal(await cardBox(page), null, 'a drag opens no card');
  await select(page, '存錢', '#selLookUp');
  await page.waitForFunction(() => document.querySelector('.lookup-card'));
  const card = await cardBox(page);
  assert.match(card.text, /存錢/);
  assert.match(card.text, /cún qián/);
  assert.ok(!overlaps(card.box, at.word));
  assert.equal(await page.evaluate(() => document.querySelector('#selBar').hidden), true, 'the selection bar makes way');
  assert.deepEqual(page.errors, []);
});

test('a click on a highlight opens its note in the panel, not a card', async () => {
  const page = await reading({ mode: 'vertical' });
  // one look-up first, so that a wrong card would come at once
  const bank = await boxes(page, '銀行', 0);
  await clickAt(page, ...centre(bank.char));
  await page.waitForFunction(() => document.querySelector('.lookup-card'));
  await page.keyboard.press('Escape');
  await select(page, '存錢', '#selBar .sel-color[data-color="yellow"]');
  await page.waitForFunction(() => document.querySelector('#selBar').hidden);
  const at = await boxes(page, '存錢', 0);
  // a card shown even for a moment (the panel opening lays the page out again) counts
  await page.evaluate(() => {
    window.__cardSeen = false;
    new MutationObserver(() => { window.__cardSeen ||= !!document.querySelector('.aid-card'); })
      .observe(document.querySelector('#reader'), { childList: true });
  });
  await clickAt(page, ...centre(at.char));
  await page.waitForFunction(() => !document.querySelector('#notesPanel').hidden);
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => window.__cardSeen), false);
  assert.deepEqual(page.errors, []);
});

test('the version label opens the about box with the dictionary\'s licence', async () => {
  const page = await session.newPage('');
  await page.waitForFunction(() => document.querySelector('#version').textContent);
  await page.click('#version');
  await page.waitForFunction(() => document.querySelector('#aboutDialog').open);
  assert.match(await page.evaluate(() => document.querySelector('#aboutDialog').textContent), /CC-CEDICT[\s\S]*CC BY-SA 4\.0/);
  await page.click('#aboutDialog [data-licence="vendor/cedict/LICENSE"]');
  await page.waitForFunction(() => /Attribution-ShareAlike 4\.0/.test(document.querySelector('#aboutText').textContent));
  assert.deepEqual(page.errors, []);
});

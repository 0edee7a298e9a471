// 注音 mode in Chromium and WebKitGTK with real layout: switched on in the Aa panel for one book,
// every Han character of the shown text gets exactly one reading, set at the right of its
// character in vertical writing and above it (or at its right, where the engine sets 注音
// between characters) in horizontal writing; switching it on and off keeps the reading place;
// search finds words across the readings and never the readings; a highlight quotes no 注音.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';
import { open, stored } from './notes-helpers.mjs';

let session;
before(async () => { session = await startSession(); });
after(async () => { await session?.close(); });

const PHRASE = '銀行門口';

/** A Traditional plain-text book of two chapters; the second is several pages long. */
function novel() {
  const lines = ['注音測試', ''];
  lines.push('第一章　開始', '', '　　他長大以後，到銀行去了。', '');
  lines.push('第二章　銀行', '');
  for (let p = 0; p < 40; p++) {
    lines.push(`　　第${p + 1}段：他在${p === 20 ? PHRASE : '路上'}等了很久，重要的事情重複說了一點兒。Latin 3 字。`);
  }
  return lines.join('\n');
}

/** Opens the start page with `settings`, imports the novel, opens it and resolves with its id. */
async function openNovel(page, settings) {
  await page.waitForFunction(() => window.__velmora);
  const id = await page.evaluate(async ({ text, settings }) => {
    Object.assign(window.__velmora.settings, settings);
    await window.__velmora.importFiles([new File([text], '注音測試.txt', { type: 'text/plain' })]);
    return document.querySelector('#grid [data-open]').getAttribute('data-open');
  }, { text: novel(), settings });
  await open(page, id);
  return id;
}

/** Waits until the shown place stops moving (fonts that arrive late lay the pages out again). */
async function settle(page) {
  let last = null;
  for (let i = 0; i < 20; i++) {
    await page.waitForTimeout(700);
    const now = await page.evaluate(() => window.__velmora.current.view.lastLocation?.cfi ?? null);
    if (now && now === last) return;
    last = now;
  }
}

/** Chooses a value of the 注音 segment and waits for the book to be laid out again. */
async function chooseAid(page, value) {
  await page.evaluate(() => { window.__velmora.current.view.__old = true; });
  if (await page.evaluate(() => document.querySelector('#setPanel').hidden)) await page.click('#setBtn');
  // the switch is not shown in the panel yet: pressed from the page
  await page.evaluate(v => document.querySelector(`#segAid button[data-value="${v}"]`).click(), value);
  await page.waitForFunction(() => !window.__velmora.current?.view.__old && window.__velmora.current.view.renderer?.getContents().length);
  await settle(page);
}

/** The shown section's rubies checked against its text: counts, and where each reading stands. */
function layoutFacts() {
  const { doc } = window.__velmora.current.view.renderer.getContents()[0];
  const han = /\p{Script=Han}/u;
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  let hanChars = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement.closest('rt')) continue;
    for (const ch of n.data) if (han.test(ch)) hanChars++;
  }
  const rubies = [...doc.querySelectorAll('ruby')];
  const vertical = doc.defaultView.getComputedStyle(doc.body).writingMode.startsWith('vertical');
  const sides = new Set();
  const frame = doc.defaultView.frameElement.getBoundingClientRect();
  for (const ruby of rubies) {
    const base = doc.createRange();
    base.selectNodeContents(ruby.firstChild);
    const b = base.getBoundingClientRect();
    const r = ruby.querySelector('rt').getBoundingClientRect();
    // only what is on the shown page
    if (b.right + frame.left < 0 || b.left + frame.left > innerWidth || !b.width) continue;
    const right = r.left >= b.left + b.width / 2 && r.top < b.bottom && r.bottom > b.top;
    const above = r.bottom <= b.top + b.height / 2 && r.left < b.right && r.right > b.left;
    sides.add(right ? 'right' : above ? 'above' : `elsewhere (${ruby.textContent})`);
  }
  return {
    vertical, hanChars, rubies: rubies.length,
    oneEach: rubies.every(r => r.querySelectorAll('rt').length === 1 && [...r.firstChild.data].length === 1 && han.test(r.firstChild.data)),
    sides: [...sides], interCharacter: CSS.supports('ruby-position', 'inter-character'),
  };
}

/** Where the shown page stands unless it holds the start of the place a CFI names ('' when it does). */
function pageMisses(cfi) {
  const { view } = window.__velmora.current;
  return view.resolveCFI(cfi).then(({ index, anchor }) => {
    const shown = view.lastLocation;
    const content = view.renderer.getContents().find(c => c.index === index);
    if (!content || !shown?.range) return `section ${index} is not shown`;
    const at = anchor(content.doc);
    return shown.range.compareBoundaryPoints(Range.START_TO_START, at) <= 0
      && shown.range.compareBoundaryPoints(Range.START_TO_END, at) >= 0 ? '' : `the page shows ${shown.cfi}`;
  });
}

for (const mode of ['vertical', 'horizontal']) {
  test(`注音 in ${mode} mode: one reading per character on its side, and the place kept`, async () => {
    const page = await session.newPage('');
    await openNovel(page, { mode });
    await page.evaluate(async () => {
      const { view, book } = window.__velmora.current;
      await view.goTo(book.toc[1].href);
    });
    await page.waitForTimeout(300);
    for (let i = 0; i < 3; i++) await page.evaluate(() => window.__velmora.current.view.next());
    await settle(page);
    const place = await page.evaluate(() => window.__velmora.current.rec.cfi);

    await chooseAid(page, 'zhuyin');
    assert.equal(await page.evaluate(pageMisses, place), '', `switched on, the page holds ${place}`);
    const facts = await page.evaluate(layoutFacts);
    assert.equal(facts.vertical, mode === 'vertical');
    assert.ok(facts.rubies > 500, `${facts.rubies} rubies`);
    assert.equal(facts.rubies, facts.hanChars);
    assert.ok(facts.oneEach, 'each ruby holds one character and one reading');
    const side = mode === 'vertical' || facts.interCharacter ? 'right' : 'above';
    assert.deepEqual(facts.sides, [side]);
    const readings = await page.evaluate(() => {
      const { doc } = window.__velmora.current.view.renderer.getContents()[0];
      return [...doc.querySelectorAll('ruby')].slice(0, 400).map(r => r.textContent).join(' ');
    });
    // 銀行 read háng, 重要 zhòng, 重複 chóng, 了 neutral, 一點兒 with the suffix ㄦ
    for (const word of ['銀ㄧㄣˊ 行ㄏㄤˊ', '重ㄓㄨㄥˋ 要ㄧㄠˋ', '重ㄔㄨㄥˊ 複ㄈㄨˋ', '等ㄉㄥˇ 了˙ㄌㄜ', '點ㄉㄧㄢˇ 兒ㄦ']) {
      assert.ok(readings.includes(word), word);
    }
    assert.equal(await page.evaluate(() => window.__velmora.current.rec.readingAid), 'zhuyin');

    await chooseAid(page, 'off');
    assert.equal(await page.evaluate(pageMisses, place), '', `switched off, the page holds ${place}`);
    assert.equal(await page.evaluate(() => window.__velmora.current.view.renderer.getContents()[0].doc.querySelectorAll('ruby').length), 0);
    await page.close();
  });
}

test('search finds words across the readings and never the readings; a highlight quotes no 注音', async () => {
  const page = await session.newPage('');
  const id = await openNovel(page, { mode: 'vertical' });
  await chooseAid(page, 'zhuyin');
  const found = await page.evaluate(async ({ queries }) => {
    const { view } = window.__velmora.current;
    const out = {};
    for (const query of queries) {
      let count = 0;
      for await (const step of view.search({ query })) if ('results' in step) count += step.results.length;
      out[query] = count;
    }
    return out;
  }, { queries: [PHRASE, '長大', 'ㄏㄤˊ', 'ㄧㄣ'] });
  assert.deepEqual(found, { [PHRASE]: 1, 長大: 1, ㄏㄤˊ: 0, ㄧㄣ: 0 });

  // the phrase is shown, then selected from its first to its last character, readings between
  const marked = await page.evaluate(async phrase => {
    const { view } = window.__velmora.current;
    let hit = null;
    for await (const step of view.search({ query: phrase })) if ('results' in step) hit ??= step.results[0];
    await view.goToSearchResult(hit);
    await new Promise(resolve => setTimeout(resolve, 500));
    const shown = view.renderer.getContents().find(c => c.index === hit.index);
    const current = [...(shown.doc.defaultView.CSS.highlights?.get('ink-search-current') ?? [])][0];
    if (!current) return null;
    const contents = current.cloneContents();
    for (const rt of contents.querySelectorAll('rt')) rt.remove();
    return contents.textContent;
  }, PHRASE);
  assert.equal(marked, PHRASE, 'the chosen hit is marked over exactly its characters');
  await page.evaluate(() => window.__velmora.current.view.clearSearch?.());
  await page.evaluate(phrase => {
    // the shown text without the readings, and where each of its text nodes starts
    let doc, nodes, text;
    for (const content of window.__velmora.current.view.renderer.getContents()) {
      ({ doc } = content);
      nodes = [];
      text = '';
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n.parentElement.closest('rt')) continue;
        nodes.push([n, text.length]);
        text += n.data;
      }
      if (text.includes(phrase)) break;
    }
    const at = text.indexOf(phrase);
    const place = offset => {
      const [node, start] = nodes.findLast(([, start]) => start <= offset);
      return [node, offset - start];
    };
    const range = doc.createRange();
    range.setStart(...place(at));
    range.setEnd(...place(at + phrase.length - 1));
    range.setEnd(range.endContainer, range.endOffset + 1);
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(range);
    doc.dispatchEvent(new Event('pointerup'));
  }, PHRASE);
  await page.waitForFunction(() => !document.querySelector('#selBar').hidden);
  await page.click('#selBar .sel-color[data-color="red"]');
  await page.waitForFunction(() => document.querySelector('#selBar').hidden);
  const [entry] = await stored(page);
  assert.equal(entry.bookId, id);
  assert.equal(entry.text, PHRASE);
  await page.close();
});

// 注音 mode in Chromium and WebKitGTK with real layout: switched on in the Aa panel for one book,
// every Han character of the shown page gets exactly one reading, drawn at the right of its
// character in both writing modes, and nothing is put into the book's text; in vertical
// writing a screenshot shows each
// reading painted beside its own character and its tone mark beside its letters, not on them
// (the layout boxes alone were right while the paint was not); switching it on
// and off keeps the reading place; search finds words across the readings and never the
// readings; a highlight quotes no 注音.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';
import { open, stored } from './notes-helpers.mjs';
import { readPicture } from './ink.mjs';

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
    lines.push(`　　第${p + 1}段：他在${p === 20 ? PHRASE : '路上'}等了很久，到銀行去，重要的事情重複說了一點兒。Latin 3 字。`);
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
  await page.click(`#segAid button[data-value="${value}"]`);
  await page.waitForFunction(() => !window.__velmora.current?.view.__old && window.__velmora.current.view.renderer?.getContents().length);
  await settle(page);
}

/**
 * The readings of the shown page checked against its text: the page's Han characters and the
 * readings drawn beside them, where each stands, and what the book's text holds.
 */
async function layoutFacts() {
  const { view } = window.__velmora.current;
  const shown = view.lastLocation.range;
  const doc = shown.startContainer.ownerDocument;
  const { drawnReadings } = await import('/reading/reading-aid.js');
  const han = /\p{Script=Han}/u;
  // the Han characters of the shown page
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  let hanChars = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement.closest('rt, .vm-side') || !shown.intersectsNode(n)) continue;
    let at = 0;
    for (const ch of n.data) {
      if (han.test(ch) && shown.comparePoint(n, at) === 0 && shown.comparePoint(n, at + ch.length) === 0) hanChars++;
      at += ch.length;
    }
  }
  const onPage = drawnReadings(doc).filter(r => shown.comparePoint(r.text, r.offset) === 0 && shown.comparePoint(r.text, r.offset + r.char.length) === 0);
  // no character with two readings
  const bases = new Map();
  for (const r of onPage) bases.set(r.text, (bases.get(r.text) ?? new Set()).add(r.offset));
  const distinct = [...bases.values()].reduce((n, offsets) => n + offsets.size, 0) === onPage.length;
  const vertical = doc.defaultView.getComputedStyle(doc.body).writingMode.startsWith('vertical');
  const sides = new Set();
  for (const { el, text, offset, char } of onPage) {
    const base = doc.createRange();
    base.setStart(text, offset);
    base.setEnd(text, offset + char.length);
    const b = base.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    // beside its own character: sharing most of the shorter of their extents across that side
    const shared = (a0, a1, b0, b1) => Math.min(a1, b1) - Math.max(a0, b0) >= 0.6 * Math.min(a1 - a0, b1 - b0);
    const right = r.left >= b.left + b.width / 2 && shared(b.top, b.bottom, r.top, r.bottom);
    const above = r.bottom <= b.top + b.height / 2 && shared(b.left, b.right, r.left, r.right);
    sides.add(right ? 'right' : above ? 'above' : `elsewhere (${char})`);
  }
  return {
    vertical, hanChars, readings: onPage.length, distinct,
    words: onPage.map(r => r.char + r.el.textContent).join(' '),
    // the book's own text is left as it was: nothing put into it
    untouched: !doc.body.querySelector('ruby, rt, .vm-zy-layer'),
    sides: [...sides],
  };
}

/**
 * Colours every other reading of the shown page red (its tone mark green) and its character
 * blue, and gives their boxes in page pixels, to be found again in a screenshot.
 */
async function paintProbes() {
  const { view } = window.__velmora.current;
  const shownRange = view.lastLocation.range;
  const doc = shownRange.startContainer.ownerDocument;
  const win = doc.defaultView;
  const { drawnReadings } = await import('/reading/reading-aid.js');
  const frame = win.frameElement.getBoundingClientRect();
  const shown = view.getBoundingClientRect();
  const box = r => ({ x: r.left + frame.left, y: r.top + frame.top, w: r.width, h: r.height });
  const inView = b => b.w && b.x >= shown.left && b.y >= shown.top && b.x + b.w <= shown.right && b.y + b.h <= shown.bottom;
  const style = doc.createElement('style');
  style.textContent = '[data-probe] { color: rgb(255, 0, 0) !important; } [data-probe] .zy-t { color: rgb(0, 160, 0) !important; } ::highlight(probe) { color: rgb(0, 0, 255); }';
  doc.head.append(style);
  const ranges = [];
  const probes = [];
  let n = 0;
  for (const { el, text, offset, char } of drawnReadings(doc)) {
    const range = doc.createRange();
    range.setStart(text, offset);
    range.setEnd(text, offset + char.length);
    const base = box(range.getBoundingClientRect());
    if (!inView(base) || n++ % 2) continue;
    el.setAttribute('data-probe', '');
    ranges.push(range);
    probes.push({ text: char + el.textContent, base, rt: box(el.getBoundingClientRect()), tone: !!el.querySelector('.zy-t') });
  }
  win.CSS.highlights.set('probe', new win.Highlight(...ranges));
  const reading = doc.querySelector('[data-probe]');
  return { probes, em: reading ? parseFloat(win.getComputedStyle(reading).fontSize) : 9, vertical: win.getComputedStyle(doc.body).writingMode.startsWith('vertical') };
}

const COLOURS = {
  red: (r, g, b) => r - Math.max(g, b) > 80,
  green: (r, g, b) => g - Math.max(r, b) > 50,
  blue: (r, g, b) => b - Math.max(r, g) > 80,
};

/** The bounding box of the pixels of one colour in an area of the picture, or null. */
function inkOf(pic, colour, { x, y, w, h }) {
  const test = COLOURS[colour];
  let left = Infinity, right = -Infinity, top = Infinity, bottom = -Infinity;
  for (let py = Math.max(0, Math.floor(y)); py < Math.min(pic.height, Math.ceil(y + h)); py++) {
    for (let px = Math.max(0, Math.floor(x)); px < Math.min(pic.width, Math.ceil(x + w)); px++) {
      const i = (pic.width * py + px) * 4;
      if (!test(pic.data[i], pic.data[i + 1], pic.data[i + 2])) continue;
      left = Math.min(left, px); right = Math.max(right, px + 1); top = Math.min(top, py); bottom = Math.max(bottom, py + 1);
    }
  }
  return right < left ? null : { left, right, top, bottom };
}

/** A box grown by `d` pixels on every side. */
const grow = ({ x, y, w, h }, d) => ({ x: x - d, y: y - d, w: w + 2 * d, h: h + 2 * d });

/**
 * What the screenshot shows of the probed readings on the page: those not painted beside their own
 * character (in a column at its right, centred on it along the line, or in a row above it),
 * and those whose tone mark is blank or painted on the letters rather than after them.
 */
async function paintedFaults(page) {
  const { probes, em, vertical } = await page.evaluate(paintProbes);
  await page.waitForTimeout(300);
  const pic = readPicture(await page.screenshot());
  const faults = [];
  let compared = 0;
  for (const { text, base, rt, tone } of probes) {
    const glyph = inkOf(pic, 'blue', grow(base, 0.3 * em));
    const letters = inkOf(pic, 'red', grow(rt, 0.5 * em));
    // a character under the page's margins is not shown at all
    if (!glyph) continue;
    compared++;
    if (!letters) { faults.push(`${text}: reading not painted`); continue; }
    const centre = vertical ? [(glyph.top + glyph.bottom) / 2, (letters.top + letters.bottom) / 2]
      : [(glyph.left + glyph.right) / 2, (letters.left + letters.right) / 2];
    // a reading longer than its character may stand out at either end
    const excess = Math.max(0, vertical ? (letters.bottom - letters.top) - (glyph.bottom - glyph.top) : (letters.right - letters.left) - (glyph.right - glyph.left));
    // (centred box on box; the faces' glyphs stand up to a third of a letter off their boxes)
    if (Math.abs(centre[0] - centre[1]) > 0.35 * em + excess / 2) faults.push(`${text}: reading ${((centre[1] - centre[0]) / em).toFixed(2)} em along the line from its character`);
    if (vertical ? letters.left < glyph.right - 0.1 * em : letters.bottom > glyph.top + 0.1 * em) faults.push(`${text}: reading not ${vertical ? 'at the right of' : 'above'} its character`);
    if (!tone) continue;
    const mark = inkOf(pic, 'green', grow(rt, 0.5 * em));
    if (!mark) faults.push(`${text}: tone mark blank`);
    // beside the letters of a column, after those of a row
    else if ((vertical ? (mark.left + mark.right) / 2 : mark.left) < letters.right - 0.05 * em) faults.push(`${text}: tone mark painted on the letters`);
  }
  return { faults, probes: compared };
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
    assert.ok(facts.hanChars > 100, `${facts.hanChars} characters on the page`);
    assert.equal(facts.readings, facts.hanChars, 'one reading for each character of the page');
    assert.ok(facts.distinct, 'no character has two readings');
    assert.ok(facts.untouched, 'nothing is put into the book\'s text');
    assert.deepEqual(facts.sides, ['right']);
    // 銀行 read háng, 重要 zhòng, 重複 chóng, 了 neutral, 一點兒 with the suffix ㄦ
    for (const word of ['銀ㄧㄣˊ 行ㄏㄤˊ', '重ㄓㄨㄥˋ 要ㄧㄠˋ', '重ㄔㄨㄥˊ 複ㄈㄨˋ', '等ㄉㄥˇ 了˙ㄌㄜ', '點ㄉㄧㄢˇ 兒ㄦ']) {
      assert.ok(facts.words.includes(word), `${word} in ${facts.words.slice(0, 300)}`);
    }
    assert.equal(await page.evaluate(() => window.__velmora.current.rec.readingAid), 'zhuyin');
    if (mode === 'vertical') {
      const painted = await paintedFaults(page);
      assert.ok(painted.probes >= 20, `${painted.probes} readings probed`);
      assert.deepEqual(painted.faults, [], `of ${painted.probes} readings`);
    }

    await chooseAid(page, 'off');
    assert.equal(await page.evaluate(pageMisses, place), '', `switched off, the page holds ${place}`);
    assert.equal(await page.evaluate(() => window.__velmora.current.view.renderer.getContents()
      .filter(({ doc }) => doc.querySelector('.vm-zy-layer') || doc.documentElement.hasAttribute('data-vm-zy')).length), 0);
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

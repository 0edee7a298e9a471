// Running heads and page numbers filled into head and foot cells shaped like the paginator's
// (inner divs of two equal rows, in the book's direction).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s, page;
before(async () => {
  s = await startSession();
  page = await s.newPage('');
  await page.evaluate(async () => {
    const { drawMarginals } = await import('/reading/marginals.js');
    /** Builds n head and foot cells, draws into them and returns their texts. */
    window.marginalCase = (n, page, rec, mode) => {
      const cells = () => Array.from({ length: n }, () => {
        const outer = document.createElement('div');
        outer.append(document.createElement('div'));
        outer.firstChild.textContent = 'stale';
        return outer.firstChild;
      });
      const renderer = { heads: cells(), feet: cells(), page };
      drawMarginals(rec, renderer, mode);
      return { heads: renderer.heads.map(c => c.textContent), feet: renderer.feet.map(c => c.textContent) };
    };
  });
});
after(() => s?.close());

const REC = { title: '浮生六記', chapter: '閨房記樂' };

test('running heads and page numbers by mode, cell count and page', async () => {
  const cases = [
    // [cells, page, record, mode, heads, feet]
    [1, 1, REC, 'vertical', ['閨房記樂'], ['一']],
    [2, 12, REC, 'vertical', ['浮生六記', '閨房記樂'], ['', '十二']],
    [2, 105, REC, 'vertical', ['浮生六記', '閨房記樂'], ['', '一〇五']],
    [2, undefined, REC, 'vertical', ['浮生六記', '閨房記樂'], ['', '一']],
    [1, 0, REC, 'vertical', ['閨房記樂'], ['一']],
    [2, 1, REC, 'horizontal', ['浮生六記', '閨房記樂'], ['1', '2']],
    [2, 2, REC, 'horizontal', ['浮生六記', '閨房記樂'], ['3', '4']],
    [2, 3, REC, 'horizontal', ['浮生六記', '閨房記樂'], ['5', '6']],
    [1, 7, REC, 'horizontal', ['閨房記樂'], ['7']],
    [2, undefined, REC, 'original', ['浮生六記', '閨房記樂'], ['1', '2']],
    [3, 2, REC, 'original', ['浮生六記', '閨房記樂', '閨房記樂'], ['4', '5', '6']],
    // a book without a table of contents shows its title in every head
    [1, 3, { title: '浮生六記', chapter: '' }, 'vertical', ['浮生六記'], ['三']],
    [2, 3, { title: '浮生六記' }, 'horizontal', ['浮生六記', '浮生六記'], ['5', '6']],
  ];
  for (const [n, pg, rec, mode, heads, feet] of cases) {
    const out = await page.evaluate(([a, b, c, d]) => window.marginalCase(a, b, c, d), [n, pg, rec, mode]);
    assert.deepEqual(out, { heads, feet }, `${n} cells, page ${pg}, ${mode}`);
  }
});

test('a renderer without head cells (fixed layout) and no open book are left alone', async () => {
  const out = await page.evaluate(async () => {
    const { drawMarginals } = await import('/reading/marginals.js');
    const fixed = { page: 3 };
    drawMarginals({ title: 't', chapter: 'c' }, fixed, 'vertical');
    drawMarginals({ title: 't', chapter: 'c' }, undefined, 'vertical');
    drawMarginals({ title: 't', chapter: 'c' }, { heads: null, feet: null }, 'vertical');
    return Object.keys(fixed);
  });
  assert.deepEqual(out, ['page']);
});

test('without a renderer argument the open book\'s view in the reader\'s book container is used', async () => {
  const out = await page.evaluate(async () => {
    const { drawMarginals } = await import('/reading/marginals.js');
    const { settings } = await import('/reading/appearance.js');
    let container = document.getElementById('book');
    const made = !container;
    if (made) { container = document.createElement('div'); container.id = 'book'; document.body.append(container); }
    const view = document.createElement('ink-view');
    const head = document.createElement('div'), foot = document.createElement('div');
    Object.defineProperty(view, 'renderer', { value: { heads: [head], feet: [foot], page: 20 } });
    const before = [...container.childNodes];
    container.replaceChildren(view);
    const mode = settings.mode;
    settings.mode = 'vertical';
    drawMarginals({ title: '浮生六記', chapter: '坎坷記愁' });
    settings.mode = mode;
    container.replaceChildren(...before);
    if (made) container.remove();
    return [head.textContent, foot.textContent];
  });
  assert.deepEqual(out, ['坎坷記愁', '二十']);
});

// The reader with real books: the paginator's own cells, filled after every relocation.

/** A plain-text novel with chapter headings (so with a table of contents). */
function novel(chapters, paras) {
  const lines = ['頁碼測試', ''];
  for (let c = 1; c <= chapters; c++) {
    lines.push(`第${c}章　江南好`, '');
    for (let p = 0; p < paras; p++) lines.push(`　　江南好，風景舊曾諳。日出江花紅勝火，春來江水綠如藍。能不憶江南？第${p + 1}段。`);
  }
  return lines.join('\n');
}

/** Imports a text as a shelf book, opens it in the given mode and waits for the first page. */
async function openText(page, name, text, mode) {
  await page.waitForFunction(() => window.__velmora);
  await page.evaluate(async ({ name, text, mode }) => {
    window.__velmora.settings.mode = mode;
    await window.__velmora.importFiles([new File([text], name, { type: 'text/plain' })]);
    const title = name.replace(/\.txt$/, '');
    const card = [...document.querySelectorAll('#grid [data-open]')].find(el => el.getAttribute('aria-label') === `打開 ${title}`);
    await window.__velmora.openReader(card.getAttribute('data-open'));
  }, { name, text, mode });
  await page.waitForFunction(() => window.__velmora.current?.rec.lastReadAt > 0);
  await page.waitForTimeout(300);
}

/** The cells as shown now, with the chapter and title they should carry. */
const shown = page => page.evaluate(() => {
  const { current } = window.__velmora;
  const r = current.view.renderer;
  return {
    heads: r.heads.map(c => c.textContent), feet: r.feet.map(c => c.textContent), page: r.page,
    headRow: getComputedStyle(r.heads[0].parentElement.parentElement).visibility,
    title: current.rec.title, chapter: current.rec.chapter,
  };
});

/** Turns one page forward and waits for the relocation and the turn animation. */
async function forward(page) {
  const before = await page.evaluate(() => window.__velmora.current.rec.cfi);
  await page.evaluate(() => window.__velmora.current.view.next());
  await page.waitForFunction(cfi => window.__velmora.current.rec.cfi !== cfi, before);
  await page.waitForTimeout(400);
}

test('a narrow vertical window: one head with the chapter, the page number in its one foot', async () => {
  const page = await s.newPage('', { viewport: { width: 700, height: 820 } });
  await openText(page, '窄窗.txt', novel(3, 60), 'vertical');
  await page.evaluate(() => window.__velmora.current.view.goTo(window.__velmora.current.book.toc[0].href));
  await page.waitForTimeout(400);
  const first = await shown(page);
  assert.ok(first.chapter, 'a chapter is current');
  assert.deepEqual([first.heads, first.feet, first.page, first.headRow], [[first.chapter], ['一'], 1, 'hidden']);
  await forward(page);
  const second = await shown(page);
  assert.deepEqual([second.heads, second.feet, second.page, second.headRow], [[second.chapter], ['二'], 2, 'visible']);
  assert.deepEqual(page.errors, []);
});

test('horizontal, two columns: the first page of a section shows 1 and 2, the next 3 and 4', async () => {
  const page = await s.newPage('', { viewport: { width: 1280, height: 820 } });
  await openText(page, '兩欄.txt', novel(3, 80), 'horizontal');
  await page.evaluate(() => window.__velmora.current.view.goTo(window.__velmora.current.book.toc[1].href));
  await page.waitForTimeout(400);
  const first = await shown(page);
  assert.deepEqual([first.heads, first.feet, first.page], [[first.title, first.chapter], ['1', '2'], 1]);
  assert.equal(first.chapter, '第2章　江南好');
  await forward(page);
  const second = await shown(page);
  assert.deepEqual([second.heads, second.feet, second.page, second.headRow], [[second.title, second.chapter], ['3', '4'], 2, 'visible']);
  assert.deepEqual(page.errors, []);
});

test('a book without a table of contents shows its title in every head, in reading order', async () => {
  const page = await s.newPage('', { viewport: { width: 1280, height: 820 } });
  const text = Array.from({ length: 30 }, (_, i) => `　　雨打梨花深閉門，忘了青春，誤了青春。第${i + 1}行。`).join('\n');
  await openText(page, '誰在窗前？.txt', text, 'vertical');
  const first = await shown(page);
  assert.equal(first.chapter || '', '');
  assert.equal(first.heads.length, 2);
  assert.deepEqual(first.heads, ['誰在窗前？', '誰在窗前？']);
  assert.deepEqual(first.feet, ['', '一']);
  // the pages run right to left, the heads' text left to right: the closing mark stays last
  const order = await page.evaluate(() => window.__velmora.current.view.renderer.heads.map(cell => {
    const text = cell.firstChild;
    const at = i => { const r = document.createRange(); r.setStart(text, i); r.setEnd(text, i + 1); return r.getBoundingClientRect().left; };
    return at(0) < at(text.length - 1);
  }));
  assert.deepEqual(order, [true, true]);
  assert.deepEqual(page.errors, []);
});

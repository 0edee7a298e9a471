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
    const { drawMarginals } = await import('/marginals.js');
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
    const { drawMarginals } = await import('/marginals.js');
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
    const { drawMarginals } = await import('/marginals.js');
    const { settings } = await import('/appearance.js');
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

// Reading progress in Chromium: book fractions weighted by section sizes, and the
// table-of-contents item of a visible range in real section documents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s, page;
before(async () => {
  s = await startSession();
  page = await s.newPage('');
  await page.evaluate(async () => {
    /** @type {any} */ (window).P = await import('/engine/progress.js');
  });
});
after(() => s?.close());

const run = (fn, arg) => page.evaluate(fn, arg);
const close = (actual, expected, message) =>
  assert.ok(Math.abs(actual - expected) < 1e-9, `${message}: ${actual} is not ${expected}`);

test('sizes 1000, 0 (non-linear) and 3000: boundaries, sections of fractions, progress records', async () => {
  const out = await run(() => {
    const { P } = /** @type {any} */ (window);
    const sp = new P.SectionProgress([{ size: 1000 }, { size: 500, linear: 'no' }, { size: 3000 }], 1500, 1600);
    return {
      sizes: sp.sizes, total: sp.sizeTotal, fractions: sp.sectionFractions,
      sections: [0.25, 0.2499, 0.5, 0, 1, 1.5, -1, NaN, 1 - 2 ** -53, 0.25 - 2 ** -54].map(x => sp.getSection(x)),
      progress: sp.getProgress(0, 0.5, 0.25),
      noPage: sp.getProgress(2, 0.5),
      outside: sp.getProgress(7, 0.5, 0.5),
    };
  });
  assert.deepEqual(out.sizes, [1000, 0, 3000]);
  assert.equal(out.total, 4000);
  assert.deepEqual(out.fractions, [0, 0.25, 0.25, 1]);
  // a value a rounding error below a boundary still falls into the later section
  const expected = [[2, 0], [0, 0.9996], [2, 1 / 3], [0, 0], [2, 1], [2, 1], [0, 0], [0, 0], [2, 1], [2, 0]];
  out.sections.forEach(([index, f], i) => {
    assert.equal(index, expected[i][0], `section of case ${i}`);
    close(f, expected[i][1], `fraction of case ${i}`);
  });
  assert.deepEqual(out.progress, {
    fraction: 0.1875,
    section: { current: 0, total: 3 },
    location: { current: 0, next: 0, total: 3 },
    time: { section: 500 / 1600, total: 3500 / 1600 },
  });
  // without a page length the fraction is the start of the page: 1000 + 1500 bytes of 4000
  assert.equal(out.noPage.fraction, 0.625);
  assert.deepEqual(out.noPage.location, { current: 1, next: 1, total: 3 });
  // an index outside the sections weighs nothing and starts after every section
  assert.equal(out.outside.fraction, 1);
});

test('section weights: non-linear, missing, zero and negative sizes count as 0', async () => {
  const out = await run(() => {
    const { P } = /** @type {any} */ (window);
    return new P.SectionProgress([{ size: 10 }, {}, { size: 0 }, { size: -5 }, { size: 7, linear: 'no' }, { size: 3, linear: 'yes' },
      { linear: 'no' }], 1500, 1600).sizes;
  });
  assert.deepEqual(out, [10, 0, 0, 0, 0, 3, 0]);
});

test('getSection at 0 and at 1 or beyond gives the start of the first and the end of the last section', async () => {
  const out = await run(() => {
    const { P } = /** @type {any} */ (window);
    const sp = new P.SectionProgress([{ size: 0 }, { size: 100 }, { size: 300 }, { size: 0, linear: 'no' }], 1500, 1600);
    return [0, 1, 2, 0.1, 0.25, 0.99].map(x => sp.getSection(x));
  });
  assert.deepEqual(out.slice(0, 3), [[0, 0], [3, 1], [3, 1]]);
  // in between, empty sections at either end are never chosen
  assert.equal(out[3][0], 1); close(out[3][1], 0.4, '0.1');
  assert.equal(out[4][0], 2); close(out[4][1], 0, '0.25');
  assert.equal(out[5][0], 2); close(out[5][1], 0.9866666666666667, '0.99');
});

test('a page\'s fraction reads back as the same place, and a one-section book of ten pages', async () => {
  const out = await run(() => {
    const { P } = /** @type {any} */ (window);
    const sp = new P.SectionProgress([{ size: 1200 }, { size: 0 }, { size: 800 }, { size: 5000 }, { size: 1 }], 1500, 1600);
    const back = [];
    for (const index of [0, 2, 3, 4]) for (const f of [0, 0.1, 0.5, 0.75, 0.999]) {
      const [i, g] = sp.getSection(sp.getProgress(index, f).fraction);
      back.push([index, f, i, g]);
    }
    const one = new P.SectionProgress([{ size: 20000 }], 1500, 1600);
    return { back, first: one.getProgress(0, 0, 0.1).fraction, last: one.getProgress(0, 0.9, 0.1).fraction };
  });
  for (const [index, f, i, g] of out.back) {
    assert.equal(i, index, `section of ${index}/${f}`);
    close(g, f, `fraction of ${index}/${f}`);
  }
  close(out.first, 0.1, 'first page');
  close(out.last, 1, 'last page');
});

test('a book without weight reports 0 and goes to the start of the first section', async () => {
  const out = await run(() => {
    const { P } = /** @type {any} */ (window);
    const sp = new P.SectionProgress([{ size: 0 }, {}, { linear: 'no', size: 9 }], 1500, 1600);
    const none = new P.SectionProgress([], 1500, 1600);
    return {
      fractions: sp.sectionFractions, progress: sp.getProgress(1, 0.5, 0.5), sections: [0.5, 0.999, 0].map(x => sp.getSection(x)),
      empty: [none.getProgress(0, 0, 1).fraction, none.getSection(0.5), none.getSection(1)],
    };
  });
  assert.deepEqual(out.fractions, [0, 0, 0, 0]);
  assert.deepEqual(out.progress, { fraction: 0, section: { current: 1, total: 3 }, location: { current: 0, next: 0, total: 0 }, time: { section: 0, total: 0 } });
  assert.deepEqual(out.sections, [[0, 0], [0, 0], [0, 0]]);
  assert.deepEqual(out.empty, [0, [0, 0], [0, 1]]);
});

// A small book: a cover without TOC item, chapter 1 with two sub-headings, an untitled section,
// chapter 2 and 2b without fragments in one section, chapter 3 whose heading stands in the middle
// of its section, and an item without a link.
const BOOK = {
  ids: ['cover.xhtml', 'c1.xhtml', 'c2.xhtml', 'c3.xhtml', 'c4.xhtml'],
  toc: [
    { label: 'Ch1', href: 'c1.xhtml', subitems: [{ label: '1.1', href: 'c1.xhtml#s1' }, { label: '1.2', href: 'c1.xhtml#s2' }] },
    { label: 'Ch2', href: 'c3.xhtml' },
    { label: 'Ch2b', href: 'c3.xhtml', subitems: [] },
    { label: 'Ch3', href: 'c4.xhtml#h3', subitems: null },
    { label: 'Loose', href: null },
  ],
  docs: {
    'c1.xhtml': '<h1>Ch1</h1><p id="a">alpha</p><h2 id="s1">1.1</h2><p id="b">beta</p><h2 id="s2">1.2</h2><p id="c">gamma</p>',
    'c2.xhtml': '<p id="a">untitled</p>',
    'c3.xhtml': '<h1>Ch2</h1><p id="a">delta</p><h1>Ch2b</h1><p id="b">epsilon</p>',
    'c4.xhtml': '<p id="a">before the heading</p><h1 id="h3">Ch3</h1><p id="b">after</p>',
  },
};

/** Initialises a TOCProgress over BOOK in the page; `window.docOf(id)` parses a section. */
const setUp = () => run(async book => {
  const w = /** @type {any} */ (window);
  w.docOf = id => new DOMParser().parseFromString(
    `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${book.docs[id] ?? ''}</body></html>`,
    'application/xhtml+xml');
  w.toc = structuredClone(book.toc);
  w.tp = new w.P.TOCProgress();
  const pending = w.tp.init({
    toc: w.toc, ids: book.ids,
    splitHref: async href => (href ? [href.split('#')[0], href.split('#')[1] ?? null] : []),
    getFragment: (doc, id) => doc.getElementById(id),
  });
  const early = w.tp.getProgress(1, null);
  await pending;
  /** The label of the item for a range from the start of element #from to the end of #to (the whole body when #from is missing). */
  w.labelAt = (index, from, to) => {
    const doc = w.docOf(book.ids[index]);
    let range = null;
    if (from) {
      range = doc.createRange();
      if (!doc.getElementById(from)) range.selectNodeContents(doc.body);
      else {
        range.setStart(doc.getElementById(from).firstChild, 0);
        range.setEnd(doc.getElementById(to).firstChild, doc.getElementById(to).firstChild.length);
      }
    }
    const item = w.tp.getProgress(index, range);
    return item === null ? null : item === undefined ? undefined : item.label;
  };
  return { early: early === undefined ? 'undefined' : String(early) };
}, BOOK);

test('TOCProgress: numbering depth-first and nothing before init has finished', async () => {
  const { early } = await setUp();
  assert.equal(early, 'undefined');
  const ids = await run(() => {
    const flat = [];
    const walk = items => { for (const i of items ?? []) { flat.push([i.label, i.id]); walk(i.subitems); } };
    walk(/** @type {any} */ (window).toc);
    return flat;
  });
  assert.deepEqual(ids, [['Ch1', 0], ['1.1', 1], ['1.2', 2], ['Ch2', 3], ['Ch2b', 4], ['Ch3', 5], ['Loose', 6]]);
});

test('TOCProgress: the item is the last one whose heading starts before the end of the page', async () => {
  await setUp();
  const cases = [
    // [section index, range from the start of #from to the end of #to, label]
    [0, null, null], [0, ['body', 'body'], null], // the cover comes before the first TOC target
    [1, null, 'Ch1'], // without a range: the section's first item
    [1, ['a', 'a'], 'Ch1'],
    [1, ['a', 's1'], '1.1'], // a heading anywhere on the page makes its item current
    [1, ['b', 'b'], '1.1'],
    [1, ['b', 'c'], '1.2'],
    [1, ['c', 'c'], '1.2'],
    [2, null, 'Ch1'], [2, ['a', 'a'], '1.2'], // no item: the entry of the section before
    [3, null, 'Ch2'], [3, ['a', 'a'], 'Ch2b'], // two items without fragment: with a range, the last
    [4, null, 'Ch3'], [4, ['a', 'a'], 'Ch2b'], // the heading comes after the page: the previous item
    [4, ['a', 'h3'], 'Ch3'], [4, ['b', 'b'], 'Ch3'],
    [5, null, null], [-1, null, null],
  ];
  const out = await run(cases => cases.map(([index, range]) => /** @type {any} */ (window).labelAt(index, ...(range ?? []))), cases);
  cases.forEach(([index, range, label], i) => assert.equal(out[i], label, `section ${index}, ${JSON.stringify(range)}`));
});

test('TOCProgress: a range ending just before a heading does not reach it', async () => {
  await setUp();
  const out = await run(() => {
    const w = /** @type {any} */ (window);
    const doc = w.docOf('c1.xhtml');
    const s1 = doc.getElementById('s1');
    const range = doc.createRange();
    range.setStart(doc.getElementById('a').firstChild, 0);
    range.setEndBefore(s1);
    const before = w.tp.getProgress(1, range).label;
    range.setEnd(s1.firstChild, 0);
    return [before, w.tp.getProgress(1, range).label];
  });
  assert.deepEqual(out, ['Ch1', '1.1']);
});

test('TOCProgress: plain-text books, ids compared by type, missing elements, hrefs that name no section', async () => {
  const out = await run(async () => {
    const w = /** @type {any} */ (window);
    const doc = new DOMParser().parseFromString('<html><body><p id="x">text</p></body></html>', 'text/html');
    const range = doc.createRange();
    range.selectNodeContents(doc.body);
    // one item per titled section, no fragment: the document is never looked at
    const plain = new w.P.TOCProgress();
    const toc = [{ label: '第一章', href: '0' }, { label: '第二章', href: '2' }];
    await plain.init({
      toc, ids: [0, 1, 2],
      splitHref: href => [Number(href), null],
      getFragment: () => { throw new Error('looked at the document'); },
    });
    // ids are compared by value and type: the string "1" names no section 1
    const typed = new w.P.TOCProgress();
    await typed.init({ toc: [{ label: 'one', href: '1' }], ids: [0, 1], splitHref: href => [href, null], getFragment: () => null });
    // fragments whose element is missing are skipped; elements of another document too
    const other = new DOMParser().parseFromString('<html><body><h1 id="gone">x</h1></body></html>', 'text/html');
    const missing = new w.P.TOCProgress();
    await missing.init({
      toc: [{ label: 'A', href: 's#x' }, { label: 'B', href: 's#nothere' }, { label: 'C', href: 's#gone' }],
      ids: ['s'], splitHref: href => href.split('#'), getFragment: (d, id) => d.getElementById(id) ?? other.getElementById(id),
    });
    // an empty or absent TOC, and a bare placeholder section without id
    const empty = new w.P.TOCProgress();
    await empty.init({ toc: null, ids: ['a'], splitHref: () => [], getFragment: () => null });
    const loose = new w.P.TOCProgress();
    await loose.init({ toc: [{ label: 'nowhere', href: null }, { label: 'first', href: 'a' }], ids: [undefined, 'a', undefined], splitHref: h => (h ? [h, null] : []), getFragment: () => null });
    const label = x => (x === null ? null : x === undefined ? 'undefined' : x.label);
    return [
      label(plain.getProgress(0, range)), label(plain.getProgress(1, range)), label(plain.getProgress(2, range)),
      label(typed.getProgress(1, null)),
      label(missing.getProgress(0, range)),
      label(empty.getProgress(0, range)),
      label(loose.getProgress(0, null)), label(loose.getProgress(1, range)), label(loose.getProgress(2, null)),
    ];
  });
  assert.deepEqual(out, ['第一章', '第一章', '第二章', null, 'C', null, null, 'first', 'first']);
});

// The paginator in Chromium and WebKitGTK with real layout: small hand-written XHTML books (Blob
// URLs made in the page) shown in an `ink-paginator` of a fixed size, laid out, turned through,
// jumped into, resized, swiped and closed.
import { test, before, beforeEach, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, ENGINE } from './harness.mjs';

let s, page;
/** Console errors of the page. */
const consoleErrors = [];

before(async () => {
  s = await startSession();
  page = await s.newPage('index.html');
  page.on('console', msg => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  await page.evaluate(installHelpers);
});
after(() => s?.close());
// Names the running test in the page, so an error event says when it came.
beforeEach(async t => { await page?.evaluate(name => { window.P.step = name; }, t.name); });

/** Page-side helpers, installed once as `window.P`. */
async function installHelpers() {
  await import('/engine/paginator.js');
  const XHTML = 'application/xhtml+xml';
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:760px;z-index:2147483647;background:#fff';
  document.body.append(host);
  const sleep = ms => new Promise(r => setTimeout(r, ms));
  const text = '天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰致雨露結為霜金生麗水玉出崑岡';
  /** The reader screen's paginator attributes. */
  const FRONT_END = { flow: 'paginated', margin: '68px', gap: '8%', 'max-inline-size': '760px', 'max-column-count': '2' };
  // Error events of the page (resize-observer loops are reported only this way).
  const windowErrors = [];
  addEventListener('error', e => windowErrors.push(`${e.message} (during: ${P.step})`));
  const P = {
    host, sleep, FRONT_END, windowErrors, step: '',
    /** A complete XHTML document. */
    xhtml({ body = '', css = '', root = '' } = {}) {
      return `<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-Hant" xml:lang="zh-Hant" ${root}><head><title>t</title><style>body{margin:0;font-size:16px;line-height:1.5} p{margin:0;text-indent:2em} ${css}</style></head><body>${body}</body></html>`;
    },
    /**
     * A long body: volumes of 8 chapters (a heading and 40 paragraphs each, some 3,400
     * characters), each volume a padded block of its own.
     */
    longBody(chapters) {
      const chapter = c => `<div id="c${c}"><h2 id="h${c}">第${c}章</h2>${P.paras(40, `${c}-`)}</div>`;
      const volumes = [];
      for (let c = 0; c < chapters; c += 8)
        volumes.push(`<div id="v${c / 8}" style="padding:2em 0">${Array.from({ length: Math.min(8, chapters - c) }, (_, i) => chapter(c + i)).join('')}</div>`);
      return volumes.join('');
    },
    /** `n` paragraphs of Chinese text, numbered. */
    paras(n, tag = '') {
      return Array.from({ length: n }, (_, i) => `<p>${tag}${i}${text}${text.slice(0, 20)}。</p>`).join('\n');
    },
    /** Vertical writing on the root, as the reader's style text sets it. */
    VERTICAL: 'html{writing-mode:vertical-rl;-webkit-writing-mode:vertical-rl}',
    /**
     * A Book of XHTML documents; `null` makes a bare non-linear placeholder. `stats` counts
     * loads and unloads and tracks which sections hold a live URL.
     */
    book(docs, { dir, transformTarget } = {}) {
      const stats = { loads: 0, unloads: 0, live: new Set(), order: [] };
      const sections = docs.map((doc, i) => {
        if (doc == null) return { linear: 'no' };
        let url = null;
        return {
          id: i, size: doc.length,
          load() {
            if (!url) {
              url = URL.createObjectURL(new Blob([doc], { type: XHTML }));
              stats.loads++; stats.live.add(i); stats.order.push(`load ${i}`);
            }
            return url;
          },
          unload() {
            if (!url) return;
            URL.revokeObjectURL(url); url = null;
            stats.unloads++; stats.live.delete(i); stats.order.push(`unload ${i}`);
          },
        };
      });
      return { sections, dir, transformTarget, stats, resolveHref: h => ({ index: Number(h) }) };
    },
    /** A paginator for the book in the host, with the front end's attributes (plus `attrs`). */
    make(book, attrs = {}) {
      window.el?.destroy();
      host.replaceChildren();
      const el = document.createElement('ink-paginator');
      for (const [k, v] of Object.entries({ ...FRONT_END, ...attrs })) if (v != null) el.setAttribute(k, v);
      el.open(book);
      host.append(el);
      el.reports = [];
      el.addEventListener('relocate', e => el.reports.push(e.detail));
      el.loads = [];
      el.addEventListener('load', e => el.loads.push(e.detail.index));
      window.el = el;
      return el;
    },
    /** Where the paginator stands. */
    state(el = window.el) {
      const last = el.reports.at(-1);
      return {
        index: last?.index, page: el.page, pages: el.pages, reason: last?.reason,
        fraction: last?.fraction, size: last?.size, atStart: el.atStart, atEnd: el.atEnd,
        text: last?.range?.toString().slice(0, 12),
      };
    },
    /** The section frame's iframe (reached through the shown document). */
    iframe(el = window.el) { return el.getContents()[0]?.doc.defaultView.frameElement; },
    /** The shown document. */
    doc(el = window.el) { return el.getContents()[0]?.doc; },
    /** Waits until the paginator has shown something and the layout has settled. */
    async settle(el = window.el) {
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      await sleep(30);
    },
  };
  window.P = P;
}

describe('layout computation', () => {
  test('the 1200 × 760 worked example: gap, columns and head cells in both writing modes', async () => {
    const result = await page.evaluate(async () => {
      const out = {};
      for (const mode of ['horizontal', 'vertical']) {
        const css = mode === 'vertical' ? P.VERTICAL : '';
        // The reader forces "rtl" for vertical writing: the first head cell is then the rightmost.
        const el = P.make(P.book([P.xhtml({ body: P.paras(10), css })], { dir: mode === 'vertical' ? 'rtl' : 'ltr' }));
        await el.goTo({ index: 0 });
        await P.settle();
        const root = P.doc().documentElement;
        const cs = getComputedStyle(root);
        const frame = P.iframe();
        const container = frame.parentElement.parentElement.getBoundingClientRect();
        out[mode] = {
          container: [container.width, container.height],
          size: el.size,
          columnWidth: cs.columnWidth, columnGap: parseFloat(cs.columnGap),
          heads: el.heads.length, feet: el.feet.length,
          headWidths: el.heads.map(h => Math.round(h.getBoundingClientRect().width)),
          headLeft: Math.round(el.heads[0].getBoundingClientRect().left),
          firstHeadRightmost: el.heads[0].getBoundingClientRect().left > el.heads[1].getBoundingClientRect().left,
          dir: el.getAttribute('dir'),
          headDirection: getComputedStyle(el.heads[0].parentElement.parentElement).direction,
        };
      }
      return out;
    });
    const h = result.horizontal, v = result.vertical;
    assert.deepEqual(h.container, [1104, 624]);
    assert.equal(h.size, 1104);
    assert.equal(h.columnGap, 96);
    assert.equal(h.columnWidth, '456px');
    assert.equal(h.heads, 2);
    assert.equal(h.feet, 2);
    // The head cells sit over the two text columns: 456 px each, the first at 48 + 48 px.
    assert.deepEqual(h.headWidths, [456, 456]);
    assert.equal(h.headLeft, 96);
    assert.deepEqual(v.container, [1104, 624]);
    assert.equal(v.size, 624);
    assert.ok(Math.abs(v.columnGap - 54.26) < 0.01, `vertical gap ${v.columnGap}`);
    assert.equal(v.columnWidth, '569px'); // 569.74 truncated
    assert.equal(v.heads, 2);
    assert.equal(h.dir, 'ltr');
    assert.equal(v.dir, 'ltr', 'vertical Chinese text is not right-to-left text');
    assert.equal(h.firstHeadRightmost, false);
    assert.equal(v.firstHeadRightmost, true);
  });

  test('a section of 2.3 pages gets 3 text pages in a 5-page strip, in both writing modes', async () => {
    const result = await page.evaluate(async () => {
      const out = {};
      // Full-column blocks and one partial one: 4.6 columns of two per page (horizontal), or
      // 2.3 one-column pages (vertical).
      const blocks = {
        horizontal: '<div style="height:624px"></div>'.repeat(4) + '<div style="height:200px">尾</div>',
        vertical: '<div style="width:1104px"></div>'.repeat(2) + '<div style="width:330px">尾</div>',
      };
      for (const mode of ['horizontal', 'vertical']) {
        const css = mode === 'vertical' ? P.VERTICAL : '';
        const el = P.make(P.book([P.xhtml({ body: blocks[mode], css })]));
        await el.goTo({ index: 0 });
        await P.settle();
        const frame = P.iframe();
        out[mode] = {
          pages: el.pages, page: el.page, viewSize: el.viewSize, size: el.size,
          frame: Math.round(frame.getBoundingClientRect()[mode === 'vertical' ? 'height' : 'width']),
        };
      }
      return out;
    });
    for (const [mode, r] of Object.entries(result)) {
      assert.equal(r.pages, 5, mode);
      assert.equal(r.page, 1, mode);
      assert.equal(r.viewSize, 5 * r.size, mode);
      assert.equal(r.frame, 3 * r.size, mode);
    }
  });

  test('narrow and portrait hosts switch the number of columns per page', async () => {
    const cases = await page.evaluate(async () => {
      const out = [];
      const measure = (label, el) => {
        const cs = getComputedStyle(P.doc().documentElement);
        const columns = Math.round(el.size / (parseFloat(cs.columnWidth) + parseFloat(cs.columnGap)));
        out.push({ label, heads: el.heads.length, columns, size: Math.round(el.size) });
      };
      const sizeHost = async (w, h) => {
        P.host.style.width = `${w}px`; P.host.style.height = `${h}px`;
        await P.settle();
      };
      // Horizontal: landscape, two columns; narrowed to portrait, one.
      await sizeHost(1200, 760);
      let el = P.make(P.book([P.xhtml({ body: P.paras(30) })]));
      await el.goTo({ index: 0 });
      await P.settle();
      measure('horizontal landscape', el);
      await sizeHost(700, 900);
      measure('horizontal portrait', el);
      // A landscape host whose container is narrower than one line: one column.
      await sizeHost(800, 500);
      measure('horizontal narrow', el);
      // Vertical: landscape one column; portrait with a container taller than 760 px, two.
      await sizeHost(1200, 760);
      el = P.make(P.book([P.xhtml({ body: P.paras(30), css: P.VERTICAL })]));
      await el.goTo({ index: 0 });
      await P.settle();
      measure('vertical landscape', el);
      await sizeHost(900, 1400);
      measure('vertical portrait', el);
      await sizeHost(900, 800);
      measure('vertical portrait short', el);
      await sizeHost(1200, 760);
      return out;
    });
    const by = Object.fromEntries(cases.map(c => [c.label, c]));
    assert.equal(by['horizontal landscape'].columns, 2);
    assert.equal(by['horizontal landscape'].heads, 2);
    assert.equal(by['horizontal portrait'].columns, 1);
    assert.equal(by['horizontal portrait'].heads, 1);
    assert.equal(by['horizontal narrow'].size, 736);
    assert.equal(by['horizontal narrow'].columns, 1);
    assert.equal(by['horizontal narrow'].heads, 1);
    assert.equal(by['vertical landscape'].columns, 1);
    assert.equal(by['vertical portrait'].size, 1264);
    assert.equal(by['vertical portrait'].columns, 2);
    assert.equal(by['vertical portrait short'].columns, 1);
  });

  test('max-inline-size re-lays out at once; images are kept inside the page', async () => {
    const r = await page.evaluate(async () => {
      const img = '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="2000" style="display:block"></svg>';
      const el = P.make(P.book([P.xhtml({ body: `<p>前</p>${img}<p>後</p>` })]));
      await el.goTo({ index: 0 });
      await P.settle();
      const svgHeight = P.doc().querySelector('svg').getBoundingClientRect().height;
      const before = el.size;
      el.setAttribute('max-inline-size', '400px');
      const after = el.size; // read synchronously
      const heads = el.heads.length;
      const cs = getComputedStyle(P.doc().documentElement);
      const columnWidth = cs.columnWidth;
      // A wider margin band re-lays out through the resize of the text area it causes.
      el.setAttribute('margin', '100px');
      await P.settle();
      const rootHeight = P.doc().documentElement.getBoundingClientRect().height;
      return { svgHeight, before, after, heads, columnWidth, rootHeight };
    });
    assert.equal(r.svgHeight, 624 - 136);
    assert.equal(r.before, 1104);
    // Two columns of at most 400 px: the text block is 800 px wide including the half gaps.
    assert.equal(r.after, 800);
    assert.equal(r.heads, 2);
    assert.equal(r.columnWidth, `${Math.trunc(800 / 2 - 0.08 / 0.92 * 800)}px`);
    assert.equal(r.rootHeight, 760 - 200);
  });

  test('a book style sheet\'s viewport units become pixels of the window at load time', async () => {
    const r = await page.evaluate(async () => {
      const target = new EventTarget();
      const el = P.make(P.book([P.xhtml({ body: '<p>一</p>' })], { transformTarget: target }));
      const announce = (data, type) => {
        const detail = { data, type };
        target.dispatchEvent(new CustomEvent('data', { detail }));
        return detail.data;
      };
      const css = await announce(Promise.resolve('p{width:50vw;height:10.5vh} a{-epub-writing-mode:vertical-rl;x-epub-y:1}'
        + ' h1{page-break-before:always} h2{break-after : avoid-page} h3{break-inside:page}'), 'text/css');
      const html = await announce('<p style="width:50vw"></p>', 'application/xhtml+xml');
      // A document using the rewritten sheet keeps the width after the window changes.
      const url = URL.createObjectURL(new Blob([css], { type: 'text/css' }));
      const book = P.book([P.xhtml({ body: '<p id="p">一</p>' }).replace('</head>', `<link rel="stylesheet" href="${url}"/></head>`)]);
      const el2 = P.make(book);
      await el2.goTo({ index: 0 });
      await P.settle();
      const width = P.doc().getElementById('p').getBoundingClientRect().width;
      el.destroy();
      const after = announce('p{width:50vw}', 'text/css');
      return { css, html, width, inner: innerWidth, innerHeight, afterDestroy: after };
    });
    assert.equal(r.css, `p{width:${r.inner / 2}px;height:${10.5 * r.innerHeight / 100}px} a{writing-mode:vertical-rl;x-epub-y:1}`
      + ' h1{-webkit-column-break-before:always} h2{break-after: avoid-column} h3{break-inside: column}');
    assert.equal(r.html, '<p style="width:50vw"></p>');
    assert.equal(r.width, r.inner / 2);
    assert.equal(r.afterDestroy, 'p{width:50vw}', 'a destroyed paginator rewrites nothing');
  });
});

describe('writing mode sources', () => {
  // Every way a section document gets its writing mode: its own style on html or body (standard,
  // WebKit-prefixed, in its style attribute, or EPUB-prefixed in a book sheet the paginator
  // rewrites), and the style text given through setStyles (with and without an imported sheet,
  // and overriding the book).
  const CASES = [
    { label: 'own writing-mode on html', css: 'html{writing-mode:vertical-rl}', vertical: true },
    { label: 'own writing-mode on body', css: 'body{writing-mode:vertical-rl}', vertical: true },
    { label: 'own -webkit-writing-mode on html', css: 'html{-webkit-writing-mode:vertical-rl}', vertical: true },
    { label: 'own vertical-lr on body', css: 'body{writing-mode:vertical-lr}', vertical: true },
    { label: '-epub-writing-mode in a book sheet on body', sheet: 'body{-epub-writing-mode:vertical-rl}', vertical: true },
    { label: 'style text', styles: 'html{writing-mode:vertical-rl !important}', vertical: true },
    { label: 'style text importing a sheet', styles: 'IMPORT\nhtml{writing-mode:vertical-rl !important}', vertical: true },
    { label: 'style text making a vertical book horizontal', css: 'html{writing-mode:vertical-rl}', styles: 'IMPORT\nhtml{writing-mode:horizontal-tb !important}', vertical: false },
    { label: 'own style attribute on html', root: 'style="writing-mode: vertical-rl; display: block"', vertical: true, display: 'block' },
    { label: 'no writing mode', vertical: false },
  ];
  test('vertical or horizontal pages, whichever way the mode is given', async () => {
    const r = await page.evaluate(async cases => {
      const out = [];
      const importRule = `@import url("${new URL('fonts/fonts.css', document.baseURI).href}");`;
      for (const c of cases) {
        const target = new EventTarget();
        let head = '';
        if (c.sheet) {
          // A book's style sheet goes through the paginator's rewrite, as a loader announces it.
          P.make(P.book([null], { transformTarget: target }));
          const detail = { data: Promise.resolve(c.sheet), type: 'text/css' };
          target.dispatchEvent(new CustomEvent('data', { detail }));
          const url = URL.createObjectURL(new Blob([await detail.data], { type: 'text/css' }));
          head = `<link rel="stylesheet" href="${url}"/>`;
        }
        const doc = P.xhtml({ body: P.paras(40), css: c.css ?? '', root: c.root ?? '' }).replace('</head>', `${head}</head>`);
        const el = P.make(P.book([doc], { dir: 'rtl' }));
        if (c.styles) el.setStyles(c.styles.replace('IMPORT', importRule));
        await el.goTo({ index: 0 });
        await P.settle();
        const box = P.iframe().parentElement.parentElement.getBoundingClientRect();
        // the root is kept out of layout until the first layout, then has its own display again
        const display = P.doc().documentElement.style.display;
        out.push({ label: c.label, vertical: el.size === box.height && el.size !== box.width, pages: el.pages - 2, display });
      }
      return out;
    }, CASES);
    for (const [i, c] of CASES.entries()) {
      assert.equal(r[i].vertical, c.vertical, c.label);
      assert.ok(r[i].pages >= 2, `${c.label}: ${r[i].pages} text pages`);
      assert.equal(r[i].display, c.display ?? '', c.label);
    }
  });
});

describe('prefixed book styles', () => {
  const CASES = [
    ['p{-epub-text-combine-horizontal:all}', 'p{text-combine-upright: all}'],
    ['p{-epub-text-combine-horizontal: none !important}', 'p{text-combine-upright: none !important}'],
    ['p{-epub-text-combine:horizontal}', 'p{text-combine-upright: all}'],
    ['p{-epub-text-combine: horizontal 2;color:red}', 'p{text-combine-upright: digits 2;color:red}'],
    ['p{-webkit-text-combine:horizontal}', 'p{text-combine-upright: all}'],
    ['p{-epub-text-combine-horizontal:digits 3}', 'p{text-combine-upright: digits 3}'],
    ['p{-epub-writing-mode:vertical-rl}', 'p{writing-mode:vertical-rl}'],
    ['p{-epub-text-orientation:vertical-right}', 'p{text-orientation: mixed}'],
    ['p{-epub-text-orientation:rotate-right}', 'p{text-orientation: sideways}'],
    ['p{-epub-text-orientation:upright}', 'p{text-orientation:upright}'],
    ['p{-epub-text-emphasis-style:filled sesame; -epub-text-emphasis-color:red}', 'p{text-emphasis-style:filled sesame; text-emphasis-color:red}'],
    ['p{-epub-hyphens:auto;-epub-line-break:strict;-epub-word-break:keep-all}', 'p{hyphens:auto;line-break:strict;word-break:keep-all}'],
    ['p{-epub-text-align-last:justify}', 'p{text-align-last:justify}'],
    ['p{-epub-text-transform:fullwidth}', 'p{text-transform: full-width}'],
    ['p{-epub-text-underline-position:alphabetic}', 'p{text-underline-position: auto}'],
    ['p{-epub-text-underline-position:under left}', 'p{text-underline-position:under left}'],
    // an inline style attribute starts with its first declaration
    ['-epub-text-combine-horizontal:all;color:red', 'text-combine-upright: all;color:red'],
    ['-epub-writing-mode:vertical-rl', 'writing-mode:vertical-rl'],
  ];
  test('prefixed properties become the standard ones engines implement', async () => {
    const out = await page.evaluate(async cases => {
      const { rewriteCSS } = await import('/engine/paginator.js');
      return cases.map(([css]) => rewriteCSS(css, 1000, 800));
    }, CASES);
    assert.deepEqual(out, CASES.map(c => c[1]));
  });

  test('-epub-text-combine-horizontal sets two digits upright in one cell of vertical text', async () => {
    const r = await page.evaluate(async () => {
      const target = new EventTarget();
      P.make(P.book([null], { transformTarget: target }));
      const detail = { data: Promise.resolve('span.tcy{-epub-text-combine-horizontal:all} html{-epub-writing-mode:vertical-rl}'), type: 'text/css' };
      target.dispatchEvent(new CustomEvent('data', { detail }));
      const url = URL.createObjectURL(new Blob([await detail.data], { type: 'text/css' }));
      const doc = P.xhtml({ body: '<p>平成<span class="tcy">12</span>年<span id="plain">12</span></p>', css: 'body{font-size:20px}' })
        .replace('</head>', `<link rel="stylesheet" href="${url}"/></head>`);
      const el = P.make(P.book([doc], { dir: 'rtl' }));
      await el.goTo({ index: 0 });
      await P.settle();
      const box = e => { const b = e.getBoundingClientRect(); return { width: b.width, height: b.height }; };
      const d = P.doc();
      return { combined: box(d.querySelector('.tcy')), plain: box(d.getElementById('plain')), value: getComputedStyle(d.querySelector('.tcy')).textCombineUpright };
    });
    assert.equal(r.value, 'all');
    // one cell: no taller than one em; the same digits without it run down two half-width places
    assert.ok(r.combined.height <= 21, `combined digits take ${r.combined.height}px`);
    assert.ok(r.plain.height > r.combined.height, `plain digits ${r.plain.height}px, combined ${r.combined.height}px`);
  });
});

/** The writing modes and directions every turning test runs in. */
const MODES = [
  { label: 'horizontal, ltr book', vertical: false, root: '', dir: 'ltr' },
  { label: 'horizontal, rtl book', vertical: false, root: 'dir="rtl"', dir: 'rtl' },
  { label: 'vertical, rtl book', vertical: true, root: '', dir: 'rtl' },
  { label: 'vertical, ltr book', vertical: true, root: '', dir: 'ltr' },
];

describe('page turns', () => {
  for (const mode of MODES) {
    test(`forward and back through a multi-section book visit every page once (${mode.label})`, async () => {
      const r = await page.evaluate(async mode => {
        const css = mode.vertical ? P.VERTICAL : '';
        const doc = (n, tag) => P.xhtml({ body: P.paras(n, tag), css, root: mode.root });
        // Sections of about 2, 3 and 1 pages, with a bare non-linear placeholder between.
        const book = P.book([doc(22, 'A'), null, doc(50, 'B'), doc(5, 'C')], { dir: mode.dir });
        const el = P.make(book);
        const walk = [];
        let previous = null;
        let mark = 0;
        const turn = async dir => { mark = el.reports.length; await (dir > 0 ? el.next() : el.prev()); record(); };
        const record = () => {
          const st = P.state();
          // The turn's own report (re-layouts after fonts may add "anchor" reports after it).
          st.reason = el.reports.slice(mark).map(x => x.reason).filter(x => x !== 'anchor').join();
          const range = el.reports.at(-1).range;
          // Within a section each page must start after the one before (document order).
          let order = 0;
          if (previous && previous.index === st.index && previous.range.startContainer.ownerDocument === range.startContainer.ownerDocument)
            order = range.compareBoundaryPoints(Range.START_TO_START, previous.range);
          const fractions = el.reports.slice(mark).map(x => x.fraction);
          walk.push({ index: st.index, page: st.page, pages: st.pages, reason: st.reason, fractions, order, live: [...book.stats.live], text: range.toString().length > 0 });
          previous = { index: st.index, range };
        };
        await el.prev(); // before anything is shown: nothing, and the paginator stays usable
        const nothingBefore = el.reports.length === 0 && el.getContents().length === 0;
        await turn(1);
        for (let guard = 0; !el.atEnd && guard < 100; guard++) await turn(1);
        const forward = walk.splice(0);
        previous = null;
        for (let guard = 0; !el.atStart && guard < 100; guard++) await turn(-1);
        const backward = walk.splice(0);
        const count = el.reports.length;
        await el.prev();
        const nothingAtStart = el.reports.length === count && el.page === 1;
        return { forward, backward, nothingBefore, nothingAtStart, order: book.stats.order, dir: el.getAttribute('dir') };
      }, mode);

      assert.ok(r.nothingBefore, 'a backward turn before the first section does nothing');
      assert.ok(r.nothingAtStart, 'a backward turn on the first page does nothing');
      assert.equal(r.dir, mode.root ? 'rtl' : 'ltr');
      // Forward: every text page of sections 0, 2, 3 in order, each once.
      const expected = [];
      const pagesOf = {};
      for (const v of r.forward) pagesOf[v.index] = v.pages - 2;
      for (const i of [0, 2, 3]) for (let p = 1; p <= pagesOf[i]; p++) expected.push(`${i}:${p}`);
      assert.deepEqual(r.forward.map(v => `${v.index}:${v.page}`), expected);
      assert.deepEqual([pagesOf[0] >= 2, pagesOf[2] >= 3, pagesOf[3]], [true, true, 1], JSON.stringify(pagesOf));
      assert.deepEqual(r.backward.map(v => `${v.index}:${v.page}`), expected.slice(0, -1).reverse());
      for (const v of [...r.forward, ...r.backward]) {
        assert.ok(v.text, `page ${v.index}:${v.page} shows text`);
        // the shown section holds its URL, and the one just left while it is next to it
        const neighbours = { 0: [2], 2: [0, 3], 3: [2] }[v.index];
        assert.ok(v.live.includes(v.index) && v.live.every(i => i === v.index || neighbours.includes(i)), `${v.index}:${v.page} holds ${v.live}`);
      }
      // Each page begins after the previous one going forward, before it going back.
      for (const v of r.forward.slice(1)) if (v.page > 1) assert.equal(v.order, 1, `forward ${v.index}:${v.page}`);
      for (const v of r.backward) if (v.order !== 0) assert.equal(v.order, -1, `backward ${v.index}:${v.page}`);
      // Page turns report "page"; a turn into the next section reports only the text page it
      // lands on, as "navigation", never the blank page passed through (whose fraction lies
      // outside the section).
      for (const v of r.forward.slice(1)) assert.equal(v.reason, v.page === 1 ? 'navigation' : 'page');
      for (const v of r.backward) assert.equal(v.reason, v.page === v.pages - 2 && v.index !== 3 ? 'navigation' : 'page');
      for (const v of [...r.forward, ...r.backward])
        for (const f of v.fractions) assert.ok(f >= 0 && f <= 1, `fraction ${f} reported on ${v.index}:${v.page}`);
      // A section left behind stays loaded while it is next to the shown one, and is shown again
      // without a load when the reader turns back into it; others are released.
      assert.deepEqual(r.order, ['load 0', 'load 2', 'load 3', 'unload 0', 'load 0', 'unload 3']);
    });
  }

  test('animated turns: a jump during the animation is dropped; the head row hides on first pages', async () => {
    const r = await page.evaluate(async () => {
      const el = P.make(P.book([P.xhtml({ body: P.paras(60) }), P.xhtml({ body: P.paras(5) })]), { animated: '' });
      await el.goTo({ index: 0 });
      const header = () => P.heads?.[0];
      const headVisible = () => getComputedStyle(el.heads[0].parentElement.parentElement).visibility;
      const first = { page: el.page, head: headVisible() };
      const t0 = performance.now();
      const turn = el.next();
      await P.sleep(60);
      const midway = el.page === 1 || el.page === 2; // moving
      const jumped = el.goTo({ index: 1 });
      await Promise.all([turn, jumped]);
      const duration = performance.now() - t0;
      await P.settle();
      return { first, second: { page: el.page, index: el.reports.at(-1).index, head: headVisible() }, duration, midway,
        reasons: el.reports.map(x => x.reason) };
    });
    assert.deepEqual(r.first, { page: 1, head: 'hidden' });
    assert.deepEqual(r.second, { page: 2, index: 0, head: 'visible' });
    assert.ok(r.duration >= 280, `the turn is animated (${r.duration} ms)`);
    assert.deepEqual(r.reasons.filter(x => x !== 'anchor'), ['navigation', 'page']);
  });

  test('without animated every turn jumps and then pauses 100 ms', async () => {
    const r = await page.evaluate(async () => {
      const el = P.make(P.book([P.xhtml({ body: P.paras(60) })]));
      await el.goTo({ index: 0 });
      let movedAt = 0;
      el.addEventListener('relocate', () => { movedAt = performance.now(); }, { once: true });
      const t0 = performance.now();
      await el.next();
      return { moved: movedAt - t0, total: performance.now() - t0, page: el.page };
    });
    assert.equal(r.page, 2);
    // no 300 ms animation before the report, then the 100 ms pause (generous bounds: the
    // machine running the tests may be busy)
    assert.ok(r.moved < 250, `moved at once (${r.moved} ms)`);
    assert.ok(r.total - r.moved >= 90, `then paused (${r.total - r.moved} ms)`);
  });

  for (const how of ['destroy', 'remove']) {
    test(`${how === 'destroy' ? 'destroying' : 'removing'} the paginator during a turn animation leaves no error`, async () => {
      const before = consoleErrors.length;
      const errorsBefore = page.errors.length;
      const r = await page.evaluate(async how => {
        const book = P.book([P.xhtml({ body: P.paras(60) }), P.xhtml({ body: P.paras(5) })]);
        const el = P.make(book, { animated: '' });
        await el.goTo({ index: 0 });
        const turn = el.next();
        await P.sleep(50);
        const n = el.reports.length;
        if (how === 'destroy') el.destroy();
        el.remove();
        await turn;
        await P.sleep(400);
        return { reports: el.reports.length - n, live: [...book.stats.live] };
      }, how);
      assert.equal(page.errors.length, errorsBefore, String(page.errors.at(-1)));
      assert.deepEqual(consoleErrors.slice(before), []);
      if (how === 'destroy') {
        assert.equal(r.reports, 0, 'nothing is reported after destroy');
        assert.deepEqual(r.live, [], 'the shown section is released');
      }
    });
  }
});

describe('sections laid out ahead', () => {
  for (const mode of [MODES[0], MODES[2]]) {
    test(`a rest lays out the neighbour in the reading direction; crossing shows it without loading it again (${mode.label})`, async () => {
      const r = await page.evaluate(async mode => {
        const css = mode.vertical ? P.VERTICAL : '';
        const doc = (n, tag) => P.xhtml({ body: P.paras(n, tag), css, root: mode.root });
        const book = P.book([doc(40, 'A'), doc(40, 'B'), doc(40, 'C'), doc(5, 'D'), doc(5, 'E')], { dir: mode.dir });
        const el = P.make(book);
        const loadsOf = i => el.loads.filter(x => x === i).length;
        // resting on a page, until section `i` has been loaded `n` times in all
        const rest = async (i, n = 1) => {
          await P.sleep(500);
          for (let t = 0; loadsOf(i) < n && t < 200; t++) await P.sleep(50);
          await P.settle();
        };
        const out = {};
        await el.goTo({ index: 0 });
        await rest(1);
        // section 1 is ready beside the shown one, which alone is reported and shown
        out.restAt0 = { live: [...book.stats.live].sort(), loads1: loadsOf(1), shown: el.getContents().map(c => c.index) };
        while (el.page < el.pages - 2) await el.next();
        await el.next();
        const st = P.state();
        out.crossed = { index: st.index, page: st.page, reason: st.reason, text: st.text.slice(0, 2), loads1: loadsOf(1) };
        await rest(2);
        // the section left behind is kept, the next one laid out ahead
        out.restAt1 = { live: [...book.stats.live].sort(), loads0: loadsOf(0), loads2: loadsOf(2) };
        await el.prev();
        const back = P.state();
        out.back = { index: back.index, last: back.page === back.pages - 2, reason: back.reason, loads0: loadsOf(0) };
        // a re-layout (a narrower window) while the neighbour waits: crossing lays it out anew
        await el.next();
        await rest(2, 2);
        P.host.style.width = '900px';
        await P.settle();
        while (el.page < el.pages - 2) await el.next();
        await el.next();
        const narrow = { index: el.reports.at(-1).index, pages: el.pages };
        const fresh = P.make(P.book([doc(40, 'C')], { dir: mode.dir }));
        await fresh.goTo({ index: 0 });
        await P.settle();
        out.relaid = { index: narrow.index, same: narrow.pages === fresh.pages };
        P.host.style.width = '1200px';
        // a jump drops what is no longer next to the shown section; new styles drop everything
        const el2 = P.make(book);
        await el2.goTo({ index: 0 });
        for (let t = 0; !el2.loads.includes(1) && t < 200; t++) await P.sleep(50);
        await el2.goTo({ index: 3 });
        out.jumped = [...book.stats.live].sort();
        for (let t = 0; !el2.loads.includes(4) && t < 200; t++) await P.sleep(50);
        out.ahead = [...book.stats.live].sort();
        el2.setStyles('p { color: rgb(1, 2, 3) }');
        out.restyled = [...book.stats.live].sort();
        el2.destroy();
        out.destroyed = [...book.stats.live];
        return out;
      }, mode);
      assert.deepEqual(r.restAt0, { live: [0, 1], loads1: 1, shown: [0] });
      assert.deepEqual(r.crossed, { index: 1, page: 1, reason: 'navigation', text: 'B0', loads1: 1 });
      assert.deepEqual(r.restAt1, { live: [0, 1, 2], loads0: 1, loads2: 1 });
      assert.deepEqual(r.back, { index: 0, last: true, reason: 'navigation', loads0: 1 });
      assert.deepEqual(r.relaid, { index: 2, same: true });
      assert.deepEqual(r.jumped, [3]);
      assert.deepEqual(r.ahead, [3, 4]);
      assert.deepEqual(r.restyled, [3], 'section 4, laid out ahead, is dropped by new styles');
      assert.deepEqual(r.destroyed, []);
    });
  }
});

describe('anchors, visible range and relocation reports', () => {
  /** A horizontal section of exactly `n` text pages built from full-column blocks, with marks. */
  const blocks = n => {
    const cols = 2 * n - 1;
    return Array.from({ length: cols }, (_, i) => `<div id="c${i}" style="height:624px">第${i}欄</div>`).join('')
      + '<div id="last" style="height:100px">尾<span id="one">字</span></div>';
  };

  test('fractions, elements, ranges and functions as anchors', async () => {
    const r = await page.evaluate(async body => {
      const el = P.make(P.book([P.xhtml({ body }), P.xhtml({ body: P.paras(3) })]));
      const at = async (anchor, index = 0) => {
        await el.goTo({ index, anchor });
        return { page: el.page, pages: el.pages, reason: el.reports.at(-1).reason };
      };
      const warnings = [];
      const warn = console.warn;
      console.warn = (...a) => warnings.push(a.map(String).join(' '));
      try {
        return {
          half: await at(0.5),
          start: await at(0),
          end: await at(1),
          element: await at(doc => doc.getElementById('c4')), // column 4: page 3
          range: await at(doc => { const r = doc.createRange(); r.selectNodeContents(doc.getElementById('c7')); return r; }),
          // Collapsed at the end of a one-character text: the text's parent element.
          collapsed: await at(doc => { const t = doc.getElementById('one').firstChild; const r = doc.createRange(); r.setStart(t, 1); return r; }),
          nullish: await at(() => null),
          throwing: await at(() => { throw new Error('stale path'); }),
          warned: warnings.some(w => w.includes('stale path')),
          outside: await (async () => { await el.goTo({ index: 7 }); await el.goTo({ index: -1 }); await el.goTo(null); return el.page; })(),
        };
      } finally { console.warn = warn; }
    }, blocks(5));
    assert.deepEqual(r.half, { page: 3, pages: 7, reason: 'navigation' });
    assert.equal(r.start.page, 1);
    assert.equal(r.end.page, 5);
    assert.equal(r.element.page, 3);
    assert.equal(r.range.page, 4);
    assert.equal(r.collapsed.page, 5);
    assert.equal(r.nullish.page, 1);
    assert.equal(r.throwing.page, 1);
    assert.ok(r.warned);
    assert.equal(r.outside, 1, 'targets outside the sections are ignored');
  });

  test('a report on text page 2 of 3 has fraction 1/3 and size 1/3; the visible range starts at the first visible character', async () => {
    for (const mode of MODES) {
      const r = await page.evaluate(async mode => {
        const css = mode.vertical ? P.VERTICAL : '';
        const el = P.make(P.book([P.xhtml({ body: P.paras(200), css, root: mode.root })], { dir: mode.dir }));
        await el.goTo({ index: 0 });
        await el.next();
        const { range, fraction, size } = el.reports.at(-1);
        // Where are the first visible character and the one before it, on screen?
        const frame = P.iframe().getBoundingClientRect();
        const box = el.getBoundingClientRect();
        const charBox = (node, offset) => {
          const r = node.ownerDocument.createRange();
          r.setStart(node, offset); r.setEnd(node, offset + 1);
          // The character's own box: for a character that begins a line WebKit also gives an
          // empty box at the end of the line before, which the bounding box would take in.
          const b = [...r.getClientRects()].find(x => x.width > 0 && x.height > 0) ?? r.getBoundingClientRect();
          return mode.vertical ? [b.top + frame.top, b.bottom + frame.top] : [b.left + frame.left, b.right + frame.left];
        };
        // The container's visible extent along the page axis, on screen.
        const view = mode.vertical ? [box.top + 68, box.bottom - 68] : [box.left + 48, box.right - 48];
        // A page that begins with a whole element starts the range at that element.
        const textIn = n => n.nodeType === 3 ? n : n.ownerDocument.createTreeWalker(n, NodeFilter.SHOW_TEXT).nextNode();
        const node = textIn(range.startContainer);
        const startOffset = node === range.startContainer ? range.startOffset : 0;
        const first = charBox(node, startOffset);
        const before = startOffset > 0 ? charBox(node, startOffset - 1) : null;
        const endNode = range.endContainer;
        const last = charBox(endNode, range.endOffset - 1);
        return { page: el.page, pages: el.pages, fraction, size, first, before, last, view };
      }, mode);
      const textPages = r.pages - 2;
      assert.equal(r.page, 2, mode.label);
      assert.ok(Math.abs(r.fraction - 1 / textPages) < 1e-9 && Math.abs(r.size - 1 / textPages) < 1e-9, mode.label);
      const inside = ([a, b]) => a >= r.view[0] - 1 && b <= r.view[1] + 1;
      assert.ok(inside(r.first), `${mode.label}: first visible character on screen ${r.first} in ${r.view}`);
      if (r.before) assert.ok(!inside(r.before), `${mode.label}: the character before is off screen ${r.before}`);
      assert.ok(inside(r.last), `${mode.label}: last visible character on screen ${r.last}`);
    }
  });

  test('a 3-page section reports fraction and size in thirds', async () => {
    const r = await page.evaluate(async body => {
      const el = P.make(P.book([P.xhtml({ body })]));
      await el.goTo({ index: 0 });
      await el.next();
      const { fraction, size } = el.reports.at(-1);
      return { pages: el.pages, fraction, size };
    }, blocks(3));
    assert.deepEqual(r, { pages: 5, fraction: 1 / 3, size: 1 / 3 });
  });

  test('relocation reasons and the selection each leaves behind', async () => {
    const r = await page.evaluate(async body => {
      const el = P.make(P.book([P.xhtml({ body }), P.xhtml({ body: P.paras(3) })]));
      const reasons = [];
      const take = () => { const x = el.reports.splice(0).map(r => r.reason).filter(x => x !== 'anchor'); reasons.push(x); return x; };
      await el.goTo({ index: 0, anchor: 0.5 });
      await P.settle();
      take();
      const caret = P.doc().getSelection();
      const caretAt = { collapsed: caret.isCollapsed, node: caret.anchorNode?.nodeType === 1 ? caret.anchorNode.id : caret.anchorNode?.parentElement.id };
      await el.goTo({ index: 0, anchor: doc => doc.getElementById('c7'), select: true });
      take();
      const selected = P.doc().getSelection().toString();
      await el.next();
      take();
      el.render();
      const rendered = el.reports.splice(0).map(r => r.reason);
      await el.snap(0, 0);
      take();
      await el.prevSection();
      take();
      await el.scrollToAnchor(0.5);
      take();
      return { reasons, caretAt, selected, rendered };
    }, blocks(5));
    assert.deepEqual(r.reasons, [['navigation'], ['selection'], ['page'], ['snap'], [], ['navigation']]);
    assert.deepEqual(r.caretAt, { collapsed: true, node: 'c4' });
    assert.equal(r.selected.trim(), '第7欄');
    assert.deepEqual(r.rendered, ['anchor']);
  });

  test('a re-layout returns to the first visible text after a turn and to the target after a jump', async () => {
    const r = await page.evaluate(async () => {
      const el = P.make(P.book([P.xhtml({ body: P.paras(120) + '<h2 id="t">目標</h2>' + P.paras(40) })]));
      const host = P.host;
      const onScreen = node => {
        const frame = P.iframe().getBoundingClientRect();
        const r = node.ownerDocument.createRange();
        r.selectNodeContents(node);
        const b = r.getClientRects()[0];
        const x = b.left + frame.left;
        const box = el.getBoundingClientRect();
        return x >= box.left && x <= box.right;
      };
      await el.goTo({ index: 0 });
      await el.next(); await el.next();
      const firstText = el.reports.at(-1).range.startContainer;
      host.style.width = '900px';
      await P.settle();
      const keptTurn = onScreen(firstText);
      host.style.width = '1200px';
      await P.settle();
      await el.goTo({ index: 0, anchor: doc => doc.getElementById('t') });
      host.style.width = '700px';
      await P.settle();
      const keptJump = onScreen(P.doc().getElementById('t').firstChild);
      host.style.width = '1200px';
      await P.settle();
      return { keptTurn, keptJump };
    });
    assert.deepEqual(r, { keptTurn: true, keptJump: true });
  });

  test('a jump into text set in a typeface cut by Unicode range lands once, with its faces in, where it stays', async () => {
    const r = await page.evaluate(async () => {
      const importRule = `@import url("${new URL('fonts/fonts.css', document.baseURI).href}");`;
      const font = '16px "Velmora Kai"';
      const body = P.paras(150) + '<h2 id="t">目標章節</h2>' + P.paras(30);
      const el = P.make(P.book([P.xhtml({ body: P.paras(2) }), P.xhtml({ body })], { dir: 'rtl' }));
      el.setStyles(`${importRule}\n${P.VERTICAL}\nbody{font-family:"Velmora Kai" !important}`);
      await el.goTo({ index: 0 });
      await P.settle();
      const at = [];
      el.addEventListener('relocate', e => {
        const doc = e.detail.range.startContainer.ownerDocument;
        at.push({ inFace: doc.fonts.check(font, doc.body.textContent), start: e.detail.range.toString().slice(0, 12) });
      });
      await el.goTo({ index: 1, anchor: doc => doc.getElementById('t') });
      const first = { ...at[0], shown: el.reports.at(-1).range.intersectsNode(P.doc().getElementById('t')) };
      await P.doc().fonts.ready;
      await P.sleep(300);
      await P.settle();
      return { first, last: at.at(-1), reports: at.length };
    });
    assert.ok(r.first.inFace, 'the first layout already has the faces its text needs');
    assert.ok(r.first.shown, 'the target is on the page shown');
    assert.equal(r.last.start, r.first.start, `the page stays where the jump landed (${r.reports} reports)`);
  });
});

describe('long sections', () => {
  // A section of 24 chapters of about 3,400 characters each (over 70,000 in all) in three padded
  // volumes, which the paginator lays out a chapter at a time: the volumes not shown must take
  // no room either.
  const CHAPTERS = 24;

  for (const mode of MODES) {
    test(`paging through a long section shown a part at a time visits every page once, in order (${mode.label})`, async () => {
      const r = await page.evaluate(async ({ mode, chapters }) => {
        const css = mode.vertical ? P.VERTICAL : '';
        const body = P.longBody(chapters);
        const book = P.book([P.xhtml({ body: P.paras(3, 'A'), css, root: mode.root }), P.xhtml({ body, css, root: mode.root }), P.xhtml({ body: P.paras(3, 'C'), css, root: mode.root })], { dir: mode.dir });
        const el = P.make(book);
        await el.goTo({ index: 1 });
        const doc = P.doc();
        const total = doc.body.textContent.length;
        // only a part of the section is laid out: its strip is a few pages long
        const firstStrip = el.pages;
        const headings = [...doc.querySelectorAll('h2')];
        const displayed = () => headings.filter(h => h.getClientRects().length).map(h => h.id);
        const firstShown = displayed();
        const walk = [];
        let previous = el.reports.at(-1);
        const record = () => {
          const last = el.reports.at(-1);
          const range = last.range;
          const order = last.index === previous.index ? range.compareBoundaryPoints(Range.START_TO_START, previous.range) : 0;
          walk.push({ index: last.index, number: el.pageNumber, fraction: last.fraction, order, text: range.toString().length > 0 });
          previous = last;
        };
        record();
        for (let guard = 0; el.reports.at(-1).index === 1 && guard < 400; guard++) { await el.next(); record(); }
        const forward = walk.splice(0);
        await el.prev();
        previous = el.reports.at(-1);
        record();
        for (let guard = 0; el.reports.at(-1).index === 1 && guard < 400; guard++) { await el.prev(); record(); }
        const backward = walk.splice(0);
        return { total, firstStrip, firstShown, forward, backward, live: [...book.stats.live] };
      }, { mode, chapters: CHAPTERS });
      assert.ok(r.total > 70000, `the section holds ${r.total} characters`);
      assert.deepEqual(r.firstShown, ['h0'], 'the first layout holds the first chapter only');
      assert.ok(r.firstStrip < 12, `the first strip has ${r.firstStrip} pages`);
      const inSection = v => v.index === 1;
      const forward = r.forward.filter(inSection);
      const backward = r.backward.filter(inSection);
      assert.equal(r.forward.at(-1).index, 2, 'paging on leaves the section for the next');
      assert.equal(r.backward.at(-1).index, 0, 'paging back leaves it for the one before');
      // every page shows text and begins after the page before; page numbers count on by one
      forward.forEach((v, i) => {
        assert.ok(v.text, `page ${i + 1} shows text`);
        assert.equal(v.number, i + 1, 'page numbers count through the parts');
        if (i) assert.equal(v.order, 1, `page ${i + 1} begins after page ${i}`);
        if (i) assert.ok(v.fraction > forward[i - 1].fraction, `fraction grows on page ${i + 1}`);
      });
      assert.ok(forward.length > 30, `${forward.length} pages`);
      assert.ok(forward[0].fraction === 0 && forward.at(-1).fraction > 0.95 && forward.at(-1).fraction <= 1);
      // back again: the same pages in reverse, numbered as before
      assert.deepEqual(backward.map(v => v.number), forward.map(v => v.number).reverse());
      backward.slice(1).forEach(v => assert.equal(v.order, -1));
      assert.deepEqual(r.live.sort(), [0, 1], 'the shown section and the one just left');
    });
  }

  test('parts shorter than a page: each page shows its own chapter, also after a re-layout', async () => {
    const r = await page.evaluate(async chapters => {
      // small type: a chapter takes less than a page, inside a volume that holds other chapters
      const el = P.make(P.book([P.xhtml({ body: P.longBody(chapters), css: 'body{font-size:5px}' })]));
      await el.goTo({ index: 0, anchor: doc => doc.getElementById('h17') });
      const doc = P.doc();
      const starts = () => {
        const start = el.reports.at(-1).range.startContainer;
        return [...doc.querySelectorAll('[id^="c"]')].find(c => c.contains(start))?.id;
      };
      const seen = [starts()];
      P.host.style.width = '1000px';
      await P.settle();
      seen.push(starts());
      P.host.style.width = '1200px';
      await P.settle();
      seen.push(starts());
      for (let i = 0; i < 3; i++) { await el.next(); seen.push(starts()); }
      return { pages: el.pages, seen };
    }, CHAPTERS);
    assert.equal(r.pages, 3, 'one text page a part');
    assert.deepEqual(r.seen, ['c17', 'c17', 'c17', 'c18', 'c19', 'c20']);
  });

  test('a long section: jumps into later parts, fractions, re-layouts, the scrolled flow and the head row', async () => {
    const r = await page.evaluate(async chapters => {
      const body = P.longBody(chapters);
      const el = P.make(P.book([P.xhtml({ body, css: P.VERTICAL })], { dir: 'rtl' }));
      const onPage = node => el.reports.at(-1).range.intersectsNode(node);
      const out = {};
      // straight into chapter 17: its part is the one laid out first
      await el.goTo({ index: 0, anchor: doc => doc.getElementById('h17') });
      const doc = P.doc();
      const headings = [...doc.querySelectorAll('h2')];
      const displayed = () => headings.filter(h => h.getClientRects().length).map(h => h.id);
      const headVisible = () => getComputedStyle(el.heads[0].parentElement.parentElement).visibility;
      const startsIn = id => doc.getElementById(id).contains(el.reports.at(-1).range.startContainer);
      out.jump = { shown: displayed(), onPage: onPage(doc.getElementById('h17')), startsIn: startsIn('c17'), head: el.reports.at(-1).fraction, row: headVisible(), number: el.pageNumber };
      // a page back crosses into the chapter before, numbered one less, and a page on returns
      await el.prev();
      out.back = { number: el.pageNumber, shown: displayed() };
      await el.next();
      out.on = { number: el.pageNumber, onPage: onPage(doc.getElementById('h17')) };
      // its fraction is that of its characters in the section
      const before = document.createRange();
      before.setStart(doc.body, 0);
      before.setEndBefore(doc.getElementById('h17'));
      out.expected = before.toString().length / doc.body.textContent.length;
      // a fraction lands in the part holding that share of the characters
      await el.goTo({ index: 0, anchor: 0.5 });
      out.half = { fraction: el.reports.at(-1).fraction, size: el.reports.at(-1).size };
      // a range in another part (as a search hit gives)
      const hit = doc.createRange();
      const p = doc.getElementById('h5').nextElementSibling.nextElementSibling;
      hit.setStart(p.firstChild, 3);
      hit.setEnd(p.firstChild, 5);
      await el.goTo({ index: 0, anchor: hit });
      out.range = { shown: displayed(), onPage: onPage(p), startsIn: startsIn('c5') };
      // a re-layout keeps the place
      const text = el.reports.at(-1).range.toString().slice(0, 10);
      P.host.style.width = '900px';
      await P.settle();
      out.resized = { same: el.reports.at(-1).range.toString().includes(text.slice(0, 4)) || onPage(p), shown: displayed() };
      P.host.style.width = '1200px';
      await P.settle();
      // the scrolled flow shows the section whole, and paginated again the part of the place
      el.setAttribute('flow', 'scrolled');
      await P.settle();
      out.scrolled = displayed().length;
      el.setAttribute('flow', 'paginated');
      await P.settle();
      out.paginated = { shown: displayed(), onPage: onPage(p) };
      // the section's own nodes are untouched but for the part attribute on its cut elements
      out.attributes = [...new Set([...doc.body.querySelectorAll('*')].flatMap(e => [...e.attributes].map(a => a.name)))].sort();
      return out;
    }, CHAPTERS);
    assert.deepEqual(r.jump.shown, ['h17']);
    assert.ok(r.jump.onPage, 'the target is on the page shown');
    assert.ok(r.jump.startsIn, 'the visible range begins in the chapter shown');
    assert.ok(Math.abs(r.jump.head - r.expected) < 0.01, `fraction ${r.jump.head} for ${r.expected}`);
    assert.equal(r.jump.row, 'visible', 'the first page of a later part is not the section\'s first page');
    assert.ok(r.jump.number > 17, `page number ${r.jump.number}, estimated from the parts before`);
    assert.deepEqual(r.back, { number: r.jump.number - 1, shown: ['h16'] });
    assert.deepEqual(r.on, { number: r.jump.number, onPage: true });
    assert.ok(Math.abs(r.half.fraction - 0.5) <= r.half.size + 1e-9, `fraction ${r.half.fraction} for 0.5 (page size ${r.half.size})`);
    assert.ok(r.half.size < 0.05, 'a page is a small share of the section');
    assert.deepEqual(r.range, { shown: ['h5'], onPage: true, startsIn: true });
    assert.ok(r.resized.same, 'the resized layout keeps the place');
    assert.deepEqual(r.resized.shown, ['h5']);
    assert.equal(r.scrolled, CHAPTERS, 'scrolled, every chapter is laid out');
    assert.deepEqual(r.paginated, { shown: ['h5'], onPage: true });
    assert.deepEqual(r.attributes, ['data-ink-part', 'data-ink-parts', 'id', 'style']);
  });
});

describe('sections and styles', () => {
  test('style text goes into two injected elements before each load event; failed loads keep the page', async () => {
    const r = await page.evaluate(async () => {
      const book = P.book([P.xhtml({ body: '<p id="p">甲</p>' }), P.xhtml({ body: '<p id="p">乙</p>' }), P.xhtml({ body: '<p>丙</p>' })]);
      book.sections[2].load = () => { throw new Error('broken entry'); };
      const el = P.make(book);
      const seen = [];
      el.addEventListener('load', e => {
        const { doc } = e.detail;
        seen.push({ color: getComputedStyle(doc.getElementById('p')).color, first: doc.head.firstElementChild.textContent, last: doc.head.lastElementChild.textContent });
      });
      el.setStyles('p { color: rgb(1, 2, 3) }');
      await el.goTo({ index: 0 });
      el.setStyles(['p { color: rgb(9, 9, 9) }', 'html { background: rgb(4, 5, 6) }']);
      const pair = { first: P.doc().head.firstElementChild.textContent, color: getComputedStyle(P.doc().getElementById('p')).color };
      await el.goTo({ index: 1 });
      const warnings = [];
      const warn = console.warn;
      console.warn = (...a) => warnings.push(a.map(String).join(' '));
      await el.goTo({ index: 2 });
      console.warn = warn;
      return { seen, pair, warnings, index: el.getContents()[0].index, text: P.doc().body.textContent };
    });
    assert.deepEqual(r.seen[0], { color: 'rgb(1, 2, 3)', first: '', last: 'p { color: rgb(1, 2, 3) }' });
    assert.deepEqual(r.pair, { first: 'p { color: rgb(9, 9, 9) }', color: 'rgb(9, 9, 9)' });
    assert.deepEqual(r.seen[1], { color: 'rgb(9, 9, 9)', first: 'p { color: rgb(9, 9, 9) }', last: 'html { background: rgb(4, 5, 6) }' });
    assert.ok(r.warnings.some(w => w.includes('broken entry')));
    assert.ok(r.warnings.includes('Failed to load section 2'));
    assert.equal(r.index, 1);
    assert.equal(r.text, '乙');
  });

  test('style text that imports a sheet sets the writing mode; a restyle to another mode lays out anew', async () => {
    const r = await page.evaluate(async () => {
      const importRule = `@import url("${new URL('fonts/fonts.css', document.baseURI).href}");`;
      const styles = mode => `${importRule}\nhtml{writing-mode:${mode}-rl !important;-webkit-writing-mode:${mode}-rl !important}`;
      const el = P.make(P.book([P.xhtml({ body: P.paras(60) })], { dir: 'rtl' }));
      el.setStyles(styles('vertical'));
      await el.goTo({ index: 0 });
      await P.settle();
      const box = P.iframe().parentElement.parentElement.getBoundingClientRect();
      const vertical = { size: el.size, height: box.height, pages: el.pages };
      const importElement = P.doc().querySelector('style:nth-last-of-type(2)');
      el.setStyles(styles('horizontal').replaceAll('horizontal-rl', 'horizontal-tb'));
      for (let i = 0; i < 50 && el.size !== box.width; i++) await P.sleep(20);
      await P.settle();
      return { vertical, horizontal: { size: el.size, width: box.width, pages: el.pages }, sameImport: importElement.isConnected && importElement.textContent === importRule };
    });
    assert.equal(r.vertical.size, r.vertical.height, 'vertical pages are as tall as the container');
    assert.ok(r.vertical.pages >= 4, `vertical pages ${r.vertical.pages}`);
    assert.equal(r.horizontal.size, r.horizontal.width, 'after the restyle, pages are as wide as the container');
    assert.ok(r.sameImport, 'the imported sheet keeps its own element across restyles');
  });

  test('a section URL that is not a string fails with a clear warning', async () => {
    const r = await page.evaluate(async () => {
      const book = P.book([P.xhtml({ body: '<p>甲</p>' })]);
      book.sections[0].load = () => 42;
      const el = P.make(book);
      const warnings = [];
      const warn = console.warn;
      console.warn = (...a) => warnings.push(a.map(String).join(' '));
      await el.goTo({ index: 0 });
      console.warn = warn;
      return { warnings, contents: el.getContents().length };
    });
    assert.ok(r.warnings.includes('Error: 42 is not string'), r.warnings.join('\n'));
    assert.equal(r.contents, 0);
  });

  test('a jump made while another section loads: the last one is shown and nothing is left loaded', async () => {
    const r = await page.evaluate(async () => {
      const book = P.book([P.xhtml({ body: '<p>甲</p>' }), P.xhtml({ body: '<p>乙</p>' }), P.xhtml({ body: '<p>丙</p>' })]);
      const el = P.make(book);
      await el.goTo({ index: 0 });
      const a = el.goTo({ index: 1 });
      const b = el.goTo({ index: 2 });
      await Promise.all([a, b]);
      await P.settle();
      return { text: P.doc().body.textContent, index: el.reports.at(-1).index, live: [...book.stats.live], frames: el.getContents().length };
    });
    assert.deepEqual(r, { text: '丙', index: 2, live: [2], frames: 1 });
  });

  test('destroying while a section loads releases every section once', async () => {
    const r = await page.evaluate(async () => {
      const book = P.book([P.xhtml({ body: '<p>甲</p>' }), P.xhtml({ body: P.paras(200) })]);
      const el = P.make(book);
      await el.goTo({ index: 0 });
      const pending = el.goTo({ index: 1 });
      await P.sleep(0);
      el.destroy();
      await pending;
      // A paginator that never showed anything only stops observing.
      const idle = document.createElement('ink-paginator');
      idle.open(P.book([P.xhtml()]));
      idle.destroy();
      return { order: book.stats.order, live: [...book.stats.live], reports: el.reports.length };
    });
    assert.deepEqual(r.live, []);
    assert.deepEqual(r.order, ['load 0', 'load 1', 'unload 0', 'unload 1']);
  });

  test('scripts inside book documents do not run', async () => {
    const r = await page.evaluate(async () => {
      window.__ranInBook = false;
      const el = P.make(P.book([P.xhtml({ body: '<p>甲</p><script>parent.__ranInBook = true; document.body.dataset.ran = "1"</script>' })]));
      await el.goTo({ index: 0 });
      await P.settle();
      return { ran: window.__ranInBook || P.doc().body.dataset.ran === '1', sandbox: P.iframe().getAttribute('sandbox') };
    });
    assert.deepEqual(r, { ran: false, sandbox: 'allow-same-origin allow-scripts' });
  });

  test('the section background is painted behind the whole page', async () => {
    const r = await page.evaluate(async () => {
      const el = P.make(P.book([P.xhtml({ body: '<p>甲</p>', css: 'body { background: rgb(10, 20, 30) }' })]));
      await el.goTo({ index: 0 });
      // The corner of the element (outside the text area) shows the section's background.
      const probe = document.elementFromPoint(5, 5);
      return { probe: probe === el };
    });
    assert.ok(r.probe);
  });
});

describe('touch, selections, focus, overlays and the scrolled flow', () => {
  // WebKitGTK offers Touch and touch events only while a touchscreen is attached; the test display has none.
  const noTouch = ENGINE === 'webkit' && 'WebKitGTK has no Touch constructor without a touchscreen';
  test('swipes drag at most one page and snap by their velocity; a swipe past the end goes on', { skip: noTouch }, async () => {
    const r = await page.evaluate(async () => {
      const el = P.make(P.book([P.xhtml({ body: P.paras(60) }), P.xhtml({ body: P.paras(5) })]));
      await el.goTo({ index: 0, anchor: 0 });
      await el.next();
      const touch = (type, x, target = el) => {
        const t = new Touch({ identifier: 1, target, screenX: x, screenY: 300, clientX: x, clientY: 300 });
        const e = new TouchEvent(type, { touches: type === 'touchend' ? [] : [t], changedTouches: [t], cancelable: true, bubbles: true });
        target.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const swipe = async (xs, stepMs = 16) => {
        touch('touchstart', xs[0]);
        for (const x of xs.slice(1)) { await P.sleep(stepMs); touch('touchmove', x); }
        const snapped = new Promise(resolve => el.addEventListener('relocate', resolve, { once: true }));
        touch('touchend', xs.at(-1));
        await Promise.race([snapped, P.sleep(2000)]);
        await P.sleep(50);
        return { page: el.page, reason: el.reports.at(-1).reason, index: el.reports.at(-1).index };
      };
      const start = el.page;
      // A slow, short drag settles back on the same page.
      const back = await swipe([600, 590, 580], 200);
      // A fast swipe to the left turns forward.
      const fast = await swipe([800, 700, 600, 500]);
      // Dragging far in one gesture moves by one page only.
      const far = await swipe([1100, 900, 600, 300, 0, -300, -600, -900], 200);
      // The left drag is clamped while moving: the start moved no more than one page.
      el.goTo({ index: 0, anchor: 1 });
      await P.sleep(50);
      const last = el.page;
      const beyond = await swipe([800, 600, 400, 200]);
      await P.sleep(200);
      return { start, back, fast, far, last, beyond: { ...beyond, index: el.reports.at(-1).index, page: el.page } };
    });
    assert.equal(r.start, 2);
    assert.deepEqual(r.back, { page: 2, reason: 'snap', index: 0 });
    assert.deepEqual(r.fast, { page: 3, reason: 'snap', index: 0 });
    assert.equal(r.far.page, 4);
    assert.deepEqual({ index: r.beyond.index, page: r.beyond.page }, { index: 1, page: 1 });
  });

  test('a pointer selection dragged past the page turns it; a keyboard selection is followed; focus is shown', async () => {
    const r = await page.evaluate(async () => {
      const el = P.make(P.book([P.xhtml({ body: P.paras(80) + '<p><a id="link" href="#x">連結</a></p>' + P.paras(40) })]));
      await el.goTo({ index: 0 });
      const doc = P.doc();
      const texts = [];
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.nodeValue.trim()) texts.push(n);
      const visible = () => el.reports.at(-1).range;
      const firstOnNextPage = () => {
        // A text node that lies after the current visible range.
        const v = visible();
        return texts.find(t => v.comparePoint(t, 0) > 0);
      };
      const sel = doc.getSelection();
      // Pointer selection from the page onto the next one.
      doc.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      const startText = visible().startContainer.nodeType === 3 ? visible().startContainer : texts[0];
      sel.setBaseAndExtent(startText, 0, firstOnNextPage(), 1);
      await P.sleep(300);
      const early = el.page;
      await P.sleep(600);
      const pointer = el.page;
      doc.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
      // Keyboard selection: the focus end decides.
      doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift', bubbles: true }));
      const target = firstOnNextPage();
      sel.setBaseAndExtent(visible().startContainer, 0, target, 1);
      await P.sleep(100);
      const keyboard = { page: el.page, reason: el.reports.at(-1).reason };
      doc.dispatchEvent(new KeyboardEvent('keyup', { key: 'Shift', bubbles: true }));
      sel.removeAllRanges();
      // Focus on a link further on shows its page.
      await el.goTo({ index: 0, anchor: 0 });
      doc.getElementById('link').focus();
      await P.settle();
      const linkPage = el.page;
      const expected = (() => { const x = doc.getElementById('link').getBoundingClientRect().left; return Math.floor(x / el.size) + 1; })();
      return { early, pointer, keyboard, linkPage, expected };
    });
    assert.equal(r.early, 1, 'nothing happens before the selection settles');
    assert.equal(r.pointer, 2);
    assert.deepEqual(r.keyboard, { page: 3, reason: 'anchor' });
    assert.ok(r.expected > 1);
    assert.equal(r.linkPage, r.expected);
  });

  test('an overlay layer lies over the text pages and is redrawn after expansion', async () => {
    const r = await page.evaluate(async () => {
      const book = P.book([P.xhtml({ body: P.paras(40) })]);
      const el = P.make(book);
      let redraws = 0;
      let detail = null;
      el.addEventListener('create-overlayer', e => {
        detail = e.detail;
        const element = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        element.style.position = 'absolute';
        e.detail.attach({ element, redraw: () => { redraws++; } });
      });
      await el.goTo({ index: 0 });
      const svg = P.iframe().parentElement.querySelector('svg');
      const frame = P.iframe().getBoundingClientRect();
      const box = svg.getBoundingClientRect();
      return { index: detail.index, sameDoc: detail.doc === P.doc(), redraws, left: box.left - frame.left, width: box.width, frameWidth: frame.width, contents: el.getContents()[0].overlayer?.element === svg };
    });
    assert.equal(r.index, 0);
    assert.ok(r.sameDoc);
    assert.ok(r.redraws >= 1);
    assert.equal(r.left, 0);
    assert.equal(r.width, r.frameWidth);
    assert.ok(r.contents);
  });

  test('scrolled flow: no head cells, page turns scroll by one view, scrolling reports "scroll"', async () => {
    const result = await page.evaluate(async () => {
      const el = P.make(P.book([P.xhtml({ body: P.paras(80) }), P.xhtml({ body: P.paras(5) })]), { flow: 'scrolled' });
      await el.goTo({ index: 0 });
      await P.settle();
      const first = { heads: el.heads, start: el.start, viewSize: el.viewSize, size: el.size, reason: el.reports[0].reason };
      el.reports.length = 0;
      await el.next();
      const turned = { start: el.start, reason: el.reports[0]?.reason, fraction: el.reports[0]?.fraction };
      await P.sleep(400);
      el.reports.length = 0;
      return { first, turned };
    });
    assert.equal(result.first.heads, null);
    assert.equal(result.first.start, 0);
    assert.ok(result.first.viewSize > 2 * result.first.size, 'the document is longer than two views');
    assert.equal(result.first.reason, 'navigation');
    assert.equal(result.turned.start, result.first.size);
    assert.equal(result.turned.reason, undefined);
    assert.ok(Math.abs(result.turned.fraction - result.first.size / result.first.viewSize) < 1e-6);
    // A user's scroll is reported 250 ms after it ends.
    await page.mouse.move(600, 400);
    await page.mouse.wheel(0, 300);
    await page.waitForTimeout(500);
    const after = await page.evaluate(() => ({ reasons: el.reports.map(r => r.reason), start: el.start }));
    assert.deepEqual(after.reasons, ['scroll']);
    assert.ok(after.start > 0);
    // Vertical writing scrolls horizontally from the right.
    const vertical = await page.evaluate(async () => {
      const v = P.make(P.book([P.xhtml({ body: P.paras(80), css: P.VERTICAL })]), { flow: 'scrolled' });
      await v.goTo({ index: 0 });
      await P.settle();
      const first = { start: v.start, size: v.size, viewSize: v.viewSize, dir: v.getAttribute('dir'), text: v.reports.at(-1).range.toString().slice(0, 2) };
      await v.next();
      const x = P.doc().body.firstElementChild.getBoundingClientRect().right + P.iframe().getBoundingClientRect().left;
      const second = { start: v.start, firstParagraphRight: x, hostRight: v.getBoundingClientRect().right };
      await v.goTo({ index: 0, anchor: 0 });
      window.el = P.make(P.book([P.xhtml({ body: P.paras(80) })]), { flow: 'scrolled' });
      await el.goTo({ index: 0 });
      await el.next();
      await P.sleep(400);
      el.reports.length = 0;
      return { first, second, back: v.start };
    });
    assert.equal(vertical.first.dir, 'rtl');
    assert.equal(vertical.first.start, 0);
    assert.equal(vertical.first.text, '0天');
    assert.ok(vertical.first.viewSize > 2 * vertical.first.size);
    assert.equal(vertical.second.start, vertical.first.size);
    assert.ok(vertical.second.firstParagraphRight > vertical.second.hostRight, 'the first lines moved out to the right');
    assert.equal(vertical.back, 0);
    // Back to paginated: head cells again.
    const back = await page.evaluate(async () => { el.setAttribute('flow', 'paginated'); await P.settle(); return { heads: el.heads?.length, page: el.page }; });
    assert.equal(back.heads, 2);
    assert.ok(back.page >= 1);
  });
});

test('no error events were raised by the page during all of the above', async () => {
  const errors = await page.evaluate(() => P.windowErrors);
  // WebKitGTK also reports, now and then under load, that resize notifications were held over
  // to the next frame (they are delivered there); that notice alone is not a fault
  const held = /^ResizeObserver loop completed with undelivered notifications/;
  assert.deepEqual(ENGINE === 'webkit' ? errors.filter(e => !held.test(e)) : errors, []);
});

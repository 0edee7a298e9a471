// The view controller and the book opener in Chromium and WebKitGTK with real layout: books made by
// the plain-text loader and small hand-written XHTML books are opened in an `ink-view`, turned,
// relocated, reopened from stored CFIs; makeBook recognises real files.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT, ENGINE } from './harness.mjs';

let s, page;
/** Console errors and warnings of the page, collected for the tests that look at them. */
const consoleLog = [];
/** Paths of the modules a page has fetched whose paths match `pattern` (from its resource timing entries). */
const fetchedModules = (p, pattern) => p.evaluate(pattern => performance.getEntriesByType('resource')
  .map(e => new URL(e.name).pathname).filter(path => new RegExp(pattern).test(path)), pattern.source);

before(async () => {
  s = await startSession();
  page = await s.newPage('index.html');
  page.on('console', msg => consoleLog.push({ type: msg.type(), text: msg.text() }));
  await page.evaluate(() => performance.setResourceTimingBufferSize(100000));
  await page.evaluate(installHelpers);
});
after(() => s?.close());

/** Page-side helpers, installed once as `window.T`. */
async function installHelpers() {
  const { makeTxtBookFromText } = await import('/formats/txt.js');
  const viewModule = await import('/engine/view.js');
  const CFI = await import('/engine/epubcfi.js');
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:0;top:0;width:1000px;height:700px;z-index:2147483647;background:#fff';
  document.body.append(host);
  const sleep = ms => new Promise(r => setTimeout(r, ms));
  const para = (c, i) => `${'天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏'.repeat(3)}第${c}章第${i}段。`;
  const XHTML = 'application/xhtml+xml';
  const T = {
    ...viewModule, CFI, host, sleep,
    /** A plain-text book: an untitled preface of `preface` paragraphs, then titled chapters. */
    txtBook(chapters = [60, 60, 60], preface = 0) {
      const lines = Array.from({ length: preface }, (_, i) => para(0, i));
      chapters.forEach((n, c) => lines.push(`第${c + 1}章 標題${c + 1}`, ...Array.from({ length: n }, (_, i) => para(c + 1, i))));
      return makeTxtBookFromText(lines.join('\n'), '測試');
    },
    /** An XHTML document with the given body; `root` is extra markup for the root element. */
    xhtml(body, root = '') {
      return `<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" ${root}><head><title>t</title></head><body>${body}</body></html>`;
    },
    /** A hand-written book over XHTML strings; `sections` entries may carry extra members. */
    xhtmlBook(docs, extra = {}) {
      const urls = [];
      const sections = docs.map((d, i) => {
        const src = typeof d === 'string' ? d : d.src;
        return {
          id: i, size: src.length,
          load: () => (urls[i] ??= URL.createObjectURL(new Blob([src], { type: XHTML }))),
          unload: () => { if (urls[i]) URL.revokeObjectURL(urls[i]); urls[i] = undefined; },
          createDocument: () => new DOMParser().parseFromString(src, XHTML),
          ...(typeof d === 'string' ? {} : d.extra),
        };
      });
      return { sections, resolveHref: href => ({ index: Number.parseInt(href, 10) }), ...extra };
    },
    /** Replaces the current view with a new one showing `book`; gives the state after init. */
    async mount(book, { attrs = {}, init = {}, styles, onLoad } = {}) {
      T.unmount();
      const view = document.createElement('ink-view');
      T.view = view;
      T.relocs = [];
      view.addEventListener('relocate', e => T.relocs.push(e.detail));
      if (onLoad) view.addEventListener('load', e => onLoad(e.detail));
      host.append(view);
      await view.open(book);
      view.renderer.addEventListener('relocate', e => { T.raw = e.detail; });
      const defaults = { flow: 'paginated', margin: '68px', gap: '8%', 'max-inline-size': '760px', 'max-column-count': '2' };
      for (const [k, v] of Object.entries({ ...defaults, ...attrs })) if (v != null) view.renderer.setAttribute(k, v);
      if (styles) view.renderer.setStyles(styles);
      await view.init(init);
      return T.state();
    },
    unmount() {
      if (!T.view) return;
      T.view.close();
      T.view.remove();
      T.view = null;
    },
    /** What the reader would see: the last location record, flattened. */
    state() {
      const l = T.view.lastLocation;
      if (!l) return null;
      const r = T.view.renderer;
      return {
        index: T.raw?.index, fraction: l.fraction, cfi: l.cfi, section: l.section, location: l.location,
        toc: l.tocItem === undefined ? undefined : l.tocItem?.label ?? null,
        text: l.range ? l.range.toString().trim().slice(0, 12) : null,
        page: r.page, pages: r.pages, hasProgress: 'fraction' in l, hasToc: 'tocItem' in l,
      };
    },
    /** The document currently shown. */
    doc() { return T.view.renderer.getContents()[0]?.doc; },
    /** Waits until a relocation satisfies `pred` (or `ms` passes). */
    async until(pred, ms = 3000) {
      const end = performance.now() + ms;
      while (performance.now() < end) {
        if (T.view?.lastLocation && pred(T.state())) return T.state();
        await sleep(20);
      }
      return T.state();
    },
  };
  window.T = T;
}

const PAGINATED = { flow: 'paginated' };
const VERTICAL_CSS = 'html { writing-mode: vertical-rl; }';

describe('page turns', () => {
  const cases = [
    { name: 'horizontal, left to right', dir: 'ltr', styles: undefined },
    { name: 'horizontal, right to left', dir: 'rtl', styles: undefined },
    { name: 'vertical, right to left', dir: 'rtl', styles: VERTICAL_CSS },
    { name: 'vertical, left to right', dir: 'ltr', styles: VERTICAL_CSS },
  ];
  for (const c of cases) {
    test(`goLeft and goRight follow dir (${c.name})`, async () => {
      const r = await page.evaluate(async ({ dir, styles }) => {
        const book = T.txtBook([60, 60]);
        book.dir = dir;
        const trace = [await T.mount(book, { styles, init: { showTextStart: true } })];
        const forward = () => (book.dir === 'rtl' ? T.view.goLeft() : T.view.goRight());
        const backward = () => (book.dir === 'rtl' ? T.view.goRight() : T.view.goLeft());
        // backward on the very first page does nothing
        await backward();
        const atStart = T.state();
        // forward until the next section shows
        for (let i = 0; i < 40 && T.state().index === 0; i++) { await forward(); trace.push(T.state()); }
        // one step back lands on the last page of the first section
        await backward();
        const back = T.state();
        // the reader flips the direction: the same key now turns the other way, no reopening
        book.dir = dir === 'rtl' ? 'ltr' : 'rtl';
        await (dir === 'rtl' ? T.view.goLeft() : T.view.goRight());
        const flipped = T.state();
        return { trace, atStart, back, flipped, vertical: T.doc().defaultView.getComputedStyle(T.doc().body).writingMode };
      }, c);
      assert.equal(r.vertical, c.styles ? 'vertical-rl' : 'horizontal-tb');
      const { trace } = r;
      assert.equal(trace[0].index, 0);
      assert.equal(r.atStart.cfi, trace[0].cfi, 'backward on the first page moved');
      assert.equal(trace.at(-1).index, 1, 'forward never reached the next section');
      assert.ok(trace.length >= 3, 'the first section should span several pages');
      for (let i = 1; i < trace.length; i++) assert.ok(trace[i].fraction > trace[i - 1].fraction, `turn ${i} did not move forward`);
      const lastOfFirst = trace.at(-2);
      assert.equal(r.back.index, 0);
      assert.equal(r.back.cfi, lastOfFirst.cfi, 'backward from a section start shows the previous section\'s last page');
      assert.equal(r.flipped.index, 0);
      assert.ok(r.flipped.fraction < r.back.fraction, 'after flipping dir the same key should turn backward');
    });
  }
});

test('relocation reports fractions, locations, CFIs and TOC items of the whole book', async () => {
  const r = await page.evaluate(async () => {
    const book = T.txtBook([60, 30], 40);
    const sizes = book.sections.map(x => x.size);
    const out = [await T.mount(book, { init: { showTextStart: true } })];
    for (let i = 0; i < 60 && !(T.state().index === 2 && T.state().page === T.state().pages - 2); i++) {
      await T.view.next();
      out.push(T.state());
    }
    return { out, sizes, labels: book.toc.map(t => t.label), ids: book.toc.map(t => t.id) };
  });
  const { out, sizes } = r;
  const total = sizes.reduce((a, b) => a + b);
  assert.deepEqual(r.ids, [0, 1], 'TOC items are numbered when the book is opened');
  const seen = new Set();
  for (const st of out) {
    seen.add(st.index);
    const textPages = st.pages - 2;
    const s = sizes[st.index];
    const before = sizes.slice(0, st.index).reduce((a, b) => a + b, 0);
    const start = before + (st.page - 1) / textPages * s;
    const end = start + s / textPages;
    assert.ok(Math.abs(st.fraction - end / total) < 1e-9, `fraction ${st.fraction} ≠ ${end / total}`);
    assert.equal(st.location.current, Math.floor(start / 1500));
    assert.equal(st.location.next, Math.floor(end / 1500));
    assert.equal(st.location.total, Math.ceil(total / 1500));
    assert.deepEqual(st.section, { current: st.index, total: 3 });
    // the untitled preface has no TOC item; each chapter reports its own
    assert.equal(st.toc, [null, r.labels[0], r.labels[1]][st.index]);
    assert.match(st.cfi, new RegExp(`^epubcfi\\(/6/${(st.index + 1) * 2}!/4`));
  }
  assert.deepEqual([...seen], [0, 1, 2]);
  assert.equal(out.at(-1).fraction, 1, 'the last page of the book reports 1');
});

test('a stored CFI reopens at the same first visible text, also after a resize', async () => {
  const r = await page.evaluate(async () => {
    const book = T.txtBook([60, 60, 60]);
    await T.mount(book, { init: { showTextStart: true } });
    await T.view.goTo('1');
    for (let i = 0; i < 2; i++) await T.view.next();
    const stored = T.state();
    // reopen at the same size: the very same location
    const same = await T.mount(book, { init: { lastLocation: stored.cfi } });
    // reopen after the window changed shape: the stored position is on the shown page
    T.host.style.width = '620px';
    T.host.style.height = '780px';
    const resized = await T.mount(book, { init: { lastLocation: stored.cfi } });
    const { anchor } = await T.view.resolveCFI(stored.cfi);
    const target = anchor(T.doc());
    const visible = T.view.lastLocation.range;
    const contained = visible.comparePoint(target.startContainer, target.startOffset) === 0;
    T.host.style.width = '1000px';
    T.host.style.height = '700px';
    return { stored, same, resized, contained };
  });
  assert.equal(r.stored.index, 1);
  assert.ok(r.stored.page > 1);
  assert.equal(r.same.cfi, r.stored.cfi);
  assert.equal(r.same.text, r.stored.text);
  assert.equal(r.resized.index, 1);
  assert.notEqual(r.resized.pages, r.stored.pages, 'the resize should change the pagination');
  assert.ok(r.contained, 'the stored start is not on the reopened page');
});

test('goToFraction shows the section and page that hold the fraction', async () => {
  const r = await page.evaluate(async () => {
    const book = T.txtBook([40, 80, 40]);
    const sizes = book.sections.map(x => x.size);
    await T.mount(book, { init: { showTextStart: true } });
    const out = {};
    for (const f of [0.5, 0.9, 0, 1]) {
      await T.view.goToFraction(f);
      out[f] = T.state();
    }
    // a book that cannot map TOC hrefs to sections has no fractions
    const bare = T.xhtmlBook([T.xhtml('<p>一</p>')]);
    await T.mount(bare);
    const plain = T.state();
    const error = await T.view.goToFraction(0.5).then(() => null, e => e.message);
    return { out, sizes, plain, error };
  });
  const total = r.sizes.reduce((a, b) => a + b);
  const bounds = [0];
  for (const s of r.sizes) bounds.push(bounds.at(-1) + s / total);
  for (const f of [0.5, 0.9]) {
    const st = r.out[f];
    const index = bounds.findIndex(b => b > f) - 1;
    assert.equal(st.index, index, `fraction ${f}`);
    const pageShare = r.sizes[index] / total / (st.pages - 2);
    assert.ok(st.fraction - pageShare <= f + pageShare / 2 + 1e-9 && st.fraction >= f - pageShare / 2 - 1e-9,
      `page ending at ${st.fraction} does not hold ${f}`);
  }
  assert.equal(r.out[0].index, 0);
  assert.equal(r.out[0].page, 1);
  assert.equal(r.out[1].index, 2);
  assert.equal(r.out[1].fraction, 1);
  assert.equal(r.plain.hasProgress, false);
  assert.equal(r.plain.hasToc, false);
  assert.match(r.plain.cfi, /^epubcfi\(\/6\/2!\//);
  assert.ok(r.error, 'goToFraction without progress information should fail');
});

test('history: pushes, replacements by page turns, fraction rules, back and forward', async () => {
  const r = await page.evaluate(async () => {
    const book = T.txtBook([60, 60, 60]);
    await T.mount(book, { init: { showTextStart: true } });
    const h = T.view.history;
    const snap = () => ({ entries: h.entries.map(e => (typeof e === 'string' && e.startsWith('epubcfi') ? 'cfi' : e)), index: h.index });
    const steps = { init: snap() };
    await T.view.next();
    await T.view.next();
    steps.turns = snap();
    steps.turnsCurrentIsLastCFI = h.current === T.view.lastLocation.cfi;
    await T.view.goTo('2');
    steps.toc = snap();
    await T.view.goToFraction(0.5);
    await T.view.goToFraction(0.5);
    steps.half = snap();
    await T.view.goToFraction(0);
    await T.view.goToFraction(0);
    steps.zero = snap();
    h.back();
    await T.sleep(200);
    steps.back = { index: h.index, canGoBack: h.canGoBack, canGoForward: h.canGoForward, shown: T.state().index };
    h.back();
    steps.back2 = { index: h.index, shown: (await T.until(st => st.index === 1)).index };
    h.back();
    steps.back3 = { index: h.index, shown: (await T.until(st => st.index === 2)).index };
    h.forward();
    steps.forward = { index: h.index, shown: (await T.until(st => st.index === 1)).index };
    // a new target drops everything after the current entry
    await T.view.goTo('0');
    steps.branch = snap();
    return steps;
  });
  assert.deepEqual(r.init, { entries: [0], index: 0 });
  assert.deepEqual(r.turns, { entries: ['cfi'], index: 0 });
  assert.ok(r.turnsCurrentIsLastCFI);
  assert.deepEqual(r.toc, { entries: ['cfi', '2'], index: 1 });
  assert.deepEqual(r.half, { entries: ['cfi', '2', { fraction: 0.5 }], index: 2 });
  assert.deepEqual(r.zero, { entries: ['cfi', '2', { fraction: 0.5 }, { fraction: 0 }, { fraction: 0 }], index: 4 });
  assert.deepEqual(r.back, { index: 3, canGoBack: true, canGoForward: true, shown: 0 });
  assert.deepEqual(r.back2, { index: 2, shown: 1 }, 'back to the half-way fraction shows the middle section');
  assert.deepEqual(r.back3, { index: 1, shown: 2 }, 'back to the TOC jump shows its section');
  assert.deepEqual(r.forward, { index: 2, shown: 1 });
  assert.deepEqual(r.branch, { entries: ['cfi', '2', { fraction: 0.5 }, '0'], index: 3 });
});

test('a TOC jump during a turn animation is dropped; closing during one leaves no error', async () => {
  const before = consoleLog.length;
  const r = await page.evaluate(async () => {
    const book = T.txtBook([60, 60, 60]);
    await T.mount(book, { attrs: { animated: '' }, init: { showTextStart: true } });
    const turn = T.view.next();
    const jump = T.view.goTo('2');
    await Promise.all([turn, jump]);
    await T.sleep(150);
    const afterJump = T.state();
    // close while the next turn is still animating
    const pending = T.view.next();
    await T.sleep(60);
    const renderer = T.view.renderer;
    T.unmount();
    const settled = await pending.then(() => 'ok', e => String(e));
    await T.sleep(600);
    // close while opening: the open stops and leaves no renderer behind
    const view = document.createElement('ink-view');
    T.host.append(view);
    const opening = view.open(book);
    view.close();
    const opened = await opening.then(() => 'ok', e => String(e));
    view.remove();
    return { afterJump, settled, detached: !renderer.isConnected, opened, rendererAfterOpen: view.renderer };
  });
  assert.equal(r.opened, 'ok');
  assert.equal(r.rendererAfterOpen, null);
  assert.equal(r.afterJump.index, 0, 'the jump should have been dropped');
  assert.equal(r.afterJump.page, 2, 'the turn should have completed');
  assert.equal(r.settled, 'ok');
  assert.ok(r.detached);
  const errors = consoleLog.slice(before).filter(m => m.type === 'error');
  assert.deepEqual(errors, []);
  assert.deepEqual(page.errors, []);
});

describe('links', () => {
  test('links inside plain-text books resolve to section numbers', async () => {
    const before = consoleLog.length;
    const r = await page.evaluate(async () => {
      const book = T.txtBook([20, 20, 20]);
      const onLoad = ({ doc, index }) => {
        if (index !== 0) return;
        const ns = doc.documentElement.namespaceURI;
        for (const [href, text] of [['2', '去第二'], ['nowhere', '無處'], ['1', '取消']]) {
          const a = doc.createElementNS(ns, 'a');
          a.setAttribute('href', href);
          const span = doc.createElementNS(ns, 'span');
          span.textContent = text;
          a.append(span);
          doc.body.prepend(a);
        }
      };
      await T.mount(book, { init: { showTextStart: true }, onLoad });
      const links = [];
      T.view.addEventListener('link', e => {
        links.push(e.detail.href);
        if (e.detail.href === '1') e.preventDefault();
      });
      const click = href => T.doc().querySelector(`a[href="${href}"]`).click();
      click('nowhere');
      await T.sleep(300);
      const afterNowhere = T.state();
      click('1');
      await T.sleep(300);
      const afterCancelled = T.state();
      // a click on the text inside a link counts as a click on the link
      const a = T.doc().querySelector('a[href="2"]');
      a.querySelector('span').click();
      const afterLink = await T.until(st => st.index === 2);
      return { links, afterNowhere, afterCancelled, afterLink, historyTop: T.view.history.current };
    });
    assert.deepEqual(r.links, ['nowhere', '1', '2']);
    assert.equal(r.afterNowhere.index, 0);
    assert.equal(r.afterCancelled.index, 0);
    assert.equal(r.afterLink.index, 2);
    assert.equal(r.afterLink.page, 1);
    assert.equal(r.historyTop, '2');
    const errors = consoleLog.slice(before).filter(m => m.type === 'error').map(m => m.text);
    assert.ok(errors.some(t => t.includes('Could not go to nowhere')), errors.join('\n'));
  });

  test('external links fire external-link and open in a new browsing context', async () => {
    const popup = page.context().waitForEvent('page', { timeout: 5000 });
    const r = await page.evaluate(async () => {
      const target = `${location.origin}/index.html#external`;
      const body = `<p><a href="${target}">外</a> <a href="javascript:void(0)">腳本</a> <a href="keep:1">留</a></p>`;
      const book = T.xhtmlBook([T.xhtml(body)], { isExternal: href => /^[a-z]+:/i.test(href) });
      await T.mount(book);
      const seen = [];
      T.view.addEventListener('external-link', e => {
        seen.push(e.detail.href_);
        if (e.detail.href_ === 'keep:1') e.preventDefault();
      });
      const links = [];
      T.view.addEventListener('link', e => links.push(e.detail.href));
      for (const a of T.doc().querySelectorAll('a')) a.click();
      await T.sleep(300);
      return { seen, links, target, url: T.doc().defaultView.location.href.slice(0, 5) };
    });
    const opened = await popup;
    await opened.waitForLoadState();
    assert.equal(opened.url(), r.target);
    await opened.close();
    assert.deepEqual(r.seen, [r.target, 'javascript:void(0)', 'keep:1']);
    assert.deepEqual(r.links, []);
    assert.equal(r.url, 'blob:', 'the section frame must not navigate');
    assert.equal(page.context().pages().length, 1, 'only the first external link may open a page');
  });
});

test('loaded documents get the book language and direction where they lack their own', async () => {
  const cases = [
    // [metadata language, root attributes, expected lang, expected dir (null: none)]
    ['zh-hant', '', 'zh-Hant', null],
    ['en', 'lang="zh-Hant"', 'zh-Hant', 'ltr'],
    [['zh', 'en'], '', 'zh', null],
    ['ar', '', 'ar', 'rtl'],
    ['ar', 'dir="ltr"', 'ar', 'ltr'],
    ['ja', '', 'ja', null],
    [undefined, '', '', ''],
  ];
  for (const [language, root, lang, dir] of cases) {
    const r = await page.evaluate(async ([language, root]) => {
      const book = T.xhtmlBook([T.xhtml('<p>文字</p>', root)], language ? { metadata: { language } } : {});
      let seen;
      await T.mount(book, { onLoad: ({ doc }) => { seen = { lang: doc.documentElement.getAttribute('lang'), dir: doc.documentElement.getAttribute('dir') }; } });
      return seen;
    }, [language, root]);
    assert.deepEqual(r, { lang, dir }, JSON.stringify(language));
  }
});

test('each section gets an overlay layer; the pointer hides after a second without movement', async () => {
  const r = await page.evaluate(async () => {
    const book = T.txtBook([10, 10]);
    const overlays = [];
    const view = document.createElement('ink-view');
    view.addEventListener('create-overlay', e => overlays.push(e.detail.index));
    T.unmount();
    T.view = view;
    T.host.append(view);
    await view.open(book);
    view.renderer.addEventListener('relocate', e => { T.raw = e.detail; });
    await view.init({ showTextStart: true });
    await view.goTo('1');
    view.setAttribute('autohide-cursor', '');
    return overlays;
  });
  assert.deepEqual(r, [0, 1]);
  await page.mouse.move(300, 300);
  await page.mouse.move(320, 310);
  const shown = await page.evaluate(() => [T.view.style.cursor, T.doc().documentElement.style.cursor]);
  await page.waitForTimeout(1300);
  const hidden = await page.evaluate(() => [T.view.style.cursor, T.doc().documentElement.style.cursor]);
  await page.mouse.move(340, 320);
  const again = await page.evaluate(() => [T.view.style.cursor, T.doc().documentElement.style.cursor]);
  assert.deepEqual(shown, ['', '']);
  assert.deepEqual(hidden, ['none', 'none']);
  assert.deepEqual(again, ['', '']);
});

describe('first page', () => {
  const docs = ['封面', '目錄', '正文', '後記'];
  const cases = [
    { name: 'no location: first linear section', init: {}, linear0: 'no', expect: 1 },
    { name: 'text start: the bodymatter landmark, not the cover', init: { showTextStart: true }, landmarks: true, expect: 2 },
    { name: 'text start without landmarks: first linear section', init: { showTextStart: true }, linear0: 'no', expect: 1 },
    { name: 'a stored CFI', init: { lastLocation: 'epubcfi(/6/8!/4/2/1:0)' }, expect: 3 },
    { name: 'a CFI whose path does not fit: that section from its start', init: { lastLocation: 'epubcfi(/6/6!/4/40/1:3)' }, expect: 2 },
    { name: 'an unknown href: first linear section', init: { lastLocation: 'nowhere' }, expect: 0 },
    { name: 'a CFI beyond the sections with text start: the text start', init: { lastLocation: 'epubcfi(/6/40!/4/2/1:0)', showTextStart: true }, landmarks: true, expect: 2 },
    { name: 'a malformed CFI: first linear section', init: { lastLocation: 'epubcfi(!!)' }, linear0: 'no', expect: 1 },
    // a book closed on its cover: the place is in the picture, which has no text boxes
    { name: 'a CFI inside an SVG cover picture: that page', init: { lastLocation: 'epubcfi(/6/2!/4/2,,/2/2)' }, cover: true, expect: 0 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const r = await page.evaluate(async ({ docs, c }) => {
        const picture = '<div><svg xmlns="http://www.w3.org/2000/svg" width="100%" height="100%" viewBox="0 0 600 840"><image width="600" height="840"/></svg></div>';
        const sections = docs.map((t, i) => ({
          src: T.xhtml(`${i === 0 && c.cover ? picture : ''}<p>${t}</p>`), extra: i === 0 && c.linear0 ? { linear: c.linear0 } : {},
        }));
        const landmarks = c.landmarks
          ? [{ label: 'c', type: ['cover'], href: '0' }, { label: 'x', href: '1' }, { label: 'b', type: ['bodymatter'], href: '2' }]
          : undefined;
        const book = T.xhtmlBook(sections, { landmarks });
        await T.mount(book, { init: c.init });
        return { index: T.state()?.index, text: T.state()?.text };
      }, { docs, c });
      assert.equal(r.index, c.expect);
      assert.equal(r.text, docs[c.expect]);
    });
  }
});

test('a section with its own CFI names locations from it; fixed layout asks for its renderer', async () => {
  const r = await page.evaluate(async () => {
    const book = T.xhtmlBook([{ src: T.xhtml('<p>一</p><p id="x">二</p>'), extra: { cfi: 'epubcfi(/6/4[chap01ref])' } }]);
    await T.mount(book);
    const cfi = T.state().cfi;
    const resolved = await T.view.resolveNavigation(cfi);
    T.unmount();
    const fxl = T.xhtmlBook([T.xhtml('<p>一</p>')], { rendition: { layout: 'pre-paginated' } });
    const view = document.createElement('ink-view');
    T.host.append(view);
    const opened = await view.open(fxl).then(() => view.renderer.localName, e => `failed: ${e.message}`);
    view.close();
    view.remove();
    return { cfi, resolvedIndex: resolved.index, opened };
  });
  assert.match(r.cfi, /^epubcfi\(\/6\/4\[chap01ref\]!\/4,\/2,\/4\[x\]\/1:1\)$/);
  assert.equal(r.resolvedIndex, 1, 'without a book resolver the index form names section 1');
  assert.ok((await fetchedModules(page, /^\/engine\//)).includes('/engine/fixed-layout.js'));
  assert.ok(!r.opened.startsWith('ink-paginator'), r.opened);
});

test('an EPUB: locations start from the spine CFIs and TOC items follow the headings on the page', async () => {
  const epub = readFileSync(join(ROOT, 'tests', 'fixtures', 'epub', '閒話選-epub3.epub'));
  const r = await page.evaluate(async ({ b64 }) => {
    const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
    const book = await T.makeBook(new File([bytes], '閒話選.epub'));
    const flat = [];
    const walk = items => { for (const it of items ?? []) { flat.push(it); walk(it.subitems); } };
    walk(book.toc);
    const first = await T.mount(book, { init: { showTextStart: true } });
    const pages = [];
    await T.view.goTo(flat[0].href);
    for (let i = 0; i < 80; i++) {
      const st = T.state();
      // the expected item: the last one whose heading starts before the end of the visible range
      const range = T.view.lastLocation.range;
      let expected = null;
      for (const it of flat) {
        const [, fragment] = await book.splitTOCHref(it.href);
        const el = book.getTOCFragment(range.startContainer.ownerDocument, fragment);
        if (el && range.comparePoint(el, 0) !== 1) expected = it.label;
      }
      pages.push({ index: st.index, toc: st.toc, expected, cfi: st.cfi });
      if (T.view.renderer.atEnd) break;
      await T.view.next();
    }
    return { first, pages, labels: flat.map(it => it.label), sectionCFI: book.sections[2].cfi, sections: book.sections.length };
  }, { b64: epub.toString('base64') });
  assert.equal(r.sections, 3);
  assert.equal(r.first.index, 0, 'without a bodymatter landmark the text start is the first linear section');
  assert.equal(r.first.toc, null, 'the cover comes before every TOC target');
  const base = r.sectionCFI.slice(0, -1);
  const seen = new Set();
  for (const p of r.pages) {
    assert.equal(p.index, 2);
    assert.ok(p.cfi.startsWith(`${base}!/4`), p.cfi);
    assert.equal(p.toc, p.expected);
    seen.add(p.toc);
  }
  // the items become current in TOC order (the title heading shares its page with 第1篇)
  const order = [...seen].map(l => r.labels.indexOf(l));
  assert.deepEqual(order, [...order].sort((a, b) => a - b));
  assert.ok(order.length >= 3 && order.at(-1) === r.labels.length - 1, JSON.stringify([...seen]));
});

describe('makeBook', () => {
  const FIX = join(ROOT, 'tests', 'fixtures');
  const epub = readFileSync(join(FIX, 'epub', '閒話選-epub3.epub'));
  const mixed = readFileSync(join(FIX, 'zip', 'mixed.zip'));
  let fresh;
  const freshPage = async () => {
    fresh ??= await s.newPage(null);
    await fresh.goto(s.url + 'engine/view.js');
    return fresh;
  };
  const mobiHeader = tag => { const b = Buffer.alloc(96); b.write(tag, 60, 'latin1'); return b; };
  const cases = [
    // [file name, media type, bytes, engine module asked for (or null), error message (or null)]
    ['an EPUB with an empty type opens by content', 'book.epub', '', epub, 'epub.js', null],
    ['the same archive named .cbz is a comic archive', 'book.cbz', '', epub, 'comic-book.js', null],
    ['a comic archive by media type', 'x', 'application/vnd.comicbook+zip', epub, 'comic-book.js', null],
    ['upper-case .CBZ is not a comic archive', 'Comic.CBZ', '', mixed, 'epub.js', null],
    ['a ZIP named .fb2 is opened as EPUB', 'book.fb2', '', mixed, 'epub.js', null],
    ['a ZIP named .fbz is a zipped FictionBook', 'book.fbz', '', mixed, 'fb2.js', null],
    ['an empty file', 'empty.epub', '', Buffer.alloc(0), null, 'File not found'],
    ['a PDF named .epub is not opened', 'a.epub', '', Buffer.from('%PDF-1.4\n%\xe2\xe3\n1 0 obj\n'), null, 'PDF files are not supported'],
    ['a PalmDOC text is not supported', 'a.prc', '', mobiHeader('TEXtREAd'), null, 'File type not supported'],
    ['a Kindle book by its type field', 'a.prc', '', mobiHeader('BOOKMOBI'), 'mobi.js', null],
    ['FictionBook by name', 'a.fb2', '', Buffer.from('<?xml version="1.0"?><FictionBook/>'), 'fb2.js', null],
    ['FictionBook by media type', 'a', 'application/x-fictionbook+xml', Buffer.from('<FictionBook/>'), 'fb2.js', null],
    ['plain text is not a format of the engine', 'a.txt', 'text/plain', Buffer.from('天地玄黃'), null, 'File type not supported'],
  ];
  for (const [name, fileName, type, bytes, module, error] of cases) {
    test(name, async () => {
      // a fresh document per case, since the module map caches every import (failed ones too);
      // a plain module file of the origin loads faster than the start page
      const p = await freshPage();
      const r = await p.evaluate(async ({ fileName, type, b64 }) => {
        const { makeBook } = await import('/engine/view.js');
        const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
        const file = new File([bytes], fileName, { type });
        try {
          const book = await makeBook(file);
          return { ok: true, sections: book.sections.length };
        } catch (e) {
          return { ok: false, error: e.message, name: e.name, isError: e instanceof Error };
        }
      }, { fileName, type, b64: bytes.toString('base64') });
      const asked = (await fetchedModules(p, /^\/engine\/(epub|comic-book|fb2|mobi)\.js$/)).map(path => path.slice('/engine/'.length));
      if (module) assert.deepEqual(asked, [module]);
      else {
        assert.deepEqual(asked, []);
        assert.equal(r.ok, false);
        assert.equal(r.error, error);
      }
      // a loader that is there must give a book or fail with its own message, never half a book
      if (r.ok) assert.ok(r.sections > 0);
      else assert.ok(r.isError && r.error);
    });
  }

  test('error classes and a URL input', async () => {
    const r = await page.evaluate(async ({ b64 }) => {
      const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
      const url = URL.createObjectURL(new Blob([bytes]));
      const names = [new T.NotFoundError(), new T.UnsupportedTypeError(), new T.ResponseError('404 Not Found')]
        .map(e => [e instanceof Error, e.name, e.message]);
      const fromUrl = await T.makeBook(url).then(() => 'ok', e => e.message);
      return { names, fromUrl };
    }, { b64: epub.toString('base64') });
    assert.deepEqual(r.names, [
      [true, 'NotFoundError', 'File not found'],
      [true, 'UnsupportedTypeError', 'File type not supported'],
      [true, 'ResponseError', '404 Not Found'],
    ]);
    assert.notEqual(r.fromUrl, 'File type not supported', 'a fetched EPUB is recognised by content');
  });

  // The folder is made in the page's sandboxed file system, which only Chromium offers; in WebKitGTK
  // directory entries come only from a user's drop (the smoke test drops a folder on the real window).
  const noSandboxedFs = ENGINE === 'webkit' && 'WebKitGTK has no webkitRequestFileSystem to make a directory in';
  test('an unpacked EPUB folder opens like its archive; the folder loader reads by relative path', { skip: noSandboxedFs }, async () => {
    const r = await page.evaluate(async ({ b64 }) => {
      const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
      const epub = new File([bytes], 'book.epub');
      const zip = await T.makeZipLoader(epub);
      // unpack the archive into a real directory of the page's sandboxed file system
      const call = (fn, ...args) => new Promise((res, rej) => fn(...args, res, rej));
      const fs = await call(webkitRequestFileSystem.bind(window), window.TEMPORARY, 1 << 24);
      const root = await call(fs.root.getDirectory.bind(fs.root), 'unpacked-' + Math.random().toString(36).slice(2), { create: true });
      for (const { filename } of zip.entries) {
        if (filename.endsWith('/')) continue;
        const parts = filename.split('/');
        let dir = root;
        for (const part of parts.slice(0, -1)) dir = await call(dir.getDirectory.bind(dir), part, { create: true });
        const entry = await call(dir.getFile.bind(dir), parts.at(-1), { create: true });
        const writer = await call(entry.createWriter.bind(entry));
        await new Promise((res, rej) => { writer.onwriteend = res; writer.onerror = rej; zip.loadBlob(filename).then(b => writer.write(b)); });
      }
      const folder = await T.makeDirectoryLoader(root);
      const names = zip.entries.map(e => e.filename).filter(n => !n.endsWith('/'));
      const same = [];
      for (const n of names) same.push((await folder.loadBlob(n)).size === zip.getSize(n) && folder.getSize(n) === zip.getSize(n));
      const container = await folder.loadText('META-INF/container.xml');
      const fromZip = await T.makeBook(epub);
      const fromDir = await T.makeBook(root);
      const ids = b => b.sections.map(x => x.id);
      return {
        count: names.length, same, hasEntries: 'entries' in folder,
        container: container === await zip.loadText('META-INF/container.xml'),
        missing: [await folder.loadText('missing'), await folder.loadBlob('META-INF/CONTAINER.XML'), folder.getSize('missing')],
        books: [ids(fromZip), ids(fromDir)], titles: [fromZip.metadata?.title, fromDir.metadata?.title],
      };
    }, { b64: epub.toString('base64') });
    assert.ok(r.count > 5);
    assert.ok(r.same.every(Boolean), 'every file of the folder matches its archive entry');
    assert.equal(r.hasEntries, false);
    assert.equal(r.container, true);
    assert.deepEqual(r.missing, [null, null, 0]);
    assert.ok(r.books[0].length > 1);
    assert.deepEqual(r.books[1], r.books[0]);
    assert.deepEqual(r.titles[1], r.titles[0]);
  });

  test('the ZIP loader lists entries in order and reads them by exact name', async () => {
    const r = await page.evaluate(async ({ b64 }) => {
      const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
      const loader = await T.makeZipLoader(new File([bytes], 'mixed.zip'));
      const txt = '唐詩三百首-utf8.txt';
      const text = await loader.loadText(txt);
      const blob = await loader.loadBlob('閒話選.docx', 'application/x-test');
      return {
        entries: loader.entries.map(e => [e.filename, e.uncompressedSize]),
        textStart: text.slice(0, 1), textBytes: new TextEncoder().encode(text).length,
        blob: [blob.size, blob.type, new TextDecoder().decode(new Uint8Array(await blob.slice(0, 2).arrayBuffer()))],
        sizes: [loader.getSize(txt), loader.getSize('missing'), loader.getSize('唐詩三百首-UTF8.txt')],
        missing: [await loader.loadText('missing'), await loader.loadBlob('閒話選.DOCX')],
      };
    }, { b64: mixed.toString('base64') });
    assert.deepEqual(r.entries, [['閒話選-epub3.epub', 55311], ['唐詩三百首-utf8.txt', 83919], ['閒話選.docx', 50098]]);
    assert.equal(r.textBytes, 83919);
    assert.deepEqual(r.blob, [50098, 'application/x-test', 'PK']);
    assert.deepEqual(r.sizes, [83919, 0, 0]);
    assert.deepEqual(r.missing, [null, null]);
  });
});

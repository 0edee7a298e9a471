// Real EPUB books through the book opener and the view in Chromium and WebKitGTK: metadata, covers,
// navigation, paging through every linear section, vertical and right-to-left books, de-obfuscated
// fonts, CFI targets, fixed layout, and book scripts that must never run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from './harness.mjs';

let s, page;
const FIXTURES = join(ROOT, 'tests', 'fixtures', 'epub');

before(async () => {
  s = await startSession();
  page = await s.newPage('');
  await page.evaluate(async () => {
    const { makeBook } = await import('/engine/view.js');
    const { EPUB } = await import('/engine/epub.js');
    const files = new Map();
    /** Opens a book in a fresh view filling the window; records loads and relocations. */
    const show = async book => {
      document.body.replaceChildren();
      const view = document.createElement('ink-view');
      view.style.cssText = 'display:block;position:fixed;inset:0;width:100vw;height:100vh;background:#fff';
      document.body.append(view);
      const state = { loads: new Map(), last: null };
      view.addEventListener('load', e => state.loads.set(e.detail.index, e.detail.doc));
      view.addEventListener('relocate', e => { state.last = e.detail; });
      await view.open(book);
      return { book, view, state };
    };
    window.B = {
      files,
      put: (name, b64) => files.set(name, new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], name)),
      open: name => makeBook(files.get(name)),
      show,
      EPUB,
      /** Turns pages until the position stops changing; gives the sections seen and the turns. */
      async pageThrough(view, state, limit = 3000) {
        let prev = null, same = 0, turns = 0;
        while (turns < limit && same < 2) {
          await view.next();
          turns++;
          const cfi = state.last?.cfi;
          same = cfi === prev ? same + 1 : 0;
          prev = cfi;
        }
        return turns;
      },
    };
  });
});

after(async () => { await s?.close(); });

const put = async name => page.evaluate(([n, b]) => B.put(n, b), [name, readFileSync(join(FIXTURES, name)).toString('base64')]);

test('books import with title, author, language, cover and navigation', async () => {
  const books = [
    ['閒話選-epub3.epub', '閒話選', '佚名', 'zh-Hant', 'image/png', null],
    ['閒話選-epub2.epub', '閒話選', '佚名', 'zh-Hant', 'image/png', null],
    ['閒話集.epub', '閒話集', '佚名', 'zh-Hant', 'image/png', null],
    ['wasteland-otf-obf.epub', 'The Waste Land', 'T.S. Eliot', 'en-US', 'image/jpeg', null],
    ['wasteland-woff-obf.epub', 'The Waste Land', 'T.S. Eliot', 'en-US', 'image/jpeg', null],
    ['kusamakura-japanese-vertical-writing.epub', { 'ja-JP': '草枕', 'ja-Hrkt-JP': 'くさまくら', en: 'Kusamakura' },
      { ja: '夏目 漱石', 'ja-Hrkt-JP': 'なつめ そうせき', en: 'Natsume, Sōseki' }, 'ja-jp', null, 'rtl'],
    ['moby-dick.epub', 'Moby-Dick', 'Herman Melville', 'en-US', 'image/jpeg', null],
    ['georgia-cfi.epub', 'Georgia', 'Various', 'en-US', 'image/png', null],
    ['regime-anticancer-arabic.epub', { fr: 'Le Vrai Régime anti-cancer', ar: 'السرطان من للوقاية الصحيح الغذائي النظام' },
      [{ fr: 'Pr David Khayat', ar: 'دافيد خيّاط لبروفيسورا' }, { fr: 'Nathalie Hutter-Lardeau', ar: 'اردو هاتر ناتالي' }], 'ar', 'image/jpeg', 'rtl'],
  ];
  for (const [name, title, author, language, coverType, dir] of books) {
    await put(name);
    const r = await page.evaluate(async name => {
      const book = await B.open(name);
      const cover = await book.getCover();
      const nameOf = a => Array.isArray(a) ? a.map(nameOf) : a?.name ?? a;
      const ok = cover && await createImageBitmap(cover).then(b => b.width > 0, () => false);
      return { title: book.metadata.title, author: nameOf(book.metadata.author), language: book.metadata.language,
        cover: cover ? [cover.type, ok] : null, dir: book.dir, toc: book.toc?.length ?? 0,
        tocHrefs: (book.toc ?? []).every(t => !t.href || book.resolveHref(t.href)?.index >= 0) };
    }, name);
    assert.deepEqual(r.title, title, name);
    assert.deepEqual(r.author, author, name);
    assert.equal(r.language, language, name);
    assert.deepEqual(r.cover, coverType && [coverType, true], name);
    assert.equal(r.dir, dir, name);
    assert.ok(r.toc > 0, `${name} has a table of contents`);
    assert.ok(r.tocHrefs, `${name}: every TOC href resolves to a section`);
  }
});

test('moby-dick: table of contents with all chapters; the book has no page list', async () => {
  await put('moby-dick.epub');
  const r = await page.evaluate(async () => {
    const book = await B.open('moby-dick.epub');
    const flat = items => (items ?? []).flatMap(i => [i, ...flat(i.subitems)]);
    const toc = flat(book.toc);
    return { n: toc.length, labels: toc.slice(0, 3).map(t => t.label), last: toc.at(-1).label,
      chapters: toc.filter(t => /^Chapter \d+\./.test(t.label)).length, pageList: book.pageList,
      landmarks: book.landmarks.map(l => [l.label, l.type.join(' ')]) };
  });
  assert.deepEqual(r.labels, ['Moby-Dick', 'Original Transcriber’s Notes:', 'ETYMOLOGY.']);
  assert.equal(r.chapters, 135);
  assert.equal(r.pageList, null);
  assert.deepEqual(r.landmarks[0], ['Cover', 'cover']);
  assert.ok(r.landmarks.some(([, t]) => t === 'bodymatter'));
});

test('fixed-layout books are recognised as pre-paginated', async () => {
  await put('haruko-html-jpeg.epub');
  const r = await page.evaluate(async () => {
    const book = await B.open('haruko-html-jpeg.epub');
    return { rendition: book.rendition, dir: book.dir, spreads: book.sections.map(s => s.pageSpread ?? null).slice(0, 4),
      pageList: book.pageList.length };
  });
  assert.equal(r.rendition.layout, 'pre-paginated');
  assert.equal(r.rendition.spread, 'landscape');
  assert.equal(r.dir, 'rtl');
  assert.ok(r.pageList > 0);
  assert.ok(r.spreads.includes('left') && r.spreads.includes('right'), JSON.stringify(r.spreads));
});

test('paging through every linear section of the small books, forward in their own direction', async () => {
  for (const name of ['閒話選-epub3.epub', '閒話選-epub2.epub', 'regime-anticancer-arabic.epub', 'kusamakura-japanese-vertical-writing.epub',
    'georgia-cfi.epub', 'wasteland-otf-obf.epub']) {
    await put(name);
    const r = await page.evaluate(async name => {
      const { book, view, state } = await B.show(await B.open(name));
      await view.init({ showTextStart: false });
      const first = state.last?.cfi;
      // the page to the forward side of the first page, by the book's own direction
      await (book.dir === 'rtl' ? view.goLeft() : view.goRight());
      const forward = state.last?.fraction;
      await (book.dir === 'rtl' ? view.goRight() : view.goLeft());
      const back = state.last?.cfi;
      const turns = await B.pageThrough(view, state);
      const linear = book.sections.map((s, i) => s.linear !== 'no' ? i : -1).filter(i => i >= 0);
      const doc = state.loads.get(linear.at(-1));
      const style = doc && doc.defaultView.getComputedStyle(doc.documentElement);
      const result = { turns, missing: linear.filter(i => !state.loads.has(i)), end: state.last?.fraction,
        lastIndex: state.last?.section?.current, lastLinear: linear.at(-1), forward, backToFirst: back === first,
        writingMode: style?.writingMode, direction: doc && doc.defaultView.getComputedStyle(doc.body).direction };
      view.close();
      book.destroy();
      return result;
    }, name);
    assert.deepEqual(r.missing, [], `${name}: every linear section was shown`);
    assert.equal(r.lastIndex, r.lastLinear, name);
    assert.ok(r.end > 0.99, `${name} ends at its end (${r.end})`);
    assert.ok(r.forward > 0, `${name}: the forward side turns forward`);
    assert.ok(r.backToFirst, `${name}: and back again`);
    if (name.startsWith('kusamakura')) assert.equal(r.writingMode, 'vertical-rl');
    if (name.startsWith('regime')) assert.equal(r.direction, 'rtl');
  }
});

test('paging into every linear section of the long books', async () => {
  for (const name of ['moby-dick.epub', '閒話集.epub']) {
    await put(name);
    const r = await page.evaluate(async name => {
      const { book, view, state } = await B.show(await B.open(name));
      await view.init({ showTextStart: true });
      const start = state.last?.section?.current;
      const failures = [];
      const linear = book.sections.map((s, i) => s.linear !== 'no' ? i : -1).filter(i => i >= 0);
      for (const i of linear) {
        await view.goTo(i);
        const at = state.last?.section?.current;
        const cfi = state.last?.cfi;
        // a page turn from there: forward, or back from the very last section
        await (i === linear.at(-1) ? view.prev() : view.next());
        if (at !== i || state.last?.cfi === cfi) failures.push([i, at]);
      }
      const result = { start, failures, missing: linear.filter(i => !state.loads.has(i)), end: state.last?.fraction };
      view.close();
      book.destroy();
      return result;
    }, name);
    assert.deepEqual(r.failures, [], name);
    assert.deepEqual(r.missing, [], name);
    if (name === 'moby-dick.epub') assert.equal(r.start, 6, 'the text start is the bodymatter landmark (chapter 1)');
  }
});

test('wasteland books load their de-obfuscated fonts and draw the text with them', async () => {
  for (const name of ['wasteland-otf-obf.epub', 'wasteland-woff-obf.epub']) {
    await put(name);
    const r = await page.evaluate(async name => {
      const { book, view, state } = await B.show(await B.open(name));
      await view.init({ showTextStart: false });
      const doc = state.loads.get(0);
      await doc.fonts.ready;
      const faces = Array.from(doc.fonts).filter(f => f.family.replace(/["']/g, '') === 'OldStandard');
      await Promise.allSettled(faces.map(f => f.load()));
      // the same words measured in the book's face and in its fallback
      const span = doc.createElementNS('http://www.w3.org/1999/xhtml', 'span');
      span.textContent = 'April is the cruellest month, breeding';
      doc.body.append(span);
      span.style.fontFamily = 'OldStandard, sans-serif';
      const own = span.getBoundingClientRect().width;
      span.style.fontFamily = 'sans-serif';
      const fallback = span.getBoundingClientRect().width;
      span.remove();
      const body = doc.defaultView.getComputedStyle(doc.body).fontFamily;
      const result = { statuses: faces.map(f => f.status), own, fallback, body };
      view.close();
      book.destroy();
      return result;
    }, name);
    assert.equal(r.statuses.length, 3, name);
    assert.deepEqual(r.statuses, ['loaded', 'loaded', 'loaded'], name);
    assert.match(r.body, /OldStandard/);
    assert.notEqual(Math.round(r.own), Math.round(r.fallback), `${name}: text is drawn in the book's face`);
  }
});

test('georgia-cfi reaches the CFI targets of its page list', async () => {
  await put('georgia-cfi.epub');
  const r = await page.evaluate(async () => {
    const { book, view, state } = await B.show(await B.open('georgia-cfi.epub'));
    await view.init({ showTextStart: false });
    const results = [];
    for (const item of book.pageList) {
      await view.goTo(item.href);
      const doc = state.loads.get(1);
      const target = (await book.resolveHref(item.href)).anchor(doc);
      const visible = state.last?.range;
      const text = target.startContainer.textContent;
      results.push({
        label: item.label, index: state.last?.section?.current,
        shown: !!visible && visible.isPointInRange(target.startContainer, target.startOffset),
        after: text.slice(target.startOffset, target.startOffset + 12),
        before: text.slice(Math.max(0, target.startOffset - 12), target.startOffset),
      });
    }
    view.close();
    book.destroy();
    return results;
  });
  assert.equal(r.length, 7);
  for (const x of r) {
    assert.equal(x.index, 1, x.label);
    assert.ok(x.shown, `page ${x.label} is on screen`);
  }
  // text assertions of two of the targets: [Bryan, and] and [for, taxation]
  assert.match(r[0].before, /Bryan$/);
  assert.match(r[0].after, /^ and/);
  assert.match(r[2].before, /for$/);
  assert.match(r[2].after, /^ taxation/);
});

test('a book with a script element, event handlers and a javascript: link shows its text and runs none of them', async () => {
  const r = await page.evaluate(async () => {
    window.__ran = [];
    const container = `<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>
      <rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`;
    const opf = `<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="u"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
      <dc:identifier id="u">x</dc:identifier><dc:title>S</dc:title><dc:language>zh-Hant</dc:language></metadata>
      <manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml" properties="scripted"/>
      <item id="s" href="s.js" media-type="application/javascript"/><item id="i" href="i.png" media-type="image/png"/></manifest>
      <spine><itemref idref="a"/></spine></package>`;
    const page = `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>s</title>
      <script>parent.__ran.push('inline')</script><script src="s.js"></script></head>
      <body onload="parent.__ran.push('onload')"><p id="t" onclick="parent.__ran.push('onclick')">書中之文，照常顯示。</p>
      <img src="i.png" onerror="parent.__ran.push('onerror')" onload="parent.__ran.push('imgload')"/>
      <a id="j" href="javascript:parent.__ran.push('link')">連結</a></body></html>`;
    const files = { 'META-INF/container.xml': container, 'content.opf': opf, 'a.xhtml': page,
      's.js': "parent.__ran.push('file'); document.title = 'ran'", 'i.png': 'not an image' };
    const loader = {
      loadText: async p => files[p] ?? null,
      loadBlob: async (p, type) => p in files ? new Blob([files[p]], { type }) : null,
      getSize: p => files[p]?.length ?? 0,
    };
    const book = await new B.EPUB(loader).init();
    const { view, state } = await B.show(book);
    await view.init({ showTextStart: false });
    const doc = state.loads.get(0);
    doc.getElementById('t').click();
    doc.getElementById('j').click();
    await new Promise(r => setTimeout(r, 500));
    const frame = doc.defaultView;
    const result = { ran: [...window.__ran], text: doc.getElementById('t').textContent, title: doc.title,
      located: !!state.last?.cfi, stillThere: frame.document === doc && doc.getElementById('t') != null,
      // a script that ran in the frame would have reached this page's list
      reachable: frame.parent === window };
    view.close();
    book.destroy();
    return result;
  });
  assert.deepEqual(r.ran, []);
  assert.equal(r.text, '書中之文，照常顯示。');
  assert.equal(r.title, 's');
  assert.ok(r.located);
  assert.ok(r.stillThere);
  assert.ok(r.reachable);
});

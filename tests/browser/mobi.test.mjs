// Kindle files written by the tests' own small writer (tests/browser/mobi-writer.mjs) through
// the book opener in Chromium: the container (decompression, trailing entries, header fields,
// EXTH, locale, HUFF/CDIC, errors), old-style books (sections, filepos links, guide, contents
// page), KF8 books (positions, spreads, flows, SVG wrappers, placeholders, the switch to HTML),
// combined files, resources, and damaged files that must fail cleanly or warn, never hang.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { zlibSync } from 'fflate';
import { startSession } from './harness.mjs';
import * as W from './mobi-writer.mjs';

let s, page;
const b64 = u8 => Buffer.from(u8).toString('base64');

before(async () => {
  s = await startSession();
  page = await s.newPage('');
  await page.evaluate(async () => {
    const M = await import('/engine/mobi.js');
    const { makeBook } = await import('/engine/view.js');
    const file = (data, name = 'book.mobi') => new File([Uint8Array.from(atob(data), c => c.charCodeAt(0))], name);
    window.K = {
      M,
      warnings: [],
      file,
      open: (data, name) => makeBook(file(data, name)),
      /** Opens a file; gives the error message instead when it fails. */
      async attempt(data, name) {
        try { return { book: await makeBook(file(data, name)) }; } catch (e) { return { error: e.message }; }
      },
      /** The text of a section's document body. */
      async text(book, i) { return (await book.sections[i].createDocument()).body.textContent; },
      /** The document a section's URL serves, and its type. */
      async served(book, i) {
        const blob = await (await fetch(await book.sections[i].load())).blob();
        const text = await blob.text();
        return { type: blob.type, text, doc: new DOMParser().parseFromString(text, blob.type === 'text/html' ? 'text/html' : blob.type) };
      },
      /** Opens a book in a fresh view filling the window; records loads and relocations. */
      async show(book) {
        document.body.replaceChildren();
        const view = document.createElement('ink-view');
        view.style.cssText = 'display:block;position:fixed;inset:0;width:100vw;height:100vh;background:#fff';
        document.body.append(view);
        const state = { loads: new Map(), last: null, seen: new Set() };
        view.addEventListener('load', e => state.loads.set(e.detail.index, e.detail.doc));
        view.addEventListener('relocate', e => { state.last = e.detail; state.seen.add(e.detail.section?.current); });
        await view.open(book);
        return { view, state };
      },
    };
    const warn = console.warn.bind(console);
    console.warn = (...args) => { K.warnings.push(args.map(a => a?.message ?? String(a)).join(' ')); warn(...args); };
  });
});

after(async () => { await s?.close(); });

const XHTML = (body, head = '') => ({
  head: `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title>${head}</head><body>`,
  fragments: body,
  tail: '</body></html>',
});

test('container: decompression, trailing entries, header fields, metadata and errors', async () => {
  const files = {
    palmdoc: W.mobi6File({ html: '', textRecords: [Uint8Array.from([0x03, 0x61, 0x62, 0x63, 0x80, 0x19, 0xe1])], compression: 2 }),
    trailing: W.mobi6File({ html: '<p>閒話集，第一回。</p>'.repeat(400), trailing: true }),
    stored: W.mobi6File({ html: '<p>不壓縮的文字</p>', compression: 1 }),
    compression3: W.mobi6File({ html: '<p>x</p>', header: { compression: 3 } }),
    noMagic: W.mobi6File({ html: '<p>x</p>', header: { magic: 'MOBX' } }),
    encrypted: W.mobi6File({ html: '<p>x</p>', header: { encryption: 2 } }),
    prc: W.mobi6File({ html: '<p>x</p>', pdb: { type: 'TEXt', creator: 'REAd' } }),
    badHuffIndex: W.mobi6File({ html: '<p>x</p>', compression: 17480, header: { huffcdic: 900 } }),
    entities: W.mobi6File({ html: '<p>x</p>', exth: [[503, '&amp;'], [100, '&#x4F5A;名'], [101, 'A &lt;B&gt;'], [524, 'zh-TW']] }),
    fullTitle: W.mobi6File({ html: '<p>x</p>', header: { title: '閒話 &amp; 集', locale: [8, 4] } }),
    en: W.mobi6File({ html: '<p>x</p>', header: { locale: [4, 9] } }),
    zhUnknownRegion: W.mobi6File({ html: '<p>x</p>', header: { locale: [31 << 2, 4] } }),
    noLanguage: W.mobi6File({ html: '<p>x</p>', header: { locale: [0, 0xee] } }),
  };
  const r = await page.evaluate(async files => {
    const out = {};
    const palmdoc = K.M.decompressPalmDOC(Uint8Array.from([0x03, 0x61, 0x62, 0x63, 0x80, 0x19, 0xe1]));
    out.palmdocBytes = new TextDecoder().decode(palmdoc);
    // Q X Y 82 with X = 0x41 (low bits 01) and Y = 0x59 (high bit clear)
    out.trailingBytes = Array.from(K.M.removeTrailingEntries(Uint8Array.from([0x70, 0x71, 0x51, 0x41, 0x59, 0x82]), 3));
    for (const [name, data] of Object.entries(files)) {
      const { book, error } = await K.attempt(data, name === 'prc' ? 'book.prc' : 'book.mobi');
      out[name] = error ? { error } : { title: book.metadata.title, author: book.metadata.author, publisher: book.metadata.publisher,
        language: book.metadata.language, text: await K.text(book, 0) };
    }
    return out;
  }, Object.fromEntries(Object.entries(files).map(([k, v]) => [k, b64(v)])));
  assert.equal(r.palmdocBytes, 'abcabca a');
  assert.deepEqual(r.trailingBytes, [0x70, 0x71]);
  assert.equal(r.palmdoc.text, 'abcabca a');
  assert.equal(r.trailing.text, '閒話集，第一回。'.repeat(400), 'records with trailing entries read whole across record ends');
  assert.equal(r.stored.text, '不壓縮的文字');
  assert.deepEqual(r.compression3, { error: 'Unknown compression type' });
  assert.deepEqual(r.noMagic, { error: 'Missing MOBI header' });
  assert.match(r.encrypted.error, /Encrypted/);
  assert.deepEqual(r.prc, { error: 'File type not supported' });
  assert.deepEqual(r.badHuffIndex, { error: 'Record index out of bounds' });
  assert.equal(r.entities.title, '&');
  assert.deepEqual(r.entities.author, ['佚名']);
  assert.equal(r.entities.publisher, 'A <B>');
  assert.deepEqual(r.entities.language, ['zh-TW'], 'the EXTH language wins over the locale');
  assert.equal(r.fullTitle.title, '閒話 & 集', 'full title from the header record when there is no EXTH title');
  assert.equal(r.fullTitle.language, 'zh-CN', 'locale 4 with region 8');
  assert.equal(r.en.language, 'en-US');
  assert.equal(r.zhUnknownRegion.language, 'zh', 'a sublanguage without an entry gives the bare language');
  assert.equal(r.noLanguage.language, undefined);
});

test('HUFF/CDIC: plain and compressed dictionary entries, found through both tables', async () => {
  const entries = W.bytesDictionary();
  const huff0 = W.huffcdic([...entries, { bytes: [], plain: true }, { bytes: [], plain: true }]);
  // entry 255: "ab" compressed; entry 256: entry 255 twice, compressed
  const ab = huff0.encodeIndexes([0x61, 0x62]);
  const twice = huff0.encodeIndexes([255, 255]);
  const huff = W.huffcdic([...entries, { bytes: ab, plain: false }, { bytes: twice, plain: false }]);
  const record = huff.encodeIndexes([256, 0x63, 255, 0x2d, 256]);
  const whole = '<p>閒話集：天地玄黃，宇宙洪荒。</p>'.repeat(300);
  const files = {
    dictionary: W.mobi6File({ html: '', compression: 17480, huff, textRecords: [record] }),
    text: W.mobi6File({ html: whole, compression: 17480 }),
  };
  const r = await page.evaluate(async files => {
    const out = {};
    for (const [name, data] of Object.entries(files)) out[name] = await K.text((await K.open(data)), 0);
    return out;
  }, Object.fromEntries(Object.entries(files).map(([k, v]) => [k, b64(v)])));
  assert.equal(r.dictionary, 'ababcab-abab', 'a compressed entry used twice, inside another one and on its own');
  assert.equal(r.text, '閒話集：天地玄黃，宇宙洪荒。'.repeat(300));
});

test('old-style book: page breaks, filepos anchors, guide, nested contents page, images and links', async () => {
  const png = Uint8Array.from(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  // byte 1234 is the start of <h2 id="target">, after a filler paragraph
  const head = '<html><head><guide><reference type="toc" title="目錄" filepos={{toc}} /><reference type="text" title="正文" filepos={{one}} /></guide></head><body>';
  const one = '⟦one⟧<h2>第一章</h2><p>甲</p><img recindex="00001"/><img recindex="00009"/><video mediarecindex="00002" recindex="00001"></video><mbp:pagebreak/>';
  const two = '⟦two⟧<h2>第二章</h2><p>乙</p><a filepos=0001234>跳</a><a href="https://example.org/">外</a><mbp:pagebreak />';
  const pad = 1234 - Buffer.byteLength(W.resolveFilepos(head + one + two)) - '<p></p>'.length;
  const filler = `<p>${'填'.repeat(Math.floor(pad / 3))}${'x'.repeat(pad % 3)}</p>`;
  const three = '<h2 id="target">第三章</h2><p>丙</p><MBP:PAGEBREAK/>';
  const toc = '⟦toc⟧<h2>目錄</h2><p><a filepos={{one}}>第一章</a></p><blockquote><p><a filepos={{two}}>一節</a></p>'
    + '<blockquote><p><a filepos={{two}}>一小節</a></p></blockquote><p><a filepos={{two}}>二節</a></p></blockquote>'
    + '<p><a filepos={{toc}}>目錄</a></p></body></html>';
  const text = W.resolveFilepos(head + one + two + filler + three + toc);
  assert.equal(Buffer.from(text).indexOf('<h2 id="target">'), 1234);
  const file = W.mobi6File({ html: text, resources: [png, Uint8Array.from([9, 9, 9])] });
  const r = await page.evaluate(async data => {
    K.warnings.length = 0;
    const book = await K.open(data);
    const docs = [];
    for (let i = 0; i < book.sections.length; i++) docs.push(await K.served(book, i));
    const jump = book.resolveHref('filepos:0001234');
    const jumpDoc = await book.sections[jump.index].createDocument();
    const anchor = jump.anchor(jumpDoc);
    const simplify = items => items?.map(i => [i.label, ...(i.subitems ? [simplify(i.subitems)] : [])]);
    const [first] = docs;
    const img = first.doc.querySelectorAll('img');
    const video = first.doc.querySelector('video');
    const imgOk = await fetch(img[0].getAttribute('src')).then(r => r.blob()).then(b => createImageBitmap(b)).then(b => b.width === 1, () => false);
    const result = {
      constructor: book.constructor.name,
      sections: book.sections.map(s => [s.id, s.size > 0]),
      types: docs.map(d => d.type),
      pagebreaks: docs.filter(d => /pagebreak/i.test(d.text)).length,
      jumpIndex: jump.index,
      // the target runs from the inserted anchor to the first character after it
      anchorId: anchor?.startContainer.childNodes[anchor.startOffset]?.id, anchorText: anchor?.toString(),
      anchorNext: anchor?.startContainer.childNodes[anchor.startOffset]?.nextElementSibling?.id,
      landmarks: book.landmarks.map(l => [l.label, l.type.join(' ')]),
      toc: simplify(book.toc),
      tocTargets: await Promise.all((book.toc ?? []).map(async t => {
        const target = book.resolveHref(t.href);
        const doc = await book.sections[target.index].createDocument();
        const [id, fragment] = book.splitTOCHref(t.href);
        const range = target.anchor(doc);
        const inserted = range?.startContainer.childNodes[range.startOffset];
        return [target.index, range?.toString(), id === target.index, book.getTOCFragment(doc, fragment) === inserted];
      })),
      imgOk, missingImage: img[1].getAttribute('src'),
      video: [video.getAttribute('src')?.startsWith('blob:'), video.getAttribute('poster') === img[0].getAttribute('src')],
      linkHref: docs[1].doc.querySelector('a[filepos]').getAttribute('href'),
      blockquoteStyle: /blockquote\s*\{[^}]*margin-inline-start: 1em/.test(first.text),
      external: ['https://example.org/', 'filepos:0000000001', 'blob:x', 'mailto:a@b'].map(h => book.isExternal(h)),
      warnings: [...K.warnings],
    };
    book.destroy();
    return result;
  }, b64(file));
  assert.equal(r.constructor, 'MOBI6');
  assert.equal(r.sections.length, 4, 'three page breaks make four sections');
  assert.deepEqual(r.sections.map(x => x[0]), [0, 1, 2, 3]);
  assert.deepEqual(r.types, ['text/html', 'text/html', 'text/html', 'text/html']);
  assert.equal(r.pagebreaks, 0, 'no page-break tag is left in any document');
  assert.equal(r.jumpIndex, 2, 'the first section whose end is past 1234');
  assert.equal(r.anchorId, 'filepos0001234');
  assert.equal(r.anchorNext, 'target', 'the anchor sits right before byte 1234');
  assert.equal(r.anchorText, '第');
  assert.deepEqual(r.landmarks, [['目錄', 'toc'], ['正文', 'text']]);
  assert.deepEqual(r.toc, [['第一章', [['一節', [['一小節']]], ['二節']]], ['目錄']], `nested by blockquotes, back to earlier levels ${r.warnings}`);
  for (const [index, next, sameId, fragment] of r.tocTargets) {
    assert.ok(index >= 0 && /第|一|二|目/.test(next), `a TOC entry lands on its heading: ${next}`);
    assert.ok(sameId && fragment, 'splitTOCHref and getTOCFragment agree with resolveHref');
  }
  assert.ok(r.imgOk, 'recindex 1 is resource 0, the image');
  assert.equal(r.missingImage, null, 'an image that fails keeps its element unchanged');
  assert.ok(r.warnings.includes('Failed to load image 00009'), r.warnings.join('\n'));
  assert.deepEqual(r.video, [true, true]);
  assert.equal(r.linkHref, 'filepos:0001234');
  assert.ok(r.blockquoteStyle);
  assert.deepEqual(r.external, [true, false, false, true]);
});

test('KF8 book: sections, positions, TOC, guide, spreads, flows, SVG wrappers, placeholders', async () => {
  assert.equal(await page.evaluate(() => K.M.makePosURI(1, 100)), 'kindle:pos:fid:0001:off:0000000034');
  const png = Uint8Array.from(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  const css = 'p.w { width: 50vw; page-break-before: always } h2 { color: rgb(1, 2, 3) }';
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 1 1"><image width="1" height="1" xlink:href="kindle:embed:0001?mime=image/png"/></svg>';
  const link = '<link href="kindle:flow:0001?mime=text/css" rel="stylesheet" type="text/css"/>';
  const sections = [
    XHTML(['<div><img src="kindle:flow:0002?mime=image/svg+xml" alt="封面"/></div>'], link),
    XHTML([]),
    XHTML(['<h2 id="c1">第一章</h2><p class="w">甲</p>', '<h3 id="s1">一節</h3><p><img src="kindle:embed:0001?mime=image/png"/></p>'], link),
    XHTML(['<h2 id="c2">第二章</h2><p>乙</p><a href="kindle:pos:fid:0001:off:0000000000">回</a>'], link),
  ];
  // fragment ids: section 0 → 0, section 2 → 1 and 2, section 3 → 3
  const toc = [
    { label: '第一章 &amp; 序', fid: 1, off: 0, level: 0, firstChild: 1, lastChild: 1 },
    { label: '一節', fid: 2, off: 0, level: 1, parent: 0 },
    { label: '第二章', fid: 3, off: 0, level: 0 },
    // a position inside text, where no element starts
    { label: '乙', fid: 3, off: Buffer.from(sections[3].fragments[0]).indexOf('乙'), level: 0 },
  ];
  const file = W.kf8File({
    sections, flows: [css, svg], toc, resources: [png],
    guide: [{ type: 'text', label: '正文', fid: 1 }, { type: 'cover', label: '封面', fid: 0 }],
    resc: '<?xml version="1.0"?><spine><itemref skelid="0" properties="page-spread-right"/><itemref skelid="2" properties="rendition:page-spread-left"/></spine>',
    exth: [[503, '測試'], [527, 'rtl'], [201, 0]],
  });
  const r = await page.evaluate(async data => {
    K.warnings.length = 0;
    const book = await K.open(data);
    const simplify = items => items?.map(i => [i.label, i.href, ...(i.subitems ? [simplify(i.subitems)] : [])]);
    const targets = [];
    for (const item of [book.toc[0], book.toc[0].subitems[0], book.toc[1], book.toc[2]]) {
      const t = await book.resolveHref(item.href);
      const [id, fragment] = await book.splitTOCHref(item.href);
      const doc = await book.sections[t.index].createDocument();
      const anchor = t.anchor(doc);
      targets.push([t.index, anchor?.id ?? anchor?.toString(), id, book.getTOCFragment(doc, fragment)?.localName]);
    }
    const { view, state } = await K.show(book);
    await view.init({ showTextStart: false });
    const doc0 = state.loads.get(0);
    const inlined = [!!doc0.querySelector('svg image'), doc0.querySelectorAll('img').length,
      doc0.querySelector('svg image')?.getAttributeNS('http://www.w3.org/1999/xlink', 'href')?.startsWith('blob:')];
    await view.goTo(book.toc[0].href);
    const doc2 = state.loads.get(2);
    const sheet = doc2.querySelector('link[rel=stylesheet]')?.getAttribute('href');
    const cssBlob = sheet && await (await fetch(sheet)).blob();
    const h2Color = doc2.defaultView.getComputedStyle(doc2.querySelector('h2')).color;
    const image = doc2.querySelector('img')?.getAttribute('src')?.startsWith('blob:');
    const back = (await book.sections[3].createDocument()).querySelector('a[href]').getAttribute('href');
    await view.goTo(0);
    state.seen.clear();
    const turns = [];
    for (let i = 0; i < 12; i++) { await view.next(); turns.push(state.last?.section?.current); }
    const result = {
      constructor: book.constructor.name,
      placeholders: book.sections.map(s => s.linear === 'no' ? Object.keys(s) : s.id),
      spreads: book.sections.map(s => s.pageSpread ?? null),
      dir: book.dir, rendition: book.rendition,
      toc: simplify(book.toc), landmarks: book.landmarks.map(l => [l.label, l.type.join(' '), l.href]),
      targets, seen: [...state.seen], turns,
      css: cssBlob && [cssBlob.type, await cssBlob.text()], h2Color, inlined, image,
      backLink: (await book.resolveHref(back))?.index,
      external: ['https://example.org/', 'kindle:pos:fid:0001:off:0000000000', 'blob:x'].map(h => book.isExternal(h)),
      warnings: [...K.warnings],
    };
    view.close();
    book.destroy();
    return result;
  }, b64(file));
  assert.equal(r.constructor, 'KF8');
  assert.deepEqual(r.placeholders, [0, ['linear'], 2, 3], 'a skeleton without fragments is a bare non-linear placeholder');
  assert.deepEqual(r.spreads, ['right', null, 'left', null]);
  assert.equal(r.dir, 'rtl');
  assert.deepEqual(r.rendition, { layout: 'reflowable', viewport: {} });
  assert.deepEqual(r.toc.slice(0, 2), [
    ['第一章 & 序', 'kindle:pos:fid:0001:off:0000000000', [['一節', 'kindle:pos:fid:0002:off:0000000000']]],
    ['第二章', 'kindle:pos:fid:0003:off:0000000000'],
  ]);
  assert.deepEqual(r.landmarks, [['正文', 'text', 'kindle:pos:fid:0001:off:0000000000'], ['封面', 'cover', 'kindle:pos:fid:0000:off:0000000000']]);
  assert.deepEqual(r.targets, [[2, 'c1', 2, 'h2'], [2, 's1', 2, 'h3'], [3, 'c2', 3, 'h2'], [3, '乙', 3, 'a']],
    'elements by their id; a position inside text by a marker put there, up to the next character');
  assert.ok(!r.seen.includes(1), `the placeholder is never landed on: ${r.turns}`);
  assert.ok(r.seen.includes(3), `paging reaches the last section: ${r.turns}`);
  assert.equal(r.css[0], 'text/css');
  assert.doesNotMatch(r.css[1], /vw|page-break-before/, 'the style sheet passed through the paginator\'s rewriting');
  assert.equal(r.h2Color, 'rgb(1, 2, 3)', 'and applies');
  assert.deepEqual(r.inlined, [true, 0, true], 'the SVG wrapper is inlined, its image a Blob URL');
  assert.ok(r.image);
  assert.equal(r.backLink, 2);
  assert.deepEqual(r.external, [true, false, false]);
});

test('KF8 book: the first document that is not well-formed XHTML turns it and every later one to HTML', async () => {
  const file = W.kf8File({
    sections: [XHTML(['<p>一</p>']), XHTML(['<p>二<br></p>']), XHTML(['<p>三</p>']), XHTML(['<p>四</p>'])],
    exth: [[122, 'true'], [126, '1072x1448']],
  });
  const r = await page.evaluate(async data => {
    const book = await K.open(data);
    const types = [];
    for (const i of [0, 1, 2, 3]) types.push((await K.served(book, i)).type);
    const texts = [];
    for (const i of [0, 1, 2, 3]) texts.push(await K.text(book, i));
    return { types, texts, rendition: book.rendition };
  }, b64(file));
  assert.deepEqual(r.types, ['application/xhtml+xml', 'text/html', 'text/html', 'text/html']);
  assert.deepEqual(r.texts, ['一', '二', '三', '四']);
  assert.deepEqual(r.rendition, { layout: 'pre-paginated', viewport: { width: '1072', height: '1448' } });
});

test('combined file: read through its KF8 half, resources counted from the first header', async () => {
  const png = Uint8Array.from(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  const kf8 = { sections: [XHTML(['<h1 id="a">新版</h1><img src="kindle:embed:0001?mime=image/png"/>'])], exth: [[503, '新'], [201, 0]] };
  const files = {
    joint: W.jointFile({ html: '<p>舊版</p>', kf8, resources: [png], exth: [[503, '舊'], [201, 0]] }),
    broken: W.jointFile({ html: '<p>舊版</p>', kf8, resources: [png], exth: [[503, '舊']], boundary: 1 }),
  };
  const r = await page.evaluate(async files => {
    const out = {};
    for (const [name, data] of Object.entries(files)) {
      K.warnings.length = 0;
      const book = await K.open(data);
      const cover = await book.getCover();
      const served = await K.served(book, 0);
      const src = served.doc.querySelector('img')?.getAttribute('src');
      out[name] = {
        constructor: book.constructor.name, title: book.metadata.title, text: await K.text(book, 0),
        cover: cover ? [cover.type, cover.size] : null,
        image: src ? (await (await fetch(src)).blob()).size : null,
        warnings: [...K.warnings],
      };
      book.destroy();
    }
    return out;
  }, Object.fromEntries(Object.entries(files).map(([k, v]) => [k, b64(v)])));
  assert.deepEqual(r.joint.constructor, 'KF8');
  assert.equal(r.joint.title, '新');
  assert.match(r.joint.text, /新版/);
  assert.deepEqual(r.joint.cover, ['', png.length], 'an untyped Blob of the first header\'s resource 0');
  assert.equal(r.joint.image, png.length);
  assert.equal(r.broken.constructor, 'MOBI6');
  assert.match(r.broken.text, /舊版/);
  assert.ok(r.broken.warnings.includes('Failed to open KF8; falling back to MOBI'), r.broken.warnings.join('\n'));
});

test('resources: fonts de-obfuscated and inflated, a font that does not inflate, audio and video', async () => {
  const font = Buffer.from('wOFF' + 'font data '.repeat(300));
  const zipped = zlibSync(font);
  const key = Buffer.from('0123456789abcdef');
  const fontRecord = (flags, data, keyBytes = key) => {
    const head = Buffer.alloc(24);
    head.write('FONT', 0);
    head.writeUInt32BE(font.length, 4);
    head.writeUInt32BE(flags, 8);
    head.writeUInt32BE(24 + keyBytes.length, 12);
    head.writeUInt32BE(keyBytes.length, 16);
    head.writeUInt32BE(24, 20);
    const body = Buffer.from(data);
    if (flags & 2) {
      const n = Math.min(keyBytes.length === 16 ? 1024 : 1040, body.length);
      for (let i = 0; i < n; i++) body[i] ^= keyBytes[i % keyBytes.length];
    }
    return Uint8Array.from(Buffer.concat([head, keyBytes, body]));
  };
  const media = kind => Uint8Array.from(Buffer.concat([Buffer.from(kind), Buffer.alloc(8), Buffer.from('MEDIA')]));
  const file = W.mobi6File({
    html: '<p>x</p>',
    resources: [fontRecord(3, zipped), fontRecord(2, font, Buffer.from('key20bytes-12345678')), fontRecord(1, Buffer.from('not zlib')), media('VIDE'), media('AUDI')],
  });
  const r = await page.evaluate(async data => {
    K.warnings.length = 0;
    const book = await K.open(data);
    const text = async i => new TextDecoder().decode(await book.mobi.loadResource(i));
    return { fonts: [await text(0), await text(1), await text(2)], media: [await text(3), await text(4)], warnings: [...K.warnings] };
  }, b64(file));
  assert.equal(r.fonts[0], font.toString(), 'XOR over 1024 bytes with a 16-byte key, then inflated');
  assert.equal(r.fonts[1], font.toString(), 'XOR over 1040 bytes with another key length');
  assert.equal(r.fonts[2], 'not zlib', 'a font that does not inflate is used unchanged');
  assert.ok(r.warnings.includes('Failed to decompress font'));
  assert.deepEqual(r.media, ['MEDIA', 'MEDIA']);
});

test('damaged files fail with a message or open with a warning, and never hang', { timeout: 120000 }, async () => {
  const good = W.mobi6File({ html: '<p>閒話集</p>'.repeat(2000) });
  const withOffsets = change => W.mobi6File({ html: '<p>閒話集</p>'.repeat(2000), pdb: { offsets: change } });
  const dictionary = W.bytesDictionary();
  const selfHuff = W.huffcdic([...dictionary, { bytes: [0xff, 0x80], plain: false }]);
  const pairHuff0 = W.huffcdic([...dictionary, { bytes: [], plain: true }, { bytes: [], plain: true }]);
  const pairHuff = W.huffcdic([...dictionary, { bytes: pairHuff0.encodeIndexes([256]), plain: false }, { bytes: pairHuff0.encodeIndexes([255]), plain: false }]);
  const kf8 = extra => W.kf8File({
    sections: [XHTML(['<h2 id="a">甲</h2>']), XHTML(['<h2 id="b">乙</h2>']), XHTML(['<h2 id="c">丙</h2>'])],
    toc: [{ label: '甲', fid: 0, off: 0 }, { label: '乙', fid: 1, off: 0 }, { label: '丙', fid: 2, off: 0 }],
    ...extra,
  });
  const idxtPast = records => {
    const entry = records[1];
    const at = Buffer.from(entry).lastIndexOf('IDXT') + 4;
    entry[at] = 0xff; entry[at + 1] = 0xf0;
  };
  const tagxMask0 = records => { records[0][192 + 12 + 2] = 0; };
  const cases = [
    ['cut in half', good.subarray(0, good.length >> 1), 'Invalid record table'],
    ['shorter than the header', good.subarray(0, 72), 'Missing MOBI header'],
    ['record offset past the end', withOffsets(o => o.map((x, i) => i === o.length - 1 ? x + 1e6 : x)), 'Invalid record table'],
    ['record offsets going backwards', withOffsets(o => o.map((x, i) => i === 2 ? o[1] - 10 : x)), 'Invalid record table'],
    ['EXTH count 0xFFFFFFFF with zero-length records', W.mobi6File({ html: '<p>甲</p>', exth: [[503, '題'], [100, '', 0], [101, 'x']], header: { exthCount: 0xffffffff } }), 'opens'],
    ['HUFF code length 0', W.mobi6File({ html: '<p>a</p>', compression: 17480, huff: W.huffcdic(dictionary, { table1: t => { t[0x61] = 0x80; } }) }), 'Invalid HUFF record'],
    ['HUFF code length over 32', W.mobi6File({ html: '<p>a</p>', compression: 17480, huff: W.huffcdic(dictionary, { table1: t => { t[0x61] = 30; }, table2: t => { for (const e of t) e[0] = 0xffffffff; } }) }), 'Invalid HUFF record'],
    ['CDIC entry containing itself', W.mobi6File({ html: '', compression: 17480, huff: selfHuff, textRecords: [selfHuff.encodeIndexes([255])] }), 'Invalid CDIC record'],
    ['CDIC entries containing each other', W.mobi6File({ html: '', compression: 17480, huff: pairHuff, textRecords: [pairHuff.encodeIndexes([255])] }), 'Invalid CDIC record'],
    ['bad HUFF magic', W.mobi6File({ html: '<p>a</p>', compression: 17480, huff: { ...W.huffcdic(dictionary), records: [W.bytes('HUFX'.padEnd(2000, '\0')), W.huffcdic(dictionary).records[1]] } }), 'Invalid HUFF record'],
    ['bad CDIC magic', W.mobi6File({ html: '<p>a</p>', compression: 17480, huff: { ...W.huffcdic(dictionary), records: [W.huffcdic(dictionary).records[0], W.bytes('CDIX'.padEnd(100, '\0'))] } }), 'Invalid CDIC record'],
    ['PalmDOC copy from before the start', W.mobi6File({ html: '', textRecords: [Uint8Array.from([0x61, 0x80, 0x19])] }), 'Invalid compressed text'],
    ['encryption type 2', W.mobi6File({ html: '<p>x</p>', header: { encryption: 2 } }), 'Encrypted book not supported'],
    ['KF8: IDXT offsets past the NCX record', kf8({ damage: { ncx: idxtPast } }), 'no TOC'],
    ['KF8: TAGX mask 0 in the NCX', kf8({ damage: { ncx: tagxMask0 } }), 'no TOC'],
    ['KF8: NCX parents in a cycle', kf8({ toc: [{ label: '甲', fid: 0, off: 0, parent: 1, firstChild: 1 }, { label: '乙', fid: 1, off: 0, level: 1, parent: 0, firstChild: 0 }] }), 'no TOC'],
    ['KF8: no skeleton index', kf8({ header: { skel: W.NONE } }), 'Record index out of bounds'],
    ['KF8: skeleton index not an index', kf8({ header: { skel: 1 } }), 'Invalid INDX record'],
    ['KF8: TAGX mask 0 in the fragment index', kf8({ damage: { frag: tagxMask0 } }), 'Invalid TAGX section'],
    ['KF8: a skeleton past the text', kf8({ tables: t => { t.skel[1].offset = 5e6; } }), 'section 1 fails'],
    ['KF8: no FDST record', kf8({ noFdst: true }), 'opens'],
  ];
  const r = await page.evaluate(async cases => {
    const out = [];
    for (const [name, data] of cases) {
      K.warnings.length = 0;
      const t0 = performance.now();
      const { book, error } = await K.attempt(data);
      let loads = null;
      if (book) {
        loads = [];
        for (let i = 0; i < book.sections.length; i++) {
          loads.push(await Promise.resolve(book.sections[i].load?.()).then(u => !!u, () => false));
        }
      }
      out.push({ name, error, toc: book?.toc?.length ?? null, title: book?.metadata?.title, loads, ms: performance.now() - t0, warnings: [...K.warnings] });
      book?.destroy();
    }
    return out;
  }, cases.map(([name, data]) => [name, b64(data)]));
  for (const [i, [name, , expect]] of cases.entries()) {
    const x = r[i];
    assert.equal(x.name, name);
    if (expect === 'opens') assert.ok(!x.error && x.loads.every(Boolean), `${name}: ${x.error}`);
    else if (expect === 'no TOC') {
      assert.ok(!x.error, `${name}: ${x.error}`);
      assert.ok(!x.toc, `${name}: no table of contents`);
      assert.ok(x.warnings.length > 0, `${name}: a warning`);
      assert.deepEqual(x.loads, [true, true, true], name);
    } else if (expect === 'section 1 fails') assert.deepEqual(x.loads, [true, false, true], name);
    else assert.equal(x.error, expect, name);
  }
  const exth = r.find(x => x.name.startsWith('EXTH'));
  assert.equal(exth.title, '題', 'EXTH records before the zero-length one are read');
});

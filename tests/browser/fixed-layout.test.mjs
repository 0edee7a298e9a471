// FictionBook files, comic-book archives and the fixed-layout renderer in the browser: small
// hand-made books for the converter's and the renderer's rules (spreads laid out for real),
// the shared test books through import and the reader, and hostile files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { zipSync, unzipSync, strToU8 } from 'fflate';
import { startSession, ROOT } from './harness.mjs';

const FIXTURES = join(ROOT, 'tests', 'fixtures');
const fixture = path => readFileSync(join(FIXTURES, path));
const COMIC = unzipSync(new Uint8Array(fixture('comic/漫畫.cbz')));

let session;
before(async () => { session = await startSession(); });
after(async () => { await session?.close(); });

/** Helpers installed in a page: file transfer, hand-made books and a view of a given size. */
async function helpers(page) {
  await page.evaluate(() => {
    window.T = {
      files: new Map(),
      put(name, b64) { this.files.set(name, new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], name)); },
      /** A fixed-layout book of page documents; `pages` holds [html, pageSpread?] pairs. */
      book(pages, { dir, spread, viewport, delay = 0 } = {}) {
        const urls = pages.map(([html]) => URL.createObjectURL(new Blob([html], { type: 'text/html' })));
        return {
          dir,
          rendition: { layout: 'pre-paginated', spread, viewport },
          sections: pages.map(([, pageSpread], i) => ({
            id: i, size: 100, pageSpread,
            load: () => new Promise(r => setTimeout(() => r(urls[i]), typeof delay === 'function' ? delay(i) : delay)),
          })),
          resolveHref: href => ({ index: Number(href) }),
          splitTOCHref: href => [Number(href), null],
          getTOCFragment: doc => doc.documentElement,
          destroy: () => urls.forEach(u => URL.revokeObjectURL(u)),
        };
      },
      page: (w, h, text = '') => `<!DOCTYPE html><html><head><meta name="viewport" content="width=${w}, height=${h}"></head><body style="margin:0">${text}</body></html>`,
      /** Opens a book in an ink-view of the given size; records relocations. */
      async show(book, width, height) {
        await import('/engine/view.js');
        document.querySelector('#fxlHost')?.remove();
        const host = document.createElement('div');
        host.id = 'fxlHost';
        host.style.cssText = `position:fixed;left:0;top:0;width:${width}px;height:${height}px;z-index:2147483647;background:#fff`;
        document.body.append(host);
        const view = document.createElement('ink-view');
        view.style.cssText = 'display:block;width:100%;height:100%';
        host.append(view);
        const reports = [];
        view.addEventListener('relocate', e => reports.push(e.detail));
        await view.open(book);
        return { view, reports, fxl: view.renderer };
      },
      /** The spreads as lists of section indices, left to right, blank pages as null. */
      spreads(fxl, book) {
        const at = s => (s ? book.sections.indexOf(s) : null);
        return fxl.spreads.map(s => (s.center ? [at(s.center)] : [at(s.left), at(s.right)]));
      },
      /** What the renderer shows: each frame's section (by its document), size and visibility. */
      shown(fxl) {
        const contents = fxl.getContents();
        const root = contents[0]?.doc.defaultView.frameElement.parentElement.parentNode;
        return [...(root?.children ?? [])].filter(el => el.localName === 'div').map(div => {
          const iframe = div.querySelector('iframe');
          const content = contents.find(c => c.doc === iframe.contentDocument);
          return { index: content ? content.index : null, visible: div.style.display !== 'none',
            width: parseFloat(iframe.style.width), height: parseFloat(iframe.style.height),
            outer: [parseFloat(div.style.width), parseFloat(div.style.height)],
            rect: div.getBoundingClientRect().toJSON() };
        });
      },
    };
  });
}

const putFile = (page, name, bytes) =>
  page.evaluate(([n, b]) => T.put(n, b), [name, Buffer.from(bytes).toString('base64')]);

/** A page of the application with the helpers, waiting for the automation hook. */
async function appPage(options) {
  const page = await session.newPage('', options);
  await page.waitForFunction(() => window.__velmora);
  await helpers(page);
  return page;
}

// ---------------------------------------------------------------------------------------------
// FictionBook

const FB2_NS = 'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink"';
const fb2 = (body, { head = '<?xml version="1.0" encoding="utf-8"?>', info = '', more = '' } = {}) =>
  `${head}<FictionBook ${FB2_NS}><description><title-info><book-title>書</book-title><lang>zh</lang>${info}</title-info></description>${body}${more}</FictionBook>`;

/** Windows-1251 bytes of ASCII and Cyrillic А–я text. */
const cp1251 = s => Uint8Array.from(s, c => {
  const code = c.charCodeAt(0);
  return code >= 0x410 && code <= 0x44f ? code - 0x410 + 0xc0 : code;
});

test('FictionBook files: encodings, images, notes, sections, people and the mappings', async () => {
  const page = await session.newPage('');
  await helpers(page);
  const PNG = Buffer.from(COMIC['p1.png']).toString('base64');
  const cases = {
    cp1251: cp1251(fb2('<body><section><p>Привет мир</p></section></body>', { head: '<?xml version="1.0" encoding="windows-1251"?>' })),
    capitals: strToU8(fb2('<body><section><p>一次</p></section></body>', { head: '<?xml version="1.0" encoding="UTF-8"?>' })),
    images: strToU8(fb2(`<body><section><p>前<image l:href="#cover.jpg"/>後</p><image l:href="#nothing" alt="無" title="題"/><image/></section></body>`,
      { info: '<coverpage><image l:href="#cover.jpg"/></coverpage>', more: `<binary id="cover.jpg" content-type="image/png">${PNG}</binary>` })),
    notes: strToU8(fb2(`<body><section><p>正文<a l:href="#note1" type="note">1</a><a l:href="https://example.org/">外</a></p></section></body>
      <body name="notes"><title><p>注釋</p></title><section id="note1"><title><p>1</p></title><p>注一</p></section></body>`)),
    parts: strToU8(fb2(`<body><image l:href="#x"/><title><p>大題</p></title>
      <section><title><p>第一</p></title><section><title><p>一之一</p></title><p>甲</p></section><section><p>無題</p></section><section><title><p>一之二</p></title></section></section>
      <section><title><p>第二</p></title><p>乙</p></section><section><p>第三段</p></section><poem><stanza><v>不見</v></stanza></poem></body>`)),
    people: strToU8(fb2('<body><section><p>人</p></section></body>', { info: `
      <author><first-name>A</first-name><middle-name>B</middle-name><last-name>C</last-name></author>
      <author><first-name>D</first-name></author><author><first-name>E</first-name><nickname>暱稱</nickname></author>
      <translator><last-name>譯</last-name></translator><date value="2020-01-02">二〇二〇年</date>
      <annotation><p>提要<emphasis>重點</emphasis></p></annotation><genre>prose</genre>` })),
    mappings: strToU8(fb2(`<body><section><poem><title><p>詩題</p></title><stanza><title><p>節</p></title><v>床前<emphasis>明</emphasis>月光</v><v>疑是地上霜</v></stanza><text-author>李白</text-author></poem>
      <table><tr align="center"><th colspan="2" rowspan="">頭</th></tr><tr><td valign="top">格</td><td>格</td></tr></table>
      <cite><p>引</p><unknown><p>丟</p></unknown></cite><epigraph><p>題詞</p></epigraph><p><strong>粗</strong><strikethrough>刪</strikethrough><code>碼</code></p></section></body>`)),
  };
  for (const [name, bytes] of Object.entries(cases)) await putFile(page, `${name}.fb2`, bytes);
  const r = await page.evaluate(async () => {
    const { makeFB2 } = await import('/engine/fb2.js');
    const open = name => makeFB2(T.files.get(`${name}.fb2`));
    const body = async (book, i = 0) => (await book.sections[i].createDocument()).body;
    const out = {};

    out.cp1251 = (await body(await open('cp1251'))).textContent;
    // a document that declares UTF-8 in capitals is decoded once
    const Original = window.TextDecoder;
    let decoders = 0;
    window.TextDecoder = class extends Original { constructor(...a) { super(...a); decoders++; } };
    try { out.capitals = [(await body(await open('capitals'))).textContent, decoders]; } finally { window.TextDecoder = Original; }

    const images = await open('images');
    const imgs = [...(await body(images)).querySelectorAll('img')];
    const cover = await images.getCover();
    out.images = { srcs: imgs.map(i => i.getAttribute('src').slice(0, 22)), alt: imgs.map(i => [i.getAttribute('alt'), i.getAttribute('title')]),
      cover: [cover.type, cover.size, await createImageBitmap(cover).then(b => b.width)], size: images.sections[0].size < 800 };
    // a section's URL is the same on every load until destroy kills it, also for one loaded after
    // destroy; its size is its document's bytes without the image data
    const [first] = images.sections;
    const url = await first.load();
    const markup = await (await fetch(url)).text();
    const srcs = imgs.reduce((n, img) => n + img.getAttribute('src').length, 0);
    const dead = async u => fetch(u).then(() => false, () => true);
    out.urls = { same: (await first.load()) === url, size: first.size === new Blob([markup]).size - srcs, texts: markup.includes('前') };
    images.destroy();
    Object.assign(out.urls, { dead: await dead(url), laterDead: await dead(await images.sections[0].load()) });

    const notes = await open('notes');
    const link = (await body(notes)).querySelector('a');
    const target = await notes.resolveHref('#note1');
    const notesDoc = await notes.sections[1].createDocument();
    out.notes = { type: link.getAttributeNS('http://www.idpf.org/2007/ops', 'type'), target: target.index,
      anchor: target.anchor(notesDoc)?.getAttribute('class'), linear: notes.sections.map(s => s.linear ?? null),
      notesBody: notesDoc.body.className, external: ['https://example.org/', '#note1', '1#0'].map(h => notes.isExternal(h)),
      nowhere: notes.resolveHref('#none') };

    const parts = await open('parts');
    const doc2 = await parts.sections[2].createDocument();
    const sub = await parts.resolveHref('2#1');
    out.parts = { n: parts.sections.length, toc: parts.toc.map(t => [t.label, t.href, t.subitems?.map(s => [s.label, s.href]) ?? null]),
      sub: [sub.index, sub.anchor(doc2)?.textContent], split: parts.splitTOCHref('2#1'),
      poem: (await Promise.all(parts.sections.map(async (_, i) => (await body(parts, i)).textContent))).some(t => t.includes('不見')) };

    const people = await open('people');
    out.people = { author: people.metadata.author, translator: people.metadata.translator,
      published: people.metadata.published, description: people.metadata.description, subject: people.metadata.subject };

    const m = await body(await open('mappings'));
    const inner = el => el?.innerHTML.replace(/ xmlns="[^"]*"/g, '');
    out.mappings = { stanza: inner(m.querySelector('p.stanza')), author: m.querySelector('p.text-author')?.textContent,
      table: inner(m.querySelector('table')), cite: m.querySelector('blockquote.cite').textContent,
      epigraph: m.querySelector('blockquote.epigraph')?.textContent, inline: inner(m.querySelector('section > p:last-child')) };
    return out;
  });
  assert.equal(r.cp1251, 'Привет мир');
  assert.deepEqual(r.capitals, ['一次', 1]);
  assert.deepEqual(r.images.srcs, ['data:image/png;base64,', '#nothing', 'data:,']);
  assert.deepEqual(r.images.alt, [[null, null], ['無', '題'], [null, null]]);
  assert.deepEqual(r.images.cover, ['image/png', COMIC['p1.png'].length, 800]);
  assert.ok(r.images.size, 'embedded image data does not weigh in the size');
  assert.deepEqual(r.urls, { same: true, size: true, texts: true, dead: true, laterDead: true });
  assert.deepEqual(r.notes, { type: 'noteref', target: 1, anchor: 'section', linear: [null, 'no'],
    notesBody: 'body notesBodyType', external: [true, false, false], nowhere: null });
  assert.equal(r.parts.n, 5);
  assert.deepEqual(r.parts.toc, [
    ['', '0', null], ['大題', '1', null], ['第一', '2', [['一之一', '2#0'], ['一之二', '2#1']]], ['第二', '3', null], ['第三段', '4', null]]);
  assert.deepEqual(r.parts.sub, [2, '一之二']);
  assert.deepEqual(r.parts.split, [2, 1]);
  assert.equal(r.parts.poem, false, 'a poem straight in a body vanishes');
  assert.deepEqual(r.people.author, [{ name: 'A B C', sortAs: 'C, A B' }, { name: 'D', sortAs: null }, '暱稱']);
  assert.deepEqual(r.people.translator, [{ name: '譯', sortAs: '譯, ' }]);
  assert.equal(r.people.published, '2020-01-02');
  assert.match(r.people.description, /<p [^>]*class="p"[^>]*>提要<em class="emphasis">重點<\/em><\/p>/);
  assert.deepEqual(r.people.subject, ['prose']);
  assert.equal(r.mappings.stanza, '<header class="title"><strong class="p">節</strong></header>床前明月光<br />疑是地上霜<br />');
  assert.equal(r.mappings.author, '李白');
  assert.match(r.mappings.table, /^<tr class="tr" align="center"><th class="th" colspan="2">頭<\/th><\/tr><tr class="tr"><td class="td" valign="top">格<\/td>/);
  assert.equal(r.mappings.cite, '引');
  assert.equal(r.mappings.epigraph, '題詞');
  assert.equal(r.mappings.inline, '<strong class="strong">粗</strong><s class="strikethrough">刪</s><code class="code">碼</code>');
});

test('FictionBook files that cannot be read fail with an error', async () => {
  const page = await session.newPage('');
  await helpers(page);
  const laughs = `<?xml version="1.0"?><!DOCTYPE FictionBook [<!ENTITY a "哈哈哈哈哈哈哈哈哈哈">${
    Array.from({ length: 9 }, (_, i) => `<!ENTITY ${'bcdefghij'[i]} "${`&${'abcdefghij'[i]};`.repeat(10)}">`).join('')}]>
    <FictionBook ${FB2_NS}><description/><body><section><p>&j;</p></section></body></FictionBook>`;
  const cases = {
    unknown: fb2('<body><section><p>x</p></section></body>', { head: '<?xml version="1.0" encoding="x-no-such-encoding"?>' }),
    html: '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><p>不是</p></body></html>',
    nobody: fb2(''),
    broken: fb2('<body><section><p>斷</section></body>'),
    laughs,
  };
  for (const [name, text] of Object.entries(cases)) await putFile(page, `${name}.fb2`, strToU8(text));
  const r = await page.evaluate(async names => {
    const { makeFB2 } = await import('/engine/fb2.js');
    const out = {};
    for (const name of names) {
      out[name] = await makeFB2(T.files.get(`${name}.fb2`)).then(b => `opened with ${b.sections.length} sections`, e => e.constructor.name);
    }
    return out;
  }, Object.keys(cases));
  assert.deepEqual(r, { unknown: 'RangeError', html: 'Error', nobody: 'Error', broken: 'Error', laughs: 'Error' });
});

test('閒話選.fb2 and an FBZ of it import with title, author and language and read vertically', async () => {
  const page = await appPage();
  const bytes = fixture('docs/閒話選.fb2');
  await putFile(page, '閒話選.fb2', bytes);
  await putFile(page, '閒話選.fbz', zipSync({ '閒話選.fb2': new Uint8Array(bytes) }));
  for (const name of ['閒話選.fb2', '閒話選.fbz']) {
    const r = await page.evaluate(async name => {
      const { books } = await import('/library/library.js');
      books.length = 0;
      const result = await window.__velmora.importFiles([T.files.get(name)]);
      const rec = books.at(-1);
      const card = document.querySelector(`#grid [data-open="${rec.id}"] .cover`);
      await window.__velmora.openReader(rec.id);
      const { view } = window.__velmora.current;
      const loaded = new Map();
      view.addEventListener('load', e => loaded.set(e.detail.index, e.detail.doc));
      await view.goTo('1');
      const doc = loaded.get(1) ?? view.renderer.getContents().find(c => c.index === 1)?.doc;
      const img = doc.querySelector('img');
      await img.decode?.().catch(() => {});
      const toc = [...document.querySelectorAll('#toc button')].map(b => b.textContent);
      const out = { result, title: rec.title, author: rec.author, language: rec.language, format: rec.format,
        cover: rec.cover, generated: !!card?.classList.contains('cover-gen'), toc,
        writing: doc.defaultView.getComputedStyle(doc.body).writingMode, renderer: view.renderer.localName,
        img: [img.naturalWidth, img.getBoundingClientRect().width > 0], sections: window.__velmora.current.book.sections.length };
      await window.__velmora.closeReader();
      return out;
    }, name);
    assert.deepEqual(r.result, { added: 1, dup: 0, failed: 0, skipped: 0 }, name);
    assert.equal(r.title, '閒話選', name);
    assert.equal(r.author, '佚名', name);
    assert.equal(r.language, 'zh', name);
    assert.equal(r.cover, null, name);
    assert.ok(r.generated, `${name}: the shelf draws a title cover`);
    assert.deepEqual(r.toc, ['閒話選', '閒話選', '第1篇', '第2篇', '第3篇'], name);
    assert.equal(r.sections, 2, name);
    assert.equal(r.renderer, 'ink-paginator', name);
    assert.equal(r.writing, 'vertical-rl', name);
    assert.equal(r.img[0], 600, `${name}: the picture decodes`);
    assert.ok(r.img[1], `${name}: the picture is laid out`);
  }
});

// ---------------------------------------------------------------------------------------------
// The fixed-layout renderer

test('spreads of left-to-right and right-to-left books, with and without page-spread properties', async () => {
  const page = await session.newPage('');
  await helpers(page);
  const r = await page.evaluate(async () => {
    const { buildSpreads } = await import('/engine/fixed-layout.js');
    const five = Array.from({ length: 5 }, () => [T.page(600, 800)]);
    const sections = spreads => spreads.map(ps => ({ pageSpread: ps ?? undefined }));
    const indices = (list, secs) => list.map(s => (s.center ? [secs.indexOf(s.center)] : [s.left ? secs.indexOf(s.left) : null, s.right ? secs.indexOf(s.right) : null]));
    const build = (pss, rtl, mode) => { const secs = sections(pss); return indices(buildSpreads(secs, rtl, mode), secs); };
    const out = {};
    for (const dir of ['ltr', 'rtl']) {
      const book = T.book(five, { dir });
      const { view, fxl } = await T.show(book, 1200, 800);
      await view.init({});
      out[dir] = { spreads: T.spreads(fxl, book), shown: T.shown(fxl).map(f => [f.index, f.visible]) };
      await view.next();
      out[dir].next = T.shown(fxl).map(f => f.index);
      view.close();
    }
    out.none = build([null, null, null], false, 'none');
    out.centers = build(['center', 'center', null, null], false);
    out.sides = build(['right', 'left', 'right', 'left'], false);
    out.sidesRtl = build(['left', 'right', 'left', 'right'], true);
    out.mixed = build([null, 'left', 'left', null, 'center'], false);
    return out;
  });
  // (blank, 1) (2, 3) (4, 5), as section indices from 0
  assert.deepEqual(r.ltr.spreads, [[null, 0], [1, 2], [3, 4]]);
  assert.deepEqual(r.ltr.shown, [[null, true], [0, true]]);
  assert.deepEqual(r.ltr.next, [1, 2]);
  // (1, blank) (3, 2) (5, 4)
  assert.deepEqual(r.rtl.spreads, [[0, null], [2, 1], [4, 3]]);
  assert.deepEqual(r.rtl.shown, [[0, true], [null, true]]);
  assert.deepEqual(r.rtl.next, [2, 1]);
  assert.deepEqual(r.none, [[0], [1], [2]]);
  assert.deepEqual(r.centers, [[0], [1], [2, 3]]);
  assert.deepEqual(r.sides, [[null, 0], [1, 2], [3, null]]);
  assert.deepEqual(r.sidesRtl, [[0, null], [2, 1], [null, 3]]);
  assert.deepEqual(r.mixed, [[null, 0], [1, null], [2, 3], [4]]);
});

test('turning in landscape and portrait, with fractions, CFIs and the page sizes laid out', async () => {
  const page = await session.newPage('');
  await helpers(page);
  const r = await page.evaluate(async () => {
    const out = {};
    const five = Array.from({ length: 5 }, (_, i) => [T.page(600, 800, `<p>頁${i + 1}</p>`)]);
    // landscape: every relocation gives the end of its section and a CFI of the section alone
    {
      const book = T.book(five);
      const { view, reports, fxl } = await T.show(book, 1200, 800);
      await view.init({});
      for (let i = 0; i < 3; i++) await view.next();
      await view.prev();
      out.landscape = reports.map(d => [d.fraction, d.cfi, d.range]);
      out.sizes = T.shown(fxl).map(f => [f.width, f.height, ...f.outer]);
      view.close();
    }
    // portrait: next moves within the spread first
    {
      const book = T.book(five);
      const { view, reports, fxl } = await T.show(book, 600, 900);
      await view.init({});
      for (let i = 0; i < 4; i++) await view.next();
      out.portrait = reports.map(d => d.cfi);
      out.portraitShown = T.shown(fxl).map(f => [f.index, f.visible]);
      for (let i = 0; i < 2; i++) await view.prev();
      out.portraitBack = reports.slice(-2).map(d => d.cfi);
      view.close();
    }
    // "none": one page at a time, even in landscape
    {
      const book = T.book(five, { spread: 'none' });
      const { view, reports } = await T.show(book, 1200, 800);
      await view.init({});
      await view.next();
      out.none = reports.map(d => d.cfi);
      view.close();
    }
    // the book's viewport for pages without their own; width=0 counts as missing
    {
      const bare = '<!DOCTYPE html><html><body style="margin:0"><p>無尺寸</p></body></html>';
      const book = T.book([[bare], [bare]], { viewport: 'width=1200, height=1600' });
      const { view, fxl } = await T.show(book, 1200, 800);
      await view.init({});
      out.viewport = T.shown(fxl).map(f => [f.width, f.height]);
      fxl.setAttribute('zoom', '0.5');
      out.zoom = T.shown(fxl).map(f => f.outer);
      fxl.setAttribute('zoom', 'fit-width');
      out.fitWidth = T.shown(fxl).map(f => f.outer);
      view.close();
      const warnings = [];
      const warn = console.warn;
      console.warn = (...a) => { warnings.push(String(a[0])); };
      try {
        const zero = T.book([[T.page(0, 800)], [T.page('abc', 800)]], { spread: 'none', viewport: { width: 0, height: 0 } });
        const shown = await T.show(zero, 1200, 800);
        await shown.view.init({});
        out.zero = T.shown(shown.fxl).map(f => [f.width, f.height, ...f.outer.map(Number.isFinite)]);
        await shown.view.next();
        out.zeroTurned = shown.reports.length;
        shown.view.close();
      } finally { console.warn = warn; }
      out.warnings = warnings.filter(w => w === 'Missing viewport properties').length;
    }
    return out;
  });
  assert.deepEqual(r.landscape, [
    [0.2, 'epubcfi(/6/2)', null], [0.4, 'epubcfi(/6/4)', null], [0.8, 'epubcfi(/6/8)', null], [0.6, 'epubcfi(/6/6)', null]]);
  // two 600 × 800 pages fit a 1200 × 800 box at scale 1
  assert.deepEqual(r.sizes, [[600, 800, 600, 800], [600, 800, 600, 800]]);
  assert.deepEqual(r.portrait, ['epubcfi(/6/2)', 'epubcfi(/6/4)', 'epubcfi(/6/6)', 'epubcfi(/6/8)', 'epubcfi(/6/10)']);
  assert.deepEqual(r.portraitShown, [[3, false], [4, true]]);
  assert.deepEqual(r.portraitBack, ['epubcfi(/6/8)', 'epubcfi(/6/6)']);
  assert.deepEqual(r.none, ['epubcfi(/6/2)', 'epubcfi(/6/4)']);
  assert.deepEqual(r.viewport, [[1200, 1600], [1200, 1600]]);
  assert.deepEqual(r.zoom, [[600, 800], [600, 800]]);
  assert.deepEqual(r.fitWidth, [[600, 800], [600, 800]]);
  assert.deepEqual(r.zero, [[1000, 2000, true, true]]);
  assert.equal(r.zeroTurned, 2);
  assert.equal(r.warnings, 2);
});

test('a spread load overtaken by a later turn drops its frames and its report', async () => {
  const page = await session.newPage('');
  await helpers(page);
  const r = await page.evaluate(async () => {
    const pages = Array.from({ length: 7 }, (_, i) => [T.page(600, 800, `<p>頁${i}</p>`)]);
    // the first pages load slowly, so later turns overtake them
    const book = T.book(pages, { spread: 'none', delay: i => (i === 1 ? 300 : i === 2 ? 150 : 0) });
    const { view, reports, fxl } = await T.show(book, 1200, 800);
    await view.init({});
    await Promise.all([view.next(), view.next(), view.next()]);
    await new Promise(r => setTimeout(r, 500));
    return { reports: reports.map(d => d.cfi), shown: T.shown(fxl).map(f => [f.index, f.visible]), index: fxl.index };
  });
  assert.deepEqual(r.reports, ['epubcfi(/6/2)', 'epubcfi(/6/8)']);
  // besides the shown page only the next one, loaded ahead and hidden
  assert.deepEqual(r.shown, [[3, true], [null, false]]);
  assert.equal(r.index, 3);
});

test('the next spread is loaded ahead into hidden frames, which a turn forward shows; a turn back drops them', async () => {
  const page = await session.newPage('');
  await helpers(page);
  const r = await page.evaluate(async () => {
    const pages = Array.from({ length: 6 }, (_, i) => [T.page(600, 800, `<p>頁${i}</p>`)]);
    const book = T.book(pages, { spread: 'auto' });
    const { view, fxl } = await T.show(book, 1200, 800);
    await view.init({});
    const frames = () => [...fxl.getContents()[0].doc.defaultView.frameElement.parentElement.parentNode.children]
      .filter(el => el.localName === 'div').map(div => div.querySelector('iframe'));
    const text = iframe => iframe.contentDocument?.body?.textContent ?? '';
    const hiddenTexts = () => frames().filter(f => f.parentElement.style.display === 'none').map(text);
    // waits until the pages ahead have loaded (on a busy machine this takes a while)
    const ahead = async () => {
      for (let i = 0; i < 100 && !(hiddenTexts().length && hiddenTexts().every(Boolean)); i++) await new Promise(r => setTimeout(r, 50));
    };
    await ahead();
    const before = frames();
    const hidden = before.filter(f => f.parentElement.style.display === 'none');
    const hiddenText = hidden.map(text);
    await view.next();
    const after = frames();
    const shownAfter = after.filter(f => f.parentElement.style.display !== 'none');
    const shownAfterText = shownAfter.map(text);
    await ahead();
    const hiddenAfter = hiddenTexts();
    await view.prev();
    await ahead();
    const back = frames();
    return {
      hidden: hiddenText,
      reused: shownAfter.length > 0 && shownAfter.every(f => hidden.includes(f)),
      shownAfter: shownAfterText, hiddenAfter,
      back: back.map(f => [text(f), f.parentElement.style.display !== 'none']),
    };
  });
  assert.deepEqual(r.hidden, ['頁1', '頁2']);
  assert.ok(r.reused, 'the turn shows the frames loaded ahead');
  assert.deepEqual(r.shownAfter, ['頁1', '頁2']);
  assert.deepEqual(r.hiddenAfter, ['頁3', '頁4'], 'and loads the spread after it');
  // back: the blank page and page 0 shown, spread 1 loaded ahead again; nothing else is left
  assert.deepEqual(r.back, [['', true], ['頁0', true], ['頁1', false], ['頁2', false]]);
});

test('a script in a fixed-layout page never runs', async () => {
  const page = await session.newPage('');
  await helpers(page);
  const r = await page.evaluate(async () => {
    window.__ran = [];
    const html = `<!DOCTYPE html><html><head><meta name="viewport" content="width=600, height=800">
      <script>parent.__ran.push('inline')</script></head><body onload="parent.__ran.push('onload')"><p id="t">頁</p>
      <img src="data:," onerror="parent.__ran.push('onerror')"></body></html>`;
    const book = T.book([[html]]);
    const { view, fxl } = await T.show(book, 1200, 800);
    await view.init({});
    await new Promise(r => setTimeout(r, 300));
    const doc = fxl.getContents()[0].doc;
    return { ran: window.__ran, text: doc.getElementById('t').textContent };
  });
  assert.deepEqual(r, { ran: [], text: '頁' });
});

// ---------------------------------------------------------------------------------------------
// Comic-book archives

test('comic pages: natural order, images only, no Mac copies or dot-files', async () => {
  const page = await session.newPage('');
  const r = await page.evaluate(async () => {
    const { pageNames } = await import('/engine/comic-book.js');
    const names = list => pageNames(list.map(filename => ({ filename, directory: filename.endsWith('/') })));
    return [
      names(['p10.png', 'p9.png', 'p1.png']),
      names(['b/1.jpg', 'a/2.jpg']),
      names(['notes.txt', 'dir/', 'cover.JPG', 'x.jpeg', 'y.webp', 'z.svg', 'w.avif', 'v.gif', 'u.bmp', 't.jxl']),
      names(['__MACOSX/._p1.png', '._p2.png', '.hidden.png', 'p1.png', 'p2.png', 'dir/._p3.png']),
    ];
  });
  assert.deepEqual(r, [
    ['p1.png', 'p9.png', 'p10.png'],
    ['a/2.jpg', 'b/1.jpg'],
    ['t.jxl', 'u.bmp', 'v.gif', 'w.avif', 'x.jpeg', 'y.webp', 'z.svg'],
    ['p1.png', 'p2.png'],
  ]);
});

test('漫畫.cbz imports with p1 as cover and reads right to left in spreads, by keys and slider', async () => {
  const page = await appPage();
  await putFile(page, '漫畫.cbz', fixture('comic/漫畫.cbz'));
  const r = await page.evaluate(async () => {
    const { books } = await import('/library/library.js');
    const result = await window.__velmora.importFiles([T.files.get('漫畫.cbz')]);
    const rec = books.at(-1);
    const p1 = await (await import('/engine/view.js')).makeZipLoader(T.files.get('漫畫.cbz')).then(l => l.loadBlob('p1.png'));
    const same = new Uint8Array(await rec.cover.arrayBuffer()).join() === new Uint8Array(await p1.arrayBuffer()).join();
    await window.__velmora.openReader(rec.id);
    const { view, book } = window.__velmora.current;
    const fxl = view.renderer;
    const names = list => list.map(s => (s.center ? [s.center.id] : [s.left?.id ?? null, s.right?.id ?? null]));
    return { result, title: rec.title, cover: rec.cover.type, same, dir: book.dir, renderer: fxl.localName,
      pages: book.sections.map(s => s.id), toc: [...document.querySelectorAll('#toc button')].map(b => b.textContent),
      spreads: names(fxl.spreads), heads: fxl.heads ?? null, setStyles: typeof fxl.setStyles };
  });
  assert.deepEqual(r.result, { added: 1, dup: 0, failed: 0, skipped: 0 });
  assert.equal(r.title, '漫畫.cbz');
  assert.equal(r.cover, 'image/png');
  assert.ok(r.same, 'the cover is p1');
  assert.equal(r.dir, 'rtl');
  assert.equal(r.renderer, 'ink-fxl');
  assert.deepEqual(r.pages, ['p1.png', 'p2.png', 'p3.png', 'p9.png', 'p10.png']);
  assert.deepEqual(r.toc, r.pages);
  assert.deepEqual(r.spreads, [['p1.png', null], ['p3.png', 'p2.png'], ['p10.png', 'p9.png']]);
  assert.equal(r.heads, null);
  assert.equal(r.setStyles, 'undefined');

  const state = () => page.evaluate(() => {
    const { rec, view } = window.__velmora.current;
    return { progress: rec.progress, chapter: rec.chapter, shown: T.shown(view.renderer).filter(f => f.visible).map(f => f.index) };
  });
  const sizes = [...r.pages].map(n => COMIC[n].length);
  const total = sizes.reduce((a, b) => a + b);
  const upTo = k => sizes.slice(0, k).reduce((a, b) => a + b, 0) / total;
  await page.waitForFunction(() => window.__velmora.current.rec.chapter === 'p1.png');
  assert.deepEqual(await state(), { progress: upTo(1), chapter: 'p1.png', shown: [0, null] });
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => window.__velmora.current.rec.chapter === 'p2.png');
  assert.deepEqual(await state(), { progress: upTo(2), chapter: 'p2.png', shown: [2, 1] });
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => window.__velmora.current.rec.chapter === 'p9.png');
  assert.deepEqual(await state(), { progress: upTo(4), chapter: 'p9.png', shown: [4, 3] });
  // back to the previous spread, on its last page in reading order
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => window.__velmora.current.rec.chapter === 'p3.png');
  // the slider goes by fraction of the pages' weight
  await page.evaluate(() => {
    const slider = document.getElementById('progress');
    slider.value = '10';
    slider.dispatchEvent(new Event('change'));
  });
  await page.waitForFunction(() => window.__velmora.current.rec.chapter === 'p1.png');
  assert.deepEqual((await state()).shown, [0, null]);
  assert.deepEqual(page.errors, []);
});

test('comic progress after page k of n equal pages is k ÷ n; an SVG page shows at its own size', async () => {
  const page = await session.newPage('');
  await helpers(page);
  const png = COMIC['p1.png'];
  const svg = strToU8('<svg xmlns="http://www.w3.org/2000/svg" width="300" height="400"><rect width="300" height="400" fill="red"/></svg>');
  await putFile(page, 'equal.cbz', zipSync(Object.fromEntries(Array.from({ length: 4 }, (_, i) => [`${i + 1}.png`, png]))));
  await putFile(page, 'svg.cbz', zipSync({ '1.svg': svg }));
  const r = await page.evaluate(async () => {
    const { makeBook } = await import('/engine/view.js');
    const book = await makeBook(T.files.get('equal.cbz'));
    book.dir = 'ltr';
    const { view, reports } = await T.show(book, 600, 900);
    await view.init({});
    for (let i = 0; i < 3; i++) await view.next();
    view.close();
    book.destroy();
    const svgBook = await makeBook(T.files.get('svg.cbz'));
    const shown = await T.show(svgBook, 600, 900);
    await shown.view.init({});
    const cover = await svgBook.getCover();
    return { fractions: reports.map(d => d.fraction), svg: T.shown(shown.fxl).filter(f => f.index != null).map(f => [f.width, f.height]), cover: cover.type };
  });
  assert.deepEqual(r.fractions, [0.25, 0.5, 0.75, 1]);
  assert.deepEqual(r.svg, [[300, 400]]);
  assert.equal(r.cover, 'image/svg+xml');
});

// ---------------------------------------------------------------------------------------------
// Pre-paginated EPUB books through the reader

test('page-blanche and haruko open in ink-fxl at their page sizes and page through by keys and slider', async () => {
  for (const [name, size, forward] of [['page-blanche.epub', [1200, 1577], 'ArrowLeft'], ['haruko-html-jpeg.epub', [600, 837], 'ArrowLeft']]) {
    const page = await appPage();
    await putFile(page, name, fixture(`epub/${name}`));
    const r = await page.evaluate(async name => {
      const { books } = await import('/library/library.js');
      await window.__velmora.importFiles([T.files.get(name)]);
      await window.__velmora.openReader(books.at(-1).id);
      const { view } = window.__velmora.current;
      const fxl = view.renderer;
      const doc = fxl.getContents()[0].doc;
      return { renderer: fxl.localName, heads: fxl.heads ?? null, sizes: T.shown(fxl).filter(f => f.index != null).map(f => [f.width, f.height]),
        typeset: !!doc.querySelector('[class*="vm-"]'), spreads: fxl.spreads.length, cfi: window.__velmora.current.rec.cfi };
    }, name);
    assert.equal(r.renderer, 'ink-fxl', name);
    assert.equal(r.heads, null, name);
    assert.equal(r.typeset, false, `${name}: no typesetting in a fixed page`);
    assert.ok(r.sizes.length > 0, `${name}: a page is shown`);
    for (const s of r.sizes) assert.deepEqual(s, size, name);
    const cfi = () => page.evaluate(() => window.__velmora.current.rec.cfi);
    const seen = [r.cfi];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press(forward);
      await page.waitForFunction(prev => window.__velmora.current.rec.cfi !== prev, seen.at(-1));
      seen.push(await cfi());
    }
    assert.equal(new Set(seen).size, 4, `${name}: three turns reach three new spreads`);
    await page.evaluate(() => {
      const slider = document.getElementById('progress');
      slider.value = '950';
      slider.dispatchEvent(new Event('change'));
    });
    await page.waitForFunction(() => window.__velmora.current.rec.progress > 0.9);
    const end = await page.evaluate(() => window.__velmora.current.view.renderer.spreadIndex);
    assert.ok(end >= r.spreads - 2, `${name}: the slider reaches the end (spread ${end} of ${r.spreads})`);
    assert.deepEqual(page.errors, [], name);
  }
});

// ---------------------------------------------------------------------------------------------
// Hostile files

/** Sets the declared uncompressed size of an entry in both ZIP headers. */
function declareSize(zip, name, size) {
  const bytes = new Uint8Array(zip);
  const view = new DataView(bytes.buffer);
  const nameBytes = strToU8(name);
  for (let i = 0; i < bytes.length - 46; i++) {
    const sig = view.getUint32(i, true);
    const [nameAt, sizeAt] = sig === 0x04034b50 ? [30, 22] : sig === 0x02014b50 ? [46, 24] : [0, 0];
    if (!nameAt || view.getUint16(i + nameAt - (sig === 0x04034b50 ? 4 : 18), true) !== nameBytes.length) continue;
    if (nameBytes.every((b, k) => bytes[i + nameAt + k] === b)) view.setUint32(i + sizeAt, size, true);
  }
  return bytes;
}

test('hostile files give a book or a clean rejection and nothing half-stored', async () => {
  const page = await appPage();
  const bomb = zipSync({ 'p1.png': COMIC['p1.png'], 'p2.png': new Uint8Array(64 * 1024 * 1024), 'p3.png': COMIC['p3.png'] }, { level: 9 });
  let cbz = declareSize(bomb, 'p2.png', 100);
  cbz = declareSize(cbz, 'p3.png', 0xfffffff0);
  await putFile(page, 'bomb.cbz', cbz);
  await putFile(page, 'coverbomb.cbz', declareSize(zipSync({ 'p1.png': new Uint8Array(64 * 1024 * 1024) }, { level: 9 }), 'p1.png', 100));
  await putFile(page, 'broken.cbz', zipSync({ 'p1.png': COMIC['p1.png'], 'p2.png': strToU8('not a picture'), 'p3.png': COMIC['p3.png'], 'p4.png': COMIC['p9.png'] }));
  const laughs = `<?xml version="1.0"?><!DOCTYPE FictionBook [<!ENTITY a "哈哈哈哈哈哈哈哈">${
    Array.from({ length: 9 }, (_, i) => `<!ENTITY ${'bcdefghij'[i]} "${`&${'abcdefghij'[i]};`.repeat(10)}">`).join('')}]>
    <FictionBook ${FB2_NS}><description><title-info><book-title>笑</book-title></title-info></description><body><section><p>&j;</p></section></body></FictionBook>`;
  await putFile(page, 'laughs.fb2', strToU8(laughs));
  await putFile(page, 'laughs.fbz', zipSync({ 'laughs.fb2': strToU8(laughs) }));

  const r = await page.evaluate(async () => {
    const { books } = await import('/library/library.js');
    const out = {};
    for (const name of ['laughs.fb2', 'laughs.fbz', 'coverbomb.cbz', 'bomb.cbz', 'broken.cbz']) {
      const before = books.length;
      const result = await window.__velmora.importFiles([T.files.get(name)]);
      out[name] = { result, toast: document.getElementById('toast').textContent, stored: books.length - before,
        cover: books.length > before ? books.at(-1).cover?.type ?? null : undefined };
    }
    // the bomb opens; its pages that cannot be read are blank and the turns go on
    const turn = async name => {
      const rec = books.find(b => b.title === name);
      await window.__velmora.openReader(rec.id);
      const { view } = window.__velmora.current;
      const seen = [view.renderer.spreadIndex];
      for (let i = 0; i < 3; i++) { await view.next(); seen.push(view.renderer.spreadIndex); }
      const shown = T.shown(view.renderer).map(f => [f.index, f.width, f.height]);
      await window.__velmora.closeReader();
      return { seen, shown };
    };
    out.bombTurns = await turn('bomb.cbz');
    out.brokenTurns = await turn('broken.cbz');
    return out;
  });
  for (const name of ['laughs.fb2', 'laughs.fbz']) {
    assert.deepEqual(r[name].result, { added: 0, dup: 0, failed: 1, skipped: 0 }, name);
    assert.match(r[name].toast, /打不開/, name);
    assert.equal(r[name].stored, 0, name);
  }
  // a cover that inflates past its declared size is no cover; the book still comes in
  assert.deepEqual(r['coverbomb.cbz'], { result: { added: 1, dup: 0, failed: 0, skipped: 0 }, toast: '放上書架 1 本', stored: 1, cover: null });
  assert.equal(r['bomb.cbz'].cover, 'image/png');
  assert.equal(r['broken.cbz'].stored, 1);
  assert.deepEqual(r.bombTurns.seen, [0, 1, 1, 1]);
  assert.deepEqual(r.brokenTurns.seen, [0, 1, 2, 2]);
  assert.deepEqual(page.errors, []);
});

// ---------------------------------------------------------------------------------------------
// Bookmarks on pages of pictures

test('bookmarks on pages of pictures: the ribbon marks the spread, the panel lists the page and goes back to it', async () => {
  for (const [name, path] of [['漫畫.cbz', 'comic/漫畫.cbz'], ['haruko-html-jpeg.epub', 'epub/haruko-html-jpeg.epub']]) {
    const page = await appPage();
    await putFile(page, name, fixture(path));
    const ribbon = () => page.evaluate(() => document.querySelector('#markBtn').classList.contains('on'));
    const turn = () => page.evaluate(async () => {
      const prev = window.__velmora.current.rec.cfi;
      await window.__velmora.current.view.next();
      for (let i = 0; i < 50 && window.__velmora.current.rec.cfi === prev; i++) await new Promise(r => setTimeout(r, 50));
    });
    await page.evaluate(async name => {
      const { books } = await import('/library/library.js');
      await window.__velmora.importFiles([T.files.get(name)]);
      await window.__velmora.openReader(books.at(-1).id);
    }, name);
    await turn();
    const marked = await page.evaluate(() => window.__velmora.current.rec.cfi);
    await page.click('#markBtn');
    await page.waitForFunction(() => document.querySelector('#markBtn').classList.contains('on'));
    const [entry] = await page.evaluate(() => import('/screens/reader/notes-panel.js').then(m => m.openNotes()));
    assert.equal(entry.kind, 'bookmark', name);
    assert.equal(entry.cfi, marked, `${name}: the bookmark points at the page shown`);
    await turn();
    await turn();
    assert.equal(await ribbon(), false, `${name}: two spreads on, the ribbon is off`);
    await page.click('#noteBtn');
    assert.match(await page.textContent('#notesList .note-go'), /^書籤第 \d+ 頁$/, name);
    await page.click('#notesList .note-go');
    await page.waitForFunction(cfi => window.__velmora.current.rec.cfi === cfi, marked);
    await page.waitForFunction(() => document.querySelector('#markBtn').classList.contains('on'));
    await page.close();
  }
});

// EPUB loader in Chromium: small hand-made packages served by in-memory container loaders
// (package, metadata, navigation, cover, display options, resource rewriting, reference
// counting, font de-obfuscation, media overlays), then the real sample books.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startSession } from './harness.mjs';

let s, page;

before(async () => {
  s = await startSession();
  page = await s.newPage('');
  // In-page helpers: `T.open(files)` opens a package from a record of path → text or byte list.
  await page.evaluate(async () => {
    const m = await import('/engine/epub.js');
    const bytes = v => typeof v === 'string' ? new TextEncoder().encode(v) : Uint8Array.from(v);
    const makeLoader = files => ({
      loadText: async p => p in files ? new TextDecoder().decode(bytes(files[p])) : null,
      loadBlob: async (p, type) => p in files ? new Blob([bytes(files[p])], type ? { type } : {}) : null,
      getSize: p => p in files ? bytes(files[p]).length : 0,
    });
    const alive = async url => {
      try { await (await fetch(url)).arrayBuffer(); return true; } catch { return false; }
    };
    window.T = { m, makeLoader, alive, open: files => new m.EPUB(makeLoader(files)).init() };
  });
});

after(async () => { await s?.close(); });

const CONTAINER = `<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`;

/**
 * The files of a small EPUB 3 package under OEBPS/. `items` are manifest lines, `spine` itemref
 * lines, `files` further entries (paths relative to OEBPS/ unless they start with META-INF/).
 */
function pkg({ metadata = '', items = '', spine = '', guide = '', pkgAttrs = '', spineAttrs = '',
  lang = 'en', files = {}, nav = true } = {}) {
  const out = {
    'META-INF/container.xml': CONTAINER,
    'OEBPS/content.opf': `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" xml:lang="${lang}" ${pkgAttrs}>
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    ${metadata || '<dc:identifier id="uid">id-1</dc:identifier><dc:title>T</dc:title>'}
  </metadata>
  <manifest>
    ${nav ? '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' : ''}
    ${items || '<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>'}
  </manifest>
  <spine ${spineAttrs}>${spine || '<itemref idref="c1"/>'}</spine>
  ${guide}
</package>`,
  };
  if (nav) out['OEBPS/nav.xhtml'] = typeof nav === 'string' ? nav : navDoc('<li><a href="c1.xhtml">One</a></li>');
  if (!('c1.xhtml' in files)) out['OEBPS/c1.xhtml'] = xhtml('<p id="p1">one</p>');
  for (const [k, v] of Object.entries(files)) out[k.startsWith('META-INF/') ? k : 'OEBPS/' + k] = v;
  return out;
}

const xhtml = (body, head = '') => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>x</title>${head}</head><body>${body}</body></html>`;

const navDoc = (tocItems, more = '') => xhtml(`<nav epub:type="toc"><h1>Contents</h1><ol>${tocItems}</ol></nav>${more}`);

/** Opens a package in the page and returns what `fn` (a page-side function of the book) gives. */
const withBook = (files, fn, arg) => page.evaluate(async ([files, src, arg]) => {
  const book = await T.open(files);
  // eslint-disable-next-line no-new-func
  return new Function('book', 'T', 'arg', `return (${src})(book, T, arg)`)(book, T, arg);
}, [files, fn.toString(), arg]);

const openError = files => page.evaluate(async files => {
  try { await T.open(files); return null; } catch (e) { return e.message; }
}, files);

// ---------------------------------------------------------------------------------------------

test('init fails with a clear message for unusable containers and packages', async () => {
  const ok = pkg();
  const cases = [
    [{}, /^Failed to load container file$/],
    [{ ...ok, 'META-INF/container.xml': CONTAINER.replace('application/oebps-package+xml', 'text/plain') },
      /^No package document defined in container$/],
    [{ 'META-INF/container.xml': CONTAINER }, /^Failed to load package document$/],
    [{ ...ok, 'META-INF/container.xml': '<container><rootfiles>' }, /^XML parsing error: META-INF\/container.xml\n/],
    [{ ...ok, 'OEBPS/content.opf': '<package><metadata></package>' }, /^XML parsing error: OEBPS\/content.opf\n/],
    [{ ...ok, 'META-INF/encryption.xml': '<encryption><' }, /^XML parsing error: META-INF\/encryption.xml\n/],
    [{ ...ok, 'META-INF/com.apple.ibooks.display-options.xml': '<display_options>' },
      /^XML parsing error: META-INF\/com.apple.ibooks.display-options.xml\n/],
    [{ ...ok, 'OEBPS/content.opf': ok['OEBPS/content.opf'].replace(/<spine[^]*<\/spine>/, '') }, /no spine element/],
    [{ ...ok, 'OEBPS/content.opf': ok['OEBPS/content.opf'].replace(/<manifest>[^]*<\/manifest>/, '') }, /no manifest element/],
  ];
  for (const [files, re] of cases) assert.match(String(await openError(files)), re);
});

test('a package written without namespaces opens', async () => {
  const files = {
    'META-INF/container.xml': '<container><rootfiles><rootfile full-path="book.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    'book.opf': `<package version="3.0" unique-identifier="u"><metadata><identifier id="u">x</identifier>
      <title>無名之書</title><creator>某甲</creator><language>zh-Hant</language><meta name="cover" content="img"/></metadata>
      <manifest><item id="n" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
      <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="img" href="c.png" media-type="image/png"/></manifest>
      <spine><itemref idref="a"/></spine></package>`,
    'nav.xhtml': '<html><body><nav type="toc"><ol><li><a href="a.xhtml#x">甲</a></li></ol></nav></body></html>',
    'a.xhtml': '<html><body><p id="x">甲</p></body></html>',
    'c.png': [1, 2, 3],
  };
  const r = await withBook(files, async book => ({
    metadata: book.metadata, ids: book.sections.map(s => s.id), cfis: book.sections.map(s => s.cfi),
    cover: (await book.getCover())?.type,
  }));
  assert.deepEqual(r.metadata, { identifier: 'x', title: '無名之書', language: 'zh-Hant', author: '某甲' });
  assert.deepEqual(r.ids, ['a.xhtml']);
  assert.deepEqual(r.cfis, ['epubcfi(/6/2)']);
  assert.equal(r.cover, 'image/png');
});

test('navigation: first toc nav wins, page list and landmarks, NCX fallback, broken lists', async () => {
  const items = `<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
    <item id="ch" href="Text/ch 1.xhtml" media-type="application/xhtml+xml"/>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>`;
  const spine = '<itemref idref="c1"/><itemref idref="ch"/>';
  const ncx = (points, pages = '') => `<?xml version="1.0"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
    <navMap>${points}</navMap>${pages}</ncx>`;
  const ncxFile = ncx(`<navPoint id="n1"><navLabel><text>  From
      NCX </text></navLabel><content src="c1.xhtml"/><navPoint id="n2"><navLabel><text>Inner</text></navLabel>
      <content src="Text/ch%201.xhtml#p3"/></navPoint></navPoint>`,
  '<pageList><pageTarget type="normal" value="1"><navLabel><text>1</text></navLabel><content src="c1.xhtml#p1"/></pageTarget></pageList>');
  const files = {
    'Text/ch 1.xhtml': xhtml('<p id="p1">a</p><p id="p3">c</p><a name="n9">n</a>'),
    'toc.ncx': ncxFile,
  };
  const twoNavs = navDoc(
    '<li><a href="Text/ch%201.xhtml#p3">First <b>toc</b></a><ol><li><span title="t">Heading</span></li></ol></li>',
    `<nav epub:type="toc"><ol><li><a href="c1.xhtml">Second toc</a></li></ol></nav>
     <nav epub:type="page-list"><ol><li><a href="c1.xhtml#p1">i</a></li></ol></nav>
     <nav epub:type="landmarks"><ol><li><a epub:type="bodymatter  toc" href="c1.xhtml">Start</a></li></ol></nav>
     <nav epub:type="lot"><h2>Tables</h2><ol><li><a href="c1.xhtml">t</a></li></ol></nav>`);
  const summary = async book => ({ toc: book.toc, pageList: book.pageList, landmarks: book.landmarks });

  const a = await withBook(pkg({ items, spine, nav: twoNavs, files }), summary);
  assert.deepEqual(a.toc, [{ label: 'First toc', href: 'OEBPS/Text/ch 1.xhtml#p3',
    subitems: [{ label: 'Heading', href: null, subitems: null }] }]);
  assert.deepEqual(a.pageList, [{ label: 'i', href: 'OEBPS/c1.xhtml#p1', subitems: null }]);
  assert.deepEqual(a.landmarks, [{ label: 'Start', href: 'OEBPS/c1.xhtml', subitems: null, type: ['bodymatter', 'toc'] }]);

  // no toc nav: the NCX gives the table of contents and the page list
  const noToc = xhtml('<nav epub:type="landmarks"><ol><li><a epub:type="cover" href="c1.xhtml">Cover</a></li></ol></nav>');
  const b = await withBook(pkg({ items, spine, nav: noToc, files }), summary);
  assert.deepEqual(b.toc, [{ label: 'From NCX', href: 'OEBPS/c1.xhtml',
    subitems: [{ label: 'Inner', href: 'OEBPS/Text/ch 1.xhtml#p3', subitems: null }] }]);
  assert.deepEqual(b.pageList, [{ label: '1', href: 'OEBPS/c1.xhtml#p1' }]);
  assert.equal(b.landmarks[0].label, 'Cover');

  // a navigation document that is not well-formed is ignored in favour of the NCX
  const c = await withBook(pkg({ items, spine, nav: '<html><body><nav>', files }), summary);
  assert.equal(c.toc[0].label, 'From NCX');

  // an NCX entry without content makes the NCX unusable; the book still opens, the guide gives landmarks
  const d = await withBook(pkg({ items, spine, nav: false,
    guide: '<guide><reference type="text" title="Begin" href="c1.xhtml"/></guide>',
    files: { ...files, 'toc.ncx': ncx('<navPoint id="x"><navLabel><text>x</text></navLabel></navPoint>') } }),
  async book => ({ toc: book.toc, sections: book.sections.length, landmarks: book.landmarks }));
  assert.equal(d.toc, null);
  assert.equal(d.sections, 2);
  assert.deepEqual(d.landmarks, [{ label: 'Begin', type: ['text'], href: 'OEBPS/c1.xhtml' }]);
});

test('hrefs: %20 and fragments resolve to the section and the element, by id then by name', async () => {
  const items = `<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
    <item id="ch" href="Text/ch%201.xhtml" media-type="application/xhtml+xml"/>
    <item id="img" href="i.png" media-type="image/png"/>`;
  const files = pkg({ items, spine: '<itemref idref="c1"/><itemref idref="ch"/>',
    nav: navDoc('<li><a href="Text/ch%201.xhtml#p3">c</a></li>'),
    files: { 'Text/ch 1.xhtml': xhtml('<p id="p1">a</p><p id="p3">c</p><a name="n9">n</a>'), 'i.png': [1] } });
  const r = await withBook(files, async book => {
    const href = book.toc[0].href;
    const doc = await book.sections[1].createDocument();
    const at = h => {
      const t = book.resolveHref(h);
      if (!t) return t;
      const a = t.anchor(doc);
      return [t.index, typeof a === 'number' ? a : a?.textContent ?? null];
    };
    return {
      href, id: book.sections[1].id,
      split: [book.splitTOCHref(href), book.splitTOCHref(null)],
      fragment: book.getTOCFragment(doc, 'n9')?.localName,
      targets: [at(href), at('OEBPS/Text/ch%201.xhtml#n9'), at('OEBPS/Text/ch 1.xhtml'), at('OEBPS/c1.xhtml#zz'),
        at('OEBPS/nothing.xhtml'), at('OEBPS/i.png')],
      inSection: book.sections[1].resolveHref('../c1.xhtml?q=1#p1'),
    };
  });
  assert.equal(r.href, 'OEBPS/Text/ch 1.xhtml#p3');
  assert.equal(r.id, 'OEBPS/Text/ch 1.xhtml');
  assert.deepEqual(r.split, [['OEBPS/Text/ch 1.xhtml', 'p3'], []]);
  assert.equal(r.fragment, 'a');
  assert.deepEqual(r.targets, [[1, 'c'], [1, 'n'], [1, 0], [0, null], null, [-1, 0]]);
  assert.equal(r.inSection, 'OEBPS/c1.xhtml#p1');
});

test('isExternal and path resolution', async () => {
  const r = await page.evaluate(() => {
    const { isExternal, resolveURL } = T.m;
    return {
      external: ['http://x', 'mailto:a@b', 'javascript:alert(1)', 'BLOB:x', 'blob:http://x', 'a.xhtml', '../b#c', 'a_1:b', '', ':x']
        .map(isExternal),
      urls: [['Text/ch%201.xhtml#p3', 'OEBPS/nav.xhtml'], ['../img/a.png', 'OEBPS/Text/c.xhtml'], ['./a.xhtml?x=1#f', 'A/b.xhtml'],
        ['%E9%96%92.xhtml', 'c.xhtml'], ['a%23b.png', 'c.xhtml'], ['x.png', 'http://e.org/d/c.xhtml'], ['%E9.png', 'c.xhtml']]
        .map(([u, b]) => resolveURL(u, b)),
    };
  });
  assert.deepEqual(r.external, [true, true, true, false, false, false, false, true, false, false]);
  assert.deepEqual(r.urls, ['OEBPS/Text/ch 1.xhtml#p3', 'OEBPS/img/a.png', 'A/a.xhtml#f', '閒.xhtml', 'a%23b.png',
    'http://e.org/d/x.png', '%E9.png']);
});

test('metadata: contributors, roles, language maps, identifiers, series, tidy', async () => {
  const meta = m => pkg({ metadata: m });
  const get = files => withBook(files, async book => book.metadata);
  const cases = [
    ['EPUB 2 opf:role trl, one creator without role', `<dc:identifier id="uid">x</dc:identifier><dc:title>T</dc:title>
      <dc:creator opf:role="trl" opf:file-as="Doe, J">J Doe</dc:creator><dc:creator>A. Author</dc:creator>`,
    { translator: { name: 'J Doe', sortAs: 'Doe, J', role: 'trl' }, author: 'A. Author' }],
    ['refined ill in MARC relators, role in another scheme, two creators', `<dc:identifier id="uid">x</dc:identifier><dc:title>T</dc:title>
      <dc:creator id="c1">Ill</dc:creator><meta refines="#c1" property="role" scheme="marc:relators">ill</meta>
      <dc:creator id="c2">Other</dc:creator><meta refines="#c2" property="role" scheme="onix:codelist17">A01</meta>
      <dc:creator id="c3">Both</dc:creator><meta refines="#c3" property="role" scheme="marc:relators">aut</meta>
      <meta refines="#c3" property="role" scheme="marc:relators">edt</meta><meta refines="#c3" property="file-as">B</meta>
      <dc:contributor>Helper</dc:contributor><dc:contributor opf:role="pbl">Press</dc:contributor>
      <dc:publisher>House</dc:publisher>`,
    { illustrator: { name: 'Ill', role: 'ill' }, author: ['Other', { name: 'Both', sortAs: 'B', role: ['aut', 'edt'] }],
      editor: { name: 'Both', sortAs: 'B', role: ['aut', 'edt'] }, contributor: 'Helper',
      publisher: ['House', { name: 'Press', role: 'pbl' }] }],
    ['alternate-script title as a language map', `<dc:identifier id="uid">x</dc:identifier>
      <dc:title id="t" xml:lang="zh-TW">紅樓夢</dc:title><meta refines="#t" property="alternate-script" xml:lang="en">Dream</meta>
      <meta refines="#t" property="alternate-script" xml:lang="zh-TW">ignored</meta>
      <dc:creator id="a" xml:lang="zh">曹雪芹</dc:creator><meta refines="#a" property="alternate-script" xml:lang="en">Cao Xueqin</meta>`,
    { title: { 'zh-TW': '紅樓夢', en: 'Dream' }, author: { zh: '曹雪芹', en: 'Cao Xueqin' } }],
    ['main title among several, subtitle, sort key from calibre', `<dc:identifier id="uid">x</dc:identifier>
      <dc:title id="a">Coll</dc:title><meta refines="#a" property="title-type">collection</meta>
      <dc:title id="b">Main</dc:title><meta refines="#b" property="title-type">main</meta>
      <dc:title id="c">Sub</dc:title><meta refines="#c" property="title-type">subtitle</meta>
      <meta name="calibre:title_sort" content="Main, The"/>`,
    { title: 'Main', subtitle: 'Sub', sortAs: 'Main, The' }],
    ['ISBN in capitals, DOI, other schemes, ONIX identifier type', `<dc:identifier id="uid" opf:scheme="ISBN">9780000000001</dc:identifier>
      <dc:identifier>doi:10.1/x</dc:identifier><dc:identifier opf:scheme="calibre">abc</dc:identifier>
      <dc:identifier id="o">9780000000002</dc:identifier><meta refines="#o" property="identifier-type" scheme="onix:codelist5">15</meta>
      <dc:identifier>urn:uuid:1</dc:identifier><dc:title>T</dc:title>`,
    { identifier: '9780000000001', altIdentifier: ['urn:ISBN:9780000000001', 'urn:doi:10.1/x', { scheme: 'calibre', value: 'abc' },
      'urn:isbn:9780000000002', 'urn:uuid:1'] }],
    ['identifier equal to the alternative is dropped', '<dc:identifier id="uid">urn:uuid:2</dc:identifier><dc:title>T</dc:title>',
      { identifier: 'urn:uuid:2' }],
    ['EPUB 3 series wins over legacy metas', `<dc:identifier id="uid">x</dc:identifier><dc:title>T</dc:title>
      <meta property="belongs-to-collection" id="s">Saga</meta><meta refines="#s" property="collection-type">series</meta>
      <meta refines="#s" property="group-position">2</meta>
      <meta property="belongs-to-collection" id="k">Set</meta>
      <meta name="calibre:series" content="Legacy"/><meta name="calibre:series_index" content="3.0"/>`,
    { belongsTo: { collection: 'Set', series: { name: 'Saga', position: '2' } } }],
    ['legacy series metas', `<dc:identifier id="uid">x</dc:identifier><dc:title>T</dc:title>
      <meta name="calibre:series" content="Legacy"/><meta name="calibre:series_index" content="3.0"/>`,
    { belongsTo: { series: { name: 'Legacy', position: 3 } } }],
    ['languages, dates, subjects, rights, description', `<dc:identifier id="uid">x</dc:identifier><dc:title>T</dc:title>
      <dc:language>zh-Hant</dc:language><dc:language>en</dc:language>
      <dc:date opf:event="modification">2001</dc:date><dc:date opf:event="publication">1999</dc:date>
      <dc:subject id="sb">Fiction</dc:subject><meta refines="#sb" property="authority">BISAC</meta><meta refines="#sb" property="term">FIC000000</meta>
      <dc:rights>PD</dc:rights><dc:description>  Two
        lines </dc:description><meta property="pageBreakSource">print</meta>`,
    { language: ['zh-Hant', 'en'], published: '1999', modified: '2001', subject: { name: 'Fiction', code: 'FIC000000', scheme: 'BISAC' },
      rights: 'PD', description: 'Two lines', pageBreakSource: 'print' }],
  ];
  for (const [name, m, expected] of cases) {
    const md = await get(meta(m));
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(md[k], v, `${name}: ${k}`);
    if (name.startsWith('alternate')) assert.deepEqual(Object.keys(md.title), ['zh-TW', 'en']);
  }
  // the base language decides whether a title is a plain string; modified from dcterms wins
  const md = await get(pkg({ lang: 'zh-TW', metadata: `<dc:identifier id="uid">x</dc:identifier><dc:title xml:lang="zh-TW">書</dc:title>
    <meta property="dcterms:modified">2020</meta><dc:date opf:event="modification">2001</dc:date>` }));
  assert.equal(md.title, '書');
  assert.equal(md.modified, '2020');
});

test('rendition and media properties, clock values, custom prefixes', async () => {
  const clocks = await page.evaluate(() => ['1:02:03.5', '2:30', '1.5h', '2min', '500ms', '12.5s', '12.5', '', null].map(T.m.parseClock));
  assert.deepEqual(clocks, [3723.5, 150, 5400, 120, 0.5, 12.5, 12.5, undefined, undefined]);
  const r = await withBook(pkg({ pkgAttrs: 'prefix="foaf: http://xmlns.com/foaf/spec/ ibooks: http://vocabulary.itunes.apple.com/rdf/ibooks/vocabulary-extensions-1.0/"',
    metadata: `<dc:identifier id="uid">x</dc:identifier><dc:title>T</dc:title>
    <meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">none</meta>
    <meta property="rendition:flow">scrolled-doc</meta><meta property="media:duration">0:01:30</meta>
    <meta property="media:active-class">-epub-media-overlay-active</meta><meta property="ibooks:version">1</meta>` }),
  async book => ({ rendition: book.rendition, media: book.media }));
  assert.deepEqual(r.rendition, { layout: 'pre-paginated', spread: 'none', flow: 'scrolled-doc' });
  assert.deepEqual(r.media, { duration: 90, activeClass: '-epub-media-overlay-active' });
});

test('spine: missing idref is dropped, CFIs and targets keep their places, page spreads, display options', async () => {
  const items = ['a', 'b', 'c', 'd'].map(x => `<item id="${x}" href="${x}.xhtml" media-type="application/xhtml+xml"/>`).join('');
  const files = pkg({ items, spineAttrs: 'page-progression-direction="rtl"',
    spine: `<itemref idref="a" linear="no" properties="rendition:page-spread-center"/><itemref idref="missing" id="m"/>
      <itemref idref="b" id="bref" properties="page-spread-right"/><itemref idref="c" properties="rendition:page-spread-left"/>
      <itemref idref="d" linear="yes"/>`,
    files: Object.fromEntries(['a', 'b', 'c', 'd'].map(x => [`${x}.xhtml`, xhtml(`<p id="${x}">${x}</p>`)])) });
  const r = await withBook(files, async book => ({
    sections: book.sections.map(s => [s.id, s.cfi, s.linear ?? null, s.pageSpread ?? null]),
    dir: book.dir, layout: book.rendition.layout ?? null,
    hrefs: ['OEBPS/b.xhtml', 'OEBPS/d.xhtml#d'].map(h => book.resolveHref(h).index),
    cfis: ['epubcfi(/6/6[bref]!/4/2/1:0)', 'epubcfi(/6/6!/4/2/1:0)', 'epubcfi(/6/10!/4,/2/1:0,/2/1:1)', 'epubcfi(/6/99[bref])',
      'epubcfi(/6/4[m])'].map(c => book.resolveCFI(c).index),
  }));
  assert.deepEqual(r.sections, [
    ['OEBPS/a.xhtml', 'epubcfi(/6/2)', 'no', 'center'],
    ['OEBPS/b.xhtml', 'epubcfi(/6/6[bref])', null, 'right'],
    ['OEBPS/c.xhtml', 'epubcfi(/6/8)', null, 'left'],
    ['OEBPS/d.xhtml', 'epubcfi(/6/10)', 'yes', null],
  ]);
  assert.equal(r.dir, 'rtl');
  assert.equal(r.layout, null);
  assert.deepEqual(r.hrefs, [1, 3]);
  assert.deepEqual(r.cfis, [1, 1, 3, 1, -1]);

  // the anchor of a resolved CFI is the range inside the section
  const text = await withBook(files, async book => {
    const t = book.resolveCFI('epubcfi(/6/10!/4,/2/1:0,/2/1:1)');
    return (t.anchor(await book.sections[t.index].createDocument())).toString();
  });
  assert.equal(text, 'd');

  // Apple display options: fixed layout, and the first linear section opens to the left in an rtl book
  const opts = `<?xml version="1.0"?><display_options><platform name="*">
    <option name="fixed-layout"> true </option><option name="open-to-spread">false</option></platform></display_options>`;
  const simple = ['a', 'b'].map(x => `<item id="${x}" href="${x}.xhtml" media-type="application/xhtml+xml"/>`).join('');
  const simpleFiles = { 'a.xhtml': xhtml('a'), 'b.xhtml': xhtml('b') };
  const display = (spineAttrs, more = {}) => withBook(pkg({ items: simple, spineAttrs,
    spine: '<itemref idref="a" linear="no"/><itemref idref="b"/>', files: { ...simpleFiles, ...more } }),
  async book => [book.rendition.layout ?? null, book.sections.map(s => s.pageSpread ?? null)]);
  assert.deepEqual(await display('page-progression-direction="rtl"', { 'META-INF/com.apple.ibooks.display-options.xml': opts }),
    ['pre-paginated', [null, 'left']]);
  assert.deepEqual(await display('', { 'META-INF/com.kobobooks.display-options.xml': opts }), ['pre-paginated', [null, 'right']]);
  assert.deepEqual(await display(''), [null, [null, null]]);
});

test('spine items the reader cannot show: manifest fallbacks, chains, loops, placeholders', async () => {
  const XML = '<?xml version="1.0"?><data xmlns="urn:x-test"><line>Test fails</line></data>';
  const CASES = [
    { label: 'an XML item with an XHTML fallback',
      items: '<item id="x" href="x.xml" media-type="application/xml" fallback="h"/><item id="h" href="h.xhtml" media-type="application/xhtml+xml"/>',
      shown: 'fallback h' },
    { label: 'a two-step chain',
      items: '<item id="x" href="x.xml" media-type="application/xml" fallback="y"/><item id="y" href="y.dat" media-type="application/x-thing" fallback="h"/>'
        + '<item id="h" href="h.xhtml" media-type="application/xhtml+xml"/>',
      shown: 'fallback h' },
    { label: 'a loop',
      items: '<item id="x" href="x.xml" media-type="application/xml" fallback="y"/><item id="y" href="y.dat" media-type="application/x-thing" fallback="x"/>',
      shown: 'placeholder' },
    { label: 'no fallback', items: '<item id="x" href="x.xml" media-type="application/xml"/>', shown: 'placeholder' },
  ];
  for (const c of CASES) {
    const files = pkg({
      items: `${c.items}<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>`,
      spine: '<itemref idref="x"/><itemref idref="c1"/>',
      files: { 'x.xml': XML, 'y.dat': 'bytes', 'h.xhtml': xhtml('<p>fallback h</p>') },
    });
    const r = await withBook(files, async book => {
      const docs = await Promise.all(book.sections.map(s => s.createDocument()));
      const urls = await Promise.all(book.sections.map(s => s.load()));
      const shown = await (await fetch(urls[0])).text();
      return { ids: book.sections.map(s => s.id), texts: docs.map(d => d.body?.textContent.trim()), loaded: shown.includes('fallback h') ? 'fallback h' : shown.includes('x.xml') ? 'placeholder' : shown };
    });
    assert.deepEqual(r.ids, ['OEBPS/x.xml', 'OEBPS/c1.xhtml'], c.label);
    assert.equal(r.loaded, c.shown, c.label);
    assert.equal(r.texts[1], 'one', `${c.label}: the next section still reads`);
    if (c.shown === 'placeholder') assert.match(r.texts[0], /x\.xml（application\/xml）/, c.label);
    else assert.equal(r.texts[0], 'fallback h', c.label);
  }
});

test('cover: cover-image, meta cover, guide-only cover as stored', async () => {
  const png = [0x89, 0x50, 0x4e, 0x47];
  const cover = (items, metadata, guide, files) => withBook(pkg({ items, metadata, guide, files }), async book => {
    const blob = await book.getCover();
    return blob && [blob.type, Array.from(new Uint8Array(await blob.arrayBuffer()))];
  });
  const base = '<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>';
  const md = '<dc:identifier id="uid">x</dc:identifier><dc:title>T</dc:title>';
  assert.deepEqual(await cover(base + '<item id="i" href="i.png" media-type="image/png" properties="cover-image"/><item id="j" href="j.png" media-type="image/png"/>',
    md + '<meta name="cover" content="j"/>', '', { 'i.png': png, 'j.png': [1] }), ['image/png', png]);
  assert.deepEqual(await cover(base + '<item id="j" href="j.jpg" media-type="image/jpeg"/>',
    md + '<meta name="cover" content="j"/>', '', { 'j.jpg': [1] }), ['image/jpeg', [1]]);
  const guided = await cover(base + '<item id="cv" href="cover.xhtml" media-type="application/xhtml+xml"/>', md,
    '<guide><reference type="cover" title="Cover" href="cover.xhtml"/></guide>', { 'cover.xhtml': 'AB' });
  assert.deepEqual(guided, ['application/xhtml+xml', [65, 66]]);
  assert.equal(await cover(base, md, '', {}), null);
  // an obfuscated cover image is returned as stored
  const enc = `<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><EncryptedData xmlns="http://www.w3.org/2001/04/xmlenc#">
    <EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/><CipherData><CipherReference URI="OEBPS/i.png"/></CipherData></EncryptedData></encryption>`;
  assert.deepEqual(await cover(base + '<item id="i" href="i.png" media-type="image/png" properties="cover-image"/>', md, '',
    { 'i.png': png, 'META-INF/encryption.xml': enc }), ['image/png', png]);
});

// ---------------------------------------------------------------------------------------------
// Resource loading

const resourceItems = `<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
  <item id="c2" href="Text/c2.xhtml" media-type="application/xhtml+xml"/>
  <item id="s1" href="css/a.css" media-type="text/css"/>
  <item id="s2" href="css/b.css" media-type="text/css"/>
  <item id="f" href="fonts/f.woff" media-type="font/woff"/>
  <item id="a" href="img/a.png" media-type="image/png"/>
  <item id="b" href="img/b.png" media-type="image/png"/>
  <item id="sv" href="img/d.svg" media-type="image/svg+xml"/>
  <item id="js" href="js/s.js" media-type="text/javascript"/>
  <item id="loop" href="css/loop.css" media-type="text/css"/>`;
const resourceFiles = body => pkg({
  items: resourceItems, spine: '<itemref idref="c1"/><itemref idref="c2"/>',
  files: {
    'c1.xhtml': body,
    'Text/c2.xhtml': xhtml('<img src="../img/a.png"/>'),
    'css/a.css': '@import "b.css";\np { background: url( ../img/a.png ) }',
    'css/b.css': "@font-face { font-family: F; src: URL('../fonts/f.woff') format('woff') }",
    'css/loop.css': '@import url(loop.css); @import "a.css";',
    'fonts/f.woff': [119, 79, 70, 70],
    'img/a.png': [1], 'img/b.png': [2],
    'img/d.svg': '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="a.png"/></svg>',
    'js/s.js': 'const a = "../img/a.png", b = "/OEBPS/img/b.png", c = "../img/missing.png";',
  },
});

test('loading a section rewrites its references; unloading revokes everything only it used', async () => {
  const body = xhtml(`<p style="background:url(img/b.png)">x</p>
    <img src="img/a.png"/><img src="img/a.png"/><img src="img/a.png#frag"/><img src="img/nope.png"/>
    <img srcset="img/a.png 1x, img/b.png 2x"/><img srcset="img/a.png,  img/b.png 100w"/>
    <a href="Text/c2.xhtml">link</a><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="img/b.png"/>
    <image href="img/a.png"/><a href="Text/c2.xhtml"><text>t</text></a></svg><img src=""/>
    <object data="img/d.svg"/><video poster="img/b.png" src="http://example.org/v.mp4"/>`,
  '<link rel="stylesheet" href="css/a.css"/><style>div { background: url("img/a.png") }</style>');
  const r = await withBook(resourceFiles(body), async (book, T) => {
    const url = await book.sections[0].load();
    const again = await book.sections[0].load();
    const text = await (await fetch(url)).text();
    const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
    const urls = [];
    const blob = v => { if (v?.startsWith('blob:')) urls.push(v); return v?.startsWith('blob:') ? 'BLOB' : v; };
    const css = await (await fetch(doc.querySelector('link').getAttribute('href'))).text();
    const cssB = css.match(/@import "(blob:[^"]+)"/)?.[1];
    const textB = cssB && await (await fetch(cssB)).text();
    const fontURL = textB?.match(/url\("(blob:[^"]+)"\)/)?.[1];
    const result = {
      same: url === again,
      imgs: Array.from(doc.querySelectorAll('img'), i => [blob(i.getAttribute('src')), i.getAttribute('srcset')?.replace(/blob:[^ ,]+/g, 'BLOB')]),
      sameImage: new Set(Array.from(doc.querySelectorAll('img'), i => i.getAttribute('src')).slice(0, 2)).size,
      a: doc.querySelector('a').getAttribute('href'),
      svgImage: blob(doc.querySelector('image').getAttributeNS('http://www.w3.org/1999/xlink', 'href')),
      svgImage2: blob(doc.querySelectorAll('image')[1].getAttribute('href')),
      svgLink: doc.querySelector('svg a').getAttribute('href'),
      object: blob(doc.querySelector('object').getAttribute('data')),
      video: [blob(doc.querySelector('video').getAttribute('poster')), doc.querySelector('video').getAttribute('src')],
      style: doc.querySelector('p').getAttribute('style').replace(/blob:[^"]+/, 'BLOB'),
      inline: doc.querySelector('style').textContent.replace(/blob:[^"]+/, 'BLOB'),
      css: css.replace(/blob:[^"]+/g, 'BLOB'),
      cssB: textB?.replace(/blob:[^"]+/g, 'BLOB'),
      font: fontURL && Array.from(new Uint8Array(await (await fetch(fontURL)).arrayBuffer())),
      svg: (await (await fetch(doc.querySelector('object').getAttribute('data'))).text()).replace(/blob:[^"]+/g, 'BLOB'),
    };
    const all = [url, ...urls, cssB, fontURL];
    book.sections[0].unload();
    result.aliveAfterUnload = await Promise.all(all.map(T.alive));
    result.reload = (await book.sections[0].load()) !== url;
    book.destroy();
    return result;
  });
  assert.ok(r.same);
  assert.deepEqual(r.imgs, [['BLOB', undefined], ['BLOB', undefined], ['img/a.png#frag', undefined], ['img/nope.png', undefined],
    [null, 'BLOB 1x, BLOB 2x'], [null, 'BLOB,  BLOB 100w'], ['', undefined]]);
  assert.equal(r.sameImage, 1);
  assert.equal(r.a, 'Text/c2.xhtml');
  assert.equal(r.svgImage, 'BLOB');
  assert.equal(r.svgImage2, 'BLOB');
  assert.equal(r.svgLink, 'Text/c2.xhtml');
  assert.equal(r.object, 'BLOB');
  assert.deepEqual(r.video, ['BLOB', 'http://example.org/v.mp4']);
  assert.equal(r.style, 'background:url("BLOB")');
  assert.equal(r.inline, 'div { background: url("BLOB") }');
  assert.equal(r.css, '@import "BLOB";\np { background: url("BLOB") }');
  assert.equal(r.cssB, '@font-face { font-family: F; src: url("BLOB") format(\'woff\') }');
  assert.deepEqual(r.font, [119, 79, 70, 70]);
  assert.match(r.svg, /<image xlink:href="BLOB"\/>/);
  assert.ok(r.aliveAfterUnload.every(x => x === false), JSON.stringify(r.aliveAfterUnload));
  assert.ok(r.reload);
});

test('reference counting: shared images, one reference per document, circular style sheets, scripts', async () => {
  const body = xhtml('<img src="img/a.png"/><img src="img/a.png"/><img src="img/a.png"/><script src="js/s.js"></script>',
    '<link rel="stylesheet" href="css/loop.css"/>');
  const r = await withBook(resourceFiles(body), async (book, T) => {
    const [s1, s2] = book.sections;
    const u1 = await s1.load();
    const doc1 = new DOMParser().parseFromString(await (await fetch(u1)).text(), 'application/xhtml+xml');
    const img = doc1.querySelector('img').getAttribute('src');
    const js = await (await fetch(doc1.querySelector('script').getAttribute('src'))).text();
    const loop = await (await fetch(doc1.querySelector('link').getAttribute('href'))).text();
    await s2.load();
    s1.unload();
    const afterFirst = await T.alive(img);
    s2.unload();
    const afterSecond = await T.alive(img);
    s2.unload(); // not counted any more: nothing happens
    return { img: img.startsWith('blob:'), js: js.replace(/blob:[^"]+/g, 'BLOB'), loop: loop.replace(/blob:[^"]+/g, 'BLOB'),
      afterFirst, afterSecond };
  });
  assert.ok(r.img);
  assert.equal(r.js, 'const a = "BLOB", b = "BLOB", c = "../img/missing.png";');
  assert.equal(r.loop, '@import url("BLOB"); @import "BLOB";');
  assert.equal(r.afterFirst, true);
  assert.equal(r.afterSecond, false);
});

test('transform events, broken XHTML read as HTML, processing instructions', async () => {
  const broken = '<html><head><link rel="stylesheet" href="s.css"></head><body><p>one<br>two</p></body></html>';
  const files = pkg({
    items: `<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="s" href="s.css" media-type="text/css"/>
      <item id="nons" href="n.xhtml" media-type="application/xhtml+xml"/>`,
    spine: '<itemref idref="c1"/><itemref idref="nons"/>',
    files: {
      'c1.xhtml': '<?xml version="1.0"?>' + broken,
      's.css': 'p { color: red }',
      'n.xhtml': '<?xml version="1.0"?><html><body><p>plain</p></body></html>',
    },
  });
  const r = await withBook(files, async book => {
    const events = [];
    book.transformTarget.addEventListener('load', e => events.push(['load', e.detail.type, e.detail.isScript]));
    book.transformTarget.addEventListener('data', e => {
      events.push(['data', e.detail.type, e.detail.name]);
      try { e.detail.name = 'x'; } catch { /* read-only */ }
      if (e.detail.type === 'text/css') e.detail.data = Promise.resolve(e.detail.data + ' /* seen */');
    });
    const url = await book.sections[0].load();
    const text = await (await fetch(url)).text();
    const type = (await (await fetch(url)).blob()).type;
    const created = await book.sections[0].createDocument();
    const nons = await book.sections[1].createDocument();
    return { events, text, type, created: [created.contentType, created.querySelector('p').textContent],
      nons: nons.contentType, mediaType: book.resources.manifest[1].mediaType };
  });
  assert.deepEqual(r.events, [['load', 'application/xhtml+xml', false], ['load', 'text/css', false],
    ['data', 'text/css', 'OEBPS/s.css'], ['data', 'text/html', 'OEBPS/c1.xhtml']]);
  assert.equal(r.type, 'text/html');
  assert.match(r.text, /<p>one<br \/>two<\/p>/);
  assert.deepEqual(r.created, ['text/html', 'onetwo']);
  assert.equal(r.nons, 'text/html');
  assert.equal(r.mediaType, 'text/html');

  // the style sheet processing instruction of a well-formed document is rewritten
  const withPI = xhtml('<p>x</p>').replace('?>', '?><?xml-stylesheet type="text/css" href="s.css"?>');
  const ok = await withBook({ ...files, 'OEBPS/c1.xhtml': withPI },
    async book => {
      book.transformTarget.addEventListener('load', e => { if (e.detail.type === 'text/css') e.detail.allow = false; });
      const text = await (await fetch(await book.sections[0].load())).text();
      return text.slice(0, 120);
    });
  // a refused resource keeps its reference as written
  assert.match(ok, /<\?xml-stylesheet type="text\/css" href="s.css"\?>/);
  const ok2 = await withBook({ ...files, 'OEBPS/c1.xhtml': withPI },
    async book => (await (await fetch(await book.sections[0].load())).text()).slice(0, 200));
  assert.match(ok2, /<\?xml-stylesheet type="text\/css" href="blob:[^"]+"\?>/);
});

// ---------------------------------------------------------------------------------------------
// Font de-obfuscation

const FONT = Array.from({ length: 1500 }, (_, i) => (i * 7 + 3) & 255);
const xor = (bytes, key, n) => bytes.map((b, i) => i < n ? b ^ key[i % key.length] : b);
const idpfKey = id => Array.from(createHash('sha1').update(id.replace(/[ \t\r\n]/g, ''), 'utf8').digest());
const adobeKey = uuid => uuid.replace(/-/g, '').match(/../g).map(x => parseInt(x, 16));
const encryption = entries => `<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container">${
  entries.map(([alg, uri]) => `<EncryptedData xmlns="http://www.w3.org/2001/04/xmlenc#"><EncryptionMethod Algorithm="${alg}"/>
  <CipherData><CipherReference URI="${uri}"/></CipherData></EncryptedData>`).join('')}</encryption>`;

test('fonts: both de-obfuscation algorithms, keys from the identifiers, unknown algorithms', async () => {
  const IDPF = 'http://www.idpf.org/2008/embedding', ADOBE = 'http://ns.adobe.com/pdf/enc#RC';
  const uuid = '0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9';
  const short = FONT.slice(0, 600);
  const cases = [
    ['IDPF, identifier across two lines', IDPF, `<dc:identifier id="uid">urn:uuid:${uuid}\n   extra</dc:identifier>`,
      xor(FONT, idpfKey(`urn:uuid:${uuid}extra`), 1040), FONT],
    ['IDPF, font shorter than 1040 bytes', IDPF, '<dc:identifier>first</dc:identifier><dc:identifier id="uid">the id</dc:identifier>',
      xor(short, idpfKey('theid'), 1040), short],
    ['Adobe, lower-case UUID', ADOBE, `<dc:identifier id="uid">isbn:1</dc:identifier><dc:identifier>urn:uuid:${uuid}</dc:identifier>`,
      xor(FONT, adobeKey(uuid), 1024), FONT],
    ['Adobe, UUID in capitals: stays as stored', ADOBE, `<dc:identifier id="uid">urn:uuid:${uuid.toUpperCase()}</dc:identifier>`,
      xor(FONT, adobeKey(uuid), 1024), xor(FONT, adobeKey(uuid), 1024)],
    ['unknown algorithm: stays as stored', 'http://example.org/drm', '<dc:identifier id="uid">x</dc:identifier>', short, short],
    ['IDPF, percent-encoded path in the encryption file', IDPF, '<dc:identifier id="uid">x</dc:identifier>',
      xor(FONT, idpfKey('x'), 1040), FONT, 'f x.otf'],
  ];
  for (const [name, alg, ids, stored, expected, font = 'f.otf'] of cases) {
    const href = encodeURI(font);
    const files = pkg({
      metadata: ids + '<dc:title>T</dc:title>',
      items: `<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="f" href="${href}" media-type="font/otf"/>
        <item id="g" href="g.otf" media-type="font/otf"/>`,
      files: { 'c1.xhtml': xhtml(`<img src="${href}"/><img src="g.otf"/>`), [font]: stored, 'g.otf': short,
        'META-INF/encryption.xml': encryption([[alg, 'OEBPS/' + href]]) },
    });
    const got = await withBook(files, async book => {
      const doc = new DOMParser().parseFromString(await (await fetch(await book.sections[0].load())).text(), 'application/xhtml+xml');
      const read = async img => Array.from(new Uint8Array(await (await fetch(img.getAttribute('src'))).arrayBuffer()));
      const [f, g] = await Promise.all(Array.from(doc.querySelectorAll('img'), read));
      return { f, g };
    });
    assert.deepEqual(got.f, expected, name);
    assert.deepEqual(got.g, short, `${name}: resources not listed stay as stored`);
  }
});

test('a loader-supplied SHA-1 replaces the default', async () => {
  const r = await page.evaluate(async () => {
    const enc = `<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><EncryptedData xmlns="http://www.w3.org/2001/04/xmlenc#">
      <EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/><CipherData><CipherReference URI="f"/></CipherData></EncryptedData></encryption>`;
    const opf = new DOMParser().parseFromString('<package unique-identifier="u"><metadata><identifier id="u">a b</identifier></metadata></package>', 'application/xml');
    const seen = [];
    const e = new T.m.Encryption(async text => { seen.push(text); return new Uint8Array(20).fill(255); });
    await e.init(new DOMParser().parseFromString(enc, 'application/xml'), opf);
    const out = await e.getDecoder('f')(new Blob([new Uint8Array([0, 1, 2])], { type: 'font/otf' }));
    return { seen, out: Array.from(new Uint8Array(await out.arrayBuffer())), type: out.type, same: e.getDecoder('g')('x') };
  });
  assert.deepEqual(r, { seen: ['ab'], out: [255, 254, 253], type: 'font/otf', same: 'x' });
});

// ---------------------------------------------------------------------------------------------
// Media overlays

test('media overlays: sections know their SMIL, the player reports a missing audio clip', async () => {
  const smil = `<?xml version="1.0"?><smil xmlns="http://www.w3.org/ns/SMIL" version="3.0"><body>
    <par><text src="../c1.xhtml#p1"/><audio src="../audio/a.mp3" clipBegin="0s" clipEnd="1.5s"/></par>
    <par><text src="../c1.xhtml#p2"/><audio src="../audio/a.mp3" clipBegin="1.5s" clipEnd="3s"/></par></body></smil>`;
  const files = pkg({
    metadata: '<dc:identifier id="uid">x</dc:identifier><dc:title>T</dc:title><meta property="media:active-class">act</meta>',
    items: `<item id="c0" href="c0.xhtml" media-type="application/xhtml+xml"/>
      <item id="c1" href="c1.xhtml" media-type="application/xhtml+xml" media-overlay="mo"/>
      <item id="mo" href="smil/c1.smil" media-type="application/smil+xml"/>`,
    spine: '<itemref idref="c0"/><itemref idref="c1"/>',
    files: { 'c0.xhtml': xhtml('<p>zero</p>'), 'smil/c1.smil': smil },
  });
  const r = await withBook(files, async book => {
    const player = book.getMediaOverlay();
    const errors = [];
    player.addEventListener('error', e => errors.push(e.detail.message));
    await player.start(0);
    return { mo: book.sections.map(s => s.mediaOverlay?.href ?? null), media: book.media, errors };
  });
  assert.deepEqual(r.mo, [null, 'OEBPS/smil/c1.smil']);
  assert.deepEqual(r.media, { activeClass: 'act' });
  assert.deepEqual(r.errors, ['Failed to load OEBPS/audio/a.mp3']);
});

/** A silent mono 8 kHz PCM WAV file of the given length, as a byte list. */
const wav = secs => {
  const n = Math.floor(8000 * secs), buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write('WAVE', 8); buf.write('fmt ', 12);
  buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22); buf.writeUInt32LE(8000, 24);
  buf.writeUInt32LE(16000, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34); buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  return Array.from(buf);
};

test('media overlays: the player highlights the spoken items clip after clip and section after section', async () => {
  const par = (text, audio, b, e) => `<par><text src="${text}"/><audio src="${audio}" clipBegin="${b}" clipEnd="${e}"/></par>`;
  const smil = pars => `<?xml version="1.0"?><smil xmlns="http://www.w3.org/ns/SMIL" version="3.0"><body><seq>${pars}</seq></body></smil>`;
  const files = pkg({
    items: `<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml" media-overlay="m1"/>
      <item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/>
      <item id="c3" href="c3.xhtml" media-type="application/xhtml+xml" media-overlay="m3"/>
      <item id="m1" href="c1.smil" media-type="application/smil+xml"/><item id="m3" href="c3.smil" media-type="application/smil+xml"/>`,
    spine: '<itemref idref="c1"/><itemref idref="c2"/><itemref idref="c3"/>',
    files: {
      'c2.xhtml': xhtml('<p>silent</p>'), 'c3.xhtml': xhtml('<p id="q">q</p>'),
      'c1.smil': smil(par('c1.xhtml#p1', 'a.wav', '0s', '0.3s') + par('c1.xhtml#p2', 'a.wav', '300ms', '0:00:00.6') + par('c1.xhtml#p3', 'b.wav', '0', '0.3')),
      'c3.smil': smil(par('c3.xhtml#q', 'b.wav', '0', '0.3')),
      'a.wav': wav(0.6), 'b.wav': wav(0.3),
    },
  });
  const events = await withBook(files, async book => {
    const player = book.getMediaOverlay();
    const events = [];
    for (const type of ['highlight', 'unhighlight', 'error'])
      player.addEventListener(type, e => events.push([type, e.detail?.text ?? e.detail?.message]));
    await player.start(0);
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline && !(events.length >= 8 || events.some(e => e[0] === 'error'))) await new Promise(r => setTimeout(r, 100));
    player.stop();
    return events;
  });
  assert.deepEqual(events, [
    ['highlight', 'OEBPS/c1.xhtml#p1'], ['unhighlight', 'OEBPS/c1.xhtml#p1'],
    ['highlight', 'OEBPS/c1.xhtml#p2'], ['unhighlight', 'OEBPS/c1.xhtml#p2'],
    ['highlight', 'OEBPS/c1.xhtml#p3'], ['unhighlight', 'OEBPS/c1.xhtml#p3'],
    ['highlight', 'OEBPS/c3.xhtml#q'], ['unhighlight', 'OEBPS/c3.xhtml#q'],
  ]);
});

// OPDS catalogs: OPDS 1.2 (Atom, including feeds as calibre's server writes them) and OPDS 2.0
// (JSON) read into the catalog model, search addresses, the download chosen, and hostile answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DOMParser } from '@xmldom/xmldom';
import { parseFeed, parseOpenSearch, searchUrl, bestAcquisition, CatalogError, MAX_FEED_BYTES } from '../../src/library/catalogs/opds.js';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'opds');
const read = name => readFileSync(join(FIXTURES, name), 'utf8');
const XML = { DOMParser };
const CALIBRE = 'http://127.0.0.1:8080/opds?library_id=lib';
const BASE = 'https://books.example/catalog/new/new.xml';
const feedOf = (text, url = BASE, type = '') => parseFeed(text, { url, type }, XML);

/** An Atom feed around some entry markup. */
const atom = (entries, head = '') => `<?xml version="1.0"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/2010/catalog"><title>t</title>${head}${entries}</feed>`;
const ACQ = 'http://opds-spec.org/acquisition';

test('calibre: the root is a navigation feed with a search template', () => {
  const feed = feedOf(read('calibre-root.xml'), CALIBRE);
  assert.equal(feed.kind, 'navigation');
  assert.equal(feed.title, 'calibre Library');
  assert.deepEqual(feed.entries, []);
  assert.equal(feed.navigation.length, 8);
  assert.deepEqual(feed.navigation[0], {
    title: 'By Newest', href: 'http://127.0.0.1:8080/opds/navcatalog/4f6e6577657374?library_id=lib',
    type: 'application/atom+xml;type=feed;profile=opds-catalog', summary: 'Books sorted by Date', count: null,
  });
  // the braces of a template in the path survive resolution
  assert.deepEqual(feed.search, { kind: 'template', href: 'http://127.0.0.1:8080/opds/search/{searchTerms}?library_id=lib' });
  assert.equal(feed.start, 'http://127.0.0.1:8080/opds?library_id=lib');
});

test('calibre: a page of books with paging, series and tags from the description, images', () => {
  const feed = feedOf(read('calibre-by-title-page2.xml'), CALIBRE);
  assert.equal(feed.kind, 'acquisition');
  assert.deepEqual([feed.next, feed.previous, feed.up], [
    'http://127.0.0.1:8080/opds/navcatalog/4f7469746c65?library_id=lib&offset=4',
    'http://127.0.0.1:8080/opds/navcatalog/4f7469746c65?library_id=lib&offset=0',
    'http://127.0.0.1:8080/opds?library_id=lib',
  ]);
  assert.deepEqual(feed.entries.map(e => e.title), ['漫畫', '閒話選']);
  const book = feed.entries[1];
  assert.deepEqual({ ...book, acquisitions: book.acquisitions.map(a => [a.type, a.size]) }, {
    id: 'urn:uuid:d8e82216-2a91-491b-a309-f3d0cd44bf56', title: '閒話選', authors: [{ name: '佚名' }],
    summary: '', content: '一本閒話的選集 & 小品。', language: '', publisher: '',
    published: '2026-12-13T14:18:59+00:00', series: '閒話系列', seriesIndex: 2, tags: ['中文', '隨筆'],
    cover: 'http://127.0.0.1:8080/get/cover/1/lib', thumbnail: 'http://127.0.0.1:8080/get/thumb/1/lib',
    acquisitions: [['application/epub+zip', 55311], ['text/fb2+xml', 105625]], href: '', entryPage: '',
  });
});

test('calibre: the download chosen for each format the server offers', () => {
  const feed = feedOf(read('calibre-newest.xml'), CALIBRE);
  assert.deepEqual(feed.entries.map(e => [e.title, bestAcquisition(e)?.href]), [
    ['唐詩三百首-utf8', 'http://127.0.0.1:8080/get/txt/5/lib'],
    ['閒話選', 'http://127.0.0.1:8080/get/epub/1/lib'],
    ['Moby-Dick', 'http://127.0.0.1:8080/get/epub/2/lib'],
    ['閒話集', 'http://127.0.0.1:8080/get/azw3/3/lib'],
    ['漫畫', 'http://127.0.0.1:8080/get/cbz/4/lib'],
  ]);
});

test('OPDS 1.2: feed links, facets, entry fields, relative and dropped links, indirect acquisition', () => {
  const feed = feedOf(read('acquisition.xml'));
  assert.equal(feed.title, '新書 上架');
  assert.equal(feed.kind, 'acquisition');
  assert.deepEqual([feed.next, feed.previous, feed.start, feed.up], [
    'https://books.example/catalog/new/new.xml?page=3', 'https://books.example/catalog/new/new.xml?page=1',
    'https://books.example/catalog/root.xml', 'https://books.example/catalog/root.xml',
  ]);
  assert.deepEqual(feed.search, { kind: 'opensearch', href: 'https://books.example/catalog/new/opensearch.xml' });
  assert.deepEqual(feed.facets, [
    { group: '語言', title: '中文', href: 'https://books.example/catalog/new/new.xml?lang=zh', active: true, count: 12 },
    { group: '語言', title: 'English', href: 'https://books.example/catalog/new/new.xml?lang=en', active: false, count: 3 },
  ]);
  const [hlm, sgyy, bare] = feed.entries;
  assert.deepEqual({ ...hlm, acquisitions: undefined }, {
    id: 'urn:test:hlm', title: '紅樓夢',
    authors: [{ name: '曹雪芹', href: 'https://books.example/authors/cao' }, { name: '高鶚' }],
    summary: '賈寶玉&林黛玉\n第二段 中', content: '一百二十回。\n程高本',
    language: 'zh-Hant', publisher: '古籍出版社', published: '1791', series: '', seriesIndex: null,
    tags: ['小說', 'classic'],
    cover: 'https://books.example/catalog/new/covers/hlm.jpg', thumbnail: 'https://books.example/catalog/new/covers/hlm-small.jpg',
    acquisitions: undefined, href: '', entryPage: 'https://books.example/catalog/new/entries/hlm.xml',
  });
  assert.equal(bestAcquisition(hlm).href, 'https://books.example/catalog/new/books/hlm.epub');
  // file: and data: downloads and a javascript: cover are gone; the gated links keep their chains
  assert.deepEqual(sgyy.acquisitions, [
    { href: 'https://shop.example/sgyy', type: 'text/html', rel: `${ACQ}/buy`, price: { value: 120, currency: 'TWD' },
      indirect: ['application/vnd.adobe.adept+xml', 'application/epub+zip'] },
    { href: 'https://lib.example/loan/sgyy', type: 'application/atom+xml;type=entry;profile=opds-catalog', rel: `${ACQ}/borrow`,
      indirect: ['application/x-fictionbook+xml'] },
  ]);
  assert.equal(sgyy.cover, '');
  assert.equal(bestAcquisition(sgyy).rel, `${ACQ}/borrow`);
  // an entry with nothing but a title and a PDF: empty values, and nothing to download
  assert.deepEqual([bare.authors, bare.summary, bare.content, bare.cover, bare.thumbnail, bare.tags, bare.series], [[], '', '', '', '', [], '']);
  assert.equal(bestAcquisition(bare), null);
});

test('OPDS 1.2: an entry document, grouped entries, a navigation entry among books', () => {
  const single = feedOf(`<entry xmlns="http://www.w3.org/2005/Atom"><title>單本</title><id>x</id>
    <link rel="${ACQ}" href="/a.epub" type="application/epub+zip"/></entry>`);
  assert.deepEqual([single.kind, single.title, single.entries.length, single.entries[0].acquisitions[0].href],
    ['acquisition', '單本', 1, 'https://books.example/a.epub']);
  const grouped = feedOf(atom(`
    <entry><title>甲</title><id>1</id><link rel="collection" href="/g/new" title="新書"/><link rel="${ACQ}" href="/1.epub" type="application/epub+zip"/></entry>
    <entry><title>乙</title><id>2</id><link rel="collection" href="/g/new" title="新書"/><link rel="${ACQ}" href="/2.epub" type="application/epub+zip"/></entry>
    <entry><title>更多分類</title><id>3</id><link rel="subsection" href="/more" type="application/atom+xml;profile=opds-catalog;kind=navigation"/></entry>`));
  assert.deepEqual(grouped.groups.map(g => [g.title, g.href, g.entries.map(e => e.title)]), [['新書', 'https://books.example/g/new', ['甲', '乙']]]);
  assert.deepEqual(grouped.entries, []);
  assert.deepEqual(grouped.navigation.map(n => [n.title, n.href]), [['更多分類', 'https://books.example/more']]);
  assert.equal(grouped.kind, 'acquisition');
});

test('OPDS 2.0: navigation, groups and a templated search', () => {
  const feed = feedOf(read('navigation.json'), 'https://pd.example/opds2/', 'application/opds+json');
  assert.equal(feed.title, '公版書庫');
  assert.equal(feed.kind, 'acquisition');
  assert.deepEqual(feed.navigation, [
    { title: '新書', href: 'https://pd.example/opds2/new', type: 'application/opds+json', summary: '', count: 42 },
    { title: '熱門', href: 'https://pd.example/opds2/popular', type: 'application/opds+json', summary: '', count: null },
  ]);
  assert.deepEqual(feed.search, { kind: 'template', href: 'https://pd.example/opds2/search{?query,author}' });
  assert.equal(feed.groups.length, 1);
  const [group] = feed.groups;
  assert.deepEqual([group.title, group.href, group.entries.map(e => [e.title, e.authors, e.cover, bestAcquisition(e)?.href])], [
    '編輯精選', 'https://pd.example/opds2/picks',
    [['水滸傳', [{ name: '施耐庵' }], 'https://pd.example/covers/shz.jpg', 'https://pd.example/books/shz.cbz']],
  ]);
});

test('OPDS 2.0: publications, paging, facets, metadata and acquisitions', () => {
  const feed = feedOf(read('publications.json'), 'https://pd.example/opds2/new?page=2');
  assert.equal(feed.kind, 'acquisition');
  assert.deepEqual([feed.next, feed.previous, feed.up], ['https://pd.example/opds2/new?page=3', 'https://pd.example/opds2/new?page=1', 'https://pd.example/opds2/']);
  assert.deepEqual(feed.search, { kind: 'opensearch', href: 'https://pd.example/opensearch.xml' });
  assert.deepEqual(feed.facets, [
    { group: '排序', title: '最新', href: 'https://pd.example/opds2/new?sort=date', active: true, count: 3 },
    { group: '排序', title: '書名', href: 'https://pd.example/opds2/new?sort=title', active: false, count: null },
  ]);
  const [xyj, rlws] = feed.entries;
  assert.deepEqual({ ...xyj, acquisitions: undefined }, {
    id: 'urn:isbn:9789570000001', title: '西遊記',
    authors: [{ name: '吳承恩', href: 'https://pd.example/authors/wu' }, { name: '佚名' }],
    summary: '取經八十一難', content: '', language: 'zh-Hant', publisher: '公版出版社', published: '1592',
    series: '四大奇書', seriesIndex: 3, tags: ['神魔小說', '古典'],
    cover: 'https://pd.example/covers/xyj.jpg', thumbnail: 'https://pd.example/covers/xyj-small.jpg',
    acquisitions: undefined, href: '', entryPage: 'https://pd.example/opds2/pub/xyj',
  });
  assert.deepEqual(xyj.acquisitions[2], {
    href: 'https://pd.example/shop/xyj', type: 'text/html', rel: `${ACQ}/buy`, price: { value: 99.5, currency: 'TWD' },
    indirect: ['application/vnd.readium.lcp.license.v1.0+json', 'application/epub+zip'],
  });
  // the .azw3 file is KF8 and wins over the old-style one; the protected purchase never
  assert.equal(bestAcquisition(xyj).href, 'https://pd.example/books/xyj.azw3');
  // a publication without metadata but its title; its data: download is gone
  assert.deepEqual([rlws.id, rlws.authors, rlws.summary, rlws.cover, rlws.series, rlws.seriesIndex, rlws.acquisitions.length],
    ['https://pd.example/loan/rlws', [], '', '', '', null, 1]);
  assert.equal(bestAcquisition(rlws).rel, `${ACQ}/borrow`);
});

test('bestAcquisition: formats in order of preference, and the links it never takes', () => {
  const link = (type, href = '/book', rel = ACQ, indirect = []) => ({ href: `https://b.example${href}`, type, rel, indirect });
  const cases = [
    ['EPUB over KF8, FictionBook, comics and text', [link('text/plain'), link('application/vnd.comicbook+zip'), link('application/x-fictionbook+xml'), link('application/x-mobi8-ebook'), link('application/epub+zip', '/e')], '/e'],
    ['KF8 over FictionBook', [link('application/fb2+zip'), link('application/vnd.amazon.ebook', '/k')], '/k'],
    ['a .azw3 file over an old-style Kindle one', [link('application/x-mobipocket-ebook', '/b.mobi'), link('application/x-mobipocket-ebook', '/b.azw3')], '/b.azw3'],
    ['FictionBook over comics', [link('application/x-cbz'), link('text/fb2+xml', '/f')], '/f'],
    ['comics over plain text', [link('text/plain; charset=utf-8'), link('application/x-cbz', '/c')], '/c'],
    ['a file typed only as bytes, by its name', [link('application/pdf'), link('application/octet-stream', '/b.epub')], '/b.epub'],
    ['open access over a borrowed better format', [link('application/epub+zip', '/l', `${ACQ}/borrow`, ['application/epub+zip']), link('text/plain', '/t', `${ACQ}/open-access`)], '/t'],
    ['PDF, CBR and DjVu: nothing', [link('application/pdf'), link('application/x-cbr'), link('image/vnd.djvu')], null],
    ['a sample: nothing', [link('application/epub+zip', '/s', `${ACQ}/sample`)], null],
    ['buying a file directly: nothing', [link('application/epub+zip', '/b', `${ACQ}/buy`)], null],
    ['buying into protection: nothing', [link('text/html', '/b', `${ACQ}/buy`, ['application/vnd.adobe.adept+xml', 'application/epub+zip'])], null],
    ['a subscription that ends in a readable file', [link('text/html', '/s', `${ACQ}/subscribe`, ['application/epub+zip'])], '/s'],
    ['no links at all', [], null],
  ];
  for (const [name, acquisitions, expected] of cases) {
    const best = bestAcquisition(/** @type {any} */ ({ acquisitions }));
    assert.equal(best ? new URL(best.href).pathname : null, expected, name);
  }
});

test('HTML in descriptions becomes text; no markup survives', () => {
  const cases = [
    ['html summary', '<summary type="html">&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror="alert(2)"&gt;書&lt;br&gt;評</summary>', '書\n評'],
    ['html with a quoted ">"', '<summary type="html">&lt;img src="x>" onerror="alert(1)"&gt;文</summary>', '文'],
    ['an unclosed script swallows the rest', '<summary type="html">前&lt;script&gt;alert(1)</summary>', '前'],
    ['markup in a text summary', '<summary>&lt;b&gt;粗&lt;/b&gt;&lt;iframe src="javascript:alert(1)"&gt;&lt;/iframe&gt;</summary>', '粗'],
    ['xhtml content', '<content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><style>p{}</style><p>一</p><img src="x" onerror="alert(1)"/><p>二</p></div></content>', '一\n二'],
    ['void and unclosed elements keep what follows', '<summary type="html">&lt;embed src=x&gt;&lt;svg onload="alert(1)"&gt;後</summary>', '後'],
    ['comments and a broken tag', '<summary type="html">&lt;!-- &lt;script&gt;alert(1)&lt;/script&gt; --&gt;甲 &amp;lt; 乙 &lt;scr&lt;script&gt;ipt&gt;</summary>', '甲 < 乙 ipt>'],
  ];
  for (const [name, markup, expected] of cases) {
    const [entry] = feedOf(atom(`<entry><title>t</title><id>1</id>${markup}<link rel="${ACQ}" href="/a.epub" type="application/epub+zip"/></entry>`)).entries;
    const text = entry.summary || entry.content;
    assert.equal(text, expected, name);
    assert.doesNotMatch(text, /<[a-z!/]|onerror|alert/i, name);
  }
  const json = JSON.stringify({ metadata: { title: '<b>x</b>' }, publications: [{ metadata: { title: 'a<script>b</script>', description: '<svg onload=alert(1)><p>好</p>' } }] });
  const feed = feedOf(json);
  assert.deepEqual([feed.title, feed.entries[0].title, feed.entries[0].summary], ['x', 'a', '好']);
});

test('links to other schemes are dropped everywhere', () => {
  for (const href of ['javascript:alert(1)', ' JavaScript:alert(1)', 'java\tscript:alert(1)', 'file:///etc/passwd', 'data:text/html,<b>x</b>', 'ftp://b.example/x', 'velmora://localhost/index.html']) {
    const h = href.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/\t/g, '&#9;');
    const feed = feedOf(atom(`
      <entry><title>書</title><id>1</id><author><name>某</name><uri>${h}</uri></author>
        <link rel="${ACQ}" href="${h}" type="application/epub+zip"/><link rel="http://opds-spec.org/image" href="${h}"/>
        <link rel="alternate" href="${h}" type="application/atom+xml;type=entry"/></entry>
      <entry><title>分類</title><id>2</id><link rel="subsection" href="${h}" type="application/atom+xml;profile=opds-catalog"/></entry>`,
    `<link rel="next" href="${h}"/><link rel="up" href="${h}"/><link rel="search" href="${h}" type="application/opensearchdescription+xml"/>`));
    const [book] = feed.entries;
    assert.deepEqual([book.acquisitions, book.cover, book.entryPage, book.authors, feed.next, feed.up, feed.search],
      [[], '', '', [{ name: '某' }], '', '', null], href);
    assert.deepEqual(feed.navigation, [], href);
  }
});

test('search: the OpenSearch template, and addresses made from templates', () => {
  assert.equal(parseOpenSearch(read('opensearch.xml'), { url: 'https://books.example/opensearch.xml' }, XML),
    'https://books.example/search/{searchTerms}?start={startPage?}&n={count?}');
  const cases = [
    ['http://127.0.0.1:8080/opds/search/{searchTerms}?library_id=lib', '紅樓 夢', 'http://127.0.0.1:8080/opds/search/%E7%B4%85%E6%A8%93%20%E5%A4%A2?library_id=lib'],
    ['https://b.example/s?q={searchTerms}&start={startPage?}&n={count?}', 'a&b=c', 'https://b.example/s?q=a%26b%3Dc&start=&n='],
    ['https://b.example/search{?query,author}', '西遊', 'https://b.example/search?query=%E8%A5%BF%E9%81%8A'],
    ['https://b.example/search?lang=zh{&query}', 'x', 'https://b.example/search?lang=zh&query=x'],
    ['https://b.example/s/%7BsearchTerms%7D', 'y', 'https://b.example/s/y'],
  ];
  for (const [template, terms, expected] of cases) assert.equal(searchUrl(template, terms), expected, template);
  assert.throws(() => parseOpenSearch(read('calibre-root.xml'), { url: CALIBRE }, XML), { code: 'not-a-feed' });
});

test('hostile answers are refused with their code, quickly', { timeout: 30_000 }, () => {
  const entry = '<entry><title>書</title><id>x</id><link rel="http://opds-spec.org/acquisition" href="/a.epub" type="application/epub+zip"/></entry>';
  const deep = `<summary type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">${'<b>'.repeat(5000)}深${'</b>'.repeat(5000)}</div></summary>`;
  const cases = [
    ['an entity bomb', read('billion-laughs.xml'), '', 'entities'],
    ['an external entity', read('external-entity.xml'), '', 'entities'],
    ['a public document type', '<!DOCTYPE feed PUBLIC "-//x//y" "http://evil.example/x.dtd"><feed xmlns="http://www.w3.org/2005/Atom"/>', '', 'entities'],
    ['an internal subset without entities', '<!DOCTYPE feed [<!ELEMENT feed ANY>]><feed xmlns="http://www.w3.org/2005/Atom"/>', '', 'entities'],
    ['20 MB of entries', atom(entry.repeat(Math.ceil(20e6 / entry.length))), 'application/atom+xml', 'too-large'],
    ['8 MiB in UTF-8 though fewer characters', atom(`<subtitle>${'書'.repeat(MAX_FEED_BYTES / 3 + 1)}</subtitle>`), '', 'too-large'],
    ['20 MB of JSON', JSON.stringify({ metadata: {}, publications: Array(400000).fill({ metadata: { title: '書名書名書名書名' } }) }), 'application/opds+json', 'too-large'],
    ['invalid JSON', '{"metadata": {"title": "x"}, "links": [', 'application/opds+json', 'malformed'],
    ['JSON that is not a feed', '{"books": [{"title": "x"}]}', 'application/json', 'not-a-feed'],
    ['a JSON list', '[1, 2, 3]', '', 'not-a-feed'],
    ['JSON null', 'null', 'application/opds+json', 'not-a-feed'],
    ['XML that does not parse', '<feed xmlns="http://www.w3.org/2005/Atom"><entry></feed>', '', 'malformed'],
    ['an entity XML does not define', '<feed xmlns="http://www.w3.org/2005/Atom"><title>&nbsp;</title></feed>', '', 'malformed'],
    ['an RSS feed', '<rss version="2.0"><channel><title>x</title></channel></rss>', '', 'not-a-feed'],
    ['a login page', '<!DOCTYPE html>\n<html><head><title>登入</title></head><body><form></form></body></html>', 'text/html', 'not-a-feed'],
    ['nothing', '   ', '', 'not-a-feed'],
  ];
  for (const [name, text, type, code] of cases) {
    assert.throws(() => feedOf(text, BASE, type), e => e instanceof CatalogError && e.code === code && /[\u4e00-\u9fff]/.test(e.message), name);
  }
  assert.throws(() => parseOpenSearch(read('billion-laughs.xml'), { url: BASE }, XML), { code: 'entities' });
  // content nested deeper than a recursive reader's stack reads as its text
  assert.equal(feedOf(atom(`<entry><title>t</title><id>1</id>${deep}</entry>`)).entries[0].summary, '深');
});

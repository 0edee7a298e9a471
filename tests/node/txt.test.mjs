// Plain-text books: decoding, wrap repair, headings, segmentation, chapter documents, the Book
// built from them, and the real text fixtures in every encoding.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { resolveObjectURL } from 'node:buffer';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  isTxt, decodeBytes, decodeText, legacyScore, chooseLegacy, toLines, unwrapLines, CHAPTER_RE,
  splitChapters, toXHTML, guessLang, makeTxtBook, makeTxtBookFromText,
} from '../../src/formats/txt.js';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'txt');
const fixture = name => readFileSync(join(FIXTURES, name));

/** Encoder for a legacy two-byte code page, built by decoding every lead/trail pair. */
function legacyEncoder(label) {
  const map = new Map();
  const dec = new TextDecoder(label);
  for (let lead = 0x81; lead <= 0xfe; lead++) {
    for (let trail = 0x40; trail <= 0xfe; trail++) {
      const ch = dec.decode(new Uint8Array([lead, trail]));
      if (ch.length === 1 && ch !== '\ufffd' && !map.has(ch)) map.set(ch, [lead, trail]);
    }
  }
  return text => {
    const out = [];
    for (const ch of text) {
      if (ch.charCodeAt(0) < 0x80) out.push(ch.charCodeAt(0));
      else out.push(...map.get(ch));
    }
    return new Uint8Array(out);
  };
}
const big5 = legacyEncoder('big5');
const gbk = legacyEncoder('gb18030');

const utf16 = (text, le) => {
  const b = new Uint8Array(text.length * 2);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    b[2 * i + (le ? 0 : 1)] = c & 0xff;
    b[2 * i + (le ? 1 : 0)] = c >> 8;
  }
  return b;
};
const cat = (...parts) => Uint8Array.from(parts.flatMap(p => [...p]));
const utf8 = s => new TextEncoder().encode(s);

/** The document text behind a section's URL. */
const docText = async section => resolveObjectURL(await section.load()).text();

test('decoding: marks, strict UTF-8, Big5 against GB18030', () => {
  const trad = '這個說來為時學從與過還。們會經對';
  const simp = '这个说来为时学从与过还。们会经对';
  const cases = [
    ['UTF-8 mark', cat([0xef, 0xbb, 0xbf], utf8('中文')), '中文'],
    ['UTF-8 mark kept once', cat([0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf], utf8('a')), '\ufeffa'],
    ['UTF-8 mark, malformed rest', cat([0xef, 0xbb, 0xbf], [0x61, 0xff]), 'a\ufffd'],
    ['UTF-16LE mark', cat([0xff, 0xfe], utf16('中文𠀀', true)), '中文𠀀'],
    ['UTF-16BE mark', cat([0xfe, 0xff], utf16('中文𠀀', false)), '中文𠀀'],
    ['strict UTF-8', utf8('第一章\r\n中文'), '第一章\r\n中文'],
    ['ASCII', utf8('plain text'), 'plain text'],
    ['empty', new Uint8Array(0), ''],
    ['Big5 Traditional', big5(trad), trad],
    ['GB18030 Simplified', gbk(simp), simp],
    // no replacement and no marker either way: the tie goes to Big5
    ['tie chooses Big5', big5('中文書'), '中文書'],
  ];
  for (const [name, bytes, want] of cases) assert.equal(decodeBytes(bytes), want, name);
});

test('decoding: legacy scores and the choice', () => {
  const big5Text = '\ufffd\ufffd' + '們'.repeat(40) + '書';
  const gbText = '们这个' + '书';
  assert.equal(legacyScore(big5Text, 'trad'), -20);
  assert.equal(legacyScore(gbText, 'simp'), -3);
  assert.equal(chooseLegacy(big5Text, gbText), big5Text);
  assert.equal(chooseLegacy('甲', '乙'), '甲', 'equal scores choose Big5');
  assert.equal(chooseLegacy('\ufffd', '们'), '们');
  assert.equal(chooseLegacy(null, '乙'), '乙', 'an unavailable decoder is left out');
  assert.equal(legacyScore('們們这', 'simp'), -1, 'only the own script counts');
});

test('decodeText reads a file whole', async () => {
  const file = new File([cat([0xff, 0xfe], utf16('浮生', true))], 'a.txt');
  assert.equal(await decodeText(file), '浮生');
});

test('isTxt by name (any case) or exact media type', () => {
  const cases = [
    [{ name: 'a.txt', type: '' }, true], [{ name: 'A.TXT', type: '' }, true],
    [{ name: 'a.md', type: 'text/plain' }, true], [{ name: 'a.md', type: 'text/plain;charset=utf-8' }, false],
    [{ name: 'a.txt.zip', type: '' }, false], [{ name: 'txt', type: '' }, false],
  ];
  for (const [file, want] of cases) assert.equal(isTxt(file), want, file.name + ' ' + file.type);
});

const rep = (ch, n) => ch.repeat(n);

test('wrap repair: when the lines stay as they are', () => {
  const wrapped = n => Array.from({ length: n }, (_, i) => rep('字', 20) + (i % 3 === 2 ? '。' : ''));
  const cases = [
    ['7 body lines are never joined', wrapped(7)],
    ['more than 75% ended', [...Array(7).fill(rep('字', 20) + '。'), rep('字', 20)]],
    ['no body line of 12 or more', Array(10).fill(rep('字', 11))],
  ];
  for (const [name, lines] of cases) assert.deepEqual(unwrapLines(lines), lines, name);
  // exactly 75% ended goes on to the repair
  const edge = [...Array(6).fill(rep('字', 19) + '。'), rep('字', 20), rep('字', 20)];
  assert.deepEqual(unwrapLines(edge), [edge.join('')]);
});

test('wrap repair: indentation mode above 25% indented lines', () => {
  const L = rep('文', 20);
  // 8 body lines, 3 indented (37.5%): paragraphs start at the indents and at the heading
  const lines = ['\u3000\u3000' + L, L, '  ' + L, L, '', '第二章 雪', L, '\u3000' + L, L];
  assert.deepEqual(unwrapLines(lines), [L + L, L + L, '', '第二章 雪' + L, L + L]);
  // exactly 25% indented (2 of 8) is not indentation mode: line-length mode joins everything
  const quarter = ['\u3000\u3000' + L, L, L, L, '\u3000' + L, L, L, L];
  assert.deepEqual(unwrapLines(quarter), [Array(8).fill(L).join('')]);
});

test('wrap repair: blank-line mode above 20% blank lines', () => {
  const L = rep('文', 20);
  const lines = [L, L, '', L, '第一章', L, '', L, L, L, ''];
  // 3 of 11 lines blank (27%)
  assert.deepEqual(unwrapLines(lines), [L + L, '', L, '第一章', L, '', L + L + L, '']);
  // exactly 20% blank (2 of 10): line-length mode, where a short line ends its paragraph
  const S = rep('文', 12);
  const fifth = [L, S, L, '', L, L, L, '', L, L];
  assert.deepEqual(unwrapLines(fifth), [L + S, L, '', L + L + L, '', L + L]);
});

test('wrap repair: line-length mode with a tie of modal lengths', () => {
  const at = (n, end = '') => rep('字', n - end.length) + end;
  const lines = [
    at(30), at(30), at(28), at(28), at(27, '。'), at(28), at(28, '。'), at(25), at(30), at(30),
    '第三章', at(29), at(26), at(26, '。'),
  ];
  // 28 and 30 occur four times each: the modal length is the smaller, 28
  assert.deepEqual(unwrapLines(lines), [
    at(30) + at(30) + at(28) + at(28) + at(27, '。'), // 27 < 28 and ended: the paragraph ends
    at(28) + at(28, '。') + at(25),                   // 28 ended does not end it; 25 < 26 does
    at(30) + at(30),                                  // flushed by the heading
    '第三章',
    at(29) + at(26) + at(26, '。'),                   // 26 unended goes on; 26 ended ends it
  ]);
});

test('headings: the chapter pattern', () => {
  const cases = [
    ['\u3000\u3000第三章\u3000風雪', true],
    ['第三章' + rep('字', 31), false],
    ['第三章' + rep('字', 30), true],
    ['第三章 ' + rep('字', 29) + '   ', true],
    ['第１２回 重逢', true], ['第12節', true], ['第十二話', false], ['正文第一章', false],
    ['卷一　閨房記樂', true], ['卷', false],
    ['序', true], ['序章', true], ['序言', true], ['序幕', false],
    ['楔子', true], ['尾聲', true], ['尾声', true], ['後記', true], ['后记', true],
    ['番外' + rep('字', 20), true], ['番外' + rep('字', 21), false],
  ];
  for (const [line, want] of cases) assert.equal(CHAPTER_RE.test(line), want, line);
});

test('chapters: the 40-unit title limit and leading text', () => {
  const h40 = '第' + '1'.repeat(8) + '章' + rep('字', 30);
  const h41 = '第' + '1'.repeat(9) + '章' + rep('字', 30);
  assert.equal(h40.length, 40);
  assert.equal(h41.length, 41);
  const chapters = splitChapters(['', '前言。', h40, '甲。', '  第二章  ', h41, '乙。']);
  assert.deepEqual(chapters, [
    { title: '', lines: ['', '前言。'] },
    { title: h40, lines: ['甲。'] },
    { title: '第二章', lines: [h41, '乙。'] },
  ]);
  // no chapter for an empty start, and a lone heading gives way to segmentation
  assert.deepEqual(splitChapters(['', '  ', '第一章', '甲。', '乙。']), [{ title: '', lines: ['甲。', '乙。'] }]);
  assert.deepEqual(splitChapters(['第一章', '第二章']).map(c => c.title), ['第一章', '第二章']);
  // without any chapter every line is segmented, blank ones too
  assert.deepEqual(splitChapters([rep(' ', 6001), '']), [{ title: '第 1 段', lines: [rep(' ', 6001)] }]);
  assert.deepEqual(splitChapters(['', ' ']), [{ title: '', lines: [''] }]);
});

test('chapters: 130 lines of 100 characters become segments of 61, 61 and 8 lines', async () => {
  const line = rep('字', 99) + '。';
  const book = makeTxtBookFromText(Array(130).fill(line).join('\n'), 'long');
  assert.deepEqual(book.toc, [
    { label: '第 1 段', href: '0' }, { label: '第 2 段', href: '1' }, { label: '第 3 段', href: '2' },
  ]);
  const counts = [];
  for (const s of book.sections) counts.push((await docText(s)).split('<p>').length - 1);
  assert.deepEqual(counts, [61, 61, 8]);
  // a short text without headings is one untitled section
  const short = makeTxtBookFromText('甲。\n乙。', 'short');
  assert.equal(short.sections.length, 1);
  assert.deepEqual(short.toc, []);
});

test('chapter document, byte for byte', () => {
  assert.equal(toXHTML({ title: 'A&B<"x">', lines: ['  x<y  ', '', '\u3000z'] }, 'zh-Hant'),
    '<?xml version="1.0" encoding="utf-8"?>\n'
    + '<!DOCTYPE html>\n'
    + '<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-Hant" xml:lang="zh-Hant">\n'
    + '<head><meta charset="utf-8"/><title>A&amp;B&lt;&quot;x&quot;&gt;</title>\n'
    + '<style>p{text-indent:2em;margin:0}h2{font-size:1.3em;margin:0 0 1em}</style></head>\n'
    + '<body><h2>A&amp;B&lt;&quot;x&quot;&gt;</h2>\n'
    + '<p>x&lt;y</p>\n<p>z</p>\n'
    + '</body></html>');
  assert.equal(toXHTML({ title: '', lines: [''] }, 'zh-Hans'),
    '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
    + '<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-Hans" xml:lang="zh-Hans">\n'
    + '<head><meta charset="utf-8"/><title> </title>\n'
    + '<style>p{text-indent:2em;margin:0}h2{font-size:1.3em;margin:0 0 1em}</style></head>\n'
    + '<body>\n\n</body></html>');
});

test('chapter documents drop what XML cannot hold', () => {
  const doc = toXHTML({ title: 'a\x1bb', lines: ['甲\x0c乙\x00', '\x1a', '丙\ufffe'] }, 'zh-Hant');
  assert.ok(!/[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]/.test(doc));
  assert.match(doc, /<title>ab<\/title>[^]*<p>甲乙<\/p>\n<p><\/p>\n<p>丙<\/p>/);
});

test('language guess looks at the first 5000 code units only', () => {
  const trad = rep('們', 6000);
  assert.equal(guessLang('这' + trad), 'zh-Hans');
  assert.equal(guessLang(rep('字', 4999) + '这'), 'zh-Hans');
  assert.equal(guessLang(rep('字', 5000) + '这'), 'zh-Hant');
  assert.equal(guessLang('学从与过还'), 'zh-Hant', 'only the first ten markers count');
});

test('the Book: members, titles from file names, the empty file', async () => {
  const book = await makeTxtBook(new File(['第一章\n甲。\n第二章\n乙。'], 'my_novel__part2.TXT'));
  assert.deepEqual(book.metadata, { title: 'my novel part2', language: 'zh-Hant' });
  assert.equal(book.dir, 'ltr');
  assert.deepEqual(book.rendition, {});
  assert.deepEqual(book.sections.map(s => [s.id, s.linear]), [[0, 'yes'], [1, 'yes']]);
  for (const s of book.sections) assert.equal(s.size, Buffer.byteLength(await docText(s)));
  const target = await book.resolveHref('1');
  assert.equal(target.index, 1);
  const body = {};
  assert.equal(target.anchor({ body }), body);
  assert.ok(Number.isNaN((await book.resolveHref('nowhere')).index));
  assert.deepEqual(await book.splitTOCHref('1'), [1, null]);
  assert.equal(book.getTOCFragment({ body }, null), body);
  assert.equal(book.isExternal('http://example.com/'), false);
  assert.equal(await book.getCover(), null);

  const empty = await makeTxtBook(new File([], 'empty.txt'));
  assert.equal(empty.sections.length, 1);
  assert.deepEqual(empty.toc, []);
  assert.match(await docText(empty.sections[0]), /<title> <\/title>\n.*\n<body>\n\n<\/body><\/html>$/);
});

test('section URLs: made on load, kept until unload, all gone after destroy', () => {
  const book = makeTxtBookFromText('第一章\n甲\n第二章\n乙', 'x');
  const [a, b] = book.sections;
  const url = a.load();
  assert.equal(a.load(), url);
  a.unload();
  assert.equal(resolveObjectURL(url), undefined);
  const again = a.load();
  assert.notEqual(again, url);
  const other = b.load();
  book.destroy();
  assert.equal(resolveObjectURL(again), undefined);
  assert.equal(resolveObjectURL(other), undefined);
  assert.ok(resolveObjectURL(a.load()), 'a load after destroy makes a new URL');
  book.destroy();
});

test('line ends: CR LF, a lone CR and LF each end a line', () => {
  const cases = [
    ['', ['']],
    ['a', ['a']],
    ['a\n', ['a', '']],
    ['a\r\nb\rc\nd', ['a', 'b', 'c', 'd']],
    ['\r\r\n\n', ['', '', '', '']],
    ['a\n\rb', ['a', '', 'b']],
    ['a\u2028b', ['a\u2028b']],
  ];
  for (const [text, want] of cases) assert.deepEqual(toLines(text), want, JSON.stringify(text));
});

test('the Book holds the documents of the wrap repair and chapter split, step by step', async () => {
  const texts = [
    decodeBytes(fixture('閒話集-big5-crlf.txt')),
    decodeBytes(fixture('唐詩三百首-big5.txt')),
    '第一章\r\n' + rep('字', 7000) + '\r甲。\n\n第二章\n乙。',
    // no heading and nothing but white space, over 6000 code units of it
    rep(' ', 7000) + '\n' + rep('\u3000', 10),
    // a lone heading before blank lines
    '\n第一章\n' + rep('  \n', 10),
    '',
  ];
  for (const text of texts) {
    const book = makeTxtBookFromText(text, 'x');
    const lang = guessLang(text);
    const chapters = splitChapters(unwrapLines(toLines(text)));
    assert.deepEqual(book.toc, chapters.flatMap((c, i) => (c.title ? [{ label: c.title, href: String(i) }] : [])));
    const docs = [];
    for (const s of book.sections) docs.push(await docText(s));
    assert.deepEqual(docs, chapters.map(c => toXHTML(c, lang)), text.slice(0, 20));
    book.destroy();
  }
});

test('the same bytes give the same book', async () => {
  const bytes = fixture('閒話集-big5-crlf.txt');
  const build = async () => {
    const book = makeTxtBookFromText(decodeBytes(bytes), 'x');
    const docs = [];
    for (const s of book.sections) docs.push(await docText(s));
    book.destroy();
    return { toc: book.toc, meta: book.metadata, sizes: book.sections.map(s => s.size), docs };
  };
  assert.deepEqual(await build(), await build());
});

// Chapter titles every 閒話集 edition must yield, as the UTF-8 edition has them.
const CHAPTERS = ['第十章', '第十一章', '第十二章', '第十三章', '第十四章', '第十五章', '第十六章', '第十七章', '第十八章', '第十九章'];

test('fixtures: language, chapters and repaired paragraphs in every encoding', async () => {
  const reference = decodeBytes(fixture('閒話集-utf8-bom.txt'));
  const refSimp = decodeBytes(fixture('闲话集-utf16be-bom.txt'));
  const cases = [
    ['閒話集-big5-crlf.txt', 'zh-Hant', reference],
    ['閒話集-utf8-bom.txt', 'zh-Hant', reference],
    ['閒話集-utf16le-bom.txt', 'zh-Hant', reference],
    ['闲话集-utf16be-bom.txt', 'zh-Hans', refSimp],
    ['闲话集-gb18030.txt', 'zh-Hans', refSimp],
  ];
  for (const [name, lang, ref] of cases) {
    const text = decodeBytes(fixture(name));
    assert.ok(!text.includes('\ufffd'), `${name}: decoded cleanly`);
    const book = makeTxtBookFromText(text, name);
    assert.equal(book.metadata.language, lang, name);
    assert.deepEqual(book.toc.map(t => t.label.split('\u3000')[0]), CHAPTERS, name);
    assert.equal(book.sections.length, CHAPTERS.length + 1, `${name}: an untitled opening and the chapters`);
    // every prose paragraph of the one-paragraph-per-line edition comes back whole (characters
    // the legacy code page lacks are left out of the comparison)
    const have = new Set(text);
    const paras = new Set(unwrapLines(toLines(text)).map(l => l.trim()));
    const prose = toLines(ref).map(l => l.trim()).filter(l => l.length > 40 && !/\s/.test(l));
    assert.ok(prose.length > 80, 'enough prose to compare');
    const strip = s => [...s].filter(c => have.has(c)).join('');
    const missing = prose.filter(p => !paras.has(p) && !paras.has(strip(p)));
    assert.deepEqual(missing.filter(p => strip(p) === p), [], `${name}: no stray or missing wrap breaks`);
    book.destroy();
  }
});

test('fixtures: the Tang poems without headings are cut into segments', () => {
  const text = decodeBytes(fixture('唐詩三百首-big5.txt'));
  const book = makeTxtBookFromText(text, '唐詩三百首-big5');
  assert.equal(book.metadata.language, 'zh-Hant');
  assert.ok(text.includes('張九齡'));
  assert.ok(book.sections.length >= 2);
  assert.deepEqual(book.toc.map(t => t.label), book.sections.map((_, i) => `第 ${i + 1} 段`));
  assert.equal(book.metadata.title, '唐詩三百首-big5');
});

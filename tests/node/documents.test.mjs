// Document converters that need no page: chapter splitting and the chapter book, the Markdown
// dialect, the RTF scanner, and Markdown and RTF files through the format dispatch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { resolveObjectURL } from 'node:buffer';
import { splitByHeadings, makeChapterBook, chapterDocument, CHAPTER_STYLE } from '../../src/formats/chapters.js';
import { mdToBlocks, mdInline, mdTitle } from '../../src/formats/markdown.js';
import { rtfToText } from '../../src/formats/rtf.js';
import { makeOtherBook, isOtherFormat, FORMAT_RE } from '../../src/formats/dispatch.js';
import { makeTxtBookFromText } from '../../src/formats/txt.js';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'docs');

const h = (level, text) => ({ level, text, html: `<h${level}>${text}</h${level}>` });
const p = text => ({ html: `<p>${text}</p>` });
const titles = chapters => chapters.map(c => c.title);
/** The text behind a Blob URL; null once it is revoked. */
const urlText = url => resolveObjectURL(url)?.text() ?? null;
/** RTF text of a string, every character as a Unicode escape. */
const rtfEscape = s => [...s].map(c => `\\u${c.charCodeAt(0)}?`).join('');

test('splitting into chapters at the top headings', () => {
  const img = { html: '<p><img data-vmimg="word/media/a.png" alt=""/></p>' };
  const cases = [
    ['Title and three level-1 headings: four chapters',
      [h(1, '書名'), p('作者'), h(1, '一'), p('甲'), h(1, '二'), p('乙'), h(1, '三'), p('丙')], ['書名', '一', '二', '三']],
    ['one level-1 heading over several level-2: cut at level 2, the first titled by the top one',
      [h(1, '書'), p('序'), h(2, '上'), p('甲'), h(2, '下'), p('乙')], ['書', '上', '下']],
    ['two level-1 headings with level-2 under them: cut at level 1',
      [h(1, '甲'), h(2, 'a'), p('x'), h(1, '乙'), h(2, 'b'), p('y')], ['甲', '乙']],
    ['text before the first heading is an untitled chapter', [p('前'), h(1, '一'), p('甲'), h(1, '二')], ['', '一', '二']],
    ['a lone heading is a chapter', [h(1, '一'), h(1, '二'), p('乙')], ['一', '二']],
    ['an untitled chapter of pictures only joins the next', [img, h(1, '一'), p('甲'), h(1, '二')], ['一', '二']],
    ['no headings: one untitled chapter', [p('甲'), p('乙')], ['']],
  ];
  for (const [name, blocks, want] of cases) assert.deepEqual(titles(splitByHeadings(blocks)), want, name);
  const [joined] = splitByHeadings([img, h(1, '一'), p('甲'), h(1, '二')]);
  assert.equal(joined.html, '<p><img data-vmimg="word/media/a.png" alt=""/></p><h1>一</h1><p>甲</p>');
  assert.deepEqual(splitByHeadings([]), [{ title: '', html: '<p></p>' }]);
  assert.deepEqual(splitByHeadings([{ html: ' ' }]), [{ title: '', html: '<p></p>' }]);
});

test('long chapters are cut between blocks, never inside one', () => {
  const para = '字'.repeat(993); // "<p>" + 993 + "</p>" = 1000 code units
  const blocks = [h(1, 'T'), ...Array.from({ length: 100 }, () => p(para))];
  const chapters = splitByHeadings(blocks);
  assert.deepEqual(titles(chapters), ['T', 'T （2）', 'T （3）']);
  assert.equal(chapters.map(c => c.html).join(''), blocks.map(b => b.html).join(''));
  assert.deepEqual(titles(splitByHeadings(blocks.slice(1))), ['', '（2）', '（3）']);
  // quotations of two paragraphs: every piece starts and ends on a block boundary
  const quote = { html: `<blockquote><p>${para}</p><p>${para}</p></blockquote>` };
  const quoted = splitByHeadings([h(1, 'Q'), ...Array.from({ length: 40 }, () => quote)]);
  assert.ok(quoted.length > 1);
  for (const c of quoted) {
    assert.equal(c.html.split('<blockquote>').length, c.html.split('</blockquote>').length, c.title);
    assert.ok(c.html.endsWith('</blockquote>'), c.title);
  }
});

test('the chapter book: documents byte for byte, pictures, language, TOC, cover and release', async () => {
  assert.equal(CHAPTER_STYLE, 'p{text-indent:2em;margin:0}h1,h2{font-size:1.3em;margin:0 0 1em}img{max-width:100%}table{border-collapse:collapse}td,th{border:1px solid #9994;padding:.2em .5em}');
  assert.equal(chapterDocument('', '<p>甲</p>', 'zh-Hant'), '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
    + '<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-Hant" xml:lang="zh-Hant">\n'
    + '<head><meta charset="utf-8"/><title> </title>\n'
    + `<style>${CHAPTER_STYLE}</style></head>\n<body><p>甲</p></body></html>`);
  assert.match(chapterDocument('A & "B"', '', 'x'), /<title>A &amp; &quot;B&quot;<\/title>/);

  const png = new Blob([new Uint8Array([0x89, 0x50])], { type: 'image/png' });
  const gif = new Blob([new Uint8Array([0x47])], { type: 'image/gif' });
  const chapters = [
    { title: '', html: '<p>這<img data-vmimg="word/a.png" alt=""/><img data-vmimg="word/gone.png" alt=""/></p>' },
    { title: '一', html: '<h1>一</h1><p>甲</p>' },
  ];
  const book = makeChapterBook({ chapters, title: '書', images: new Map([['word/a.png', png], ['word/b.gif', gif]]) });
  const doc = await urlText(await book.sections[0].load());
  const url = doc.match(/src="(blob:[^"]+)"/)[1];
  assert.match(doc, /<p>這<img src="blob:[^"]+" alt=""\/><img alt=""\/><\/p><\/body><\/html>$/);
  assert.equal(resolveObjectURL(url).size, 2);
  assert.deepEqual(book.toc, [{ label: '一', href: '1' }]);
  assert.deepEqual(book.metadata, { title: '書', language: 'zh-Hant' });
  assert.equal(await book.getCover(), png);
  assert.deepEqual(book.sections.map(s => [s.id, s.linear]), [[0, 'yes'], [1, 'yes']]);
  assert.equal(book.sections[1].size, Buffer.byteLength(chapterDocument('一', chapters[1].html, 'zh-Hant')));
  assert.equal(book.resolveHref('1').index, 1);
  assert.deepEqual(book.splitTOCHref('1'), [1, null]);
  book.destroy();
  assert.equal(resolveObjectURL(url), undefined);

  const plain = makeChapterBook({ chapters: [{ title: '', html: '<p>甲乙</p>' }], title: 'T', author: '某' });
  assert.deepEqual(plain.metadata, { title: 'T', language: 'zh-Hant', author: '某' });
  assert.equal(await plain.getCover(), null);
  assert.equal(makeChapterBook({ chapters, title: 'T', lang: 'en' }).metadata.language, 'en');
  // the language looks at text only, not at tags
  const lang = html => makeChapterBook({ chapters: [{ title: '', html }], title: 'T' }).metadata.language;
  assert.equal(lang('<p class="们">這</p>'), 'zh-Hant');
  assert.equal(lang('<p>这</p>'), 'zh-Hans');
});

test('Markdown blocks', () => {
  const html = text => mdToBlocks(text).map(b => b.html);
  const cases = [
    ['3) 第三項', ['<p class="li">・第三項</p>']],
    ['- 甲\n* 乙\n+ 丙\n12. 丁', ['<p class="li">・甲</p>', '<p class="li">・乙</p>', '<p class="li">・丙</p>', '<p class="li">・丁</p>']],
    ['**粗體**與*斜體*，a*b*c', ['<p><strong>粗體</strong>與<em>斜體</em>，a*b*c</p>']],
    ['__粗__與_斜_，snake_case_name', ['<p><strong>粗</strong>與<em>斜</em>，snake_case_name</p>']],
    ['Hello\nworld', ['<p>Hello world</p>']],
    ['你好\n世界', ['<p>你好世界</p>']],
    ['ab1\n2cd\n第1版\n2024', ['<p>ab1 2cd第1版2024</p>']],
    ['    縮排的文字\n  也是段落', ['<p>縮排的文字也是段落</p>']],
    ['> 甲\n> 乙', ['<blockquote><p>甲</p></blockquote>', '<blockquote><p>乙</p></blockquote>']],
    ['甲\n---\n乙\n * * *', ['<p>甲</p>', '<hr/>', '<p>乙</p>', '<hr/>']],
    ['```js\na < b\n\n```\n後', ['<pre>a &lt; b\n</pre>', '<p>後</p>']],
    ['前\n```\n未閉合\n的程式', ['<p>前</p>', '<pre>未閉合\n的程式</pre>']],
    ['---\ntitle: x\n---\n正文', ['<p>正文</p>']],
    ['![封面](cover.png)看[連結](http://x)與`a*b*`', ['<p>看連結與<code>a*b*</code></p>']],
    ['## 標題 ##  \n內文', ['<h3>標題</h3>', '<p>內文</p>']],
    ['#沒有空格', ['<p>#沒有空格</p>']],
    ['甲 & <乙>', ['<p>甲 &amp; &lt;乙&gt;</p>']],
  ];
  for (const [text, want] of cases) assert.deepEqual(html(text), want, text);
  assert.deepEqual(mdToBlocks('\r\n# 一\r\n'), [{ level: 1, text: '一', html: '<h2>一</h2>' }]);
  assert.equal(mdInline('*a* *b*'), '<em>a</em> <em>b</em>');
  assert.equal(mdInline('*a**b*'), '*a**b*');
  assert.equal(mdInline('***a**'), '*<strong>a</strong>');
  // marks straddling an earlier pair stay marks: the chapter must stay well-formed
  assert.equal(mdInline('**a`b**`'), '**a<code>b**</code>');
  assert.equal(mdInline('*a`b*`'), '*a<code>b*</code>');
  assert.equal(mdInline('**a `b` c**'), '<strong>a <code>b</code> c</strong>');
  // titles: exactly one level-1 heading, else none (the base name)
  assert.equal(mdTitle(mdToBlocks('# 書\n## 一\n## 二')), '書');
  assert.equal(mdTitle(mdToBlocks('# 甲\n# 乙')), '');
  assert.equal(mdTitle(mdToBlocks('## 甲')), '');
});

test('a Markdown line of a megabyte of brackets, asterisks and backticks converts in linear time', { timeout: 60000 }, () => {
  let seed = 7;
  const marks = '[*`]()!_';
  const line = Array.from({ length: 1 << 20 }, () => marks[(seed = (seed * 1103515245 + 12345) & 0x7fffffff) % 3]).join('');
  for (const text of [line, '![' + line, '*' + line, '['.repeat(1 << 20) + '](', '*a'.repeat(1 << 19)]) {
    const [block] = mdToBlocks(text);
    assert.ok(block.html.length >= text.length / 2);
  }
});

test('RTF to text', () => {
  const cases = [
    ['code page 936 escapes', '{\\rtf1\\ansi\\ansicpg936 \\\'d5\\\'e2\\\'ca\\\'c7\\par}', '这是\n'],
    ['Big5 by default', '{\\rtf1 \\\'a4\\\'a4\\\'a4\\\'e5}', '中文'],
    ['uc1 and a question mark', '{\\rtf1\\uc1 \\u20013?文}', '中文'],
    ['uc2 and two escaped bytes', '{\\rtf1\\uc2 \\u20013\\\'a4\\\'a4文}', '中文'],
    ['a surrogate pair as two escapes', '{\\rtf1\\uc1\\u-10179?\\u-8694?}', '😊'],
    ['negative numbers wrap', '{\\rtf1\\u-3?}', '\ufffd'],
    ['fallback count scoped to its group', '{\\rtf1{\\uc2 x}\\u20013?文}', 'x中文'],
    ['pending bytes at the end of the text', '{\\rtf1 \\\'a4\\\'a4', '中'],
    ['skipped destinations, field result kept',
      '{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}{\\field{\\*\\fldinst HYPERLINK "u"}{\\fldrslt 連結}}{\\info{\\title 題}}文}', '連結文'],
    ['par, line, tab, escaped characters, CR LF ignored', '{\\rtf1 a\\par b\\line\r\nc\\tab d \\{\\}\\\\ \\~e}', 'a\nb\nc\u3000d {}\\ e'],
    ['unknown control words and symbols dropped', '{\\rtf1\\b\\fs24 粗\\b0 \\-字}', '粗字'],
    ['stray closing braces', '}}a}b{c}}', 'abc'],
  ];
  for (const [name, rtf, want] of cases) assert.equal(rtfToText(rtf), want, name);
  const deep = '{'.repeat(100000) + '深' + '}'.repeat(100000);
  assert.equal(rtfToText(deep), '深');
  assert.equal(rtfToText('{\\rtf1 ' + '{'.repeat(100000) + '未閉合'), '未閉合');
});

test('Markdown and RTF files through the format dispatch', async () => {
  for (const name of ['a.docx', 'b.ODT', 'c.md', 'd.markdown', 'e.htm', 'f.html', 'g.xhtml', 'h.rtf']) assert.ok(isOtherFormat({ name }), name);
  for (const name of ['a.txt', 'b.epub', 'c.doc', 'docx', 'a.md.zip']) assert.ok(!isOtherFormat({ name }), name);
  assert.equal(FORMAT_RE.flags, 'i');
  const file = name => new File([readFileSync(join(FIXTURES, name))], name);

  const md = await makeOtherBook(file('閒話選.md'), makeTxtBookFromText);
  assert.deepEqual(md.metadata, { title: '閒話選', language: 'zh-Hant' });
  assert.deepEqual(md.toc.map(t => t.label), ['閒話選', '第1篇', '第2篇', '第3篇']);
  const rtf = await makeOtherBook(file('閒話選.rtf'), makeTxtBookFromText);
  assert.deepEqual(rtf.metadata, { title: '閒話選', language: 'zh-Hant' });
  assert.deepEqual(rtf.toc.map(t => t.label), ['第1篇', '第2篇', '第3篇']);
  assert.equal(rtf.sections.length, 4);

  const simplified = new File(['{\\rtf1\\ansi\\ansicpg936 \\\'d5\\\'e2\\\'ca\\\'c7\\\'d6\\\'d0\\\'ce\\\'c4}'], 'my_notes.rtf');
  const hans = await makeOtherBook(simplified, makeTxtBookFromText);
  assert.deepEqual(hans.metadata, { title: 'my notes', language: 'zh-Hans' });
  // paragraphs stay apart whatever their ends look like
  const paras = Array.from({ length: 12 }, (_, i) => rtfEscape(`第${i}段的文字沒有句號結尾而且相當長的一行字`)).join('\\par ');
  const kept = await makeOtherBook(new File([`{\\rtf1 ${paras}}`], 'p.rtf'), makeTxtBookFromText);
  assert.equal((await urlText(kept.sections[0].load())).match(/<p>/g).length, 12);

  // same bytes, same documents
  const docs = async book => Promise.all(book.sections.map(async s => urlText(await s.load())));
  for (const name of ['閒話選.md', '閒話選.rtf']) {
    const [a, b] = await Promise.all([1, 2].map(() => makeOtherBook(file(name), makeTxtBookFromText)));
    assert.deepEqual(await docs(a), await docs(b), name);
  }
});

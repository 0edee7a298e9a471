// Document converters in Chromium: small hand-made Word, OpenDocument and web-page files (made
// in the page with the ZIP dependency), hostile files, and the real 閒話選 documents imported
// into the library and paged through vertically in the reader.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from './harness.mjs';

let s, page;
before(async () => {
  s = await startSession();
  page = await s.newPage('');
  // In-page helpers: `T.zip(name, entries)` makes a file from a record of entry name → text or
  // base64 bytes ({ b64 }); `T.book(file)` converts it and reads back every section document.
  await page.evaluate(async () => {
    const zip = await import('/engine/vendor/zip.js');
    const { makeOtherBook } = await import('/formats/dispatch.js');
    const { makeTxtBookFromText } = await import('/formats/txt.js');
    const bytes = b64 => Uint8Array.from(atob(b64), c => c.charCodeAt(0));
    window.T = {
      async zip(name, entries) {
        const writer = new zip.ZipWriter(new zip.BlobWriter(), { useWebWorkers: false });
        for (const [path, data] of Object.entries(entries)) {
          await writer.add(path, typeof data === 'string' ? new zip.TextReader(data) : new zip.Uint8ArrayReader(bytes(data.b64)));
        }
        return new File([await writer.close()], name);
      },
      file: (name, data, b64 = false) => new File([b64 ? bytes(data) : data], name),
      async book(file) {
        const book = await makeOtherBook(file, makeTxtBookFromText);
        const docs = book.sections.map(s => s.createDocument());
        const cover = await book.getCover();
        const result = {
          meta: book.metadata,
          toc: book.toc.map(t => t.label),
          bodies: docs.map(d => d.body?.innerHTML.replace(/ xmlns="http:\/\/www.w3.org\/1999\/xhtml"/g, '').replace(/ \/>/g, '/>') ?? null),
          errors: docs.filter(d => d.querySelector('parsererror')).length,
          cover: cover && { type: cover.type, size: cover.size },
        };
        book.destroy();
        return result;
      },
    };
  });
});
after(async () => { await s?.close(); });

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const NS = `${W} xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" `
  + 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
  + 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
  + 'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"';
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const document = body => `<?xml version="1.0" encoding="UTF-8"?><w:document ${NS}><w:body>${body}</w:body></w:document>`;
const para = (text, style = '', rPr = '') =>
  `<w:p>${style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : ''}<w:r>${rPr ? `<w:rPr>${rPr}</w:rPr>` : ''}<w:t>${text}</w:t></w:r></w:p>`;
const styles = list => `<?xml version="1.0"?><w:styles ${W}>${list.map(([id, name, extra = '']) =>
  `<w:style w:type="paragraph" w:styleId="${id}"><w:name w:val="${name}"/>${extra}</w:style>`).join('')}</w:styles>`;
const rels = list => '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
  + list.map(([id, target]) => `<Relationship Id="${id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="${target}"/>`).join('')
  + '</Relationships>';
const core = (title, creator) => '<?xml version="1.0"?><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
  + `xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>${title}</dc:title><dc:creator>${creator}</dc:creator></cp:coreProperties>`;
const picture = id => `<w:r><w:drawing><a:graphic><a:graphicData><a:blip r:embed="${id}"/></a:graphicData></a:graphic></w:drawing></w:r>`;

const docx = (entries, name = '文件.docx') => page.evaluate(([n, e]) => T.zip(n, e).then(T.book), [name, entries]);
const convert = (name, text) => page.evaluate(([n, t]) => T.book(T.file(n, t)), [name, text]);

test('Word: headings from styles, runs, pictures, cover and properties', async () => {
  const STYLES = styles([
    ['Title', 'Title'], ['Heading1', 'heading 1'], ['Chapter', '標題 2'], ['Custom', 'My Part', '<w:pPr><w:outlineLvl w:val="0"/></w:pPr>'],
    ['Heading3', 'Something'],
  ]);
  const four = await docx({
    'word/document.xml': document(para('書名', 'Title') + para('作者') + ['一', '二', '三'].map(t => para(t, 'Heading1') + para(`${t}的內文`)).join('')),
    'word/styles.xml': STYLES, 'docProps/core.xml': core(' 書 ', ' 某人 '),
  });
  assert.deepEqual(four.toc, ['書名', '一', '二', '三']);
  assert.deepEqual(four.meta, { title: '書', author: '某人', language: 'zh-Hant' });
  assert.equal(four.bodies[1], '<h1>一</h1><p>一的內文</p>');

  // levels by name (標題 n), by id (Heading3), by the style's outline level, by the paragraph's
  // own outline level; 9 is body text
  const levels = await docx({
    'word/document.xml': document(para('甲', 'Custom') + para('乙', 'Chapter') + para('丙', 'Heading3')
      + '<w:p><w:pPr><w:outlineLvl w:val="1"/></w:pPr><w:r><w:t>丁</w:t></w:r></w:p>'
      + '<w:p><w:pPr><w:outlineLvl w:val="9"/></w:pPr><w:r><w:t>戊</w:t></w:r></w:p>'),
    'word/styles.xml': STYLES,
  });
  assert.equal(levels.bodies.join(''), '<h1>甲</h1><h2>乙</h2><h3>丙</h3><h2>丁</h2><p>戊</p>');

  const runs = await docx({
    'word/document.xml': document(
      '<w:p><w:r><w:t xml:space="preserve">一 </w:t><w:tab/><w:t>二</w:t><w:br/><w:t>&lt;三&gt;</w:t></w:r></w:p>'
      + ['<w:i/>', '<w:i w:val="0"/>', '<w:i w:val="false"/>', '<w:i w:val="off"/>', '<w:i w:val="1"/>', '<w:em w:val="dot"/>', '<w:em w:val="none"/>',
        '<w:b/><w:i/>', '<w:b w:val="false"/>', '<w:b w:val="true"/>'].map((rPr, i) => para(`r${i}`, '', rPr)).join('')
      + '<w:p><w:r><w:br/></w:r></w:p><w:p><w:r><w:t> </w:t></w:r></w:p>'),
  });
  assert.deepEqual(runs.bodies, ['<p>一 \u3000二<br/>&lt;三&gt;</p><p><em>r0</em></p><p>r1</p><p>r2</p><p>r3</p><p><em>r4</em></p>'
    + '<p><em>r5</em></p><p>r6</p><p><strong><em>r7</em></strong></p><p>r8</p><p><strong>r9</strong></p>']);

  // a text box stored twice (alternate content and its fallback) inside another paragraph's run
  const box = '<w:txbxContent><w:p><w:r><w:t>框內</w:t></w:r></w:p></w:txbxContent>';
  const boxed = await docx({
    'word/document.xml': document(`<w:p><w:r><w:t>前</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wps:txbx>${box}</wps:txbx></w:drawing></mc:Choice>`
      + `<mc:Fallback><w:pict>${box}</w:pict></mc:Fallback></mc:AlternateContent></w:r><w:r><w:t>後</w:t></w:r></w:p>`
      + '<w:tbl><w:tr><w:tc><w:p><w:r><w:t>表格</w:t></w:r></w:p></w:tc></w:tr></w:tbl>'),
  });
  assert.deepEqual(boxed.bodies, ['<p>前後</p><p>框內</p><p>表格</p>']);

  // pictures: known and typed ones are kept (the first is the cover), a missing entry, an
  // untyped one and an unknown relationship are left out
  const pictured = await docx({
    'word/document.xml': document(`<w:p>${picture('rMissing')}${picture('rEmf')}</w:p><w:p><w:r><w:t>圖</w:t></w:r>${picture('rGif')}</w:p>`
      + `<w:p>${picture('rPng')}${picture('rUnknown')}${picture('rGif')}</w:p>`),
    'word/_rels/document.xml.rels': rels([['rMissing', 'media/none.png'], ['rEmf', 'media/x.emf'], ['rGif', '/word/media/b.GIF'], ['rPng', 'media/a.png']]),
    'word/media/x.emf': { b64: PNG }, 'word/media/b.GIF': { b64: 'R0lGODdhAQABAAAAACw=' }, 'word/media/a.png': { b64: PNG },
  });
  assert.deepEqual(pictured.cover, { type: 'image/gif', size: 14 });
  assert.equal(pictured.errors, 0);
  assert.match(pictured.bodies[0], /^<p>圖<img src="blob:[^"]+" alt=""\/><\/p><p><img src="blob:[^"]+" alt=""\/><img src="blob:[^"]+" alt=""\/><\/p>$/);

  // no styles, relationships or core properties: converted, titled by the base name
  const bare = await docx({ 'word/document.xml': document(para('只有內文', 'Heading1') + picture('r1')) }, '裸_檔.docx');
  assert.deepEqual(bare, { meta: { title: '裸_檔', language: 'zh-Hant' }, toc: [], bodies: ['<p>只有內文</p>'], errors: 0, cover: null });
});

test('OpenDocument: headings, inline text, notes beside their references, no comments or deleted text, meta', async () => {
  const T = 'urn:oasis:names:tc:opendocument:xmlns:text:1.0';
  const content = `<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="${T}" xmlns:dc="http://purl.org/dc/elements/1.1/">
<office:body><office:text>
<text:tracked-changes><text:changed-region text:id="c1"><text:deletion><text:p>刪掉的字</text:p></text:deletion></text:changed-region></text:tracked-changes>
<text:h text:outline-level="1">第一篇<text:bookmark text:name="x"/></text:h>
<text:p>甲<text:s text:c="3"/>乙<text:tab/>丙<text:line-break/>丁<text:s/>戊<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>註腳內容</text:p></text:note-body></text:note><office:annotation><dc:creator>審稿人</dc:creator><dc:date>2024</dc:date><text:p>批註內容</text:p></office:annotation>己<text:change text:change-id="c1"/></text:p>
<text:p>  </text:p><text:h>無層級</text:h><text:h text:outline-level="8">  </text:h>
<table:table xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><table:table-row><table:table-cell><text:p>&lt;表&gt;</text:p></table:table-cell></table:table-row></table:table>
<text:h text:outline-level="2">第二篇</text:h><text:list><text:list-item><text:p>項目</text:p></text:list-item></text:list>
</office:text></office:body></office:document-content>`;
  const meta = '<?xml version="1.0"?><office:document-meta xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/">'
    + '<office:meta><dc:title>開放文件</dc:title><dc:creator>後來的人</dc:creator><meta:initial-creator>原作者</meta:initial-creator></office:meta></office:document-meta>';
  const book = await page.evaluate(([c, m]) => T.zip('文件.odt', { 'content.xml': c, 'meta.xml': m }).then(T.book), [content, meta]);
  assert.deepEqual(book.meta, { title: '開放文件', author: '原作者', language: 'zh-Hant' });
  assert.deepEqual(book.toc, ['第一篇', '無層級']);
  assert.deepEqual(book.bodies, [
    '<h1>第一篇</h1><p>甲   乙\u3000丙<br/>丁 戊<a class="footnote-ref" id="vm-noteref-1" href="#vm-note-1"><sup>1</sup></a>己</p>'
      + '<aside role="doc-footnote" id="vm-note-1"><p>註腳內容</p></aside>',
    '<h1>無層級</h1><p>&lt;表&gt;</p><h2>第二篇</h2><p>項目</p>',
  ]);
  const untitled = await page.evaluate(c => T.zip('無題_稿.odt', { 'content.xml': c }).then(T.book), content);
  assert.deepEqual(untitled.meta, { title: '無題_稿', language: 'zh-Hant' });
});

test('web pages: title, author, the walk, lines of a saved novel page, inline markup', async () => {
  const cases = [
    ['og:title over the page title', '<html><head><title>頁題</title><meta property="og:title" content=" 分享題 "><meta name="author" content="作者"></head><body><p>文</p></body></html>',
      { title: '分享題', author: '作者', bodies: ['<p>文</p>'] }],
    ['the page title, else the base name', '<title>  </title><p>文</p>', { title: '網頁', bodies: ['<p>文</p>'] }],
    ['text of a div beside a paragraph is lost', '<div>前言<p>正文</p></div>', { title: '網頁', bodies: ['<p>正文</p>'] }],
    ['lines separated by br in a div become paragraphs', '<div id="content">第一行<br>\n<br>第二<b>行</b><br/>第三行</div>',
      { title: '網頁', bodies: ['<p>第一行</p><p>第二<b>行</b></p><p>第三行</p>'] }],
    ['a body of lines separated by br', '<body>甲<br>乙</body>', { title: '網頁', bodies: ['<p>甲</p><p>乙</p>'] }],
    ['line feeds join, with a space between ASCII letters and digits', '<p>Hello\n  world 你好\n世界 2\n3</p>',
      { title: '網頁', bodies: ['<p>Hello world 你好世界 2 3</p>'] }],
    ['only the article', '<nav><p>選單</p></nav><article><h1>章</h1><p>文</p></article><p>旁</p>',
      { title: '網頁', bodies: ['<h1>章</h1><p>文</p>'] }],
    ['kept and dropped inline elements, blocks',
      '<main><header><h1>站名</h1></header><p><a href="x">連</a><ruby>漢<rp>(</rp><rt>ㄏㄢˋ</rt><rp>)</rp></ruby><span style="x">字</span><img src="a.png"><i>斜</i></p>'
      + '<blockquote><p>引</p><p>文</p></blockquote><pre> a\n  b</pre><ul><li>一</li><li> </li></ul><hr><dl><dt>詞</dt><dd>義</dd></dl><div><span>獨</span></div></main>',
      { title: '網頁', bodies: ['<p>連<ruby>漢<rp>(</rp><rt>ㄏㄢˋ</rt><rp>)</rp></ruby>字<i>斜</i></p><blockquote><p>引文</p></blockquote>'
        + '<pre> a\n  b</pre><p>一</p><hr/><p>詞</p><p>義</p><p>獨</p>'] }],
    ['no block: the text split at line feeds', '<body>\n甲\n\n  乙  \n</body>', { title: '網頁', bodies: ['<p>甲</p><p>乙</p>'] }],
    ['nothing at all: one empty paragraph', '<html><body><script>x</script></body></html>', { title: '網頁', bodies: ['<p></p>'] }],
  ];
  for (const [name, html, want] of cases) {
    const book = await convert('網頁.html', html);
    assert.deepEqual({ title: book.meta.title, ...(book.meta.author ? { author: book.meta.author } : {}), bodies: book.bodies }, want, name);
  }
  const chapters = await convert('頁.htm', '<h1>書</h1><p>序</p><h2>上</h2><p>甲</p><h2>下</h2><p>乙</p>');
  assert.deepEqual(chapters.toc, ['書', '上', '下']);
});

test('hostile files give a clean rejection or a book, never a hang', async () => {
  const reject = (name, entries) => page.evaluate(async ([n, e]) => {
    try { await T.book(typeof e === 'string' ? T.file(n, e) : await T.zip(n, e)); return 'converted'; } catch (err) { return err.message; }
  }, [name, entries]);
  assert.notEqual(await reject('壞.docx', 'PK not a zip at all'), 'converted');
  assert.equal(await reject('空.docx', { 'word/other.xml': '<x/>' }), '不是 Word 檔');
  assert.equal(await reject('空.odt', { 'meta.xml': '<x/>' }), '不是 OpenDocument 檔');
  assert.match(await reject('壞.docx', { 'word/document.xml': document('<w:p><w:r><w:t>未閉合</w:r></w:p>') }), /^word\/document\.xml: /);
  assert.match(await reject('壞.odt', { 'content.xml': '<office:document-content>' }), /^content\.xml: /);

  // a binary file named .md: a book, every document well-formed
  const binary = await page.evaluate(() => {
    const bytes = new Uint8Array(65536);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919 + (i >> 3)) & 0xff;
    return T.book(new File([bytes], '二進位.md'));
  });
  assert.equal(binary.errors, 0);
  assert.ok(binary.bodies.length >= 1);

  // RTF of 100000 nested groups, and one with stray closing braces
  const deep = await convert('深.rtf', '{\\rtf1 ' + '{'.repeat(100000) + '\\u28145?' + '}'.repeat(100000) + '}');
  assert.equal(deep.bodies[0].trim(), '<p>深</p>');
  const stray = await convert('亂.rtf', '}}{\\rtf1 \\u20098?}}\\u23383?}');
  assert.equal(stray.bodies[0].trim(), '<p>亂字</p>');

  // a page full of scripts, handlers and frames: converted, nothing of them kept or run
  const page2 = '<body onload="window.__ran=1"><script>window.__ran=2</script><p onclick="window.__ran=3">段<img src="x" onerror="window.__ran=4">'
    + '<a href="javascript:window.__ran=5">連</a><svg><script>window.__ran=6</script></svg></p><iframe srcdoc="<script>parent.__ran=7</script>"></iframe>'
    + '<object data="x"></object><p style="background:url(javascript:window.__ran=8)">二</p></body>';
  const scripted = await convert('腳本.html', page2);
  assert.deepEqual(scripted.bodies, ['<p>段連</p><p>二</p>']);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
});

// ---------------------------------------------------------------------------------------------
// The real documents in the library and the reader

const FIXTURES = join(ROOT, 'tests', 'fixtures');
const fixture = path => readFileSync(join(FIXTURES, path)).toString('base64');

test('閒話選 as Word, OpenDocument, Markdown, web page and RTF: library records, and every page read vertically', { timeout: 600000 }, async () => {
  const reader = await s.newPage('index.html');
  await reader.waitForFunction(() => window.__velmora?.importFiles);
  const cases = [
    ['閒話選.docx', '佚名', ['閒話選', '閒話選'], true],
    ['閒話選.odt', '佚名', ['閒話選', '第1篇', '第2篇', '第3篇'], false],
    ['閒話選.md', '', ['閒話選', '第1篇', '第2篇', '第3篇'], false],
    ['閒話選.html', '佚名', ['閒話選', '第1篇', '第2篇', '第3篇'], false],
    ['閒話選.rtf', '', ['第1篇', '第2篇', '第3篇'], false],
  ];
  for (const [name, author, toc, cover] of cases) {
    const result = await reader.evaluate(async ([n, b64]) => {
      const file = new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], n);
      const counts = await window.__velmora.importFiles([file], { allowDup: true });
      const { allBooks } = await import('/library/db.js');
      const rec = (await allBooks()).find(r => r.fileName === n);
      return { counts, rec: rec && { title: rec.title, author: rec.author, language: rec.language, format: rec.format, cover: rec.cover?.type ?? null, id: rec.id } };
    }, [name, fixture(`docs/${name}`)]);
    assert.deepEqual(result.counts, { added: 1, dup: 0, failed: 0, skipped: 0 }, name);
    assert.deepEqual({ ...result.rec, id: undefined }, {
      title: '閒話選', author, language: 'zh-Hant', format: name.split('.').pop(), cover: cover ? 'image/png' : null, id: undefined,
    }, name);

    // open in the reader (vertical by default) and page through to the end
    const seen = await reader.evaluate(async id => {
      const v = window.__velmora;
      await v.openReader(id);
      const wait = async (probe, ms = 20000) => {
        const end = Date.now() + ms;
        while (!probe()) { if (Date.now() > end) throw new Error('timed out'); await new Promise(r => setTimeout(r, 50)); }
      };
      await wait(() => v.current?.rec.lastReadAt > 0);
      const { view, book } = v.current;
      const sections = new Set(), typeset = new Set();
      let pictures = 0, picturesInside = 0;
      const look = () => {
        for (const { index, doc } of view.renderer.getContents()) {
          sections.add(index);
          if (doc.documentElement.hasAttribute('data-vm-typeset')) typeset.add(index);
          for (const img of doc.images) {
            if (!img.complete || !img.naturalWidth) continue;
            pictures++;
            const r = img.getBoundingClientRect(), w = doc.defaultView;
            if (r.width > 0 && r.height > 0 && r.height <= w.innerHeight + 1 && r.width <= w.innerWidth + 1) picturesInside++;
          }
        }
      };
      let prev = null, same = 0;
      for (let turns = 0; turns < 400 && same < 2; turns++) {
        look();
        await view.next();
        await new Promise(r => setTimeout(r, 30));
        const cfi = v.current.rec.cfi;
        same = cfi === prev ? same + 1 : 0;
        prev = cfi;
      }
      look();
      const toc = book.toc.map(t => t.label);
      const shownDoc = view.renderer.getContents()[0].doc;
      const writing = shownDoc.defaultView.getComputedStyle(shownDoc.body).writingMode;
      const out = { toc, dir: book.dir, count: book.sections.length, sections: [...sections].sort(), typeset: [...typeset].sort(), pictures, picturesInside, writing, progress: v.current.rec.progress };
      await v.closeReader();
      return out;
    }, result.rec.id);
    assert.deepEqual(seen.toc, toc, name);
    assert.equal(seen.dir, 'rtl', name);
    assert.equal(seen.writing, 'vertical-rl', name);
    assert.deepEqual(seen.sections, [...Array(seen.count).keys()], `${name}: every section shown`);
    assert.deepEqual(seen.typeset, seen.sections, `${name}: every section typeset`);
    assert.ok(seen.progress > 0.95, `${name}: progress ${seen.progress}`);
    if (cover) assert.ok(seen.pictures > 0 && seen.picturesInside === seen.pictures, `${name}: picture within the page ${JSON.stringify(seen)}`);
  }

  // the Word file inside a ZIP archive imports too; broken documents are refused and not stored
  const outcome = await reader.evaluate(async ([zipB64, bad]) => {
    const toasts = [];
    new MutationObserver(rs => { for (const r of rs) for (const n of r.addedNodes) toasts.push(n.textContent); })
      .observe(document.getElementById('toast'), { childList: true });
    const { allBooks } = await import('/library/db.js');
    const before = (await allBooks()).length;
    const zip = await window.__velmora.importFiles([new File([Uint8Array.from(atob(zipB64), c => c.charCodeAt(0))], 'mixed.zip')], { allowDup: true });
    const fromZip = (await allBooks()).filter(r => r.fileName === '閒話選.docx').length;
    const broken = await window.__velmora.importFiles([new File([bad], '損壞.docx')]);
    return { zip, fromZip, broken, toasts, added: (await allBooks()).length - before };
  }, [fixture('zip/mixed.zip'), 'PK\x03\x04 broken']);
  assert.equal(outcome.zip.failed, 0);
  assert.equal(outcome.fromZip, 2);
  assert.deepEqual(outcome.broken, { added: 0, dup: 0, failed: 1, skipped: 0 });
  assert.ok(outcome.toasts.includes('《損壞.docx》打不開，檔案可能損壞或有 DRM 加密'), outcome.toasts.join(' / '));
  assert.equal(outcome.added, outcome.zip.added);
  assert.deepEqual(reader.errors, []);
});

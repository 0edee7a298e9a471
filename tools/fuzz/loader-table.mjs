// The loaders the front-end fuzzer drives, one entry each. Read by tools/fuzz/loaders.mjs in
// node (names, seeds, kinds) and by the fuzz page in Chromium (`open`), so `open` may only use
// dynamic imports of the web root ("/formats/txt.js" is src/formats/txt.js on the preview's origin).
//
// To fuzz a new loader, add an entry:
//   seeds   fixture files (paths from the repository root), or `texts` for string inputs;
//   stored  ZIP fixtures to repack without compression, each entry cut to its first 4 KB, so
//           byte mutations reach the XML and text inside and inputs stay small
//   lean    optional: makes each seed smaller in node (a whole book is slow to fuzz), keeping it valid
//   made(W, zip)  optional: more seeds made in node, small books whose every part a mutation can
//           reach; W is the test writer of Kindle files, zip fflate's zipSync
//   window  the largest slice of a seed one input takes (keeps inputs small and fast)
//   tokens  byte strings worth inserting (markup, delimiters, numbers)
//   documented(error)  optional: true for a native error the loader documents as its rejection
//   open(input, name)  loads one input (Uint8Array, or a string for `texts`); it must resolve
//           or reject with an Error carrying a message. Anything else is a finding: a native
//           TypeError/RangeError/…, a non-Error, an uncaught error, more than 5 s, or a crash.
// Loaders that need a document or a book can use `checkBook` below.

const XML_TOKENS = ['<', '>', '/>', '</', '"', "'", '&', '&#0;', '&amp;', '<!--', '-->', '<![CDATA[', ']]>',
  '<!DOCTYPE x [<!ENTITY e "&e;&e;">]>', 'xmlns="', '="', 'href="', 'src="', 'id="', 'idref="', '../',
  '%', '%00', '#', 'epubcfi(', ':', '\u0000', '\uFFFD', '\uD800', '0', '-1', '4294967295', '99999999999'];
const TEXT_TOKENS = ['\r\n', '\r', '\n', '\n\n', '　　', '第一章', '第十二回 ', '卷三', '序', '番外',
  '。', '」', '\uFEFF', '\u2028', '\u0000', '\uFFFD', '\xFF\xFE', '\xEF\xBB\xBF', '\uD83D', '\x81\x40'];
const CFI_TOKENS = ['/', '!', ',', ':', '~', '@', '[', ']', '^', ';', 's=', 'a', 'b', '=', '(', ')',
  'epubcfi(', '0', '1', '2', '4', '-1', '1.5', '1e309', '9007199254740993', ' ', '%', '\uFFFD'];
const ZIP_TOKENS = ['PK\x03\x04', 'PK\x01\x02', 'PK\x05\x06', 'PK\x06\x06', 'PK\x06\x07', '\xFF\xFF\xFF\xFF',
  '\x00\x00\x00\x00', '\xFF\xFF', 'mimetype', 'application/epub+zip', 'META-INF/container.xml', '../', '/'];

const TXT_SEEDS = [
  'tests/fixtures/txt/唐詩三百首-big5.txt',
  'tests/fixtures/txt/閒話集-big5-crlf.txt',
  'tests/fixtures/txt/閒話集-utf16le-bom.txt',
  'tests/fixtures/txt/閒話集-utf8-bom.txt',
  'tests/fixtures/txt/闲话集-gb18030.txt',
  'tests/fixtures/txt/闲话集-utf16be-bom.txt',
];

/**
 * Checks what every opened book must have and releases it: a list of sections, the first
 * `load` of whose documents load, then `destroy`.
 * @param {any} book
 * @param {number} load
 */
async function checkBook(book, load) {
  if (!book || !Array.isArray(book.sections)) throw new TypeError('loader resolved without a book');
  try {
    for (const section of book.sections.slice(0, load)) {
      await section.load?.();
      section.unload?.();
    }
  } finally {
    book.destroy?.();
  }
}

/** @type {Record<string, any>} */
export const LOADERS = {
  decodeText: {
    seeds: TXT_SEEDS, window: 4096, tokens: TEXT_TOKENS,
    async open(/** @type {Uint8Array} */ bytes) {
      const { decodeText } = await import('/formats/txt.js');
      const text = await decodeText(new Blob([bytes]));
      if (typeof text !== 'string') throw new TypeError('decodeText gave no string');
    },
  },
  'txt parse': {
    seeds: TXT_SEEDS, window: 4096, tokens: TEXT_TOKENS,
    async open(/** @type {Uint8Array} */ bytes) {
      const { makeTxtBook } = await import('/formats/txt.js');
      const book = await makeTxtBook(new File([bytes], '書.txt'));
      if (!book.sections.length) throw new TypeError('a text gave a book without sections');
      await checkBook(book, 3);
    },
  },
  'CFI parse': {
    texts: [
      'epubcfi(/6/4!/4,/2/1:10,/10/1:5)', 'epubcfi(/6/4[chap01ref]!/4[body01]/10[para05]/3:10)',
      'epubcfi(/4/2[s],/2[a^[b^]]/1:1,/4[p2]/1:2)', 'epubcfi(/4,,/2/4/1:2)', 'epubcfi(/4/2/4,/1:0,/1:3)',
      'epubcfi(/6/14[xchap_05]!/4/2/1:3[2^[1^]])', 'epubcfi(/6/4!/4/10/2/1:7[;s=b])', 'epubcfi(/3:10~23.5@50:50)',
      '/6/2[cover]!/6', 'epubcfi(/2/4[id;s=a]/1:0[x,y;s=b])',
    ],
    tokens: CFI_TOKENS,
    async open(/** @type {string} */ text) {
      const CFI = await import('/engine/epubcfi.js');
      const parsed = CFI.parse(text);
      // what is written can be read back, and compares equal to what it was written from
      const again = CFI.toString(parsed);
      CFI.parse(again);
      if (CFI.compare(again, again) !== 0) throw new TypeError('a CFI does not compare equal to itself');
      CFI.collapse(text);
      CFI.collapse(text, true);
    },
  },
  expandZip: {
    seeds: ['tests/fixtures/zip/big5-names.zip'],
    stored: ['tests/fixtures/zip/big5-names.zip', 'tests/fixtures/zip/mixed.zip'],
    tokens: ZIP_TOKENS,
    async open(/** @type {Uint8Array} */ bytes) {
      const { expandZip } = await import('/formats/dispatch.js');
      const files = await expandZip(new Blob([bytes]), /\.(txt|epub|docx)$/i);
      for (const f of files) if (!(f instanceof File) || !f.name) throw new TypeError('expandZip gave a nameless file');
    },
  },
  'EPUB open': {
    seeds: ['tests/fixtures/epub/閒話選-epub3.epub'],
    stored: ['tests/fixtures/epub/閒話選-epub3.epub', 'tests/fixtures/epub/閒話選-epub2.epub'],
    tokens: [...ZIP_TOKENS, ...XML_TOKENS],
    async open(/** @type {Uint8Array} */ bytes) {
      const { makeBook } = await import('/engine/view.js');
      // opening only: the package, spine and contents (section documents cost as much again)
      await checkBook(await makeBook(new File([bytes], '書.epub')), 0);
    },
  },
  'FictionBook open': {
    seeds: ['tests/fixtures/docs/閒話選.fb2'],
    // the book up to its first chapter's end, closed again
    lean: (/** @type {Uint8Array} */ bytes) => {
      const text = new TextDecoder().decode(bytes);
      const cut = text.indexOf('</section>') + '</section>'.length;
      return new TextEncoder().encode(text.slice(0, cut) + '</section></body></FictionBook>\n');
    },
    tokens: [...XML_TOKENS, '<?xml version="1.0" encoding="', 'windows-1251', 'big5', 'UTF-16', '"?>'],
    // an encoding the platform lacks fails with the decoder's error
    documented: (/** @type {Error} */ e) => e.name === 'RangeError' && /encoding label/.test(e.message),
    async open(/** @type {Uint8Array} */ bytes) {
      const { makeBook } = await import('/engine/view.js');
      await checkBook(await makeBook(new File([bytes], '書.fb2')), 1);
    },
  },
  'comic open': {
    seeds: ['tests/fixtures/comic/漫畫.cbz'], stored: ['tests/fixtures/comic/漫畫.cbz'], tokens: ZIP_TOKENS,
    async open(/** @type {Uint8Array} */ bytes) {
      const { makeBook } = await import('/engine/view.js');
      await checkBook(await makeBook(new File([bytes], '漫畫.cbz')), 1);
    },
  },
  'Kindle open': {
    made: (/** @type {any} */ W) => {
      const xhtml = (/** @type {string[]} */ body) => ({
        head: '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>',
        fragments: body, tail: '</body></html>',
      });
      const kf8 = {
        sections: [xhtml(['<h1 id="a">第一章</h1><p>閒話。</p>']), xhtml(['<h1>第二章</h1><p>又一回。</p>', '<p>下文</p>'])],
        toc: [{ label: '第一章', fid: 0, off: 0 }, { label: '第二章', fid: 1, off: 0 }],
        exth: [[100, '佚名'], [503, '閒話'], [524, 'zh-Hant']],
      };
      return [
        W.mobi6File({ html: '<p>閒話集。</p><mbp:pagebreak/><a filepos=0000000000>回</a>'.repeat(20), exth: [[100, '佚名'], [503, '閒話']] }),
        W.mobi6File({ html: '<p>不壓縮的文字</p>', compression: 1 }),
        W.kf8File(kf8),
        W.jointFile({ html: '<p>舊版</p>', kf8, exth: [[503, '舊'], [201, 0]] }),
      ];
    },
    tokens: [...XML_TOKENS, 'BOOKMOBI', 'MOBI', 'EXTH', 'INDX', 'TAGX', 'CNCX', 'FDST', 'BOUNDARY', 'kindle:pos:fid:0001:off:0000000000',
      'kindle:embed:0001', 'filepos=', '\xFF\xFF\xFF\xFF', '\x00\x00\x00\x00', '\x80', '\xC0'],
    async open(/** @type {Uint8Array} */ bytes) {
      const { makeBook } = await import('/engine/view.js');
      await checkBook(await makeBook(new File([bytes], '書.mobi')), 2);
    },
  },
  'document open': {
    // each input is tried as Word, OpenDocument, Markdown, web page and RTF by the seed's kind
    seeds: ['tests/fixtures/docs/閒話選.md', 'tests/fixtures/docs/閒話選.html', 'tests/fixtures/docs/閒話選.rtf'],
    stored: ['tests/fixtures/docs/閒話選.docx', 'tests/fixtures/docs/閒話選.odt'],
    // whole small Word and OpenDocument files, stored, so edits reach every paragraph and run
    made: (/** @type {any} */ _W, /** @type {any} */ zip) => {
      const enc = (/** @type {string} */ t) => [new TextEncoder().encode(t), { level: 0 }];
      const w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
      const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), c => c.charCodeAt(0));
      const docx = zip({
        'word/document.xml': enc(`<?xml version="1.0"?><w:document ${w} xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" `
          + 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body>'
          + '<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t>閒話選</w:t></w:r></w:p>'
          + '<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>第一篇</w:t></w:r></w:p>'
          + '<w:p><w:r><w:rPr><w:b/><w:i w:val="false"/></w:rPr><w:t>粗</w:t><w:tab/><w:t>字</w:t><w:br/></w:r><w:r><w:rPr><w:em w:val="dot"/></w:rPr><w:t>點</w:t></w:r></w:p>'
          + '<w:p><w:r><mc:AlternateContent><mc:Choice><w:drawing><a:blip r:embed="rId1"/></w:drawing></mc:Choice><mc:Fallback><a:blip r:embed="rId1"/></mc:Fallback></mc:AlternateContent></w:r></w:p>'
          + '<w:p><w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:r><w:t>第二篇</w:t></w:r></w:p><w:p><w:r><w:t>又一段。</w:t></w:r></w:p>'
          + '</w:body></w:document>'),
        'word/styles.xml': enc(`<?xml version="1.0"?><w:styles ${w}><w:style w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>`
          + '<w:style w:styleId="Title"><w:name w:val="Title"/></w:style></w:styles>'),
        'word/_rels/document.xml.rels': enc('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
          + '<Relationship Id="rId1" Target="media/a.png"/></Relationships>'),
        'word/media/a.png': [png, { level: 0 }],
        'docProps/core.xml': enc('<?xml version="1.0"?><cp:coreProperties xmlns:cp="x" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>閒話選</dc:title><dc:creator>佚名</dc:creator></cp:coreProperties>'),
      });
      const odt = zip({
        'mimetype': enc('application/vnd.oasis.opendocument.text'),
        'content.xml': enc('<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          + 'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>'
          + '<text:h text:outline-level="1">第一篇</text:h><text:p>閒<text:s text:c="3"/>話<text:tab/>選<text:line-break/>'
          + '<text:note><text:note-body><text:p>注</text:p></text:note-body></text:note></text:p>'
          + '<text:h text:outline-level="1">第二篇</text:h><text:list><text:list-item><text:p>一項</text:p></text:list-item></text:list>'
          + '</office:text></office:body></office:document-content>'),
        'meta.xml': enc('<?xml version="1.0"?><office:document-meta xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          + 'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"><office:meta>'
          + '<dc:title>閒話選</dc:title><meta:initial-creator>佚名</meta:initial-creator></office:meta></office:document-meta>'),
      });
      return [docx, odt];
    },
    // the first 6000 characters of each text seed (the archives are cut by entry)
    lean: (/** @type {Uint8Array} */ bytes) => new TextEncoder().encode(new TextDecoder().decode(bytes).slice(0, 6000)),
    tokens: [...XML_TOKENS, ...ZIP_TOKENS, '# ', '## ', '**', '*', '`', '[', '](', '\n\n', '<h1>', '<p>', '<br>', '<script>',
      '{\\rtf1', '{', '}', '\\par ', '\\u20013?', '\\uc2', "\\'a4", '\\ansicpg950', '\\b ', '<w:p>', '<w:t>', '<text:h>'],
    async open(/** @type {Uint8Array} */ bytes) {
      const { makeOtherBook } = await import('/formats/dispatch.js');
      const { makeTxtBookFromText } = await import('/formats/txt.js');
      const head = new TextDecoder().decode(bytes.subarray(0, 64));
      const name = head.startsWith('PK') ? (/content\.xml|opendocument/.test(new TextDecoder().decode(bytes.subarray(0, 4096))) ? '書.odt' : '書.docx')
        : head.includes('{\\rtf') ? '書.rtf' : /<(!doctype|html|head|body|p|h\d)\b/i.test(head) ? '書.html' : '書.md';
      await checkBook(await makeOtherBook(new File([bytes], name), makeTxtBookFromText), 2);
    },
  },
};

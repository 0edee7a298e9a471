// The loaders the front-end fuzzer drives, one entry each. Read by tools/fuzz/loaders.mjs in
// node (names, seeds, kinds) and by the fuzz page in Chromium (`open`), so `open` may only use
// dynamic imports of the web root ("/txt.js" is src/txt.js on the preview's origin).
//
// To fuzz a new loader, add an entry:
//   seeds   fixture files (paths from the repository root), or `texts` for string inputs;
//   stored  ZIP fixtures to repack without compression, each entry cut to its first 4 KB, so
//           byte mutations reach the XML and text inside and inputs stay small
//   lean    optional: makes each seed smaller in node (a whole book is slow to fuzz), keeping it valid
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
      const { decodeText } = await import('/txt.js');
      const text = await decodeText(new Blob([bytes]));
      if (typeof text !== 'string') throw new TypeError('decodeText gave no string');
    },
  },
  'txt parse': {
    seeds: TXT_SEEDS, window: 4096, tokens: TEXT_TOKENS,
    async open(/** @type {Uint8Array} */ bytes) {
      const { makeTxtBook } = await import('/txt.js');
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
      const { expandZip } = await import('/formats.js');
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
  // Loaders still to come (Kindle through makeBook in view.js, documents through the
  // converters of formats.js) each get an entry like 'EPUB open' with their own fixtures.
};

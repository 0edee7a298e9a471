// Entity declarations in book files, in Chromium and WebKitGTK. WebKit's XML parser expands a
// document's own entities without limit: nine levels of ten references each grow to 10^10
// characters and held the page for minutes. Every XML part of every format is refused (or, for
// section documents, read as HTML) instead, as Chromium's parser does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { zipSync, strToU8 } from 'fflate';
import { startSession } from './harness.mjs';

let s, page;
before(async () => {
  s = await startSession();
  page = await s.newPage('');
});
after(() => s?.close());

/** Nine levels of ten references: the root's text would be 10^10 characters. */
const LAUGHS = `<!ENTITY a "哈哈哈哈哈哈哈哈哈哈">${
  Array.from({ length: 9 }, (_, i) => `<!ENTITY ${'bcdefghij'[i]} "${`&${'abcdefghij'[i]};`.repeat(10)}">`).join('')}`;
const doctype = root => `<?xml version="1.0" encoding="utf-8"?><!DOCTYPE ${root} [${LAUGHS}]>`;
const b64 = bytes => Buffer.from(bytes).toString('base64');

test('a text that declares entities parses to a parse error; other document types parse as before', async () => {
  const CASES = [
    // [text, type, parse error expected, text content when parsed]
    [`${doctype('x')}<x>&j;</x>`, 'application/xml', true],
    [`${doctype('html')}<html xmlns="http://www.w3.org/1999/xhtml"><body><p>&c;</p></body></html>`, 'application/xhtml+xml', true],
    [`${doctype('svg')}<svg xmlns="http://www.w3.org/2000/svg"><text>&b;</text></svg>`, 'image/svg+xml', true],
    ['<?xml version="1.0"?><!DOCTYPE x [<!ATTLIST x a CDATA "1">]><x>屬性</x>', 'application/xml', false, '屬性'],
    ['<?xml version="1.0"?><!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd"><html xmlns="http://www.w3.org/1999/xhtml"><body>公開</body></html>', 'application/xhtml+xml', false, '公開'],
    [`<!DOCTYPE html><html><body><p>${LAUGHS.replace(/</g, '&lt;')}</p><p>&amp;j;</p></body></html>`, 'text/html', false],
    // HTML drops the declarations rather than showing them
    [`${doctype('html')}<html><body>甲&j;</body></html>`, 'text/html', false, '甲&j;'],
  ];
  const r = await page.evaluate(async cases => {
    const { parseMarkup } = await import('/engine/safe-xml.js');
    return cases.map(([text, type]) => {
      const doc = parseMarkup(text, type);
      return { error: doc.getElementsByTagName('parsererror').length > 0, text: doc.documentElement.textContent.length < 1000 ? doc.documentElement.textContent : 'long' };
    });
  }, CASES);
  r.forEach((got, i) => {
    const [, type, error, text] = CASES[i];
    assert.equal(got.error, error, `${type} case ${i}`);
    if (text) assert.equal(got.text, text);
    assert.notEqual(got.text, 'long', `case ${i} expanded its entities`);
  });
});

test('book files whose XML declares entities are refused or read as HTML, never expanded', async () => {
  const container = '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
    + '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>';
  const opf = (head = '<?xml version="1.0"?>', title = '書') => `${head}<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">`
    + `<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>${title}</dc:title><dc:language>zh</dc:language></metadata>`
    + '<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c"/></spine></package>';
  const epub = (opfText, chapter) => zipSync({
    mimetype: [strToU8('application/epub+zip'), { level: 0 }],
    'META-INF/container.xml': strToU8(container),
    'content.opf': strToU8(opfText),
    'c.xhtml': strToU8(chapter),
  });
  const laughingChapter = `${doctype('html')}<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p>前&j;後</p></body></html>`;
  const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
  const files = {
    'package.epub': epub(opf(doctype('package'), '&j;'), '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>文</p></body></html>'),
    'chapter.epub': epub(opf(), laughingChapter),
    'laughs.docx': zipSync({ 'word/document.xml': strToU8(`${doctype('w:document')}<w:document ${W}><w:body><w:p><w:r><w:t>&j;</w:t></w:r></w:p></w:body></w:document>`) }),
    'laughs.fb2': strToU8(`${doctype('FictionBook')}<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description/><body><section><p>&j;</p></section></body></FictionBook>`),
  };
  const r = await page.evaluate(async files => {
    const { makeBook } = await import('/engine/view.js');
    const { makeOtherBook } = await import('/formats/dispatch.js');
    const { makeTxtBookFromText } = await import('/formats/txt.js');
    const out = {};
    for (const [name, data] of Object.entries(files)) {
      const file = new File([Uint8Array.from(atob(data), c => c.charCodeAt(0))], name);
      try {
        const book = name.endsWith('.docx') ? await makeOtherBook(file, makeTxtBookFromText) : await makeBook(file);
        const doc = await book.sections[0].createDocument();
        out[name] = { opened: true, text: doc.body?.textContent.slice(0, 100) ?? null, length: doc.documentElement.textContent.length };
        book.destroy?.();
      } catch (e) {
        out[name] = { opened: false, error: e instanceof Error && !!e.message };
      }
    }
    return out;
  }, Object.fromEntries(Object.entries(files).map(([k, v]) => [k, b64(v)])));
  assert.deepEqual(r['package.epub'], { opened: false, error: true });
  assert.deepEqual(r['laughs.docx'], { opened: false, error: true });
  assert.deepEqual(r['laughs.fb2'], { opened: false, error: true });
  // a chapter that declares entities is read as HTML, which knows no declared entities
  assert.equal(r['chapter.epub'].opened, true);
  assert.ok(r['chapter.epub'].length < 1000, `the chapter holds ${r['chapter.epub'].length} characters`);
  assert.match(r['chapter.epub'].text, /前.*後/);
  assert.doesNotMatch(r['chapter.epub'].text, /\]>/, 'the declarations do not show as text');
});

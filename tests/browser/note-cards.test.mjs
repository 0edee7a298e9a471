// Note cards in Chromium and WebKitGTK: a link to a footnote or endnote opens the note's text in a
// card beside the reference, in vertical and horizontal writing, for each way books write notes
// (an EPUB 3 footnote aside, which stays out of the flow; an EPUB 2 link into a notes chapter; a
// Word footnote; an OpenDocument endnote; a FictionBook note; the rear notes of a sample EPUB); 前往註釋 goes to the note,
// Escape closes the card; a link to a chapter still jumps, and a note's scripts never run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { zipSync, strToU8 } from 'fflate';
import { startSession, ROOT } from './harness.mjs';
import { open } from './notes-helpers.mjs';

let session;
before(async () => { session = await startSession(); });
after(async () => { await session?.close(); });

const CONTAINER = '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
  + '<rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>';
const xhtml = body => '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="zh-Hant">'
  + `<head><title>章</title></head><body>${body}</body></html>`;

/** An EPUB of these chapters (name → body), in spine order. */
function epub(version, chapters) {
  const names = Object.keys(chapters);
  const opf = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="${version}" unique-identifier="id">`
    + `<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">note-${version}</dc:identifier><dc:title>註釋${version}</dc:title><dc:language>zh-Hant</dc:language></metadata>`
    + `<manifest>${names.map((n, i) => `<item id="c${i}" href="${n}" media-type="application/xhtml+xml"/>`).join('')}</manifest>`
    + `<spine>${names.map((_, i) => `<itemref idref="c${i}"/>`).join('')}</spine></package>`;
  return zipSync({
    mimetype: [strToU8('application/epub+zip'), { level: 0 }],
    'META-INF/container.xml': strToU8(CONTAINER),
    'content.opf': strToU8(opf),
    ...Object.fromEntries(names.map(n => [n, strToU8(xhtml(chapters[n]))])),
  });
}

const LONG = '　　山色空濛雨亦奇，水光瀲灩晴方好。'.repeat(8);

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const run = t => `<w:r><w:t xml:space="preserve">${t}</w:t></w:r>`;

/** The books, each with the link to press, the note's text, and whether the note is in the flow. */
const BOOKS = [
  {
    name: 'EPUB 3 footnote aside', file: '註釋三.epub', link: 'a[href="#fn1"]', note: '蘇軾在杭州時所作', hidden: true,
    bytes: () => epub('3.0', {
      'c1.xhtml': `<h1>第一章</h1><p>　　湖上飲酒<a epub:type="noteref" href="#fn1">1</a>，看<a href="c2.xhtml">下一章</a>。</p>`
        + `<p>${LONG}</p><aside epub:type="footnote" id="fn1"><p>蘇軾在杭州時所作。<script>window.parent.__noteScript = 1</script><img src="https://example.invalid/x.png" onerror="window.parent.__noteScript = 2"/></p></aside>`,
      'c2.xhtml': `<h1>第二章</h1><p>${LONG}</p>`,
    }),
  },
  {
    name: 'EPUB 2 link into a notes chapter', file: '註釋二.epub', link: 'a.footnote-ref', note: '西湖舊稱錢塘湖', hidden: false,
    bytes: () => epub('2.0', {
      'c1.xhtml': `<h1>第一章</h1><p>　　欲把西湖<a class="footnote-ref" id="r1" href="notes.xhtml#n1"><sup>1</sup></a>比西子。</p><p>${LONG}</p>`,
      'notes.xhtml': `<h1>註釋</h1><div class="notes"><p id="n1"><a href="c1.xhtml#r1">1</a> 西湖舊稱錢塘湖。</p><p id="n2">另一條。</p></div>`,
    }),
  },
  {
    name: 'Word footnote', file: '註釋.docx', link: 'a.footnote-ref', note: '淡妝濃抹總相宜', hidden: true,
    bytes: () => zipSync({
      '[Content_Types].xml': strToU8('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
      'word/document.xml': strToU8(`<?xml version="1.0"?><w:document ${W}><w:body>`
        + `<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr>${run('第一章')}</w:p>`
        + `<w:p>${run('　　若把西湖比西子')}<w:r><w:footnoteReference w:id="2"/></w:r>${run('。')}</w:p>`
        + `<w:p>${run(LONG)}</w:p></w:body></w:document>`),
      'word/styles.xml': strToU8(`<?xml version="1.0"?><w:styles ${W}><w:style w:styleId="Heading1"><w:name w:val="heading 1"/></w:style></w:styles>`),
      'word/footnotes.xml': strToU8(`<?xml version="1.0"?><w:footnotes ${W}>`
        + `<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>`
        + `<w:footnote w:id="2"><w:p><w:r><w:footnoteRef/></w:r>${run(' 下句是淡妝濃抹總相宜。')}</w:p></w:footnote></w:footnotes>`),
    }),
  },
  {
    name: 'OpenDocument endnote', file: '註釋.odt', link: 'a.endnote-ref', note: '晴方好雨亦奇', hidden: true,
    bytes: () => zipSync({
      mimetype: [strToU8('application/vnd.oasis.opendocument.text'), { level: 0 }],
      'content.xml': strToU8('<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
        + '<office:body><office:text><text:h text:outline-level="1">第一章</text:h>'
        + '<text:p>　　山色空濛<text:note text:id="e1" text:note-class="endnote"><text:note-citation>i</text:note-citation>'
        + '<text:note-body><text:p>晴方好雨亦奇，皆言西湖。</text:p></text:note-body></text:note>雨亦奇。</text:p>'
        + `<text:p>${LONG}</text:p></office:text></office:body></office:document-content>`),
    }),
  },
  {
    name: 'FictionBook note', file: '註釋.fb2', link: 'a[href="#n1"]', note: '晴方好', hidden: false,
    bytes: () => strToU8('<?xml version="1.0" encoding="utf-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">'
      + '<description><title-info><book-title>註釋</book-title><lang>zh</lang></title-info></description>'
      + `<body><section><title><p>第一章</p></title><p>水光瀲灩<a l:href="#n1" type="note">1</a>晴方好。</p><p>${LONG}</p></section></body>`
      + '<body name="notes"><section id="n1"><title><p>1</p></title><p>一作水光瀲灩晴方好。</p></section></body></FictionBook>'),
  },
  {
    name: 'rear notes of a sample EPUB', file: 'wasteland.epub', link: 'a[href="#note-1"]', note: 'Cf. Ezekiel 2:1', hidden: false,
    bytes: () => readFileSync(join(ROOT, 'tests/fixtures/epub/wasteland-otf-obf.epub')),
  },
];

/** Opens a book in `mode` and shows the page with the link; resolves with the page. */
async function reading(book, mode) {
  const page = await session.newPage('');
  await page.waitForFunction(() => window.__velmora);
  const id = await page.evaluate(async ({ b64, name, mode }) => {
    Object.assign(window.__velmora.settings, { mode });
    const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
    await window.__velmora.importFiles([new File([bytes], name)]);
    return document.querySelector('#grid [data-open]').getAttribute('data-open');
  }, { b64: Buffer.from(book.bytes()).toString('base64'), name: book.file, mode });
  await open(page, id);
  // to the page holding the link
  await page.evaluate(async selector => {
    const { view, book } = window.__velmora.current;
    for (let i = 0; i < book.sections.length; i++) {
      const doc = await book.sections[i].createDocument?.();
      if (doc?.querySelector(selector)) { await view.goTo(i); break; }
    }
    const { doc } = view.renderer.getContents()[0];
    const range = doc.createRange();
    range.selectNode(doc.querySelector(selector));
    await view.renderer.goTo?.({ index: view.renderer.getContents()[0].index, anchor: () => range });
  }, book.link);
  await page.waitForTimeout(400);
  return page;
}

/** The link's box in the page, and whether it is on the shown page. */
const linkBox = (page, selector) => page.evaluate(selector => {
  const { doc } = window.__velmora.current.view.renderer.getContents()[0];
  const a = doc.querySelector(selector);
  const frame = doc.defaultView.frameElement.getBoundingClientRect();
  const b = a.getBoundingClientRect();
  return [b.left + frame.left, b.top + frame.top, b.right + frame.left, b.bottom + frame.top];
}, selector);

async function clickAt(page, x, y) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
}
const centre = b => [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2];
const overlaps = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
const card = page => page.evaluate(() => {
  const el = document.querySelector('.note-card');
  if (!el) return null;
  const b = el.getBoundingClientRect();
  return { box: [b.left, b.top, b.right, b.bottom], text: el.textContent, go: !!el.querySelector('.nc-go'), html: el.innerHTML };
});

for (const mode of ['vertical', 'horizontal']) {
  for (const book of BOOKS) {
    test(`${mode}: ${book.name} opens beside its reference`, async () => {
      const page = await reading(book, mode);
      const ref = await linkBox(page, book.link);
      const sectionBefore = await page.evaluate(() => window.__velmora.current.view.renderer.getContents()[0].index);
      await clickAt(page, ...centre(ref));
      await page.waitForFunction(() => document.querySelector('.note-card'));
      const shown = await card(page);
      assert.ok(shown.text.includes(book.note), `the note's text: ${shown.text}`);
      assert.ok(!overlaps(shown.box, ref), `the card ${shown.box} stays off the reference ${ref}`);
      assert.doesNotMatch(shown.html, /<(img|script)|onerror|href=/i, 'the note shows as safe markup');
      assert.equal(await page.evaluate(() => window.__velmora.current.view.renderer.getContents()[0].index), sectionBefore, 'the page did not move');
      if (book.hidden) {
        const inFlow = await page.evaluate(note => {
          const { doc } = window.__velmora.current.view.renderer.getContents()[0];
          return [...doc.querySelectorAll('aside')].some(a => a.textContent.includes(note) && a.getClientRects().length > 0);
        }, book.note);
        assert.equal(inFlow, false, 'the footnote stays out of the flow');
        assert.equal(shown.go, false, 'a note kept out of the flow offers no place to go');
      } else {
        assert.equal(shown.go, true);
      }
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.note-card'));
      assert.equal(await page.evaluate(() => document.querySelector('#reader').hidden), false, 'Escape closed only the card');
      if (shown.go) {
        await clickAt(page, ...centre(ref));
        await page.waitForFunction(() => document.querySelector('.note-card .nc-go'));
        await page.click('.note-card .nc-go');
        await page.waitForFunction(note => !document.querySelector('.note-card')
          && window.__velmora.current.view.lastLocation?.range?.toString().includes(note), book.note);
      }
      assert.equal(await page.evaluate(() => window.__noteScript ?? 0), 0, 'nothing of the book ran');
      assert.deepEqual(page.errors, []);
    });
  }

  test(`${mode}: a link to a chapter still jumps`, async () => {
    const page = await reading(BOOKS[0], mode);
    const ref = await linkBox(page, 'a[href="c2.xhtml"]');
    await clickAt(page, ...centre(ref));
    await page.waitForFunction(() => window.__velmora.current.view.renderer.getContents()[0]?.index === 1);
    assert.equal(await card(page), null);
    assert.deepEqual(page.errors, []);
  });
}

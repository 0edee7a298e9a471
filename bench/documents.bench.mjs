// Document converters in headless Chromium (or WebKitGTK with VELMORA_ENGINE=webkit), on documents made from the 閒話集 test novel (its
// paragraphs repeated, its 第N章 headings as level-1 headings):
//  - parsing (file to Book, every chapter document built) of a 1 MB DOCX file, a 2 MB Markdown
//    file, a 2 MB web page and a 3 MB RTF file (Unicode escapes, as word processors write it);
//  - opening each of these books in the view to its first page.
// In Chromium the page's main-thread CPU time is shown beside the wall time: on a shared, busy
// machine it shows what the work itself costs.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = 7;
const TARGETS = { docx: 300, md: 150, html: 200, rtf: 300 };
const OPEN_TARGET = 300;

const novel = readFileSync(join(ROOT, 'tests', 'fixtures', 'txt', '閒話集-utf8-bom.txt'), 'utf8').replace(/^\ufeff/, '');

const s = await startSession();
try {
  const page = await s.newPage('index.html');
  const sizes = await page.evaluate(async text => {
    const zip = await import('/engine/vendor/zip.js');
    const { makeOtherBook } = await import('/formats/dispatch.js');
    const { makeTxtBookFromText } = await import('/formats/txt.js');
    await import('/engine/view.js');
    const esc = t => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    /** The novel's lines as [heading?, text], repeated until `enough(output so far)`. */
    const lines = text.split('\n').map(l => l.trim()).filter(Boolean).map(l => [/^第.{1,8}章/.test(l), l]);
    const grow = (render, enough) => {
      let out = '';
      for (let round = 0; !enough(out); round++) for (const [head, line] of lines) out += render(head, head ? `${line}（${round}）` : line);
      return out;
    };
    const MB = 1 << 20;
    const utf8 = t => new TextEncoder().encode(t).length;

    const md = grow((head, l) => (head ? `## ${l}\n\n` : `${l}\n\n`), out => out.length * 3 > 2 * MB);
    const html = '<!DOCTYPE html><html><head><title>閒話集</title></head><body><article>'
      + grow((head, l) => (head ? `<h2>${esc(l)}</h2>\n` : `<p>${esc(l)}</p>\n`), out => out.length * 3 > 2 * MB) + '</article></body></html>';
    const rtf = '{\\rtf1\\ansi\\ansicpg950\\deff0{\\fonttbl{\\f0 Song;}}\\uc1\n'
      + grow((head, l) => `{\\pard ${head ? '\\b ' : ''}${[...l].map(c => (c.charCodeAt(0) < 128 ? c : `\\u${c.charCodeAt(0)}?`)).join('')}\\par}\n`, out => out.length > 3 * MB) + '}';
    const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
    const styles = `<?xml version="1.0"?><w:styles ${W}><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style></w:styles>`;
    const docxOf = async body => {
      const writer = new zip.ZipWriter(new zip.BlobWriter(), { useWebWorkers: false });
      await writer.add('word/document.xml', new zip.TextReader(`<?xml version="1.0"?><w:document ${W}><w:body>${body}</w:body></w:document>`));
      await writer.add('word/styles.xml', new zip.TextReader(styles));
      return writer.close();
    };
    // a DOCX file of about 1 MB: grow the body until the compressed file passes 1 MB
    let body = '', docx = null;
    const para = (head, l) => `<w:p>${head ? '<w:pPr><w:pStyle w:val="Heading1"/></w:pPr>' : ''}<w:r><w:rPr><w:rFonts w:eastAsia="PMingLiU"/></w:rPr><w:t>${esc(l)}</w:t></w:r></w:p>`;
    for (let round = 0; !docx || docx.size < MB; round++) {
      for (const [head, line] of lines) body += para(head, head ? `${line}（${round}）` : line);
      if (utf8(body) > MB) docx = await docxOf(body);
    }
    window.benchFiles = {
      docx: new File([docx], '閒話集.docx'), md: new File([md], '閒話集.md'),
      html: new File([html], '閒話集.html'), rtf: new File([rtf], '閒話集.rtf'),
    };
    window.benchParse = async kind => {
      const t0 = performance.now();
      const book = await makeOtherBook(window.benchFiles[kind], makeTxtBookFromText);
      const ms = performance.now() - t0;
      const sections = book.sections.length;
      book.destroy();
      return { ms, sections };
    };
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:760px;z-index:2147483647;background:#fff';
    document.body.append(host);
    window.benchOpen = async kind => {
      const book = await makeOtherBook(window.benchFiles[kind], makeTxtBookFromText);
      book.dir = 'rtl';
      const view = document.createElement('ink-view');
      host.append(view);
      const t0 = performance.now();
      const first = new Promise(resolve => view.addEventListener('relocate', () => resolve(performance.now()), { once: true }));
      await view.open(book);
      for (const [k, v] of Object.entries({ flow: 'paginated', margin: '68px', gap: '8%', 'max-inline-size': '760px', 'max-column-count': '2' }))
        view.renderer.setAttribute(k, v);
      view.renderer.setStyles('html{writing-mode:vertical-rl}');
      await view.init({ showTextStart: true });
      const t1 = await first;
      view.close();
      view.remove();
      book.destroy();
      return t1 - t0;
    };
    return Object.fromEntries(Object.entries(window.benchFiles).map(([k, f]) => [k, f.size]));
  }, novel);

  const cdp = ENGINE === 'chromium' ? await page.context().newCDPSession(page) : null;
  await cdp?.send('Performance.enable');
  const threadTime = async () => (cdp ? (await cdp.send('Performance.getMetrics')).metrics.find(m => m.name === 'ThreadTime')?.value ?? NaN : NaN);
  const engine = ENGINE === 'webkit' ? ' in WebKitGTK' : '';
  const cpuNote = (/** @type {string} */ label, /** @type {number} */ ms) => (cdp ? `; ${label} ${ms.toFixed(1)} ms` : '');
  const measure = async (fn, kind) => {
    await page.evaluate(fn, kind); // warm-up
    const times = [], cpu = [];
    let extra = null;
    for (let i = 0; i < RUNS; i++) {
      const before = await threadTime();
      const r = await page.evaluate(fn, kind);
      cpu.push((await threadTime() - before) * 1000);
      times.push(typeof r === 'number' ? r : r.ms);
      extra = r;
    }
    return { wall: median(times), cpu: median(cpu), extra };
  };
  for (const kind of Object.keys(TARGETS)) {
    const { wall, cpu, extra } = await measure(k => window.benchParse(k), kind);
    console.log(`document parse${engine} ${kind} ${(sizes[kind] / 1048576).toFixed(2)} MB (${extra.sections} sections): median ${wall.toFixed(1)} ms `
      + `(target ≤ ${TARGETS[kind]} ms)${cpuNote('main-thread CPU', cpu)}`);
  }
  for (const kind of Object.keys(TARGETS)) {
    const { wall, cpu } = await measure(k => window.benchOpen(k), kind);
    console.log(`document open to first page${engine} ${kind}, vertical: median ${wall.toFixed(1)} ms (target ≤ ${OPEN_TARGET} ms)${cpuNote('main-thread CPU with the parse', cpu)}`);
  }
} finally {
  await s.close();
}

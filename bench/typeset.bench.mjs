// Per-document work of the reader in headless Chromium, on a 200 KB Simplified-Chinese chapter
// (the GB18030 test novel's paragraphs, repeated, every other paragraph with half-width
// punctuation as a horizontally produced book has it):
//  - typesetDoc (vertical, quotes), target ≤ 20 ms;
//  - convertDoc once the converter is built, target ≤ 50 ms;
//  - loading the converter's modules and building the converter, reported.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = 9;
const CHAPTER_BYTES = 200 * 1024;

const ms = x => x.toFixed(1);

const novel = [...readFileSync(join(ROOT, 'tests', 'fixtures', 'txt', '闲话集-gb18030.txt'))];

const s = await startSession();
try {
  const page = await s.newPage('');
  const result = await page.evaluate(async ({ bytes, runs, size }) => {
    const text = new TextDecoder('gb18030').decode(new Uint8Array(bytes));
    // Hard-wrapped lines joined into paragraphs at the ideographic indents.
    const paras = text.replace(/\r?\n(?!　　)/g, '').split(/\r?\n/).filter(p => p.trim());
    const half = { '，': ',', '。': '.', '：': ':', '；': ';', '！': '!', '？': '?', '（': '(', '）': ')' };
    const esc = t => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');
    const body = [];
    let n = 0;
    for (let i = 0; n < size; i++) {
      let p = paras[i % paras.length];
      if (i % 2) p = p.replace(/[，。：；！？（）]/g, c => half[c]).replace(/「/g, '“').replace(/」/g, '”');
      if (i % 7 === 0) p += `第${i % 100}條於${1990 + (i % 30)}年修訂!?`;
      const line = /^第.+章/.test(p.trim()) ? `<h2>${esc(p.trim())}</h2>` : `<p>${esc(p)}</p>`;
      body.push(line);
      n += new TextEncoder().encode(line).length + 1;
    }
    const xhtml = `<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-CN" xml:lang="zh-CN"><head><title>闲话集</title></head><body>\n${body.join('\n')}\n</body></html>`;
    const parse = () => new DOMParser().parseFromString(xhtml, 'application/xhtml+xml');

    const { typesetDoc } = await import('/reading/typeset.js');
    const { loadConverter, loadOpenCC, convertDoc } = await import('/reading/convert.js');
    const { settings } = await import('/reading/appearance.js');

    const typeset = [];
    for (let r = 0; r < runs; r++) {
      const doc = parse();
      const t0 = performance.now();
      typesetDoc(doc, { vertical: true, quotes: true });
      typeset.push(performance.now() - t0);
    }

    settings.conv = 'twp';
    const l0 = performance.now();
    await loadConverter();
    const load = performance.now() - l0;
    const b0 = performance.now();
    (await loadOpenCC()).Converter({ from: 'cn', to: 'twp' });
    const build = performance.now() - b0;

    const convert = [];
    for (let r = 0; r < runs; r++) {
      const doc = parse();
      const t0 = performance.now();
      convertDoc(doc);
      convert.push(performance.now() - t0);
    }
    return { typeset, convert, load, build, size: new TextEncoder().encode(xhtml).length, paras: body.length };
  }, { bytes: novel, runs: RUNS, size: CHAPTER_BYTES });

  console.log(`chapter: ${(result.size / 1024).toFixed(0)} KB, ${result.paras} paragraphs`);
  // the fastest run is shown too: on a busy machine it is the better estimate of the work itself
  console.log(`typesetDoc, 200 KB chapter: median ${ms(median(result.typeset))} ms (target ≤ 20 ms), fastest ${ms(Math.min(...result.typeset))} ms`);
  console.log(`convertDoc, 200 KB chapter: median ${ms(median(result.convert))} ms (target ≤ 50 ms), fastest ${ms(Math.min(...result.convert))} ms`);
  console.log(`converter modules load and build, first need: ${ms(result.load)} ms (reported)`);
  console.log(`converter build alone, script already loaded: ${ms(result.build)} ms (reported)`);
} finally {
  await s.close();
}

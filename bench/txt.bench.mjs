// Plain-text parsing in headless Chromium, on ~10 MB novels made by repeating the hard-wrapped
// Big5 test novel (CR LF, wraps every 30 characters):
//  - the Big5 bytes as they are (strict UTF-8 fails, then both legacy decoders run);
//  - the same text re-encoded as UTF-8 without a mark.
// Each parse (decode, wrap repair, chapters, every chapter document) is timed against a bare
// TextDecoder pass over the same bytes doing the decoding the parse has to do (Big5 and
// GB18030 for the legacy file, UTF-8 for the other). Target: parse ≤ 3 × that decoding.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from '../tests/browser/harness.mjs';

const RUNS = 5;
const SIZE = 10 * 1024 * 1024;

const median = xs => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const novel = readFileSync(join(ROOT, 'tests', 'fixtures', 'txt', '閒話集-big5-crlf.txt')).toString('base64');

const s = await startSession();
try {
  const page = await s.newPage('');
  const results = await page.evaluate(async ({ b64, runs, size }) => {
    const { decodeBytes, makeTxtBookFromText } = await import('/formats/txt.js');
    const one = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
    const repeat = unit => {
      const out = new Uint8Array(Math.ceil(size / unit.length) * unit.length);
      for (let at = 0; at < out.length; at += unit.length) out.set(unit, at);
      return out;
    };
    const big5 = repeat(one);
    const utf8 = repeat(new TextEncoder().encode(new TextDecoder('big5').decode(one)));
    const time = fn => { const t0 = performance.now(); fn(); return performance.now() - t0; };
    const measure = (bytes, labels) => {
      const decode = [], parse = [];
      let sections = 0;
      for (let r = 0; r < runs; r++) {
        decode.push(time(() => { for (const l of labels) new TextDecoder(l).decode(bytes); }));
        parse.push(time(() => {
          const book = makeTxtBookFromText(decodeBytes(bytes), 'bench');
          sections = book.sections.length;
        }));
      }
      return { mb: bytes.length / 1048576, decode, parse, sections };
    };
    return { big5: measure(big5, ['big5', 'gb18030']), utf8: measure(utf8, ['utf-8']) };
  }, { b64: novel, runs: RUNS, size: SIZE });

  for (const [name, r] of Object.entries(results)) {
    const decode = median(r.decode), parse = median(r.parse);
    const bestDecode = Math.min(...r.decode), bestParse = Math.min(...r.parse);
    console.log(`txt parse ${name} ${r.mb.toFixed(1)} MB (${r.sections} sections): median ${parse.toFixed(0)} ms `
      + `(target ≤ ${(3 * decode).toFixed(0)} ms = 3 × decoding ${decode.toFixed(0)} ms); ratio ${(parse / decode).toFixed(2)}; `
      + `fastest runs ${bestParse.toFixed(0)} / ${bestDecode.toFixed(0)} ms, ratio ${(bestParse / bestDecode).toFixed(2)}`);
  }
} finally {
  await s.close();
}

// Location identifiers in headless Chromium: one round trip (fromRange, parse, toRange) of a
// page-sized range in a 200 KB chapter. The chapter is built from a fixture chapter's text cut
// into short paragraphs, all children of body (the shape of long converted Chinese chapters,
// where the child list of body is longest). Ranges are seeded, so runs compare.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from '../tests/browser/harness.mjs';

const source = readFileSync(join(ROOT, 'tests', 'fixtures', 'epub-chapters', 'moby-dick-chapter-002.xhtml'), 'utf8');

const s = await startSession();
try {
  const page = await s.newPage('');
  const result = await page.evaluate(async source => {
    const CFI = await import('/engine/epubcfi.js');
    // sentences of the fixture, as many times as it takes to reach 200 KB of markup
    const text = new DOMParser().parseFromString(source, 'application/xhtml+xml').body.textContent;
    const sentences = text.split(/(?<=[.?!;])\s+/).map(t => t.trim()).filter(Boolean);
    const esc = t => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');
    let body = '', n = 0;
    while (new TextEncoder().encode(body).length < 200 * 1024) {
      const t = sentences[n % sentences.length];
      body += n % 40 === 0 ? `\n<h2 id="h${n}">${esc(t.slice(0, 30))}</h2>` : `\n<p>${esc(t)}${n % 7 === 0 ? ` <em>${n}</em> tail` : ''}</p>`;
      n++;
    }
    const xhtml = `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>bench</title></head><body>${body}\n</body></html>`;
    const doc = new DOMParser().parseFromString(xhtml, 'application/xhtml+xml');
    const texts = [];
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) if (walker.currentNode.textContent.trim()) texts.push(walker.currentNode);

    let state = 20261213;
    const rand = () => { // mulberry32
      state = (state + 0x6d2b79f5) | 0;
      let t = Math.imul(state ^ (state >>> 15), 1 | state);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    // a visible page: from somewhere in one text node to somewhere up to 12 text nodes later
    const ranges = [];
    for (let i = 0; i < 400; i++) {
      const a = Math.floor(rand() * texts.length);
      const b = Math.min(texts.length - 1, a + Math.floor(rand() * 12));
      const r = doc.createRange();
      r.setStart(texts[a], Math.floor(rand() * texts[a].length));
      r.setEnd(texts[b], b === a ? texts[a].length : Math.floor(rand() * texts[b].length));
      ranges.push(r);
    }
    const roundTrip = r => CFI.toRange(doc, CFI.parse(CFI.fromRange(r)));
    for (const r of ranges.slice(0, 50)) roundTrip(r); // warm-up
    // the timer is coarse, so time batches of 20 and take each batch's mean
    const times = [];
    for (let i = 0; i < ranges.length; i += 20) {
      const t0 = performance.now();
      for (const r of ranges.slice(i, i + 20)) roundTrip(r);
      times.push((performance.now() - t0) / 20);
    }
    times.sort((x, y) => x - y);
    return { median: times[times.length >> 1], bytes: new TextEncoder().encode(xhtml).length, children: doc.body.childNodes.length };
  }, source);
  console.log(`epubcfi round trip: median ${result.median.toFixed(3)} ms (target ≤ 1 ms)`);
  console.error(`  (chapter of ${(result.bytes / 1024).toFixed(0)} KB, ${result.children} child nodes of body)`);
} finally {
  await s.close();
}

// Location identifiers against real documents in Chromium: DOM positions to identifiers and
// back, the indexed child list, node filters, package-document entries, and round trips and
// ordering on real EPUB chapters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from './harness.mjs';

const CHAPTERS = join(ROOT, 'tests', 'fixtures', 'epub-chapters');

let s, page;
before(async () => {
  s = await startSession();
  page = await s.newPage('');
  await page.evaluate(async () => {
    const w = /** @type {any} */ (window);
    w.CFI = await import('/engine/epubcfi.js');
    /** Parses an XHTML document with the given body (or a whole document when it has a root). */
    w.xhtml = body => new DOMParser().parseFromString(body.startsWith('<?xml') || body.startsWith('<html') ? body
      : `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`,
    'application/xhtml+xml');
    /** Describes a DOM position for comparison in the test: node path from the root and offset. */
    w.where = (node, offset) => {
      const path = [];
      for (let n = node; n && n.parentNode; n = n.parentNode) path.unshift([...n.parentNode.childNodes].indexOf(n));
      const name = node.nodeType === 1 ? `<${node.localName}>` : node.nodeType === 9 ? '#document' : JSON.stringify(node.data);
      return `${name}@${offset} (${path.join('.')})`;
    };
    w.rangeText = r => `${w.where(r.startContainer, r.startOffset)} – ${w.where(r.endContainer, r.endOffset)}`;
    /** A range from one [node, offset] to another. */
    w.makeRange = (doc, [a, ao], [b, bo]) => { const r = doc.createRange(); r.setStart(a, ao); r.setEnd(b, bo); return r; };
  });
});
after(() => s?.close());

const run = (fn, arg) => page.evaluate(fn, arg);

test('the example range of section 1, its two collapses, and resolution the view\'s way', async () => {
  const out = await run(() => {
    const w = /** @type {any} */ (window), { CFI } = w;
    const doc = w.xhtml('\n<p>The first paragraph.</p>\n<p>two</p><p>three</p><p>four</p>\n<p>The fifth one.</p>');
    const ps = doc.querySelectorAll('p');
    const range = w.makeRange(doc, [ps[0].firstChild, 10], [ps[4].firstChild, 5]);
    const cfi = CFI.joinIndir(CFI.fake.fromIndex(1), CFI.fromRange(range));
    // resolution without a book-level resolver: remove the first level, index it, resolve the rest
    const parsed = CFI.parse(cfi);
    const first = parsed.parent.shift();
    const back = CFI.toRange(doc, parsed);
    return {
      cfi, index: CFI.fake.toIndex(first), same: w.rangeText(back) === w.rangeText(range),
      start: CFI.collapse(cfi), end: CFI.collapse(cfi, true),
      startRange: w.rangeText(CFI.toRange(doc, CFI.parse(CFI.collapse(cfi)).slice(1))),
      expectedStart: w.where(ps[0].firstChild, 10),
    };
  });
  assert.equal(out.cfi, 'epubcfi(/6/4!/4,/2/1:10,/10/1:5)');
  assert.equal(out.index, 1);
  assert.ok(out.same);
  assert.equal(out.start, 'epubcfi(/6/4!/4/2/1:10)');
  assert.equal(out.end, 'epubcfi(/6/4!/4/10/1:5)');
  assert.equal(out.startRange, `${out.expectedStart} – ${out.expectedStart}`);
});

test('the indexed child list: chunks, virtual entries, ignored nodes, CDATA', async () => {
  const cases = [
    ['<p>text</p>', 'before | "text" | after'],
    ['<p/>', 'before | after'],
    ['<p><b>x</b></p>', 'before | first | <b> | last | after'],
    ['<p><b>x</b>tail</p>', 'before | first | <b> | "tail" | after'],
    ['<p>head<b>x</b></p>', 'before | "head" | <b> | last | after'],
    ['<p>a<!--c-->b<b/>c<i/><i/></p>', 'before | "a"+"b" | <b> | "c" | <i> | [] | <i> | last | after'],
    ['<p>a<![CDATA[x<y]]>b<?pi data?>c</p>', 'before | "a"+"x<y"+"b"+"c" | after'],
    ['<p><!--only a comment--></p>', 'before | after'],
  ];
  const out = await run(cases => cases.map(([body]) => {
    const w = /** @type {any} */ (window);
    const p = w.xhtml(body).querySelector('p');
    return w.CFI.indexChildNodes(p).map(e => typeof e === 'string' ? e
      : Array.isArray(e) ? (e.length ? e.map(n => JSON.stringify(n.data)).join('+') : '[]') : `<${e.localName}>`).join(' | ');
  }), cases);
  assert.deepEqual(out, cases.map(c => c[1]));
});

test('a paragraph split into the text nodes "ab" and "cd" counts them as one chunk', async () => {
  const out = await run(() => {
    const w = /** @type {any} */ (window), { CFI } = w;
    const doc = w.xhtml('<p>abcd</p>');
    const ab = doc.querySelector('p').firstChild;
    const cd = ab.splitText(2);
    const at = (node, offset) => CFI.fromRange(w.makeRange(doc, [node, offset], [node, offset]));
    const resolve = cfi => { try { const r = CFI.toRange(doc, CFI.parse(cfi)); return w.where(r.startContainer, r.startOffset); } catch (e) { return e.message; } };
    return {
      written: [at(ab, 0), at(ab, 1), at(ab, 2), at(cd, 0), at(cd, 1), at(cd, 2)],
      read: ['/4/2/1:0', '/4/2/1:2', '/4/2/1:3', '/4/2/1:4', '/4/2/1'].map(c => resolve(`epubcfi(${c})`)),
      expected: [w.where(ab, 0), w.where(ab, 2), w.where(cd, 1), w.where(cd, 2), w.where(ab, 0)],
      beyond: resolve('epubcfi(/4/2/1:5)'),
    };
  });
  assert.deepEqual(out.written, ['/4/2/1:0', '/4/2/1:1', '/4/2/1:2', '/4/2/1:2', '/4/2/1:3', '/4/2/1:4'].map(c => `epubcfi(${c})`));
  assert.deepEqual(out.read, out.expected);
  assert.match(out.beyond, /offset 5 is beyond the 4 characters/);
});

test('a paragraph that begins with an element, and the virtual entries when resolving', async () => {
  const out = await run(() => {
    const w = /** @type {any} */ (window), { CFI } = w;
    const doc = w.xhtml('<p><b>bold</b>tail<i>it</i></p>');
    const [p, b, i] = ['p', 'b', 'i'].map(sel => doc.querySelector(sel));
    const at = (node, offset) => CFI.fromRange(w.makeRange(doc, [node, offset], [node, offset]));
    const resolve = cfi => { const r = CFI.toRange(doc, CFI.parse(cfi)); return w.where(r.startContainer, r.startOffset); };
    return {
      written: [at(b.firstChild, 2), at(b.nextSibling, 1), at(i.firstChild, 0), at(p, 0), at(p, 2), at(b, 0)],
      read: ['/4/2/1', '/4/2/2', '/4/2/5', '/4/2/0', '/4/2/6', '/4/0', '/4/2/2/1:4'].map(c => resolve(`epubcfi(${c})`)),
      expected: [w.where(b, 0), w.where(b, 0), w.where(i, 0), w.where(doc.body, 0), w.where(doc.body, 1),
        w.where(doc.documentElement, [...doc.documentElement.childNodes].indexOf(doc.body)), w.where(b.firstChild, 4)],
    };
  });
  // the text before <b> does not exist: chunk 1 is virtual, <b> has index 2
  assert.deepEqual(out.written, ['/4/2/2/1:2', '/4/2/3:1', '/4/2/4/1:0', '/4/2', '/4/2', '/4/2/2'].map(c => `epubcfi(${c})`));
  assert.deepEqual(out.read, out.expected);
});

test('paths that do not fit the document fail with an error', async () => {
  const cases = [
    ['/4/2/9', /step \/9 is beyond the last index 6 of <p>/],
    ['/4/2/3', /step \/3 of <p> has no text/],
    ['/4/4/1', /<hr> has no children to step into/],
    ['/4/6/1:6', /offset 6 is beyond the 5 characters/],
    ['/4/60', /step \/60 is beyond/],
  ];
  const out = await run(cases => cases.map(([cfi]) => {
    const w = /** @type {any} */ (window);
    const doc = w.xhtml('<p><b/><i/></p><hr/><p>hello</p>');
    try { return 'resolved to ' + w.rangeText(w.CFI.toRange(doc, w.CFI.parse(`epubcfi(${cfi})`))); } catch (e) { return e.message; }
  }), cases.map(c => [c[0]]));
  for (let i = 0; i < cases.length; i++) {
    assert.match(out[i], cases[i][1], cases[i][0]);
    assert.match(out[i], /does not fit the document/);
  }
});

test('id assertions: written for elements with an id, honoured on the last step only', async () => {
  const out = await run(() => {
    const w = /** @type {any} */ (window), { CFI } = w;
    const doc = w.xhtml('<section id="s"><p id="a[b]">one</p><p id="p2">two</p></section>');
    const t = doc.getElementById('p2').firstChild;
    const resolve = cfi => { try { const r = CFI.toRange(doc, CFI.parse(cfi)); return w.where(r.startContainer, r.startOffset); } catch (e) { return e.message; } };
    return {
      written: CFI.fromRange(w.makeRange(doc, [doc.getElementById('a[b]').firstChild, 1], [t, 2])),
      byId: resolve('epubcfi(/4/99[p2])'),
      missingId: resolve('epubcfi(/4/2/2[nowhere])'),
      notLast: resolve('epubcfi(/4/2/99[p2]/1:1)'),
      expected: [w.where(doc.getElementById('p2'), 0), w.where(doc.getElementById('a[b]'), 0)],
    };
  });
  assert.equal(out.written, 'epubcfi(/4/2[s],/2[a^[b^]]/1:1,/4[p2]/1:2)');
  assert.equal(out.byId, out.expected[0]);
  assert.equal(out.missingId, out.expected[1]);
  assert.match(out.notLast, /step \/99 is beyond/);
});

test('a node filter hides inserted markup: identifiers stay those of the original document', async () => {
  const out = await run(() => {
    const w = /** @type {any} */ (window), { CFI } = w;
    const original = w.xhtml('<p>Hello world, again.</p><p>second</p>');
    const changed = w.xhtml('<p>Hello <span class="ins">wor<span class="ins">l</span></span>d, again.</p>'
      + '<aside class="gone"><p>note</p></aside><p>sec<span class="ins">on</span>d</p>');
    const filter = n => n.nodeType !== 1 ? NodeFilter.FILTER_ACCEPT
      : n.classList.contains('ins') ? NodeFilter.FILTER_SKIP
        : n.classList.contains('gone') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
    const [p1, p2] = original.querySelectorAll('p');
    const expected = CFI.fromRange(w.makeRange(original, [p1.firstChild, 10], [p2.firstChild, 4]));
    const l = changed.querySelector('.ins .ins').firstChild; // "l": offset 9 of the paragraph
    const on = changed.querySelector('p:last-of-type .ins').firstChild; // "on": offset 3 of "second"
    const got = CFI.fromRange(w.makeRange(changed, [l, 1], [on, 1]), filter);
    const back = CFI.toRange(changed, CFI.parse(got), filter);
    return {
      expected, got, unfiltered: CFI.fromRange(w.makeRange(changed, [l, 1], [on, 1])),
      back: w.rangeText(back), wanted: `${w.where(l, 1)} – ${w.where(on, 1)}`,
      // an object with acceptNode works as well
      asObject: CFI.fromRange(w.makeRange(changed, [l, 1], [on, 1]), { acceptNode: filter }),
    };
  });
  assert.equal(out.expected, 'epubcfi(/4,/2/1:10,/4/1:4)');
  assert.equal(out.got, out.expected);
  assert.equal(out.asObject, out.expected);
  assert.notEqual(out.unfiltered, out.expected);
  assert.equal(out.back, out.wanted);
});

test('display wrappers are counted through without a filter, and beside one', async () => {
  const out = await run(() => {
    const w = /** @type {any} */ (window), { CFI } = w;
    const original = w.xhtml('<p>按下Ctrl-D離開<em>X</em>後</p>');
    const wrapped = w.xhtml(`<p>按下<span ${CFI.DISPLAY_WRAPPER}="">Ctrl-D</span>離開<em><span ${CFI.DISPLAY_WRAPPER}="">X</span></em>後</p>`);
    const p = original.querySelector('p'), q = wrapped.querySelector('p');
    const expected = CFI.fromRange(w.makeRange(original, [p.firstChild, 4], [p.lastChild, 1]));
    const ctrl = q.querySelector('span').firstChild;
    const range = w.makeRange(wrapped, [ctrl, 2], [q.lastChild, 1]);
    const rejectEm = n => (n.nodeType === 1 && n.localName === 'em' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT);
    return {
      expected,
      got: CFI.fromRange(range),
      back: w.rangeText(CFI.toRange(wrapped, CFI.parse(expected))),
      wanted: `${w.where(ctrl, 2)} – ${w.where(q.lastChild, 1)}`,
      // a filter still decides about the other elements
      filtered: CFI.fromRange(range, rejectEm),
      filteredOriginal: CFI.fromRange(w.makeRange(original, [p.firstChild, 4], [p.lastChild, 1]), rejectEm),
    };
  });
  assert.equal(out.expected, 'epubcfi(/4/2,/1:4,/3:1)');
  assert.equal(out.got, out.expected);
  assert.equal(out.back, out.wanted);
  assert.equal(out.filtered, out.filteredOriginal);
});

test('a wrapper of several characters, each followed by an added reading, reads as the bare text', async () => {
  const out = await run(() => {
    const w = /** @type {any} */ (window), { CFI } = w;
    const original = w.xhtml('<p>他到銀行去了</p>');
    const rt = reading => `<rt ${CFI.DISPLAY_ADDED}="">${reading}</rt>`;
    const annotated = w.xhtml(`<p>他到<ruby ${CFI.DISPLAY_WRAPPER}="">銀${rt('ㄧㄣˊ')}行${rt('ㄏㄤˊ')}</ruby>去了</p>`);
    const p = original.querySelector('p').firstChild;
    const q = annotated.querySelector('p');
    const [yin, hang] = [...q.querySelector('ruby').childNodes].filter(n => n.nodeType === 3);
    const [, second] = q.querySelectorAll('rt');
    return {
      // 行 to 去: through the second base, out of the wrapper
      expected: CFI.fromRange(w.makeRange(original, [p, 3], [p, 5])),
      got: CFI.fromRange(w.makeRange(annotated, [hang, 0], [q.lastChild, 1])),
      // 銀行 found again: the same characters, the readings between them aside
      back: (() => {
        const range = CFI.toRange(annotated, CFI.parse(CFI.fromRange(w.makeRange(original, [p, 2], [p, 4]))));
        const contents = range.cloneContents();
        for (const el of contents.querySelectorAll('rt')) el.remove();
        return [contents.textContent, range.intersectsNode(yin), range.comparePoint(hang, 1)];
      })(),
      // a point inside a reading is the place before it: after 行
      inReading: CFI.fromRange(w.makeRange(annotated, [second.firstChild, 2], [second.firstChild, 2])),
      afterHang: CFI.fromRange(w.makeRange(original, [p, 4], [p, 4])),
    };
  });
  assert.equal(out.got, out.expected);
  assert.deepEqual(out.back, ['銀行', true, 0]);
  assert.equal(out.inReading, out.afterHang);
});

test('a collapsed range gives a point; element positions are recorded as the element', async () => {
  const out = await run(() => {
    const w = /** @type {any} */ (window), { CFI } = w;
    const doc = w.xhtml('<div><p>one</p><p>two</p></div>');
    const div = doc.querySelector('div'), t = doc.querySelectorAll('p')[1].firstChild;
    return [
      CFI.fromRange(w.makeRange(doc, [t, 1], [t, 1])),
      CFI.fromRange(w.makeRange(doc, [div, 1], [div, 1])),
      CFI.fromRange(w.makeRange(doc, [div, 0], [t, 2])),
      CFI.fromRange(w.makeRange(doc, [doc.body, 0], [t, 2])),
      CFI.fromRange(w.makeRange(doc, [t, 0], [t, 3])),
    ];
  });
  assert.deepEqual(out, ['/4/2/4/1:1', '/4/2', '/4/2,,/4/1:2', '/4,,/2/4/1:2', '/4/2/4,/1:0,/1:3'].map(c => `epubcfi(${c})`));
});

test('package documents: fromElements names spine entries and toElement finds them again', async () => {
  const out = await run(() => {
    const { CFI } = /** @type {any} */ (window);
    const opf = new DOMParser().parseFromString(`<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata/>
  <manifest><item id="c0" href="c0.xhtml"/></manifest>
  <!-- the reading order -->
  <spine>
    <itemref idref="c0"/>
    <itemref idref="c1" id="chap1ref"/>
    <itemref idref="c2"/>
  </spine>
</package>`, 'application/xml');
    const refs = [...opf.getElementsByTagName('itemref')];
    const cfis = CFI.fromElements(refs);
    const names = cfi => { const n = CFI.toElement(opf, CFI.parse(cfi)[0]); return n ? n.getAttribute?.('idref') ?? n.nodeName : null; };
    return {
      cfis,
      found: cfis.map(names),
      byId: names('epubcfi(/6/99[chap1ref])'),
      idRemoved: names('epubcfi(/6/4)'),
      others: ['epubcfi(/6/20)', 'epubcfi(/6/3)', 'epubcfi(/6/0)', 'epubcfi(/6/2/2)', 'epubcfi(/2)'].map(names),
      mixed: CFI.fromElements([refs[2], opf.querySelector('manifest')]),
      none: CFI.fromElements([]),
    };
  });
  assert.deepEqual(out.cfis, ['epubcfi(/6/2)', 'epubcfi(/6/4[chap1ref])', 'epubcfi(/6/6)']);
  assert.deepEqual(out.found, ['c0', 'c1', 'c2']);
  assert.equal(out.byId, 'c1');
  assert.equal(out.idRemoved, 'c1');
  // beyond the list, a chunk of white space, a virtual entry, a step into an empty element
  assert.deepEqual(out.others, [null, '#text', null, null, 'metadata']);
  assert.deepEqual(out.mixed, ['epubcfi(/6/6)', 'epubcfi(/4)']);
  assert.deepEqual(out.none, []);
});

// Round trips and ordering on real chapters: random positions (seeded) in text nodes and at the
// start of elements. Each chapter is also run after splitting its text nodes at random points
// and slipping comments between them, so that chunks of several text nodes occur.
const chapters = readdirSync(CHAPTERS).filter(f => f.endsWith('.xhtml'))
  .map(name => [name, readFileSync(join(CHAPTERS, name), 'utf8')]);

test('round trips on real chapters: toRange(fromRange(r)) is r, compare follows document order', async () => {
  assert.ok(chapters.length >= 3);
  for (const [name, source] of chapters) {
    for (const fragmented of [false, true]) {
      const failures = await run(([source, fragmented, seed]) => {
        const w = /** @type {any} */ (window), { CFI } = w;
        let state = seed;
        const rand = () => { // mulberry32
          state = (state + 0x6d2b79f5) | 0;
          let t = Math.imul(state ^ (state >>> 15), 1 | state);
          t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
          return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
        };
        const pick = list => list[Math.floor(rand() * list.length)];
        const doc = new DOMParser().parseFromString(source, 'application/xhtml+xml');
        if (doc.querySelector('parsererror')) return ['does not parse'];
        const root = doc.documentElement;
        const texts = () => { const out = [], it = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT); while (it.nextNode()) out.push(it.currentNode); return out; };
        if (fragmented) {
          for (const t of texts()) {
            if (t.length < 2 || rand() < 0.5) continue;
            const rest = t.splitText(1 + Math.floor(rand() * (t.length - 1)));
            if (rand() < 0.3) t.parentNode.insertBefore(doc.createComment('c'), rest);
          }
        }
        const allTexts = texts(), elements = [...root.querySelectorAll('*')];
        const randomPoint = () => {
          if (rand() < 0.15) return [pick(elements), 0];
          const t = pick(allTexts);
          return [t, Math.floor(rand() * (t.length + 1))];
        };
        // A boundary in text, written as the first text node of its run of adjacent text (comments
        // between them do not break the run) and the offset in the run: ":2" of "ab|cd" is one place.
        const canonical = (node, offset) => {
          if (node.nodeType !== 3) return [node, offset];
          let n = node, total = offset;
          for (let p = n.previousSibling; p && (p.nodeType === 3 || p.nodeType === 8); p = p.previousSibling)
            if (p.nodeType === 3) { n = p; total += p.length; }
          return [n, total];
        };
        const same = (a, ao, b, bo) => { const [x, xo] = canonical(a, ao), [y, yo] = canonical(b, bo); return x === y && xo === yo; };
        const failures = [];
        const ranges = [];
        for (let i = 0; i < 300; i++) {
          let a = randomPoint(), b = randomPoint();
          const r = doc.createRange();
          r.setStart(a[0], a[1]);
          if (r.comparePoint(b[0], b[1]) < 0) [a, b] = [b, a];
          r.setStart(a[0], a[1]);
          r.setEnd(b[0], b[1]);
          if (rand() < 0.1) r.collapse(true);
          let cfi, back;
          try { cfi = CFI.fromRange(r); back = CFI.toRange(doc, CFI.parse(cfi)); } catch (e) { failures.push(`${w.rangeText(r)}: ${e.message}`); continue; }
          if (!same(r.startContainer, r.startOffset, back.startContainer, back.startOffset)
            || !same(r.endContainer, r.endOffset, back.endContainer, back.endOffset))
            failures.push(`${w.rangeText(r)} → ${cfi} → ${w.rangeText(back)}`);
          if (r.collapsed && cfi.includes(',')) failures.push(`${cfi} of a collapsed range`);
          ranges.push([r, cfi]);
        }
        // ordering: compare agrees with the document order of the ranges' starts, then ends
        const order = (x, y) => {
          const s = x.compareBoundaryPoints(Range.START_TO_START, y);
          return s || x.compareBoundaryPoints(Range.END_TO_END, y);
        };
        for (let i = 0; i + 1 < ranges.length; i++) {
          const [[r1, c1], [r2, c2]] = [ranges[i], ranges[i + 1]];
          const got = CFI.compare(c1, c2);
          const sameStart = same(r1.startContainer, r1.startOffset, r2.startContainer, r2.startOffset);
          const sameEnd = same(r1.endContainer, r1.endOffset, r2.endContainer, r2.endOffset);
          const want = sameStart && sameEnd ? 0 : sameStart ? r1.compareBoundaryPoints(Range.END_TO_END, r2) : order(r1, r2);
          if (got !== want) failures.push(`compare(${c1}, ${c2}) = ${got}, document order ${want}`);
        }
        return failures;
      }, [source, fragmented, 7919 + name.length]);
      assert.deepEqual(failures.slice(0, 10), [], `${name}${fragmented ? ' (fragmented)' : ''}`);
    }
  }
});

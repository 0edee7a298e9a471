// Vertical columns as the reader sets them, checked in the picture, not in the layout boxes: test
// columns are typeset and styled exactly as the reader does it (typesetDoc, bookCSS) in each
// typeface, screenshotted, and read pixel by pixel (ink.mjs): no glyph painted into its
// neighbour, no space between Latin words wider than a space and its line's justification
// share, and brackets in their vertical forms, also in a book's own face and in a book that its
// own styles set vertically.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from './harness.mjs';
import { readPicture, touchingPairs, wideSpaces, redInk } from './ink.mjs';

/** The mixed paragraphs of the fixture (its chapter's body, one paragraph a line). */
const MIXED = readFileSync(join(ROOT, 'tests', 'fixtures', 'txt', '混排短篇.txt'), 'utf8')
  .split('\n').slice(4).filter(Boolean).map(t => `<p>${t}</p>`).join('');

let s, page;
before(async () => {
  s = await startSession();
  page = await s.newPage('');
  await page.evaluate(async () => {
    const { bookCSS, settings, markVertical } = await import('/reading/appearance.js');
    const { typesetDoc, TEXT_ENGINE } = await import('/reading/typeset.js');
    /**
     * Shows one column frame per case, side by side, typeset and styled as the reader does in
     * vertical mode; answers each frame's character boxes in page pixels and its font size.
     * `family` is a book's own face (with the typeface setting 原書); `own` is a book's own
     * style for its body, shown in the book's own writing mode (照原書).
     */
    /** @type {any} */ (window).showColumns = async cases => {
      document.body.replaceChildren();
      document.body.style.cssText = 'margin:0;background:#fff;display:flex;flex-direction:row-reverse;gap:8px';
      const frames = [];
      for (const { font, body, family, own } of cases) {
        const frame = document.createElement('iframe');
        frame.style.cssText = `width:${Math.floor(1240 / cases.length) - 8}px;height:780px;border:0;background:#fff`;
        document.body.append(frame);
        const doc = /** @type {Document} */ (frame.contentDocument);
        doc.open();
        doc.write(`<!DOCTYPE html><html lang="zh-Hant"><head></head><body>${body}</body></html>`);
        doc.close();
        Object.assign(settings, { mode: own ? 'original' : 'vertical', font, theme: 'xuan', size: 100, lh: 2, typeset: 'on', conv: 'none' });
        // the book's own sheet, then the reader's style text
        const bookStyle = doc.createElement('style');
        bookStyle.textContent = own ? `body { ${own} }` : '';
        const style = doc.createElement('style');
        style.textContent = `${bookCSS()}\nhtml { font-size: 26px; } body { margin: 12px; }`
          + (family ? `\nbody { font-family: "${family}"; }` : '') + '\n.r { color: #e00000; }';
        doc.head.append(bookStyle, style);
        markVertical(doc);
        if (!own) typesetDoc(doc, { vertical: true, sideways: TEXT_ENGINE.uprightShift > 0 });
        frames.push(frame);
      }
      // the imported font sheet parsed, then every face the text needs loaded
      for (const frame of frames) {
        const doc = /** @type {Document} */ (frame.contentDocument);
        const imported = () => {
          try { return /** @type {any} */ (doc.head.lastElementChild?.sheet?.cssRules[0])?.styleSheet?.cssRules.length > 0; } catch { return false; }
        };
        while (!imported()) await new Promise(r => setTimeout(r, 20));
        const p = /** @type {Element} */ (doc.querySelector('p'));
        const { fontSize, fontFamily } = doc.defaultView.getComputedStyle(p);
        await doc.fonts.load(`${fontSize} ${fontFamily}`, doc.body.textContent ?? '');
        await doc.fonts.ready;
      }
      // the face's own space: "n n" against "nn" in a paragraph of the same style, out of the flow
      for (const frame of frames) {
        const doc = /** @type {Document} */ (frame.contentDocument);
        const advance = text => {
          const probe = /** @type {HTMLElement} */ (doc.querySelector('p')?.cloneNode(false));
          probe.style.cssText = 'position: absolute; visibility: hidden; text-indent: 0; white-space: pre';
          const span = probe.appendChild(doc.createElement('span'));
          span.textContent = text;
          doc.body.append(probe);
          const size = span.getBoundingClientRect().height;
          probe.remove();
          return size;
        };
        /** @type {any} */ (frame).space = advance('n n') - advance('nn');
      }
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    };
    /** Each frame's character boxes in page pixels, its font size and its own space. */
    /** @type {any} */ (window).measureColumns = () => {
      const frames = [...document.querySelectorAll('iframe')];
      return frames.map(frame => {
        const doc = /** @type {Document} */ (frame.contentDocument);
        const at = frame.getBoundingClientRect();
        const boxes = [];
        const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
        for (let n = /** @type {Text} */ (walker.nextNode()); n; n = /** @type {Text} */ (walker.nextNode())) {
          for (let i = 0; i < n.length; i++) {
            const range = doc.createRange();
            range.setStart(n, i);
            range.setEnd(n, i + 1);
            const r = range.getClientRects()[0];
            if (r) boxes.push({ ch: n.data[i], x: r.left + at.left, y: r.top + at.top, w: r.width, h: r.height });
          }
        }
        const p = /** @type {Element} */ (doc.querySelector('p'));
        const em = parseFloat(doc.defaultView.getComputedStyle(p).fontSize);
        return { boxes, em, space: /** @type {any} */ (frame).space, text: doc.body.textContent };
      });
    };
  });
});
after(() => s?.close());

/**
 * Shows the cases and reads the picture, taken between two measurements that agree (a face
 * arriving late lays the text out again).
 */
async function show(cases) {
  await page.evaluate(c => /** @type {any} */ (window).showColumns(c), cases);
  for (let attempt = 0; ; attempt++) {
    await page.waitForTimeout(300);
    const frames = await page.evaluate(() => /** @type {any} */ (window).measureColumns());
    const pic = readPicture(await page.screenshot());
    const again = await page.evaluate(() => /** @type {any} */ (window).measureColumns());
    if (JSON.stringify(again) === JSON.stringify(frames) || attempt === 5) return { frames, pic };
  }
}

const TYPEFACES = ['song', 'kai', 'hei'];

test('Latin words and numbers in vertical columns: no glyph painted into its neighbour, spaces keep their width', async () => {
  const { frames, pic } = await show(TYPEFACES.map(font => ({ font, body: MIXED })));
  for (const [i, font] of TYPEFACES.entries()) {
    const { boxes, em, space } = frames[i];
    assert.ok(boxes.length > 150, `${font}: the paragraphs are shown (${boxes.length} characters)`);
    assert.deepEqual(touchingPairs(pic, boxes, em), [], `${font} (${s.engine}): neighbours painted into each other`);
    assert.deepEqual(wideSpaces(pic, boxes, em, space), [], `${font} (${s.engine}): spaces wider than a space and its line's share`);
  }
});

test('brackets and title marks in their vertical forms, in each typeface, a book\'s own face and a book set vertically by its own styles', async () => {
  const marks = '「」『』（）《》〈〉';
  const body = `<p>好${[...marks].map(m => `<span class="r">${m}</span>好`).join('')}</p>`;
  const cases = [
    ...TYPEFACES.map(font => ({ font, body })),
    { font: 'original', family: 'Noto Serif CJK TC', body },
    { font: 'original', family: 'Noto Serif CJK TC', body, own: 'writing-mode: vertical-rl' },
  ];
  const { frames, pic } = await show(cases);
  for (const [i, c] of cases.entries()) {
    const { boxes, em, text } = frames[i];
    const face = `${c.family ?? c.font}${c.own ? ' (the book\'s own vertical writing)' : ''}`;
    assert.equal(text, `好${[...marks].join('好')}好`, `${face}: the text is the book's`);
    for (const mark of marks) {
      const box = boxes.find(b => b.ch === mark);
      const ink = box && redInk(pic, box, em);
      assert.ok(ink, `${face}: ${mark} has no ink near its box`);
      assert.ok(ink.width > ink.height, `${face} (${s.engine}): ${mark} is drawn ${ink.width}×${ink.height}, taller than wide: its horizontal form`);
      if ('「『'.includes(mark)) assert.ok(ink.topRight && !ink.bottomLeft, `${face} (${s.engine}): ${mark} turns at its top right`);
      // a highlight is drawn over the box: it must cover most of the ink
      const covered = Math.min(box.y + box.h, ink.top + ink.height) - Math.max(box.y, ink.top);
      assert.ok(covered > ink.height / 2, `${face} (${s.engine}): the box of ${mark} misses its ink`);
    }
  }
});

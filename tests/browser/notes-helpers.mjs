// What the tests of highlights, notes and bookmarks do in the reader: open a book, select a
// phrase and press a button of the selection bar, read the stored entries, and check that a
// highlight is drawn over exactly its text.
import assert from 'node:assert/strict';

/** Opens the book and waits until a page of it is shown. */
export async function open(page, id) {
  await page.evaluate(id => window.__velmora.openReader(id), id);
  await page.waitForFunction(() => window.__velmora.current?.view.renderer?.getContents().length);
  await page.waitForTimeout(300);
}

/** Selects `phrase` (as shown) in the shown section and presses a button of the selection bar. */
export async function select(page, phrase, button) {
  await page.evaluate(phrase => {
    const { doc } = window.__velmora.current.view.renderer.getContents()[0];
    // the phrase may run over several text nodes (the typesetter wraps Latin runs in some engines)
    const nodes = [];
    let text = '';
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) { nodes.push([n, text.length]); text += n.data; }
    const at = text.indexOf(phrase);
    if (at < 0) throw new Error(`not shown: ${phrase}`);
    const place = offset => {
      const [node, start] = nodes.findLast(([, start]) => start <= offset);
      return [node, offset - start];
    };
    const range = doc.createRange();
    range.setStart(...place(at));
    range.setEnd(...place(at + phrase.length));
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(range);
    doc.dispatchEvent(new Event('pointerup'));
  }, phrase);
  await page.waitForFunction(() => !document.querySelector('#selBar').hidden);
  await page.click(button);
}

/** Every stored annotation, read from the database itself. */
export const stored = page => page.evaluate(() => new Promise((resolve, reject) => {
  const q = indexedDB.open('velmora');
  q.onsuccess = () => {
    const req = q.result.transaction('annotations').objectStore('annotations').getAll();
    req.onsuccess = () => { q.result.close(); resolve(req.result); };
    req.onerror = () => reject(req.error);
  };
  q.onerror = () => reject(q.error);
}));

/**
 * Where the highlight at `cfi` is drawn and where its text is, both in page coordinates: the
 * wash rectangles of its drawing on the overlay, and the client rectangles of its range in the
 * shown section (null when its section is not shown).
 */
export const geometry = (page, cfi) => page.evaluate(measure, cfi);

/** @param {string} cfi */
function measure(cfi) {
  const { view } = window.__velmora.current;
  const c = view.renderer.getContents()[0];
  if (!c?.overlayer) return null;
  let range;
  try { range = view.annotationRange(c.doc, cfi); } catch { return null; }
  const frame = c.doc.defaultView.frameElement.getBoundingClientRect();
  const round = (x, y, w, h) => [x, y, w, h].map(v => Math.round(v));
  // the boxes of the text itself, not of elements inside the range
  const text = [];
  const walker = c.doc.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
  for (let n = range.commonAncestorContainer.nodeType === 3 ? range.commonAncestorContainer : walker.nextNode(); n; n = walker.nextNode()) {
    if (!range.intersectsNode(n)) continue;
    const part = c.doc.createRange();
    part.selectNodeContents(n);
    if (n === range.startContainer) part.setStart(n, range.startOffset);
    if (n === range.endContainer) part.setEnd(n, range.endOffset);
    for (const r of part.getClientRects()) if (r.width > 0 && r.height > 0) text.push(round(r.left + frame.left, r.top + frame.top, r.width, r.height));
  }
  const group = [...c.overlayer.element.querySelectorAll('g[data-key]')].find(g => g.getAttribute('data-key') === cfi);
  const drawn = [...group?.querySelectorAll('rect.wash') ?? []].map(r => { const b = r.getBoundingClientRect(); return round(b.left, b.top, b.width, b.height); });
  const sort = list => list.map(String).sort();
  return { quote: range.toString(), text: sort(text), drawn: sort(drawn), lines: group?.querySelectorAll('rect.line').length ?? 0 };
}

/** Asserts that the highlight is drawn over exactly the text `quote`. */
export async function drawnOver(page, cfi, quote, when) {
  await page.waitForFunction(cfi => {
    const c = window.__velmora.current.view.renderer.getContents()[0];
    return [...c?.overlayer?.element.querySelectorAll('g[data-key]') ?? []].some(g => g.getAttribute('data-key') === cfi);
  }, cfi);
  // a late font may move the text until the reader's re-layout after font loads has run
  let g = await geometry(page, cfi);
  for (let i = 0; i < 20 && JSON.stringify(g.text) !== JSON.stringify(g.drawn); i++) {
    await page.waitForTimeout(150);
    g = await geometry(page, cfi);
  }
  assert.equal(g.quote, quote, when);
  assert.ok(g.text.length > 0, when);
  assert.deepEqual(g.drawn, g.text, `${when}: drawn over exactly its text`);
  assert.equal(g.lines, g.text.length, `${when}: one line per line of text`);
}

// The overlay layer of one section: an SVG element laid over the section's frame, in the
// coordinates of the section document's viewport, on which annotations are drawn. Each drawing
// keeps its live DOM range and is drawn again from the range's current rectangles whenever the
// section is laid out again (type size, window size, late fonts), so it always covers its text.

const SVG_NS = 'http://www.w3.org/2000/svg';

/**
 * Draws one annotation into a group element from its rectangles.
 * @typedef {(rects: DOMRect[], options: { vertical: boolean, [key: string]: any }) => SVGElement} DrawFunction
 */

/**
 * The rectangles of the text a range covers, one or more per line or column: those of the text
 * nodes only, so that element boxes a range happens to enclose (a paragraph, an upright digit
 * cell) are not drawn over whole. Empty rectangles are left out.
 * @param {Range} range
 * @returns {DOMRect[]}
 */
export function textRects(range) {
  const doc = range.startContainer.ownerDocument ?? /** @type {Document} */ (range.startContainer);
  const root = range.commonAncestorContainer;
  /** @type {Text[]} */
  const texts = [];
  if (root.nodeType === 3) texts.push(/** @type {Text} */ (root));
  else {
    const walker = doc.createTreeWalker(root, 0x4 /* SHOW_TEXT */);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (range.intersectsNode(n)) texts.push(/** @type {Text} */ (n));
  }
  /** @type {DOMRect[]} */
  const rects = [];
  for (const text of texts) {
    const part = doc.createRange();
    part.selectNodeContents(text);
    if (text === range.startContainer) part.setStart(text, range.startOffset);
    if (text === range.endContainer) part.setEnd(text, range.endOffset);
    if (part.collapsed) continue;
    for (const r of part.getClientRects()) if (r.width > 0 && r.height > 0) rects.push(r);
  }
  return rects;
}

/** True when the range's text is laid out in a vertical writing mode. @param {Range} range */
function isVertical(range) {
  const node = range.startContainer;
  const el = node.nodeType === 1 ? /** @type {Element} */ (node) : node.parentElement;
  const mode = el?.ownerDocument.defaultView?.getComputedStyle(el).writingMode ?? '';
  return mode.startsWith('vertical') || mode.startsWith('tb') || mode.startsWith('sideways');
}

/** @param {string} name @param {Record<string, string | number>} attrs */
function svg(name, attrs) {
  const el = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

export class Overlayer {
  /** @type {SVGSVGElement} */
  element;
  /** @type {Map<string, { range: Range, draw: DrawFunction, options: any, group: SVGElement, rects: DOMRect[] }>} */
  #drawn = new Map();

  constructor() {
    this.element = /** @type {SVGSVGElement} */ (svg('svg', {}));
    Object.assign(this.element.style, {
      position: 'absolute', top: '0', left: '0', width: '100%', height: '100%', pointerEvents: 'none',
      overflow: 'visible',
    });
  }

  /** Keys of what is drawn. */
  get keys() { return [...this.#drawn.keys()]; }

  /**
   * Draws (or draws again) the annotation `key` over `range`.
   * @param {string} key @param {Range} range @param {DrawFunction} draw @param {Record<string, any>} [options]
   */
  add(key, range, draw, options = {}) {
    this.remove(key);
    const entry = { range, draw, options, group: svg('g', { 'data-key': key }), rects: /** @type {DOMRect[]} */ ([]) };
    this.#drawn.set(key, entry);
    this.element.getBoundingClientRect();
    this.#render(entry);
    this.element.append(entry.group);
  }

  /** Removes the drawing of `key`, if any. @param {string} key */
  remove(key) {
    const entry = this.#drawn.get(key);
    if (!entry) return;
    entry.group.remove();
    this.#drawn.delete(key);
  }

  /** The rectangles `key` is drawn over, in the section document's viewport. @param {string} key */
  rectsOf(key) { return this.#drawn.get(key)?.rects ?? []; }

  /** Draws everything again from the ranges' current rectangles. */
  redraw() {
    if (!this.#drawn.size) return;
    // the page's own layout first: a section frame resized a moment ago lays its document out
    // anew only then, and the ranges' rectangles must come from that layout
    this.element.getBoundingClientRect();
    for (const entry of this.#drawn.values()) this.#render(entry);
  }

  /** @param {{ range: Range, draw: DrawFunction, options: any, group: SVGElement, rects: DOMRect[] }} entry */
  #render(entry) {
    let rects = [];
    let vertical = false;
    try {
      rects = textRects(entry.range);
      vertical = isVertical(entry.range);
    } catch (e) {
      console.warn(e); // the range's document is gone
    }
    entry.rects = rects;
    const drawn = entry.draw(rects, { ...entry.options, vertical });
    entry.group.replaceChildren(drawn);
  }

  /**
   * The key of the drawing under a point of the section document's viewport, or null.
   * @param {number} x @param {number} y
   */
  hitTest(x, y) {
    for (const [key, { rects }] of [...this.#drawn].reverse()) {
      if (rects.some(r => x >= r.left - 2 && x <= r.right + 2 && y >= r.top - 2 && y <= r.bottom + 2)) return key;
    }
    return null;
  }

  /**
   * A highlight: a light wash over the text and a line beside it, under horizontal text and to
   * the left of vertical columns (the right side is where emphasis dots stand).
   * @type {DrawFunction}
   */
  static mark(rects, { vertical, color = '#d9a21b', opacity = 0.22, width = 2 }) {
    const g = svg('g', { 'data-mark': '' });
    for (const r of rects) {
      g.append(svg('rect', { class: 'wash', x: r.left, y: r.top, width: r.width, height: r.height, fill: color, 'fill-opacity': opacity }));
      g.append(vertical
        ? svg('rect', { class: 'line', x: r.left - width - 1, y: r.top, width, height: r.height, fill: color })
        : svg('rect', { class: 'line', x: r.left, y: r.bottom + 1, width: r.width, height: width, fill: color }));
    }
    return g;
  }
}

// Nodes and ranges of a shown section document: what an anchor points at, and the range of text
// that lies within a window along the page axis (the text on the current page).

/** @typedef {import('./section-parts.js').SectionParts} SectionParts */

/**
 * Whether an anchor is a node or a range (anything with client rectangles).
 * @param {any} x
 * @returns {boolean}
 */
export const isNodeLike = x => x != null && typeof x === 'object' && typeof x.getClientRects === 'function'

/**
 * Bounding box of a range: the union of all its client rectangles, zero-width ones included.
 * @param {Range} range
 */
function boundingBox(range) {
  const rects = range.getClientRects()
  if (!rects.length) return range.getBoundingClientRect()
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity
  for (const r of rects) {
    if (r.left < left) left = r.left
    if (r.top < top) top = r.top
    if (r.right > right) right = r.right
    if (r.bottom > bottom) bottom = r.bottom
  }
  return { left, top, right, bottom, width: right - left, height: bottom - top }
}

/**
 * A collapsed range shows nothing to scroll to; widen it to a character or to an element.
 * @param {Range} range
 * @returns {Range | Element}
 */
export function uncollapse(range) {
  if (!range.collapsed) return range
  const node = range.endContainer, offset = range.endOffset
  if (node.nodeType === 1) {
    const child = node.childNodes[offset]
    return child?.nodeType === 1 ? /** @type {Element} */ (child) : /** @type {Element} */ (node)
  }
  if (node.nodeType === 3 || node.nodeType === 4) {
    const doc = node.ownerDocument
    const length = node.nodeValue.length
    const r = doc.createRange()
    if (length - offset >= 2) { r.setStart(node, offset); r.setEnd(node, offset + 1); return r }
    if (offset > 1) { r.setStart(node, offset - 1); r.setEnd(node, offset); return r }
    return node.parentElement ?? range
  }
  return range
}

/**
 * The node an element or range anchor begins at.
 * @param {Element | Range} anchor
 * @returns {Node}
 */
export function nodeOf(anchor) {
  if (typeof (/** @type {Range} */ (anchor)).collapsed !== 'boolean') return /** @type {Element} */ (anchor)
  const container = /** @type {Range} */ (anchor).startContainer
  return container.nodeType === 1 ? container.childNodes[/** @type {Range} */ (anchor).startOffset] ?? container : container
}

/**
 * The box of the node's nearest element (itself or an ancestor) that takes up room, or null.
 * @param {Node} node
 * @returns {DOMRect | null}
 */
export function boxAround(node) {
  for (let el = node.nodeType === 1 ? /** @type {Element} */ (node) : node.parentElement; el; el = el.parentElement) {
    const box = el.getBoundingClientRect()
    if (box.width > 0 || box.height > 0) return box
  }
  return null
}

/**
 * A rectangle of the section document mapped onto the page axis.
 * @callback MapRect
 * @param {{ left: number, right: number, top: number, bottom: number }} rect
 * @returns {{ start: number, end: number }}
 */

/**
 * The range of text that lies within the window [from, to] along the page axis: from the first
 * node that starts in it to the last that reaches into it, cut at the window's edges inside text
 * nodes. Text of the parts of a long section not laid out is passed over.
 * @param {Document} doc
 * @param {number} from
 * @param {number} to
 * @param {MapRect} mapRect
 * @param {SectionParts | null} parts the parts of a long section while one is laid out alone
 * @returns {Range}
 */
export function visibleRange(doc, from, to, mapRect, parts) {
  const body = doc.body ?? doc.documentElement
  const textRange = doc.createRange()
  /**
   * A node's extent along the page axis; null for nodes without a box of their own (white
   * space, empty or undisplayed elements, `display: contents`).
   * @param {Node} node
   */
  const measure = node => {
    let box
    if (node.nodeType === 1) box = /** @type {Element} */ (node).getBoundingClientRect()
    else {
      if (!/\S/.test(node.nodeValue)) return null
      textRange.selectNodeContents(node)
      box = textRange.getBoundingClientRect()
    }
    return box.width || box.height ? mapRect(box) : null
  }
  const walkable = (/** @type {Node} */ node) => {
    const type = node.nodeType
    if (type === 3 || type === 4) return true
    if (type !== 1) return false
    const name = /** @type {Element} */ (node).localName.toLowerCase()
    return name !== 'script' && name !== 'style' && !parts?.isAway(node)
  }
  /**
   * The first child that does not end before the window. Children in normal flow follow each
   * other along the page axis, so long lists are searched by bisection instead of measuring
   * every child of a long chapter.
   * @param {NodeListOf<ChildNode>} children
   */
  const firstInView = children => {
    let lo = 0, hi = children.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      let j = mid, r = null
      while (j < hi && !(walkable(children[j]) && (r = measure(children[j])))) j++
      if (!r) hi = mid
      else if (r.end < from) lo = j + 1
      else hi = mid
    }
    return lo
  }
  /** @type {Node | null} */ let first = null
  /** @type {Node | null} */ let last = null
  const accept = (/** @type {Node} */ node) => {
    first ??= node
    last = node
  }
  // Walks the subtree in document order; true once a node lies beyond the window, after which
  // nothing in document order can be visible.
  const walk = (/** @type {Node} */ parent) => {
    const children = parent.childNodes
    const n = children.length
    for (let i = n > 16 ? Math.max(0, firstInView(children) - 1) : 0; i < n; i++) {
      const node = children[i]
      if (!walkable(node)) continue
      const r = measure(node)
      if (!r) {
        if (node.nodeType === 1 && walk(node)) return true
        continue
      }
      if (r.start > to) return true
      if (r.end < from) continue
      if (node.nodeType !== 1) {
        accept(node)
        continue
      }
      // a container cut open also holds parts not shown: its own start is not on the page
      if (r.start >= from && r.end <= to && !parts?.isCutOpen(node)) accept(node)
      if (walk(node)) return true
    }
    return false
  }
  walk(body)

  const range = doc.createRange()
  const startNode = first ?? body
  const endNode = last ?? startNode
  if (startNode.nodeType === 1) range.setStart(startNode, 0)
  else range.setStart(startNode, bisect(/** @type {CharacterData} */ (startNode), from, mapRect))
  if (endNode.nodeType === 1) range.setEnd(endNode, 0)
  else range.setEnd(endNode, bisect(/** @type {CharacterData} */ (endNode), to, mapRect))
  return range
}

/**
 * The character offset in a text node where visibility changes at the given window edge.
 * @param {CharacterData} node
 * @param {number} edge
 * @param {MapRect} mapRect
 */
function bisect(node, edge, mapRect) {
  const doc = node.ownerDocument
  const box = (/** @type {number} */ a, /** @type {number} */ b) => {
    const r = doc.createRange()
    r.setStart(node, a)
    r.setEnd(node, b)
    return mapRect(boundingBox(r))
  }
  let lo = 0, hi = node.nodeValue.length
  if (hi === 0) return 0
  while (hi - lo > 1) {
    const mid = Math.floor((lo + hi) / 2)
    const a = box(lo, mid), b = box(mid, hi)
    if (a.end < edge && b.start > edge) return mid
    if (b.start > edge) hi = mid
    else lo = mid
  }
  const left = box(lo, lo), right = box(hi, hi)
  return right.start > edge && !(left.end < edge) ? lo : hi
}

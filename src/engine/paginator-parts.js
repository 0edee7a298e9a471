// The paginator's side of a long section shown in parts (see section-parts.js): the part an
// anchor lies in, and the numbering of pages across parts of which only one is laid out at a time.

import { isNodeLike, nodeOf } from './paginator-range.js'

/** @typedef {import('./section-parts.js').SectionParts} SectionParts */
/** @typedef {import('./book.js').Anchor} Anchor */

/**
 * The part of a long section an anchor lies in: for a fraction, the part at that share of the
 * characters; for a range, the part of its start; for an element, its part.
 * @param {SectionParts} parts
 * @param {Anchor} anchor
 * @returns {number}
 */
export function partOfAnchor(parts, anchor) {
  if (typeof anchor === 'number') return parts.partAt(Number.isFinite(anchor) ? anchor : 0)[0]
  if (!isNodeLike(anchor)) return parts.current >= 0 ? parts.current : 0
  return parts.partOf(nodeOf(/** @type {Element | Range} */ (anchor)))
}

/**
 * Page numbers within a long section shown in parts. The pages of each part are known once it
 * has been laid out; the pages before a part are counted on from the part a page turn came from,
 * or else estimated from the characters per page laid out so far. Both are forgotten with each
 * new layout or section.
 */
export class PartPages {
  /** Text pages of each part of a long section laid out so far in the current layout. @type {Map<number, number>} */
  #pages = new Map()
  /**
   * Pages before each part of a long section reached so far in the current layout: estimated for
   * a part jumped into, and counted on from it for the parts paged into, so that paging numbers
   * the pages one by one.
   * @type {Map<number, number>}
   */
  #starts = new Map()
  /** The part a page turn has just left for the next one, and the direction; null otherwise. @type {{ part: number, dir: number } | null} */
  pagedFrom = null

  /** Forgets the pages counted (a new layout or a new section). */
  clear() {
    this.#pages.clear()
    this.#starts.clear()
  }

  /**
   * The pages before part `k`: as fixed when it was laid out, else estimated.
   * @param {SectionParts} parts @param {number} k
   */
  before(parts, k) {
    return this.#starts.get(k) ?? this.#estimateStart(parts, k)
  }

  /**
   * The pages before part `k`: those laid out where known, the others estimated from the
   * characters per page laid out so far.
   * @param {SectionParts} parts @param {number} k
   */
  #estimateStart(parts, k) {
    let pages = 0, chars = 0
    for (const [p, n] of this.#pages) { pages += n; chars += parts.chars[p] }
    const perChar = chars > 0 ? pages / chars : 0
    let before = 0
    for (let p = 0; p < k; p++) before += this.#pages.get(p) ?? Math.max(1, Math.round(parts.chars[p] * perChar))
    return before
  }

  /**
   * Records the pages of the part just laid out and fixes the pages before it: counted on from
   * the part a page turn came from, else from a neighbour already numbered, else estimated.
   * @param {SectionParts} parts @param {number} textPages
   */
  record(parts, textPages) {
    const k = parts.current
    this.#pages.set(k, textPages)
    const from = this.pagedFrom
    this.pagedFrom = null
    const starts = this.#starts
    if (k === 0) starts.set(0, 0)
    else if (from && from.part + from.dir === k && starts.has(from.part)) {
      const start = /** @type {number} */ (starts.get(from.part))
      starts.set(k, from.dir > 0 ? start + (this.#pages.get(from.part) ?? 0) : Math.max(0, start - textPages))
    } else if (!starts.has(k)) {
      if (starts.has(k - 1) && this.#pages.has(k - 1)) starts.set(k, /** @type {number} */ (starts.get(k - 1)) + /** @type {number} */ (this.#pages.get(k - 1)))
      else if (starts.has(k + 1)) starts.set(k, Math.max(0, /** @type {number} */ (starts.get(k + 1)) - textPages))
      else starts.set(k, this.#estimateStart(parts, k))
    }
  }
}

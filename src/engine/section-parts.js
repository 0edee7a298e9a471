// Long sections shown a part at a time. A section document of several hundred thousand characters
// (a whole novel in one file) takes the engine the better part of a second or more to lay out in
// columns, and it is laid out again on every change of window, type or mode. Such a body is cut
// at element edges into parts, before its headings where they come (a part then ends where a
// chapter does, as a page would anyway) and else every PART_MAX characters, and only the shown
// part is laid out: the others are taken out of layout by a style sheet the frame adopts. The
// document keeps every node; its only change is one attribute on each element cut out (and on each
// container cut open, naming the parts it holds, so that a container of other parts, with its
// margins and page breaks, is out of layout too), so locations, search and annotations see the
// whole document as before.

/** Sections with more characters than this are shown in parts. */
export const LONG_SECTION = 60_000
/** A heading begins a new part once the part before holds this many characters. */
export const PART_MIN = 2_000
/** Most characters a part holds before it is cut without a heading (a single longer element stays whole). */
export const PART_MAX = 20_000
/** The attribute naming the part of each cut element. */
const PART_ATTR = 'data-ink-part'
/** The attribute naming the parts (space-separated) a container cut open holds. */
const SPAN_ATTR = 'data-ink-parts'
/** Elements whose children may be cut apart (block containers). */
const DESCEND = new Set(['body', 'div', 'section', 'article', 'main', 'blockquote', 'aside'])
const HEADING = /^h[1-6]$/

/** @param {Element} el */
const isHeading = el => HEADING.test(el.localName.toLowerCase())

/** True when an element is a heading or begins with one. @param {Element} el */
const startsWithHeading = el => isHeading(el) || (!!el.firstElementChild && isHeading(el.firstElementChild))

/** @param {Node} node */
const hasText = node => (node.nodeType === 3 || node.nodeType === 4) && /\S/.test(/** @type {CharacterData} */ (node).data)

/**
 * The elements a body may be cut between, in document order, with their lengths: the children of
 * the body, and instead of a long block container the children of that container, unless it holds
 * text of its own; and the containers so cut open, each with the range of pieces it holds. Null
 * when the body itself holds text between its elements.
 * @param {Element} body
 * @returns {{ pieces: Array<{ el: Element, chars: number }>, containers: Array<{ el: Element, from: number, to: number }> } | null}
 */
function cutOpen(body) {
  /** @type {Array<{ el: Element, chars: number }>} */
  const pieces = []
  /** @type {Array<{ el: Element, from: number, to: number }>} */
  const containers = []
  /** @param {Element} parent @returns {boolean} false when the parent holds text of its own */
  const collect = parent => {
    const mark = pieces.length, opened = containers.length
    for (const node of parent.childNodes) {
      if (hasText(node)) {
        pieces.length = mark
        containers.length = opened
        return false
      }
      if (node.nodeType !== 1) continue
      const el = /** @type {Element} */ (node)
      const chars = el.textContent?.length ?? 0
      if (chars > PART_MAX && DESCEND.has(el.localName.toLowerCase())) {
        const from = pieces.length
        if (collect(el)) {
          containers.push({ el, from, to: pieces.length })
          continue
        }
      }
      pieces.push({ el, chars })
    }
    return true
  }
  return collect(body) ? { pieces, containers } : null
}

/**
 * The parts of a long section document and which of them is shown.
 */
export class SectionParts {
  /** The cut elements of each part. @type {Element[][]} */ #elements
  /** Every cut element in document order. @type {Element[]} */ #all
  /** Characters before each part. @type {number[]} */ starts
  /** Characters of each part. @type {number[]} */ chars
  /** Characters of all parts (the white space between cut elements left out). */ total
  /** The shown part; −1 while every part is shown. */ #current = -1
  /** @type {CSSStyleSheet} */ #sheet

  /**
   * Cuts a section document into parts, or gives null for a section short enough to lay out
   * whole, one that cannot be cut, or a window without adoptable style sheets.
   * @param {Document} doc
   * @returns {SectionParts | null}
   */
  static cut(doc) {
    const body = doc.body
    const total = body?.textContent?.length ?? 0
    if (!body || total <= LONG_SECTION) return null
    const Sheet = /** @type {any} */ (doc.defaultView)?.CSSStyleSheet
    if (!Sheet || !Array.isArray(doc.adoptedStyleSheets)) return null
    const cut = cutOpen(body)
    if (!cut || cut.pieces.length < 2) return null
    /** @type {Element[][]} */
    const elements = []
    /** @type {number[]} */
    const chars = []
    let part = /** @type {Element[]} */ ([]), size = 0
    for (const { el, chars: n } of cut.pieces) {
      // A part closes before a heading, or once full.
      if (part.length && (size >= PART_MAX || (size >= PART_MIN && startsWithHeading(el)))) {
        elements.push(part)
        chars.push(size)
        part = []
        size = 0
      }
      part.push(el)
      size += n
    }
    // a short tail joins the part before it
    if (elements.length && size < PART_MIN) {
      elements[elements.length - 1].push(...part)
      chars[chars.length - 1] += size
    } else {
      elements.push(part)
      chars.push(size)
    }
    if (elements.length < 2) return null
    /** @type {Map<Element, number>} */
    const partOf = new Map()
    elements.forEach((els, k) => { for (const el of els) partOf.set(el, k) })
    for (const { el, from, to } of cut.containers) {
      if (from === to) continue
      const first = /** @type {number} */ (partOf.get(cut.pieces[from].el))
      const last = /** @type {number} */ (partOf.get(cut.pieces[to - 1].el))
      el.setAttribute(SPAN_ATTR, Array.from({ length: last - first + 1 }, (_, i) => first + i).join(' '))
    }
    return new SectionParts(doc, elements, chars, new Sheet())
  }

  /**
   * @param {Document} doc @param {Element[][]} elements @param {number[]} chars
   * @param {CSSStyleSheet} sheet
   */
  constructor(doc, elements, chars, sheet) {
    this.#elements = elements
    this.#all = elements.flat()
    this.chars = chars
    this.starts = []
    let start = 0
    for (const n of chars) {
      this.starts.push(start)
      start += n
    }
    this.total = start
    elements.forEach((part, k) => { for (const el of part) el.setAttribute(PART_ATTR, String(k)) })
    this.#sheet = sheet
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet]
  }

  get count() { return this.#elements.length }

  /** The shown part, −1 while every part is shown. */
  get current() { return this.#current }

  /** Shows one part and takes the others out of layout; −1 shows every part. @param {number} k */
  show(k) {
    const part = k >= 0 && k < this.count ? k : -1
    if (part === this.#current) return
    this.#current = part
    this.#sheet.replaceSync(part < 0 ? ''
      : `[${PART_ATTR}]:not([${PART_ATTR}="${part}"]),[${SPAN_ATTR}]:not([${SPAN_ATTR}~="${part}"]){display:none !important}`)
  }

  /** True for an element that a part not shown holds (it and everything in it are out of layout). @param {Node} node */
  isAway(node) {
    return this.#current >= 0 && this.isOutside(node, this.#current)
  }

  /** True for a container cut open into pieces of parts. @param {Node} node */
  isCutOpen(node) {
    return node.nodeType === 1 && /** @type {Element} */ (node).hasAttribute(SPAN_ATTR)
  }

  /** True for a cut element of another part than `k`. @param {Node} node @param {number} k */
  isOutside(node, k) {
    if (node.nodeType !== 1) return false
    const el = /** @type {Element} */ (node)
    const value = el.getAttribute(PART_ATTR)
    if (value != null) return value !== String(k)
    const span = el.getAttribute(SPAN_ATTR)
    return span != null && !span.split(' ').includes(String(k))
  }

  /**
   * The part holding a node; for a node around the cut elements (the body, a container) the part
   * of the first cut element from it on.
   * @param {Node} node
   */
  partOf(node) {
    for (let n = /** @type {Node | null} */ (node); n; n = n.parentNode) {
      if (n.nodeType !== 1) continue
      const value = /** @type {Element} */ (n).getAttribute(PART_ATTR)
      if (value != null) return Math.min(this.count - 1, Math.max(0, Number(value) | 0))
    }
    // the first cut element that the node contains or precedes
    const all = this.#all
    let lo = 0, hi = all.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      const position = node.compareDocumentPosition(all[mid])
      if (position & (Node.DOCUMENT_POSITION_FOLLOWING | Node.DOCUMENT_POSITION_CONTAINED_BY)) hi = mid
      else lo = mid + 1
    }
    const el = all[Math.min(lo, all.length - 1)]
    return Number(el.getAttribute(PART_ATTR)) | 0
  }

  /**
   * The part at a fraction of the section's characters, and the fraction of that part.
   * @param {number} fraction
   * @returns {[number, number]}
   */
  partAt(fraction) {
    const pos = Math.min(1, Math.max(0, fraction)) * this.total
    let k = 0
    while (k < this.count - 1 && pos >= this.starts[k + 1]) k++
    const inner = this.chars[k] > 0 ? (pos - this.starts[k]) / this.chars[k] : 0
    return [k, Math.min(1, Math.max(0, inner))]
  }

  /** The fraction of the section at a fraction of part `k`. @param {number} k @param {number} inner */
  fractionOf(k, inner) {
    return this.total > 0 ? Math.min(1, (this.starts[k] + inner * this.chars[k]) / this.total) : 0
  }

  /**
   * The first (or last) character of part `k`'s text, as a range; the part's first (or last)
   * element when it holds no text.
   * @param {number} k @param {boolean} end
   * @returns {Range | Element}
   */
  edge(k, end) {
    const part = this.#elements[k]
    const els = end ? [...part].reverse() : part
    for (const el of els) {
      const doc = el.ownerDocument
      const walker = doc.createTreeWalker(el, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_CDATA_SECTION)
      /** @type {CharacterData | null} */
      let found = null
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!hasText(n)) continue
        found = /** @type {CharacterData} */ (n)
        if (!end) break
      }
      if (!found) continue
      const data = found.data
      const range = doc.createRange()
      const at = end ? data.trimEnd().length - 1 : data.length - data.trimStart().length
      range.setStart(found, at)
      range.setEnd(found, at + 1)
      return range
    }
    return end ? part[part.length - 1] : part[0]
  }
}

// The strip of pages a laid-out section forms along the page axis, and the view's place on it:
// page size and position in both flows and writing directions, document rectangles mapped onto
// the page axis, scrolling to an offset (animated or not), how far a swipe may drag, and the text
// range in view.

import { visibleRange } from './paginator-range.js'

/** @typedef {import('./section-parts.js').SectionParts} SectionParts */

/** Length of an animated page turn or touch snap, in ms. */
const TURN_DURATION = 300

/**
 * The page geometry of the paginator's `container`. Paginated, the strip is one blank page, the
 * text pages and one blank page, scrolled sideways (by negative offsets for right-to-left text)
 * or, in vertical writing, downwards. Scrolled, it is the section's extent with the margin at
 * both ends.
 */
export class Strip {
  /** Whether the shown section is written vertically. */ vertical = false
  /** Whether the shown section runs right to left. */ rtl = false
  /** The margin band of the current layout, in px. */ margin = 0
  /** offset reached by the last completed scroll, and the allowed drag back and forward */
  #bounds = { offset: 0, back: 0, forward: 0 }
  #host
  #container
  #frame
  /** @type {Set<number>} */ #timers = new Set()
  #destroyed = false

  /**
   * @param {HTMLElement} host the paginator, whose `flow` and `animated` attributes apply
   * @param {HTMLElement} container the element that scrolls along the strip
   * @param {() => HTMLElement | undefined} frame the shown section's frame element, sized to the strip
   */
  constructor(host, container, frame) {
    this.#host = host
    this.#container = container
    this.#frame = frame
  }

  /** Whether `flow` is "scrolled". */
  get scrolled() { return this.#host.getAttribute('flow') === 'scrolled' }

  /** The scroll property of `container` along the page axis. */
  get scrollProp() {
    const { scrolled } = this
    return this.vertical ? (scrolled ? 'scrollLeft' : 'scrollTop') : (scrolled ? 'scrollTop' : 'scrollLeft')
  }

  /** The size property along the page axis. */
  get sideProp() {
    const { scrolled } = this
    return this.vertical ? (scrolled ? 'width' : 'height') : (scrolled ? 'height' : 'width')
  }

  /** Right-to-left page geometry: paginated horizontal right-to-left text. */
  get rtlStrip() { return this.rtl && !this.vertical && !this.scrolled }

  /** Page size: `container`'s extent along the page axis. */
  get size() { return this.#container.getBoundingClientRect()[this.sideProp] }

  /** The strip's extent along the page axis; 0 with no frame. */
  get viewSize() {
    const frame = this.#frame()
    return frame?.isConnected ? frame.getBoundingClientRect()[this.sideProp] : 0
  }

  get start() { return Math.abs(this.#container[this.scrollProp]) }

  get end() { return this.start + this.size }

  /** The strip page under the middle of the view; the first text page is 1. */
  get page() {
    const size = this.size
    return size > 0 ? Math.floor(((this.start + this.end) / 2) / size) : 0
  }

  /** Strip pages: the text pages plus the two blank ones. */
  get pages() {
    const size = this.size
    return size > 0 ? Math.round(this.viewSize / size) : 0
  }

  /**
   * Maps a rectangle of the section document onto the page axis, so that everything after is
   * computed left to right.
   * @param {{ left: number, right: number, top: number, bottom: number }} rect
   * @returns {{ start: number, end: number }}
   */
  mapRect(rect) {
    if (this.scrolled) {
      const margin = this.margin
      if (this.vertical) {
        const viewSize = this.viewSize
        return { start: viewSize - rect.right - margin, end: viewSize - rect.left - margin }
      }
      return { start: rect.top + margin, end: rect.bottom + margin }
    }
    if (this.rtlStrip) {
      const total = this.pages * this.size
      return { start: total - rect.right, end: total - rect.left }
    }
    if (this.vertical) return { start: rect.top, end: rect.bottom }
    return { start: rect.left, end: rect.right }
  }

  /**
   * Scrolls `container` to an offset along the page axis, smoothly when asked to and the host is
   * `animated`. Gives the promise of an animated scroll, else null once the offset is reached
   * (or already was).
   * @param {number} offset
   * @param {boolean} [smooth]
   * @returns {Promise<void> | null}
   */
  scrollTo(offset, smooth) {
    const container = this.#container
    const prop = this.scrollProp
    if (this.scrolled && this.vertical) offset = -offset
    if (Math.abs(container[prop] - offset) < 1) return null
    if (smooth && this.#host.hasAttribute('animated')) return this.#animate(prop, container[prop], offset)
    container[prop] = offset
    return null
  }

  /**
   * Scrolls smoothly with an ease-out curve, one step per animation frame; jumps to the end
   * when the page is hidden.
   * @param {'scrollLeft' | 'scrollTop'} prop
   * @param {number} from
   * @param {number} to
   * @returns {Promise<void>}
   */
  #animate(prop, from, to) {
    const container = this.#container
    return new Promise(resolve => {
      let done = false
      const finish = () => {
        if (done) return
        done = true
        clearTimeout(fallback)
        this.#timers.delete(fallback)
        if (!this.#destroyed) container[prop] = to
        resolve()
      }
      // Animation frames stop while the page is hidden; never let a turn wait on them.
      const fallback = setTimeout(finish, TURN_DURATION * 3)
      this.#timers.add(fallback)
      if (document.hidden) return finish()
      const t0 = performance.now()
      const step = (/** @type {number} */ now) => {
        if (done) return
        if (this.#destroyed || document.hidden) return finish()
        const t = Math.min(1, Math.max(0, (now - t0) / TURN_DURATION))
        container[prop] = from + (to - from) * (1 - (1 - t) ** 2)
        if (t < 1) requestAnimationFrame(step)
        else finish()
      }
      requestAnimationFrame(step)
    })
  }

  /**
   * Records where the last scroll ended and how far a drag may go from there: a page either way,
   * none back at the start of the book or forward at its end.
   * @param {boolean} atStart @param {boolean} atEnd
   */
  setBounds(atStart, atEnd) {
    const size = this.size
    this.#bounds = {
      offset: this.#container[this.scrollProp],
      back: atStart ? 0 : size,
      forward: atEnd ? 0 : size,
    }
  }

  /**
   * Drags the strip along the page axis, at most one page back or forward from where the last
   * scroll ended.
   * @param {number} dx @param {number} dy
   */
  drag(dx, dy) {
    const delta = this.vertical ? dy : dx
    const { offset, back, forward } = this.#bounds
    const rtl = this.rtlStrip
    const min = rtl ? offset - forward : offset - back
    const max = rtl ? offset + back : offset + forward
    const prop = this.scrollProp
    this.#container[prop] = Math.max(min, Math.min(max, this.#container[prop] + delta))
  }

  /**
   * The strip page a swipe settles on: the one its velocity carries the middle of the view to,
   * within the drag limits.
   * @param {number} vx @param {number} vy velocity in px per ms
   */
  snapPage(vx, vy) {
    const v = this.vertical ? vy : vx
    const { start, end, size } = this
    const { offset, back, forward } = this.#bounds
    let d = v * (this.rtlStrip ? -size : size)
    if (!Number.isFinite(d)) d = 0
    const min = Math.abs(offset) - back
    const max = Math.abs(offset) + forward
    return Math.floor(Math.max(min, Math.min(max, (start + end) / 2 + d)) / size)
  }

  /**
   * The range of text of the section document visible in the view: on the current page, or
   * between the margins in scrolled flow.
   * @param {Document} doc
   * @param {SectionParts | null} parts the parts of a long section while one is laid out alone
   */
  visibleRange(doc, parts) {
    const { start, end, size } = this
    let from, to
    if (this.scrolled) { from = start + this.margin; to = end - this.margin }
    else if (this.rtlStrip) { from = start + size; to = end + size }
    else { from = start - size; to = end - size }
    return visibleRange(doc, from, to, rect => this.mapRect(rect), parts)
  }

  /** Stops an animation under way where it is, and its timer. */
  destroy() {
    this.#destroyed = true
    for (const id of this.#timers) clearTimeout(id)
    this.#timers.clear()
  }
}

// The paginator: the renderer for reflowable books. It shows one section of a Book at a time in
// a sandboxed frame and lays the section document out in CSS columns so that the text falls into
// pages of exactly the visible area, in horizontal and in vertical (top-to-bottom, columns right to
// left) writing. Around the pages it draws a frame with running-head and foot cells, applies the
// reader's style text to every section document and lays the section out again whenever the
// window, the fonts or the styles change.
//
// A laid-out section forms a strip along the page axis: one blank page, the text pages, one blank
// page. `container` scrolls along that strip; a page turn scrolls it by one page, and a turn onto
// a blank page goes on into the neighbouring linear section. Every movement ends in a `relocate`
// event carrying the visible text range, from which the view derives locations and progress.
// While the reader rests on a page, the neighbouring section in the direction of reading is
// loaded and laid out ahead in a hidden frame, and the section left behind is kept the same way,
// so that crossing into either only shows a prepared frame (one neighbour each way at most).
//
// The element is driven by attributes (`flow`, `gap`, `margin`, `max-inline-size`,
// `max-block-size`, `max-column-count`, `animated`) and methods (`open`, `goTo`, `next`, `prev`,
// `setStyles`, `render`, `destroy`, ...) and reports through the events `load`, `relocate`,
// `create-overlayer` and `scroll`.
//
// The element itself keeps the book, the current section and anchor, the frames laid out ahead,
// and decides where a move goes. It is one unit: which frame is shown, which are kept ahead and
// where a move lands all read and change the same section index, frames, anchor and lock, in an
// order a split would have to expose. What needs none of that lives beside it:
// paginator-layout.js (the page grid, head and foot rows and re-layout on resize),
// paginator-frame.js (one section's frame, its loading and columns, the parts of a long section),
// paginator-strip.js (page geometry and scrolling), paginator-range.js (anchor nodes and the
// visible text range), paginator-parts.js (anchors and page numbers across the parts of a long
// section), paginator-styles.js (book style sheets and the reader's style text) and
// paginator-input.js (selections, focus and swipes).

import { SectionFrame, readBackground, readDocumentLook } from './paginator-frame.js'
import { CSS_ATTRIBUTES, PageGrid } from './paginator-layout.js'
import { InjectedStyles, rewriteCSS } from './paginator-styles.js'
import { Strip } from './paginator-strip.js'
import { boxAround, isNodeLike, nodeOf, uncollapse } from './paginator-range.js'
import { PartPages, partOfAnchor } from './paginator-parts.js'
import { TouchSwipe, followSelections, selectArrival } from './paginator-input.js'

export { rewriteCSS }

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').Section} Section */
/** @typedef {import('./book.js').Anchor} Anchor */
/** @typedef {import('./book.js').ResolvedTarget} ResolvedTarget */
/** @typedef {import('./paginator-frame.js').Overlayer} Overlayer */
/** @typedef {import('./section-parts.js').SectionParts} SectionParts */

/** Pause after a section change or an unanimated turn, in ms. */
const TURN_PAUSE = 100
/** Quiet time after the last scroll event before a scrolled-flow position is reported, in ms. */
const SCROLL_SETTLE = 250
/** Rest on a page, in ms, before the neighbouring section is laid out ahead (never during turns). */
const AHEAD_DELAY = 400

/**
 * A neighbouring section loaded and laid out in a hidden frame, to be shown when the reader
 * crosses into it. `loading` resolves true once it is laid out; `layout` is the layout it was made
 * with; `fits` is false when its writing mode or direction differs from the shown section's.
 * `loaded` says its section's document URL is held, `released` that the frame was given up.
 * @typedef {{ frame: SectionFrame, loading: Promise<boolean>, loaded: boolean, released: boolean, layout: string, fits: boolean }} Ahead
 */

const wait = (/** @type {number} */ ms) => new Promise(resolve => setTimeout(resolve, ms))

/**
 * The custom element `ink-paginator`.
 */
export class Paginator extends HTMLElement {
  static observedAttributes = ['flow', ...Object.keys(CSS_ATTRIBUTES)]

  /** Running-head cells of the current layout, in the book's direction; null in scrolled flow. @type {HTMLElement[] | null} */
  heads = null
  /** Foot cells of the current layout, in the book's direction; null in scrolled flow. @type {HTMLElement[] | null} */
  feet = null

  #grid
  #strip
  #swipe
  #injected = new InjectedStyles()
  #partPages = new PartPages()
  #darkMode = matchMedia('(prefers-color-scheme: dark)')
  #destroyed = false

  /** @type {Book | null} */ #book = null
  #bookDir = 'ltr'
  /** @type {Section[]} */ #sections = []
  /** The current section index, −1 before the first. */ #index = -1
  /** The section whose document is loaded and shown (its URL held), −1 for none. */ #shownIndex = -1
  /** The section released by `destroy`, so that a load still under way does not release it twice. */
  #releasedOnDestroy = -1
  /** @type {SectionFrame | null} */ #view = null
  /** @type {Anchor} */ #anchor = 0
  #justAnchored = false
  #locked = false
  /** @type {string | [string, string] | null} */ #styles = null
  /** @type {Range | null} */ #lastVisibleRange = null
  #scrollTimer = 0
  /** @type {Set<number>} */ #timers = new Set()
  /** @type {((e: Event) => void) | null} */ #transformListener = null
  /** Neighbouring sections laid out ahead, by index. @type {Map<number, Ahead>} */
  #ahead = new Map()
  #aheadTimer = 0
  /** Sections whose document could not be read ahead: not tried again while resting. @type {Set<number>} */
  #aheadFailed = new Set()
  /** The direction of the last move, in which the reader is likely to go on. */
  #heading = 1
  /** The layout last computed for the shown section. @type {import('./paginator-frame.js').Layout | null} */
  #layout = null
  /** Counts section changes, so that one waiting for a frame laid out ahead knows if it was overtaken. */
  #moves = 0

  constructor() {
    super()
    this.#grid = new PageGrid(this, () => this.render())
    this.#strip = new Strip(this, this.#grid.container, () => this.#view?.element)
    this.#swipe = new TouchSwipe({
      scrolled: () => this.scrolled,
      drag: (dx, dy) => this.scrollBy(dx, dy),
      release: (vx, vy) => { this.snap(vx, vy) },
    })
    this.#darkMode.addEventListener('change', this.#onDarkMode)
    this.#grid.container.addEventListener('scroll', this.#onScroll)
    this.addEventListener('relocate', this.#onRelocate)
    this.#swipe.listen(this)
  }

  /**
   * @param {string} name
   * @param {string | null} _old
   * @param {string | null} value
   */
  attributeChangedCallback(name, _old, value) {
    if (name === 'flow') {
      this.#dropAhead()
      this.render()
      return
    }
    this.#grid.applyAttribute(name, value)
    if (name === 'max-inline-size') this.render()
  }

  /**
   * Takes the book to show: its direction and sections; rewrites its style sheets as they load.
   * @param {Book} book
   */
  open(book) {
    this.#book = book
    this.#bookDir = book.dir === 'rtl' ? 'rtl' : 'ltr'
    this.#sections = Array.isArray(book.sections) ? book.sections : []
    const target = book.transformTarget
    if (target?.addEventListener) {
      this.#transformListener = (/** @type {CustomEvent} */ e) => {
        const detail = e.detail
        if (detail?.type !== 'text/css') return
        const w = innerWidth, h = innerHeight
        detail.data = Promise.resolve(detail.data).then(data => rewriteCSS(data, w, h))
      }
      target.addEventListener('data', this.#transformListener)
    }
  }

  // ---- position values --------------------------------------------------------------------

  /** Whether `flow` is "scrolled". */
  get scrolled() { return this.#strip.scrolled }

  /** The scroll property of `container` along the page axis. */
  get scrollProp() { return this.#strip.scrollProp }

  /** The size property along the page axis. */
  get sideProp() { return this.#strip.sideProp }

  /** Page size: `container`'s extent along the page axis. */
  get size() { return this.#strip.size }

  /** The strip's extent along the page axis; 0 with no frame. */
  get viewSize() { return this.#strip.viewSize }

  get start() { return this.#strip.start }

  get end() { return this.#strip.end }

  /** The strip page under the middle of the view; the first text page is 1. */
  get page() { return this.#strip.page }

  /** Strip pages: the text pages plus the two blank ones. */
  get pages() { return this.#strip.pages }

  /**
   * The place every new layout of the shown section returns to: the range last gone to or the
   * text of the page last turned to (a fraction before either). It is not moved by a layout
   * change, unlike the page's own range, whose start may lie pages earlier after one.
   * @returns {Anchor}
   */
  get anchor() { return this.#anchor }

  get atStart() {
    const parts = this.#view?.activeParts
    return this.#adjacentIndex(-1) == null && (!parts || parts.current === 0) && this.page <= 1
  }

  get atEnd() {
    const parts = this.#view?.activeParts
    return this.#adjacentIndex(1) == null && (!parts || parts.current === parts.count - 1) && this.page >= this.pages - 2
  }

  /**
   * The number of the current page within its section, the first text page being 1. In a long
   * section shown in parts the pages before the part are counted on from a part paged from, or
   * else estimated (see PartPages).
   */
  get pageNumber() {
    const page = this.page
    const parts = this.#view?.activeParts
    if (!parts || parts.current <= 0) return page
    return this.#partPages.before(parts, parts.current) + page
  }

  // ---- layout -----------------------------------------------------------------------------

  /**
   * Lays the current section out again and returns to the current anchor; nothing before the
   * first section has been laid out.
   */
  render() {
    const frame = this.#view
    if (this.#destroyed || !frame?.laidOut || !frame.alive) return
    const box = this.#grid.container.getBoundingClientRect()
    if (!(box.width > 0 && box.height > 0)) return
    this.#partPages.clear()
    frame.render(this.#computeLayout())
  }

  /** The layout for the shown section's look; keeps its margin and its head and foot cells. */
  #computeLayout() {
    const strip = this.#strip
    const { layout, heads, feet } = this.#grid.layout({
      vertical: strip.vertical, rtl: strip.rtl, scrolled: strip.scrolled, bookDir: this.#bookDir,
    })
    strip.margin = layout.margin
    this.heads = heads
    this.feet = feet
    this.#layout = layout
    return layout
  }

  /** Paints the section's background over the whole element, margins included. */
  #paintBackground() {
    const doc = this.#view?.document
    if (!doc?.defaultView) return
    this.#grid.paintBackground(readBackground(doc))
  }

  #onDarkMode = () => {
    if (!this.#destroyed) this.#paintBackground()
  }

  // ---- styles -----------------------------------------------------------------------------

  /**
   * Keeps the style text and applies it to the current section document (and to every section
   * loaded later, before its `load` event). A pair [before, after] fills both injected style
   * elements; a single text fills the second.
   * @param {string | [string, string]} styles
   */
  setStyles(styles) {
    this.#styles = styles
    this.#dropAhead()
    const frame = this.#view
    const doc = frame?.document
    if (!doc?.defaultView || !this.#injected.has(doc)) return
    const applied = this.#injected.fill(doc, styles)
    if (!frame.laidOut) return
    applied.then(() => {
      if (this.#destroyed || this.#view !== frame || !frame.alive) return
      // The new text may change the writing mode or direction: lay out anew if it does.
      const look = readDocumentLook(doc)
      if (look.vertical !== frame.vertical || look.rtl !== frame.rtl) {
        frame.setLook(look)
        this.#strip.vertical = look.vertical
        this.#strip.rtl = look.rtl
        this.render()
      }
      requestAnimationFrame(() => {
        if (!this.#destroyed && this.#view === frame && frame.alive) this.#paintBackground()
      })
      doc.fonts?.ready.then(() => {
        if (!this.#destroyed && this.#view === frame) frame.expand()
      })
    })
  }

  // ---- sections ---------------------------------------------------------------------------

  /**
   * The nearest linear section from the current one in the given direction.
   * @param {number} dir +1 or −1
   * @returns {number | undefined}
   */
  #adjacentIndex(dir) {
    return this.#adjacentOf(this.#index, dir)
  }

  /**
   * Shows a section at an anchor: loads it unless it is the one shown.
   * @param {{ index: number, anchor?: Anchor, select?: boolean }} target
   */
  async #goTo({ index, anchor, select }) {
    const frame = this.#view
    if (index === this.#index && frame?.settled && frame.alive) {
      await this.#showAnchor(anchor, select)
      return
    }
    const move = ++this.#moves
    this.#heading = index < this.#index ? -1 : 1
    const ahead = this.#ahead.get(index)
    if (ahead) {
      this.#ahead.delete(index)
      const ready = await ahead.loading
      if (ready && ahead.fits && ahead.frame.alive && !this.#destroyed && move === this.#moves) {
        await this.#showAhead(index, ahead, anchor, select)
        return
      }
      this.#release(index, ahead)
      if (this.#destroyed || move !== this.#moves) return
    }
    const section = this.#sections[index]
    let src
    try {
      if (typeof section?.load !== 'function') throw new Error(`Section ${index} has nothing to load`)
      src = await section.load()
      if (typeof src !== 'string') throw new Error(`${src} is not string`)
    } catch (e) {
      console.warn(e)
      console.warn(`Failed to load section ${index}`)
      return
    }
    if (this.#destroyed) {
      if (index !== this.#releasedOnDestroy) section.unload?.()
      return
    }
    const hadFocus = !!this.#view?.document?.hasFocus()

    if (!this.#keepBehind(index)) this.#view?.destroy()
    const next = new SectionFrame(() => this.#scrollToAnchor(this.#anchor))
    this.#view = next
    this.#index = index
    this.#partPages.clear()
    // A long section lays out first the part the anchor lies in; the anchor is then resolved
    // once, before the first layout.
    let early = false
    /** @type {Anchor | null | undefined} */
    let resolved
    const firstPart = (/** @type {SectionParts} */ parts) => {
      early = true
      resolved = this.#resolveAnchor(anchor, /** @type {Document} */ (next.document))
      return partOfAnchor(parts, resolved ?? 0)
    }
    // The frame gets its address before it is connected, so it opens the section directly
    // instead of first committing an empty document.
    const loading = next.load(src, doc => this.#prepare(doc, index), look => {
      this.#strip.vertical = look.vertical
      this.#strip.rtl = look.rtl
      this.#grid.background = look.background
      return this.#computeLayout()
    }, firstPart)
    this.#grid.container.append(next.element)
    const shown = await loading
    if (!shown) {
      // Superseded by a newer load, or the paginator was destroyed: release this section unless
      // it is still in use.
      if (this.#destroyed ? index !== this.#releasedOnDestroy : index !== this.#shownIndex && index !== this.#index && !this.#ahead.has(index))
        section.unload?.()
      return
    }
    this.#pruneAhead()
    this.dispatchEvent(new CustomEvent('create-overlayer', {
      detail: { doc: next.document, index, attach: (/** @type {Overlayer} */ o) => next.attach(o) },
    }))
    if (this.#view !== next || this.#destroyed) return
    next.settled = true
    await this.#showAnchor(early ? resolved : anchor, select)
    if (hadFocus) this.focusView()
  }

  // ---- sections laid out ahead ------------------------------------------------------------

  /** The nearest linear section from `from` in the given direction. @param {number} from @param {number} dir */
  #adjacentOf(from, dir) {
    const sections = this.#sections
    for (let i = from + dir; i >= 0 && i < sections.length; i += dir)
      if (sections[i]?.linear !== 'no') return i
  }

  /** Releases a section's document URL. @param {number} index */
  #unload(index) {
    try { this.#sections[index]?.unload?.() } catch (e) { console.warn(e) }
  }

  /** Destroys a frame laid out ahead and releases its section unless it is shown. @param {number} index @param {Ahead} ahead */
  #release(index, ahead) {
    if (ahead.released) return
    ahead.released = true
    ahead.frame.destroy()
    if (ahead.loaded) this.#unloadUnused(index)
  }

  /** Releases a section's document URL unless a frame shows it or is about to. @param {number} index */
  #unloadUnused(index) {
    const used = this.#destroyed ? index === this.#releasedOnDestroy
      : index === this.#shownIndex || index === this.#index || this.#ahead.has(index)
    if (!used) this.#unload(index)
  }

  /** Drops every frame laid out ahead (a new style or flow makes them stale). */
  #dropAhead() {
    const all = [...this.#ahead]
    this.#ahead.clear()
    for (const [index, ahead] of all) this.#release(index, ahead)
  }

  /** Drops the frames laid out ahead that are no longer next to the shown section. */
  #pruneAhead() {
    const keep = [this.#adjacentOf(this.#index, 1), this.#adjacentOf(this.#index, -1)]
    for (const [index, ahead] of [...this.#ahead]) {
      if (keep.includes(index)) continue
      this.#ahead.delete(index)
      this.#release(index, ahead)
    }
  }

  /** Lays out the neighbouring section in the direction of reading once the reader rests. */
  #planAhead() {
    this.#cancel(this.#aheadTimer)
    if (this.scrolled || this.#destroyed) return
    this.#aheadTimer = this.#later(() => {
      const frame = this.#view
      if (this.scrolled || !frame?.settled || !frame.alive || !this.#layout) return
      if (this.#locked) {
        this.#planAhead()
        return
      }
      this.#pruneAhead()
      // the neighbour in the direction of reading first, after a further rest the other one
      for (const dir of [this.#heading, -this.#heading]) {
        const index = this.#adjacentOf(this.#index, dir)
        if (index == null || this.#ahead.has(index) || this.#aheadFailed.has(index)) continue
        this.#loadAhead(index, dir).then(ready => { if (ready) this.#planAhead() })
        return
      }
    }, AHEAD_DELAY)
  }

  /**
   * Loads a section into a hidden frame and lays it out with the shown section's layout, at its
   * start (`dir` 1) or its end (−1). Resolves whether it was laid out.
   * @param {number} index @param {number} dir
   * @returns {Promise<boolean>}
   */
  #loadAhead(index, dir) {
    const section = this.#sections[index]
    if (typeof section?.load !== 'function') return Promise.resolve(false)
    const frame = new SectionFrame(() => this.#scrollToAnchor(this.#anchor))
    frame.element.classList.add('ahead')
    const layout = /** @type {import('./paginator-frame.js').Layout} */ (this.#layout)
    /** @type {Ahead} */
    const ahead = { frame, loading: Promise.resolve(false), loaded: false, released: false, layout: JSON.stringify(layout), fits: true }
    const current = () => !ahead.released && !this.#destroyed
    ahead.loading = (async () => {
      let src
      try {
        src = await section.load()
      } catch (e) {
        console.warn(e)
        this.#aheadFailed.add(index)
        return false
      }
      // given up while its document was read: nothing else holds it for this frame
      if (ahead.released) {
        this.#unloadUnused(index)
        return false
      }
      ahead.loaded = true
      if (typeof src !== 'string' || !current()) return false
      const strip = this.#strip
      const loading = frame.load(src, doc => this.#prepare(doc, index, true), look => {
        ahead.fits = look.vertical === strip.vertical && look.rtl === strip.rtl
        return layout
      }, parts => partOfAnchor(parts, dir < 0 ? 1 : 0))
      this.#grid.container.append(frame.element)
      return await loading && current()
    })()
    this.#ahead.set(index, ahead)
    return ahead.loading
  }

  /**
   * Keeps the shown section's frame, hidden, as laid out ahead when `index`, the section about to
   * be shown, is its neighbour (the reader may well turn back). Returns whether it was kept.
   * @param {number} index
   */
  #keepBehind(index) {
    const old = this.#view
    const oldIndex = this.#shownIndex
    if (!old?.settled || !old.alive || oldIndex < 0 || oldIndex !== this.#index || this.scrolled) return false
    if (oldIndex !== this.#adjacentOf(index, 1) && oldIndex !== this.#adjacentOf(index, -1)) return false
    old.settled = false
    old.element.classList.add('ahead')
    this.#ahead.set(oldIndex, { frame: old, loading: Promise.resolve(true), loaded: true, released: false, layout: JSON.stringify(this.#layout), fits: true })
    return true
  }

  /**
   * Shows a section laid out ahead in place of the shown one, at an anchor. The section left
   * behind is kept laid out when it is the new one's neighbour.
   * @param {number} index @param {Ahead} ahead @param {Anchor | undefined} anchor @param {boolean | undefined} select
   */
  async #showAhead(index, ahead, anchor, select) {
    const old = this.#view
    const oldIndex = this.#shownIndex
    const hadFocus = !!old?.document?.hasFocus()
    const next = ahead.frame
    const behind = this.#keepBehind(index)
    if (!behind) old?.destroy()
    next.element.classList.remove('ahead')
    this.#view = next
    this.#index = index
    this.#shownIndex = index
    if (oldIndex >= 0 && oldIndex !== index && !behind) this.#unload(oldIndex)
    this.#partPages.clear()
    this.#pruneAhead()
    this.#grid.background = readBackground(/** @type {Document} */ (next.document))
    // laid out before the window or the fonts changed: lay it out again now
    if (ahead.layout !== JSON.stringify(this.#layout)) next.render(this.#computeLayout())
    this.dispatchEvent(new CustomEvent('create-overlayer', {
      detail: { doc: next.document, index, attach: (/** @type {Overlayer} */ o) => next.attach(o) },
    }))
    if (this.#view !== next || this.#destroyed) return
    next.settled = true
    await this.#showAnchor(anchor, select)
    if (hadFocus) this.focusView()
  }

  /**
   * Prepares a freshly loaded section document: injected style elements, release of the section
   * shown before, the kept style text, the `load` event, and the handlers that follow selections,
   * focus and touch.
   * @param {Document} doc
   * @param {number} index
   * @returns {Promise<void>} resolves once the kept style text applies to the document
   */
  #prepare(doc, index, ahead = false) {
    this.#injected.inject(doc)
    const previous = this.#shownIndex
    if (!ahead) {
      this.#shownIndex = index
      if (previous >= 0 && previous !== index && !this.#ahead.has(previous)) this.#unload(previous)
    }
    const applied = this.#styles != null ? this.#injected.fill(doc, this.#styles) : Promise.resolve()
    this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }))
    followSelections(doc, {
      isCurrent: () => !this.#destroyed && this.#view?.document === doc,
      scrolled: () => this.scrolled,
      visibleRange: () => this.#lastVisibleRange,
      turn: dir => { if (dir < 0) this.prev(); else this.next() },
      show: anchor => { this.#scrollToAnchor(anchor) },
      later: (fn, ms) => this.#later(fn, ms),
      cancel: id => this.#cancel(id),
    })
    this.#swipe.listen(doc)
    return applied
  }

  /**
   * @param {Anchor | undefined} anchor
   * @param {boolean} [select]
   */
  async #showAnchor(anchor, select) {
    const value = this.#resolveAnchor(anchor, /** @type {Document} */ (this.#view?.document))
    await this.#scrollToAnchor(value ?? 0, select ? 'selection' : 'navigation')
  }

  /**
   * An anchor given as a function of the shown document, called; other anchors as they are.
   * @param {Anchor | undefined} anchor @param {Document} doc
   */
  #resolveAnchor(anchor, doc) {
    if (typeof anchor !== 'function') return anchor
    try {
      return anchor(doc)
    } catch (e) {
      console.warn(e)
      return 0
    }
  }

  // ---- navigation -------------------------------------------------------------------------

  /**
   * Shows a target: a ResolvedTarget (or a promise of one), optionally with `select`. Ignored
   * during a page turn and for an index outside the sections.
   * @param {ResolvedTarget & { select?: boolean } | Promise<ResolvedTarget & { select?: boolean }>} target
   */
  async goTo(target) {
    if (this.#locked || this.#destroyed) return
    const resolved = await target
    if (this.#locked || this.#destroyed || !resolved) return
    const { index, anchor, select } = resolved
    if (!Number.isInteger(index) || index < 0 || index >= this.#sections.length) return
    await this.#goTo({ index, anchor, select })
  }

  /**
   * Shows an anchor in the current section.
   * @param {Anchor} anchor
   * @param {boolean} [select]
   */
  scrollToAnchor(anchor, select) {
    return this.#scrollToAnchor(anchor, select ? 'selection' : 'navigation')
  }

  /** One page forward (scrolled flow: `distance` px, or one view). @param {number} [distance] */
  next(distance) { return this.#turn(1, distance) }

  /** One page backward (scrolled flow: `distance` px, or one view). @param {number} [distance] */
  prev(distance) { return this.#turn(-1, distance) }

  /** Start of the previous linear section. */
  prevSection() { return this.goTo({ index: this.#adjacentIndex(-1), anchor: 0 }) }

  /** Start of the next linear section. */
  nextSection() { return this.goTo({ index: this.#adjacentIndex(1), anchor: 0 }) }

  /** Start of the first linear section. */
  firstSection() {
    const index = this.#sections.findIndex(s => s?.linear !== 'no')
    return this.goTo({ index, anchor: 0 })
  }

  /** Start of the last linear section. */
  lastSection() {
    const index = this.#sections.findLastIndex(s => s?.linear !== 'no')
    return this.goTo({ index, anchor: 0 })
  }

  /**
   * A page turn under the navigation lock.
   * @param {number} dir
   * @param {number} [distance]
   */
  async #turn(dir, distance) {
    if (this.#locked || this.#destroyed) return
    this.#heading = dir
    this.#locked = true
    try {
      const changed = this.scrolled ? await this.#turnScrolled(dir, distance) : await this.#turnPaginated(dir)
      if (changed || !this.hasAttribute('animated')) await wait(TURN_PAUSE)
    } finally {
      this.#locked = false
    }
  }

  /** @param {number} dir @returns {Promise<boolean>} whether the turn went on to another section */
  async #turnPaginated(dir) {
    if (!this.#view) return this.#goToAdjacent(dir)
    if (dir > 0 ? this.atEnd : this.atStart) return false
    const pages = this.pages
    const page = this.page + dir
    await this.#scrollToPage(page, 'page', true)
    if (this.#destroyed) return false
    if (dir > 0 ? page >= pages - 1 : page <= 0) return this.#goToAdjacent(dir)
    return false
  }

  /** @param {number} dir @param {number} [distance] @returns {Promise<boolean>} */
  async #turnScrolled(dir, distance) {
    if (!this.#view) return this.#goToAdjacent(dir)
    const { start, end, size, viewSize } = this
    if (dir > 0) {
      if (viewSize - end > 2) {
        await this.#scrollToOffset(distance ? Math.min(viewSize, start + distance) : end, undefined, true)
        return false
      }
    } else if (start > 0) {
      await this.#scrollToOffset(Math.max(0, start - (distance || size)), undefined, true)
      return false
    }
    return this.#goToAdjacent(dir)
  }

  /**
   * Goes on to the next part of a long section in the given direction (its first page, or
   * going back its last), or else to the adjacent linear section.
   * @param {number} dir
   */
  async #goToAdjacent(dir) {
    const parts = this.#view?.activeParts
    if (parts) {
      const k = parts.current + dir
      if (k >= 0 && k < parts.count) {
        this.#partPages.pagedFrom = { part: parts.current, dir }
        await this.#scrollToAnchor(parts.edge(k, dir < 0), 'page')
        return true
      }
    }
    const index = this.#adjacentIndex(dir)
    if (index == null) return false
    await this.#goTo({ index, anchor: dir < 0 ? 1 : 0 })
    return true
  }

  // ---- scrolling --------------------------------------------------------------------------

  /**
   * Makes the anchor current and scrolls to it.
   * @param {Anchor} anchor
   * @param {string} [reason]
   */
  async #scrollToAnchor(anchor, reason = 'anchor') {
    if (this.#destroyed || !this.#view?.alive) return
    this.#anchor = anchor
    // in a long section shown in parts, the anchor's part is laid out first
    const frame = this.#view
    let parts = frame.activeParts
    const stale = isNodeLike(anchor) && nodeOf(/** @type {Element | Range} */ (anchor)).ownerDocument !== frame.document
    if (parts && !stale) {
      const k = partOfAnchor(parts, anchor)
      if (k !== parts.current) {
        await frame.showPart(k)
        if (this.#destroyed || this.#view !== frame || !frame.alive || this.#anchor !== anchor) return
        parts = frame.activeParts
      }
    }
    if (isNodeLike(anchor)) {
      const target = typeof (/** @type {Range} */ (anchor)).collapsed === 'boolean'
        ? uncollapse(/** @type {Range} */ (anchor)) : /** @type {Element} */ (anchor)
      const owner = 'startContainer' in target ? target.startContainer.ownerDocument : target.ownerDocument
      // An anchor left over from a document no longer shown has nothing to scroll to.
      if (owner !== this.#view.document) return
      const rects = Array.from(target.getClientRects())
      // a place in a picture (an SVG cover page) may have no boxes of its own: the box of the
      // nearest element that has one stands for it, else the page would stay blank
      const rect = rects.find(r => r.width > 0 && r.height > 0) ?? rects[0] ?? boxAround(nodeOf(target))
      if (!rect) return
      await this.#scrollToRect(rect, reason)
      return
    }
    let fraction = typeof anchor === 'number' && Number.isFinite(anchor) ? Math.min(1, Math.max(0, anchor)) : 0
    if (this.scrolled) {
      await this.#scrollToOffset(fraction * this.viewSize, reason)
      return
    }
    if (parts) fraction = parts.partAt(fraction)[1]
    const pages = this.pages
    if (!pages) return
    const textPages = pages - 2
    await this.#scrollToPage(Math.round(fraction * (textPages - 1)) + 1, reason)
  }

  /** @param {{ left: number, right: number, top: number, bottom: number }} rect @param {string} reason */
  #scrollToRect(rect, reason) {
    const strip = this.#strip
    const { start } = strip.mapRect(rect)
    if (strip.scrolled) return this.#scrollToOffset(start - strip.margin, reason)
    const page = Math.floor(start / strip.size) + (strip.rtlStrip ? -1 : 1)
    return this.#scrollToPage(page, reason)
  }

  /** @param {number} page @param {string} reason @param {boolean} [smooth] */
  #scrollToPage(page, reason, smooth) {
    const offset = page * this.size
    return this.#scrollToOffset(this.#strip.rtlStrip ? -offset : offset, reason, smooth)
  }

  /**
   * Scrolls to an offset along the strip and reports the new position; a snap or a smooth turn
   * is animated when the element is `animated`.
   * @param {number} offset
   * @param {string | undefined} reason
   * @param {boolean} [smooth]
   */
  async #scrollToOffset(offset, reason, smooth) {
    const scrolling = this.#strip.scrollTo(offset, reason === 'snap' || smooth)
    if (scrolling) {
      await scrolling
      if (this.#destroyed) return
    }
    this.#strip.setBounds(this.atStart, this.atEnd)
    this.#finish(reason)
  }

  /** @param {string | undefined} reason */
  #finish(reason) {
    const frame = this.#view
    if (this.#destroyed || !frame?.alive) return
    // A blank page is only passed through on the way into the neighbouring section, which reports
    // its own first (or last) text page: reporting the blank page would move the position back
    // (or ahead) for a moment.
    if (!this.scrolled && this.pages > 0 && (this.page < 1 || this.page > this.pages - 2)) return
    const range = this.#strip.visibleRange(frame.document, frame.activeParts)
    this.#lastVisibleRange = range
    if (reason === 'selection' || reason === 'navigation' || reason === 'anchor') this.#justAnchored = true
    else this.#anchor = range
    /** @type {{ reason: string | undefined, range: Range, index: number, fraction?: number, size?: number }} */
    const detail = { reason, range, index: this.#index }
    if (this.scrolled) {
      const viewSize = this.viewSize
      detail.fraction = viewSize > 0 ? this.start / viewSize : 0
    } else {
      const pages = this.pages
      if (pages > 0) {
        const page = this.page
        const parts = frame.activeParts
        this.#grid.showHead(page > 1 || (parts?.current ?? 0) > 0)
        detail.fraction = (page - 1) / (pages - 2)
        detail.size = 1 / (pages - 2)
        if (parts) {
          // fractions of the whole section, by characters
          const k = parts.current
          this.#partPages.record(parts, pages - 2)
          detail.fraction = parts.fractionOf(k, detail.fraction)
          detail.size *= parts.chars[k] / parts.total
        }
      }
    }
    this.dispatchEvent(new CustomEvent('relocate', { detail }))
    this.#planAhead()
  }

  // ---- selections, touch, timers ----------------------------------------------------------

  /** Puts the selection where a navigation or a selecting jump arrived. */
  #onRelocate = (/** @type {CustomEvent} */ e) => {
    const { reason, range } = e.detail ?? {}
    if (reason !== 'selection' && reason !== 'navigation') return
    selectArrival(this.#view?.document, reason, range, this.#anchor)
  }

  /** Calls `fn` after `ms` unless the paginator is destroyed first. @param {() => void} fn @param {number} ms */
  #later(fn, ms) {
    const id = setTimeout(() => {
      this.#timers.delete(id)
      if (!this.#destroyed) fn()
    }, ms)
    this.#timers.add(id)
    return id
  }

  /** Cancels a timer set by #later. @param {number} id */
  #cancel(id) {
    clearTimeout(id)
    this.#timers.delete(id)
  }

  /**
   * Drags the strip along the page axis, at most one page back or forward from where the last
   * scroll ended.
   * @param {any} [dx]
   * @param {any} [dy]
   */
  scrollBy(dx, dy) {
    if (this.#view) this.#strip.drag(dx, dy)
  }

  /**
   * Ends a swipe: settles on the page the velocity carries the view to, and goes on into the
   * neighbouring section when that is a blank page.
   * @param {number} vx
   * @param {number} vy
   */
  async snap(vx, vy) {
    if (!this.#view || this.#locked || this.#destroyed) return
    const pages = this.pages
    const page = this.#strip.snapPage(vx, vy)
    await this.#scrollToPage(page, 'snap')
    if (this.#destroyed) return
    const dir = page <= 0 ? -1 : page >= pages - 1 ? 1 : 0
    if (!dir) return
    await this.#goToAdjacent(dir)
  }

  // ---- scroll events ----------------------------------------------------------------------

  #onScroll = () => {
    this.dispatchEvent(new Event('scroll'))
    if (!this.scrolled || this.#destroyed) return
    this.#cancel(this.#scrollTimer)
    this.#scrollTimer = this.#later(() => {
      if (this.#justAnchored) this.#justAnchored = false
      else this.#finish('scroll')
    }, SCROLL_SETTLE)
  }

  // ---- the rest of the interface ----------------------------------------------------------

  /** The shown section: `{ index, overlayer, doc }`, or an empty list. */
  getContents() {
    const frame = this.#view
    if (!frame?.document) return []
    return [{ index: this.#index, overlayer: frame.overlayer, doc: frame.document }]
  }

  /** Gives keyboard focus to the section frame's window. */
  focusView() {
    this.#view?.document?.defaultView?.focus()
  }

  /** Stops observing, forgets the frame and releases the shown section. */
  destroy() {
    if (this.#destroyed) return
    this.#destroyed = true
    this.#grid.destroy()
    this.#strip.destroy()
    this.#darkMode.removeEventListener('change', this.#onDarkMode)
    this.#grid.container.removeEventListener('scroll', this.#onScroll)
    if (this.#transformListener) this.#book?.transformTarget?.removeEventListener('data', this.#transformListener)
    this.#transformListener = null
    for (const id of this.#timers) clearTimeout(id)
    this.#timers.clear()
    this.#dropAhead()
    this.#view?.destroy()
    this.#view = null
    const shown = this.#shownIndex
    this.#shownIndex = -1
    this.#releasedOnDestroy = shown
    if (shown >= 0) this.#unload(shown)
    this.#lastVisibleRange = null
    this.#anchor = 0
  }
}

if (!customElements.get('ink-paginator')) customElements.define('ink-paginator', Paginator)

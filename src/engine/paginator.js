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
//
// The element is driven by attributes (`flow`, `gap`, `margin`, `max-inline-size`,
// `max-block-size`, `max-column-count`, `animated`) and methods (`open`, `goTo`, `next`, `prev`,
// `setStyles`, `render`, `destroy`, ...) and reports through the events `load`, `relocate`,
// `create-overlayer` and `scroll`.

import { SectionParts } from './section-parts.js'

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').Section} Section */
/** @typedef {import('./book.js').Anchor} Anchor */
/** @typedef {import('./book.js').ResolvedTarget} ResolvedTarget */

/**
 * What a layout gives the section frame. Paginated: the container's size, the margin band, the
 * column gap and the column width in px. Scrolled: `flow`, `margin`, `gap` and `columnWidth`.
 * @typedef {object} Layout
 * @property {string} [flow]
 * @property {number} [width]
 * @property {number} [height]
 * @property {number} margin
 * @property {number} gap
 * @property {number} columnWidth
 */

/**
 * The overlay layer a section may get (annotations, search marks): an absolutely positioned
 * element laid over the section's text, redrawn after every expansion.
 * @typedef {{ element: HTMLElement | SVGElement, redraw: () => void }} Overlayer
 */

/** Length of an animated page turn or touch snap, in ms. */
const TURN_DURATION = 300
/** Pause after a section change or an unanimated turn, in ms. */
const TURN_PAUSE = 100
/** Quiet time after the last scroll event before a scrolled-flow position is reported, in ms. */
const SCROLL_SETTLE = 250
/** Quiet time after the last pointer-driven selection change before the selection is followed. */
const SELECTION_SETTLE = 700
/** Longest wait, in ms, for the injected style text's imported sheets before laying out anyway */
const IMPORT_WAIT = 3000
/**
 * Longest wait, in ms, for the faces a section's text needs before laying it out anyway (a
 * first-time decode of many slices of a CJK face takes seconds on a slow machine)
 */
const FACE_WAIT = 10000

const wait = (/** @type {number} */ ms) => new Promise(resolve => setTimeout(resolve, ms))

/**
 * The value of `text-combine-upright` for a prefixed text-combine value: the older "horizontal"
 * (optionally with a digit count) combines, "digits n" and the standard values stay.
 * @param {string} value
 */
function textCombineValue(value) {
  const [, main, important = ''] = /^\s*(.*?)\s*(!\s*important)?\s*$/i.exec(value) ?? [, value]
  const horizontal = /^horizontal(?:\s+(\d+))?$/i.exec(main)
  const upright = horizontal ? (horizontal[1] ? `digits ${horizontal[1]}` : 'all') : main
  return important ? `${upright} ${important}` : upright
}

/**
 * Prefixed properties of book style sheets whose standard form has another name or other
 * values; the others only lose their "-epub-" prefix.
 * @type {[RegExp, string | ((...match: string[]) => string)][]}
 */
const PREFIXED_CSS = [
  [/(?<=^|[{\s;])-(?:epub|webkit)-text-combine(?:-horizontal)?\s*:\s*([^;}]*)/gi,
    (_, value) => `text-combine-upright: ${textCombineValue(value)}`],
  [/(?<=^|[{\s;])-epub-text-orientation\s*:\s*vertical-right/gi, 'text-orientation: mixed'],
  [/(?<=^|[{\s;])-epub-text-orientation\s*:\s*rotate-right/gi, 'text-orientation: sideways'],
  [/(?<=^|[{\s;])-epub-text-transform\s*:\s*fullwidth/gi, 'text-transform: full-width'],
  [/(?<=^|[{\s;])-epub-text-underline-position\s*:\s*alphabetic/gi, 'text-underline-position: auto'],
]

/**
 * Rewrites a book style sheet for paged display: maps prefixed properties onto the standard ones
 * engines implement, turns viewport units into px of the given window size (the section frame
 * is wider than the window, so viewport units inside it would be wrong), and maps page breaks
 * onto column breaks.
 * @param {string} text the style sheet
 * @param {number} w window inner width in px
 * @param {number} h window inner height in px
 * @returns {string}
 */
export function rewriteCSS(text, w, h) {
  let css = String(text)
  for (const [pattern, replacement] of PREFIXED_CSS) css = css.replace(pattern, /** @type {any} */ (replacement))
  return css
    .replace(/(?<=^|[{\s;])-epub-/gi, '')
    .replace(/(\d*\.?\d+)vw/gi, (_, n) => `${parseFloat(n) * w / 100}px`)
    .replace(/(\d*\.?\d+)vh/gi, (_, n) => `${parseFloat(n) * h / 100}px`)
    .replace(/page-break-(after|before|inside)\s*:/gi, (_, which) => `-webkit-column-break-${which}:`)
    .replace(/break-(after|before|inside)\s*:\s*(avoid-)?page/gi,
      (_, which, avoid) => `break-${which}: ${avoid ?? ''}column`)
}

/**
 * Sets declarations with important priority on an element's own style.
 * @param {HTMLElement | SVGElement | Element} el
 * @param {Record<string, string>} declarations
 */
function setImportant(el, declarations) {
  const style = /** @type {HTMLElement} */ (el).style
  if (!style) return
  for (const [name, value] of Object.entries(declarations)) style.setProperty(name, value, 'important')
}

/** @param {any} x */
const isNodeLike = x => x != null && typeof x === 'object' && typeof x.getClientRects === 'function'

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
function uncollapse(range) {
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
 * The part of a long section an anchor lies in: for a fraction, the part at that share of the
 * characters; for a range, the part of its start; for an element, its part.
 * @param {SectionParts} parts
 * @param {Anchor} anchor
 */
function partOfAnchor(parts, anchor) {
  if (typeof anchor === 'number') return parts.partAt(Number.isFinite(anchor) ? anchor : 0)[0]
  if (!isNodeLike(anchor)) return parts.current >= 0 ? parts.current : 0
  return parts.partOf(nodeOf(/** @type {Element | Range} */ (anchor)))
}

/**
 * The node an element or range anchor begins at.
 * @param {Element | Range} anchor
 * @returns {Node}
 */
function nodeOf(anchor) {
  if (typeof (/** @type {Range} */ (anchor)).collapsed !== 'boolean') return /** @type {Element} */ (anchor)
  const container = /** @type {Range} */ (anchor).startContainer
  return container.nodeType === 1 ? container.childNodes[/** @type {Range} */ (anchor).startOffset] ?? container : container
}

/**
 * Splits style text into its leading `@import` rules and the rest. The imports get a style
 * element of their own, so that restyling re-parses only the rules: an engine may leave a style
 * element's rules unapplied until its imports have loaded again (WebKit does).
 * @param {string} text
 * @returns {[string, string]}
 */
function splitImports(text) {
  const match = /^(?:\s*@import\s[^;]*;)+/i.exec(text)
  return match ? [match[0].trim(), text.slice(match[0].length)] : ['', text]
}

/**
 * Whether a style element's sheet still waits for one of its imported sheets. While it does,
 * WebKit applies none of the element's rules (the page would read as horizontal and unstyled).
 * @param {HTMLStyleElement} style
 */
function importPending(style) {
  let rules
  try { rules = style.sheet?.cssRules } catch { return false }
  if (!rules) return false
  for (const rule of rules) {
    if (rule.type !== 3 /* CSSRule.IMPORT_RULE */) return false
    if (!(/** @type {CSSImportRule} */ (rule)).styleSheet) return true
  }
  return false
}

/**
 * Resolves once none of the style elements waits for an imported sheet (or after IMPORT_WAIT,
 * when an import never answers).
 * @param {HTMLStyleElement[]} styles
 * @returns {Promise<void>}
 */
function importsLoaded(styles) {
  const pending = styles.filter(importPending)
  if (!pending.length) return Promise.resolve()
  return new Promise(resolve => {
    const done = () => {
      clearTimeout(timer)
      for (const style of pending) {
        style.removeEventListener('load', check)
        style.removeEventListener('error', check)
      }
      resolve()
    }
    const check = () => { if (!pending.some(importPending)) done() }
    const timer = setTimeout(done, IMPORT_WAIT)
    for (const style of pending) {
      style.addEventListener('load', check)
      style.addEventListener('error', check)
    }
  })
}

/**
 * Reads how a section document wants to be shown: vertical writing, right-to-left text, and the
 * background to paint behind the page.
 * @param {Document} doc
 */
function readDocumentLook(doc) {
  const win = doc.defaultView
  const root = doc.documentElement
  const body = doc.body ?? root
  const style = win.getComputedStyle(body)
  const { writingMode, direction } = style
  const vertical = writingMode === 'vertical-rl' || writingMode === 'vertical-lr'
  const rtl = body.getAttribute('dir')?.toLowerCase() === 'rtl' || direction === 'rtl'
    || root.getAttribute('dir')?.toLowerCase() === 'rtl'
  return { vertical, rtl, background: readBackground(doc) }
}

/** @param {Document} doc */
function readBackground(doc) {
  const win = doc.defaultView
  if (!win) return ''
  const root = doc.documentElement
  const body = doc.body ?? root
  const style = win.getComputedStyle(body)
  return style.backgroundColor === 'rgba(0, 0, 0, 0)' && style.backgroundImage === 'none'
    ? win.getComputedStyle(root).background
    : style.background
}

/**
 * Loads the declared faces that a document's text will use, before its first layout. Faces cut
 * by Unicode range are otherwise fetched only once layout meets their characters: the text is laid
 * out with a stand-in face and laid out again as each face arrives, so the pages move under the
 * reader after a jump or a reopening has landed, and a long section is laid out many times over.
 * The characters are gathered per font (style, weight, family) of the elements holding them.
 * Gives null when nothing needs loading, else a promise that settles once every load has.
 * @param {Document} doc
 * @param {(node: Node) => boolean} [skip] elements left out, with everything in them
 * @returns {Promise<void> | null}
 */
function loadFaces(doc, skip) {
  const fonts = doc.fonts
  const win = doc.defaultView
  const body = doc.body
  if (!fonts?.load || !win || !body) return null
  let unloaded = false
  for (const face of fonts) if (face.status === 'unloaded') { unloaded = true; break }
  if (!unloaded) return null
  /** @type {Map<Element, string>} */
  const fontOf = new Map()
  /** @type {Map<string, Set<string>>} */
  const charsOf = new Map()
  const walker = skip
    ? doc.createTreeWalker(body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT,
      node => skip(node) ? NodeFilter.FILTER_REJECT : node.nodeType === 1 ? NodeFilter.FILTER_SKIP : NodeFilter.FILTER_ACCEPT)
    : doc.createTreeWalker(body, NodeFilter.SHOW_TEXT)
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement
    if (!parent) continue
    let font = fontOf.get(parent)
    if (font == null) {
      const style = win.getComputedStyle(parent)
      font = style.display === 'none' ? '' : `${style.fontStyle} ${style.fontWeight} 16px ${style.fontFamily}`
      fontOf.set(parent, font)
    }
    if (!font) continue
    let chars = charsOf.get(font)
    if (!chars) charsOf.set(font, chars = new Set())
    for (const c of /** @type {Text} */ (node).data) chars.add(c)
  }
  const loads = [...charsOf].map(([font, chars]) => {
    try { return fonts.load(font, [...chars].join('')).catch(() => {}) } catch { return null }
  })
  return Promise.all(loads).then(() => {})
}

/**
 * Waits for face loads begun by `loadFaces`, FACE_WAIT at most; at once when there are none.
 * @param {Promise<void> | null} faces
 */
async function waitForFaces(faces) {
  if (!faces) return
  let timer = 0
  await Promise.race([faces, new Promise(resolve => { timer = setTimeout(resolve, FACE_WAIT) })])
  clearTimeout(timer)
}

/**
 * Takes an element out of layout (`display: none`, important, in its own style attribute, where
 * neither the book's nor the reader's style text can override it). Gives the function that
 * restores the element's own inline display.
 * @param {HTMLElement} el
 * @returns {() => void}
 */
function hideRoot(el) {
  const style = el.style
  if (!style) return () => {}
  const value = style.getPropertyValue('display')
  const priority = style.getPropertyPriority('display')
  style.setProperty('display', 'none', 'important')
  return () => {
    if (value) style.setProperty('display', value, priority)
    else style.removeProperty('display')
  }
}

/**
 * One shown section: a wrapper holding the sandboxed frame of the section document. It lays the
 * document out in columns (or for scrolling) and sizes itself to the resulting strip of pages.
 */
class SectionFrame {
  /** @type {HTMLDivElement} */ element
  /** @type {HTMLIFrameElement} */ iframe
  /** @type {Document | null} */ document = null
  /** true once the document has been laid out for the first time */ laidOut = false
  /** true once the paginator has shown the target anchor; expansions then return to the anchor */
  settled = false
  /** The parts of a long section, of which one is laid out at a time; null for a short one. @type {SectionParts | null} */
  parts = null
  /** The part laid out in paginated flow. */ #part = 0
  /** @type {Range | null} */ #contentRange = null
  #vertical = false
  #rtl = false
  #size = 0
  #column = true
  /** @type {Layout | null} */ #layout = null
  /** @type {Overlayer | null} */ #overlayer = null
  /** @type {ResizeObserver | null} */ #observer = null
  #observed = ''
  #onExpand
  #destroyed = false
  /** @type {((ok: boolean) => void) | null} */ #settleLoad = null
  /** The pending expansion after font loads, 0 when none. */ #expandFrame = 0

  /** @param {() => void} onExpand called after every expansion once the frame is settled */
  constructor(onExpand) {
    this.#onExpand = onExpand
    this.element = document.createElement('div')
    this.element.className = 'frame'
    this.iframe = document.createElement('iframe')
    this.iframe.setAttribute('part', 'filter')
    this.iframe.setAttribute('sandbox', 'allow-same-origin allow-scripts')
    this.iframe.setAttribute('scrolling', 'no')
    this.element.append(this.iframe)
  }

  get vertical() { return this.#vertical }
  get rtl() { return this.#rtl }

  /** Takes a new writing mode and direction; the next render lays out by them. */
  setLook(/** @type {{ vertical: boolean, rtl: boolean }} */ look) {
    this.#vertical = look.vertical
    this.#rtl = look.rtl
  }
  get overlayer() { return this.#overlayer }
  get alive() { return !this.#destroyed && !!this.document?.defaultView }

  /**
   * Loads the URL into the frame and lays the document out. Resolves true when shown, false when
   * the frame was destroyed first (a newer section load or the paginator's destruction).
   * @param {string} src
   * @param {(doc: Document) => Promise<void>} afterLoad prepares the document (styles, `load`
   *   event); resolves once the styles given to it apply
   * @param {(look: { vertical: boolean, rtl: boolean, background: string }) => Layout} beforeRender
   * @param {(parts: SectionParts) => number} firstPart for a long section, the part to lay out first
   * @returns {Promise<boolean>}
   */
  load(src, afterLoad, beforeRender, firstPart) {
    return new Promise(resolve => {
      this.#settleLoad = resolve
      this.iframe.addEventListener('load', async () => {
        if (this.#destroyed) return resolve(false)
        const doc = this.iframe.contentDocument
        if (!doc?.documentElement || !doc.defaultView) {
          this.#settleLoad = null
          console.warn(`Section document at ${src} could not be read`)
          return resolve(false)
        }
        this.document = doc
        // Until its first layout the document is kept out of layout altogether: an undisplayed
        // frame is not enough in WebKit, which lays the document out again (in a viewport of no
        // size) as each imported sheet and each face arrives, seconds of work for a long section.
        const shown = hideRoot(doc.documentElement)
        // The look (writing mode, direction) is read only once the style text applies.
        await afterLoad(doc)
        if (this.#destroyed || !doc.defaultView) return resolve(false)
        // A long section is laid out a part at a time, beginning with the part to be shown.
        const parts = SectionParts.cut(doc)
        if (parts) {
          this.parts = parts
          this.#part = firstPart(parts)
          parts.show(this.#part)
        }
        // The first layout is made with the faces the text needs, so that it is the one that
        // stays. Faces slower than FACE_WAIT are waited for no longer; the strip is measured
        // again when they come.
        const faces = loadFaces(doc, parts ? node => parts.isAway(node) : undefined)
        await waitForFaces(faces)
        this.#settleLoad = null
        if (this.#destroyed || !doc.defaultView) return resolve(false)
        shown()
        this.iframe.style.display = 'block'
        const look = readDocumentLook(doc)
        this.#vertical = look.vertical
        this.#rtl = look.rtl
        this.#contentRange = doc.createRange()
        this.#contentRange.selectNodeContents(doc.body ?? doc.documentElement)
        this.render(beforeRender(look))
        this.laidOut = true
        this.#observe(doc)
        // Faces that arrive later (slow ones, or for text the first layout met unexpectedly)
        // change the text's extent: measure again when they are in. Not every engine reports
        // each batch, so the pending loads are followed as well.
        faces?.then(() => this.#expandSoon())
        if (doc.fonts && doc.fonts.status !== 'loaded') doc.fonts.ready.then(() => this.#expandSoon())
        doc.fonts?.addEventListener('loadingdone', () => this.#expandSoon())
        resolve(true)
      }, { once: true })
      this.iframe.src = src
    })
  }

  /**
   * Expands in the next frame, once for any number of calls: font loads settle during the
   * engine's rendering update, where resizing the frame would be reported as a resize loop.
   */
  #expandSoon() {
    if (this.#expandFrame || this.#destroyed) return
    this.#expandFrame = requestAnimationFrame(() => {
      this.#expandFrame = 0
      this.expand()
    })
  }

  /** Re-expands when the body changes size (text reflowed after a style or font change). */
  #observe(/** @type {Document} */ doc) {
    const body = doc.body ?? doc.documentElement
    // An observer of the section document's own window: its notifications are delivered in that
    // document's turn of the rendering update, after the page's own observers (which may have
    // just re-laid the section out), instead of being dropped as a resize loop.
    const Observer = doc.defaultView.ResizeObserver ?? ResizeObserver
    this.#observer = new Observer(entries => {
      const box = entries[entries.length - 1]?.contentRect
      const key = box ? `${box.width}x${box.height}` : ''
      if (key === this.#observed) return
      const first = !this.#observed
      this.#observed = key
      // The first notification only reports the size just laid out.
      if (!first) this.expand()
    })
    this.#observer.observe(body)
  }

  /** The parts of a long section while one of them is laid out alone (paginated flow); else null. */
  get activeParts() { return this.parts && this.parts.current >= 0 ? this.parts : null }

  /**
   * Lays out part `k` of a long section in place of the one shown, once the faces its text
   * needs are in (waiting FACE_WAIT at most).
   * @param {number} k
   */
  async showPart(k) {
    const parts = this.parts
    if (!parts || !this.alive) return
    await waitForFaces(loadFaces(/** @type {Document} */ (this.document), node => parts.isOutside(node, k)))
    if (!this.alive || this.#layout?.flow === 'scrolled') return
    this.#part = k
    parts.show(k)
    const settled = this.settled
    this.settled = false
    this.expand()
    this.settled = settled
  }

  /** @param {Layout} layout */
  render(layout) {
    if (!this.alive) return
    this.#layout = layout
    // scrolled flow shows a long section whole
    this.parts?.show(layout.flow === 'scrolled' ? -1 : this.#part)
    if (layout.flow === 'scrolled') this.#scrolled(layout)
    else this.#columnize(layout)
  }

  /** @param {Layout} layout */
  #columnize({ width, height, margin, gap, columnWidth }) {
    this.#column = true
    const vertical = this.#vertical
    this.#size = vertical ? height : width
    const doc = this.document
    setImportant(doc.documentElement, {
      'box-sizing': 'border-box',
      'column-width': `${Math.trunc(columnWidth)}px`,
      'column-gap': `${gap}px`,
      'column-fill': 'auto',
      ...(vertical
        ? { width: `${width}px`, height: `${height}px`, padding: `${gap / 2}px 0` }
        : { height: `${height}px`, width: `${width}px`, padding: `0 ${gap / 2}px` }),
      overflow: 'hidden',
      'overflow-wrap': 'break-word',
      position: 'static',
      border: '0',
      margin: '0',
      'max-height': 'none',
      'max-width': 'none',
      'min-height': 'auto',
      'min-width': 'auto',
      '-webkit-line-box-contain': 'block glyphs replaced',
    })
    if (doc.body) setImportant(doc.body, { 'max-height': 'none', 'max-width': 'none', margin: '0' })
    this.#fitMedia(width, height, margin)
    this.expand()
  }

  /** @param {Layout} layout */
  #scrolled({ gap, columnWidth }) {
    this.#column = false
    const vertical = this.#vertical
    const doc = this.document
    setImportant(doc.documentElement, {
      'box-sizing': 'border-box',
      'column-width': 'auto',
      height: 'auto',
      width: 'auto',
      padding: vertical ? `${gap}px 0` : `0 ${gap}px`,
    })
    if (doc.body) {
      setImportant(doc.body, {
        [vertical ? 'max-height' : 'max-width']: `${columnWidth}px`,
        [vertical ? 'max-width' : 'max-height']: 'none',
        margin: 'auto',
      })
    }
    const { width, height } = this.element.parentElement?.getBoundingClientRect() ?? { width: 0, height: 0 }
    this.#fitMedia(width, height, this.#layout?.margin ?? 0)
    this.expand()
  }

  /** Keeps pictures inside one page. */
  #fitMedia(/** @type {number} */ width, /** @type {number} */ height, /** @type {number} */ margin) {
    const doc = this.document
    const win = doc.defaultView
    for (const el of doc.body?.querySelectorAll('img, svg, video') ?? []) {
      const { maxHeight, maxWidth } = win.getComputedStyle(el)
      setImportant(el, {
        'object-fit': 'contain',
        'page-break-inside': 'avoid',
        'break-inside': 'avoid',
        'box-sizing': 'border-box',
        ...(this.#vertical
          ? {
            'max-width': `${width - 2 * margin}px`,
            'max-height': maxHeight !== 'none' && maxHeight !== '0px' ? maxHeight : '100%',
          }
          : {
            'max-height': `${height - 2 * margin}px`,
            'max-width': maxWidth !== 'none' && maxWidth !== '0px' ? maxWidth : '100%',
          }),
      })
    }
  }

  /**
   * Sizes the strip to the laid-out text: paginated, one blank page, the text pages and one blank
   * page; scrolled, the document's extent with the margin at both ends.
   */
  expand() {
    if (!this.alive || !this.#layout) return
    const doc = this.document
    const root = doc.documentElement
    const vertical = this.#vertical
    const side = vertical ? 'height' : 'width'
    const across = vertical ? 'width' : 'height'
    if (this.#column) {
      const size = this.#size
      if (!(size > 0)) return
      setImportant(root, { [side]: `${size}px` })
      const content = this.#contentRange.getBoundingClientRect()
      const rootBox = root.getBoundingClientRect()
      const offset = vertical ? 0 : this.#rtl ? rootBox.right - content.right : content.left - rootBox.left
      // An empty section still gets one page, so that fractions stay defined.
      const textPages = Math.max(1, Math.ceil((offset + content[side]) / size))
      const expanded = textPages * size
      this.element.style.padding = '0'
      this.element.style[side] = `${expanded + 2 * size}px`
      this.iframe.style[side] = `${expanded}px`
      this.element.style[across] = '100%'
      this.iframe.style[across] = '100%'
      if (this.#overlayer) {
        const el = /** @type {HTMLElement} */ (this.#overlayer.element)
        el.style.margin = '0'
        el.style[vertical ? 'top' : 'left'] = `${size}px`
        el.style[vertical ? 'left' : 'top'] = '0'
        el.style[side] = `${expanded}px`
        el.style[across] = '100%'
        this.#overlayer.redraw()
      }
    } else {
      const margin = this.#layout.margin
      const extent = root.getBoundingClientRect()[vertical ? 'width' : 'height']
      this.element.style.padding = vertical ? `0 ${margin}px` : `${margin}px 0`
      this.element.style[vertical ? 'width' : 'height'] = `${extent}px`
      this.iframe.style[vertical ? 'width' : 'height'] = `${extent}px`
      this.element.style[vertical ? 'height' : 'width'] = '100%'
      this.iframe.style[vertical ? 'height' : 'width'] = '100%'
      if (this.#overlayer) {
        const el = /** @type {HTMLElement} */ (this.#overlayer.element)
        el.style.margin = `${vertical ? 0 : margin}px ${vertical ? margin : 0}px`
        el.style.left = el.style.top = '0'
        el.style.width = vertical ? `${extent}px` : '100%'
        el.style.height = vertical ? '100%' : `${extent}px`
        this.#overlayer.redraw()
      }
    }
    if (this.settled) this.#onExpand()
  }

  /** @param {Overlayer} overlayer */
  attach(overlayer) {
    if (this.#destroyed || !overlayer?.element) return
    this.#overlayer?.element.remove()
    this.#overlayer = overlayer
    this.element.append(overlayer.element)
    const settled = this.settled
    this.settled = false
    this.expand()
    this.settled = settled
  }

  destroy() {
    if (this.#destroyed) return
    this.#destroyed = true
    cancelAnimationFrame(this.#expandFrame)
    this.#observer?.disconnect()
    this.#observer = null
    this.#settleLoad?.(false)
    this.#settleLoad = null
    this.element.remove()
    this.#overlayer = null
    this.#contentRange = null
    this.document = null
  }
}

const STYLE = `
:host {
  display: block;
  container-type: size;
}
:host, #top {
  box-sizing: border-box;
  position: relative;
  overflow: hidden;
  width: 100%;
  height: 100%;
}
#top {
  --_gap: 7%;
  --_margin: 48px;
  --_max-inline-size: 720px;
  --_max-block-size: 1440px;
  --_max-column-count: 2;
  --_max-column-count-portrait: 1;
  --_max-column-count-spread: var(--_max-column-count);
  --_half-gap: calc(var(--_gap) / 2);
  --_max-width: calc(var(--_max-inline-size) * var(--_max-column-count-spread));
  --_max-height: var(--_max-block-size);
  display: grid;
  grid-template-columns:
    minmax(var(--_half-gap), 1fr)
    var(--_half-gap)
    minmax(0, calc(var(--_max-width) - var(--_gap)))
    var(--_half-gap)
    minmax(var(--_half-gap), 1fr);
  grid-template-rows:
    minmax(var(--_margin), 1fr)
    minmax(0, var(--_max-height))
    minmax(var(--_margin), 1fr);
}
#top.vertical {
  --_max-column-count-spread: var(--_max-column-count-portrait);
  --_max-width: var(--_max-block-size);
  --_max-height: calc(var(--_max-inline-size) * var(--_max-column-count-spread));
}
#top.portrait {
  --_max-column-count-spread: var(--_max-column-count-portrait);
}
#top.portrait.vertical {
  --_max-column-count-spread: var(--_max-column-count);
}
@container (orientation: portrait) {
  #top {
    --_max-column-count-spread: var(--_max-column-count-portrait);
  }
  #top.vertical {
    --_max-column-count-spread: var(--_max-column-count);
  }
}
#background {
  grid-column: 1 / -1;
  grid-row: 1 / -1;
}
#container {
  grid-column: 2 / 5;
  grid-row: 2;
  overflow: hidden;
  display: flex;
  min-width: 0;
  min-height: 0;
}
:host([flow="scrolled"]) #container {
  grid-column: 1 / -1;
  grid-row: 1 / -1;
  overflow: auto;
}
#header, #footer {
  display: grid;
  height: var(--_margin);
  min-width: 0;
}
#header {
  grid-column: 3;
  grid-row: 1;
  align-self: start;
}
#footer {
  grid-column: 3;
  grid-row: 3;
  align-self: end;
}
#header > div, #footer > div {
  display: flex;
  align-items: center;
  min-width: 0;
  min-height: 0;
  overflow: hidden;
}
#header > div > div, #footer > div > div {
  width: 100%;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
  text-align: center;
  font-size: .75em;
  opacity: .6;
}
.frame {
  box-sizing: content-box;
  position: relative;
  overflow: hidden;
  flex: 0 0 auto;
  width: 100%;
  height: 100%;
  display: flex;
  justify-content: center;
  align-items: center;
}
.frame > iframe {
  border: 0;
  overflow: hidden;
  display: none;
  flex: 0 0 auto;
}
`

/** Attributes copied into the CSS properties of `top`. */
const CSS_ATTRIBUTES = {
  gap: '--_gap',
  margin: '--_margin',
  'max-inline-size': '--_max-inline-size',
  'max-block-size': '--_max-block-size',
  'max-column-count': '--_max-column-count',
}

/**
 * The custom element `ink-paginator`.
 */
export class Paginator extends HTMLElement {
  static observedAttributes = ['flow', ...Object.keys(CSS_ATTRIBUTES)]

  /** Running-head cells of the current layout, in the book's direction; null in scrolled flow. @type {HTMLElement[] | null} */
  heads = null
  /** Foot cells of the current layout, in the book's direction; null in scrolled flow. @type {HTMLElement[] | null} */
  feet = null

  #root
  #top
  #background
  #header
  #container
  #footer
  #containerObserver
  /** The pending re-layout after a resize, 0 when none. */ #resizeFrame = 0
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
  #vertical = false
  #rtl = false
  #background_ = ''
  #margin = 0
  /** @type {Anchor} */ #anchor = 0
  #justAnchored = false
  #locked = false
  /** @type {string | [string, string] | null} */ #styles = null
  /**
   * The injected style elements of each loaded document: the one before the book's styles, the one
   * after them, and the one just before that holding the latter's imports.
   * @type {WeakMap<Document, [HTMLStyleElement, HTMLStyleElement, HTMLStyleElement]>}
   */
  #styleMap = new WeakMap()
  /** offset reached by the last completed scroll, and the allowed drag back and forward */
  #bounds = { offset: 0, back: 0, forward: 0 }
  /** @type {Range | null} */ #lastVisibleRange = null
  /** Text pages of each part of a long section laid out so far in the current layout. @type {Map<number, number>} */
  #partPages = new Map()
  /**
   * Pages before each part of a long section reached so far in the current layout: estimated for
   * a part jumped into, and counted on from it for the parts paged into, so that paging numbers
   * the pages one by one.
   * @type {Map<number, number>}
   */
  #partStarts = new Map()
  /** The part a page turn has just left for the next one, and the direction; null otherwise. @type {{ part: number, dir: number } | null} */
  #pagedFrom = null
  #touch = { x: 0, y: 0, t: 0, vx: 0, vy: 0, scrolled: false, pinch: false }
  #scrollTimer = 0
  /** @type {Set<number>} */ #timers = new Set()
  /** @type {((e: Event) => void) | null} */ #transformListener = null

  constructor() {
    super()
    this.#root = this.attachShadow({ mode: 'closed' })
    const style = document.createElement('style')
    style.textContent = STYLE
    const div = (/** @type {string} */ id) => {
      const el = document.createElement('div')
      el.id = id
      return el
    }
    this.#top = div('top')
    this.#background = div('background')
    this.#background.setAttribute('part', 'filter')
    this.#header = div('header')
    this.#container = div('container')
    this.#footer = div('footer')
    this.#top.append(this.#background, this.#header, this.#container, this.#footer)
    this.#root.append(style, this.#top)

    // The host is observed too: a change of orientation switches the grid. The new layout is
    // made in the next frame, not in the notification itself: laying out again there resizes
    // the observed text area within the same update, which the engine reports as a resize loop.
    this.#containerObserver = new ResizeObserver(() => {
      if (this.#resizeFrame) return
      this.#resizeFrame = requestAnimationFrame(() => {
        this.#resizeFrame = 0
        if (this.#destroyed) return
        this.#top.classList.toggle('portrait', this.clientHeight > this.clientWidth)
        this.render()
      })
    })
    this.#containerObserver.observe(this)
    this.#containerObserver.observe(this.#container)
    this.#darkMode.addEventListener('change', this.#onDarkMode)
    this.#container.addEventListener('scroll', this.#onScroll)
    this.addEventListener('relocate', this.#onRelocate)
    this.#listenTouch(this)
  }

  /**
   * @param {string} name
   * @param {string | null} _old
   * @param {string | null} value
   */
  attributeChangedCallback(name, _old, value) {
    if (name === 'flow') {
      this.render()
      return
    }
    const prop = CSS_ATTRIBUTES[name]
    if (value == null) this.#top.style.removeProperty(prop)
    else this.#top.style.setProperty(prop, value)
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
  get scrolled() { return this.getAttribute('flow') === 'scrolled' }

  /** The scroll property of `container` along the page axis. */
  get scrollProp() {
    const { scrolled } = this
    return this.#vertical ? (scrolled ? 'scrollLeft' : 'scrollTop') : (scrolled ? 'scrollTop' : 'scrollLeft')
  }

  /** The size property along the page axis. */
  get sideProp() {
    const { scrolled } = this
    return this.#vertical ? (scrolled ? 'width' : 'height') : (scrolled ? 'height' : 'width')
  }

  /** Right-to-left page geometry: paginated horizontal right-to-left text. */
  get #rtlStrip() { return this.#rtl && !this.#vertical && !this.scrolled }

  /** Page size: `container`'s extent along the page axis. */
  get size() { return this.#container.getBoundingClientRect()[this.sideProp] }

  /** The strip's extent along the page axis; 0 with no frame. */
  get viewSize() { return this.#view?.element.isConnected ? this.#view.element.getBoundingClientRect()[this.sideProp] : 0 }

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
   * else estimated (see #numberPart).
   */
  get pageNumber() {
    const page = this.page
    const parts = this.#view?.activeParts
    if (!parts || parts.current <= 0) return page
    return (this.#partStarts.get(parts.current) ?? this.#estimateStart(parts, parts.current)) + page
  }

  /**
   * The pages before part `k`: those laid out where known, the others estimated from the
   * characters per page laid out so far.
   * @param {SectionParts} parts @param {number} k
   */
  #estimateStart(parts, k) {
    let pages = 0, chars = 0
    for (const [p, n] of this.#partPages) { pages += n; chars += parts.chars[p] }
    const perChar = chars > 0 ? pages / chars : 0
    let before = 0
    for (let p = 0; p < k; p++) before += this.#partPages.get(p) ?? Math.max(1, Math.round(parts.chars[p] * perChar))
    return before
  }

  /**
   * Records the pages of the part just laid out and fixes the pages before it: counted on from
   * the part a page turn came from, else from a neighbour already numbered, else estimated.
   * @param {SectionParts} parts @param {number} textPages
   */
  #numberPart(parts, textPages) {
    const k = parts.current
    this.#partPages.set(k, textPages)
    const from = this.#pagedFrom
    this.#pagedFrom = null
    const starts = this.#partStarts
    if (k === 0) starts.set(0, 0)
    else if (from && from.part + from.dir === k && starts.has(from.part)) {
      const start = /** @type {number} */ (starts.get(from.part))
      starts.set(k, from.dir > 0 ? start + (this.#partPages.get(from.part) ?? 0) : Math.max(0, start - textPages))
    } else if (!starts.has(k)) {
      if (starts.has(k - 1) && this.#partPages.has(k - 1)) starts.set(k, /** @type {number} */ (starts.get(k - 1)) + /** @type {number} */ (this.#partPages.get(k - 1)))
      else if (starts.has(k + 1)) starts.set(k, Math.max(0, /** @type {number} */ (starts.get(k + 1)) - textPages))
      else starts.set(k, this.#estimateStart(parts, k))
    }
  }

  // ---- layout -----------------------------------------------------------------------------

  /**
   * Lays the current section out again and returns to the current anchor; nothing before the
   * first section has been laid out.
   */
  render() {
    const frame = this.#view
    if (this.#destroyed || !frame?.laidOut || !frame.alive) return
    const box = this.#container.getBoundingClientRect()
    if (!(box.width > 0 && box.height > 0)) return
    this.#partPages.clear()
    this.#partStarts.clear()
    frame.render(this.#computeLayout())
  }

  /** The layout computation: page size, columns per page, gap, and the head and foot cells. */
  #computeLayout() {
    const vertical = this.#vertical
    this.#top.classList.toggle('vertical', vertical)
    // The container query on the host says the same; the class serves engines that do not let
    // a shadow tree query its host.
    this.#top.classList.toggle('portrait', this.clientHeight > this.clientWidth)
    this.#background.style.background = this.#background_
    const { width, height } = this.#container.getBoundingClientRect()
    const size = vertical ? height : width
    const style = getComputedStyle(this.#top)
    const maxInlineSize = parseFloat(style.getPropertyValue('--_max-inline-size')) || 720
    const maxColumnCount = parseInt(style.getPropertyValue('--_max-column-count-spread')) || 1
    const margin = parseFloat(style.getPropertyValue('--_margin')) || 0
    this.#margin = margin
    const g = (parseFloat(style.getPropertyValue('--_gap')) || 0) / 100
    const gap = g / (1 - g) * size

    if (this.scrolled) {
      this.setAttribute('dir', vertical ? 'rtl' : 'ltr')
      this.#top.style.padding = '0'
      this.heads = null
      this.feet = null
      this.#header.replaceChildren()
      this.#footer.replaceChildren()
      return { flow: 'scrolled', margin, gap, columnWidth: maxInlineSize }
    }

    const columns = Math.max(1, Math.min(maxColumnCount, Math.ceil(size / maxInlineSize)))
    const columnWidth = size / columns - gap
    this.setAttribute('dir', this.#rtl ? 'rtl' : 'ltr')
    const cells = vertical ? Math.min(2, Math.ceil(width / maxInlineSize)) : columns
    this.#buildMarginals(Math.max(1, cells), gap)
    return { width, height, margin, gap, columnWidth }
  }

  /** @param {number} n @param {number} gap */
  #buildMarginals(n, gap) {
    const make = (/** @type {HTMLElement} */ row, /** @type {string} */ part) => {
      row.style.gridTemplateColumns = `repeat(${n}, 1fr)`
      row.style.columnGap = `${gap}px`
      row.style.direction = this.#bookDir
      const inner = []
      const outer = []
      for (let i = 0; i < n; i++) {
        const cell = document.createElement('div')
        const content = document.createElement('div')
        content.setAttribute('part', part)
        // the row runs in the book's direction (cells of a right-to-left spread from the right);
        // the text within a cell takes its own, so a closing mark stays at its end
        content.setAttribute('dir', 'auto')
        cell.append(content)
        outer.push(cell)
        inner.push(content)
      }
      row.replaceChildren(...outer)
      return inner
    }
    this.heads = make(this.#header, 'head')
    this.feet = make(this.#footer, 'foot')
  }

  /** Paints the section's background over the whole element, margins included. */
  #paintBackground() {
    const doc = this.#view?.document
    if (!doc?.defaultView) return
    this.#background_ = readBackground(doc)
    this.#background.style.background = this.#background_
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
    const frame = this.#view
    const doc = frame?.document
    if (!doc?.defaultView || !this.#styleMap.has(doc)) return
    const applied = this.#fillStyles(doc, styles)
    if (!frame.laidOut) return
    applied.then(() => {
      if (this.#destroyed || this.#view !== frame || !frame.alive) return
      // The new text may change the writing mode or direction: lay out anew if it does.
      const look = readDocumentLook(doc)
      if (look.vertical !== frame.vertical || look.rtl !== frame.rtl) {
        frame.setLook(look)
        this.#vertical = look.vertical
        this.#rtl = look.rtl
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

  /**
   * Writes style text into a document's injected style elements (only those whose text changes)
   * and resolves once it applies, that is once the sheets it imports have loaded.
   * @param {Document} doc
   * @param {string | [string, string] | null} styles
   * @returns {Promise<void>}
   */
  #fillStyles(doc, styles) {
    const elements = this.#styleMap.get(doc)
    if (!elements) return Promise.resolve()
    const [before, after, imports] = elements
    const [importText, afterText] = splitImports((Array.isArray(styles) ? styles[1] : styles) ?? '')
    const set = (/** @type {HTMLStyleElement} */ el, /** @type {string} */ text) => {
      if (el.textContent !== text) el.textContent = text
    }
    if (Array.isArray(styles)) set(before, styles[0] ?? '')
    set(imports, importText)
    set(after, afterText)
    return importsLoaded(elements)
  }

  // ---- sections ---------------------------------------------------------------------------

  /**
   * The nearest linear section from the current one in the given direction.
   * @param {number} dir +1 or −1
   * @returns {number | undefined}
   */
  #adjacentIndex(dir) {
    const sections = this.#sections
    for (let i = this.#index + dir; i >= 0 && i < sections.length; i += dir)
      if (sections[i]?.linear !== 'no') return i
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

    this.#view?.destroy()
    const next = new SectionFrame(() => this.#scrollToAnchor(this.#anchor))
    this.#view = next
    this.#index = index
    this.#partPages.clear()
    this.#partStarts.clear()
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
      this.#vertical = look.vertical
      this.#rtl = look.rtl
      this.#background_ = look.background
      return this.#computeLayout()
    }, firstPart)
    this.#container.append(next.element)
    const shown = await loading
    if (!shown) {
      // Superseded by a newer load, or the paginator was destroyed: release this section unless
      // it is still in use.
      if (this.#destroyed ? index !== this.#releasedOnDestroy : index !== this.#shownIndex && index !== this.#index)
        section.unload?.()
      return
    }
    this.dispatchEvent(new CustomEvent('create-overlayer', {
      detail: { doc: next.document, index, attach: (/** @type {Overlayer} */ o) => next.attach(o) },
    }))
    if (this.#view !== next || this.#destroyed) return
    next.settled = true
    await this.#showAnchor(early ? resolved : anchor, select)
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
  #prepare(doc, index) {
    if (doc.head) {
      const before = doc.createElement('style')
      const imports = doc.createElement('style')
      const after = doc.createElement('style')
      doc.head.prepend(before)
      doc.head.append(imports, after)
      this.#styleMap.set(doc, [before, after, imports])
    }
    const previous = this.#shownIndex
    this.#shownIndex = index
    if (previous >= 0 && previous !== index) {
      try { this.#sections[previous]?.unload?.() } catch (e) { console.warn(e) }
    }
    const applied = this.#styles != null ? this.#fillStyles(doc, this.#styles) : Promise.resolve()
    this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }))
    this.#followSelections(doc)
    this.#listenTouch(doc)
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
        this.#pagedFrom = { part: parts.current, dir }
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
      const rect = rects.find(r => r.width > 0 && r.height > 0) ?? rects[0]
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

  /**
   * Maps a rectangle of the section document onto the page axis, so that everything after is
   * computed left to right.
   * @param {{ left: number, right: number, top: number, bottom: number }} rect
   */
  #mapRect(rect) {
    if (this.scrolled) {
      const margin = this.#margin
      if (this.#vertical) {
        const viewSize = this.viewSize
        return { start: viewSize - rect.right - margin, end: viewSize - rect.left - margin }
      }
      return { start: rect.top + margin, end: rect.bottom + margin }
    }
    if (this.#rtlStrip) {
      const total = this.pages * this.size
      return { start: total - rect.right, end: total - rect.left }
    }
    if (this.#vertical) return { start: rect.top, end: rect.bottom }
    return { start: rect.left, end: rect.right }
  }

  /** @param {{ left: number, right: number, top: number, bottom: number }} rect @param {string} reason */
  #scrollToRect(rect, reason) {
    const { start } = this.#mapRect(rect)
    if (this.scrolled) return this.#scrollToOffset(start - this.#margin, reason)
    const page = Math.floor(start / this.size) + (this.#rtlStrip ? -1 : 1)
    return this.#scrollToPage(page, reason)
  }

  /** @param {number} page @param {string} reason @param {boolean} [smooth] */
  #scrollToPage(page, reason, smooth) {
    const offset = page * this.size
    return this.#scrollToOffset(this.#rtlStrip ? -offset : offset, reason, smooth)
  }

  /**
   * @param {number} offset
   * @param {string | undefined} reason
   * @param {boolean} [smooth]
   */
  async #scrollToOffset(offset, reason, smooth) {
    const container = this.#container
    const prop = this.scrollProp
    if (this.scrolled && this.#vertical) offset = -offset
    if (Math.abs(container[prop] - offset) < 1) {
      this.#setBounds()
      this.#finish(reason)
      return
    }
    if ((reason === 'snap' || smooth) && this.hasAttribute('animated')) {
      await this.#animate(prop, container[prop], offset)
      if (this.#destroyed) return
    } else container[prop] = offset
    this.#setBounds()
    this.#finish(reason)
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

  /** Records where the last scroll ended and how far a drag may go from there. */
  #setBounds() {
    const size = this.size
    this.#bounds = {
      offset: this.#container[this.scrollProp],
      back: this.atStart ? 0 : size,
      forward: this.atEnd ? 0 : size,
    }
  }

  /** @param {string | undefined} reason */
  #finish(reason) {
    const frame = this.#view
    if (this.#destroyed || !frame?.alive) return
    // A blank page is only passed through on the way into the neighbouring section, which reports
    // its own first (or last) text page: reporting the blank page would move the position back
    // (or ahead) for a moment.
    if (!this.scrolled && this.pages > 0 && (this.page < 1 || this.page > this.pages - 2)) return
    const range = this.#getVisibleRange()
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
        this.#header.style.visibility = page > 1 || (parts?.current ?? 0) > 0 ? 'visible' : 'hidden'
        detail.fraction = (page - 1) / (pages - 2)
        detail.size = 1 / (pages - 2)
        if (parts) {
          // fractions of the whole section, by characters
          const k = parts.current
          this.#numberPart(parts, pages - 2)
          detail.fraction = parts.fractionOf(k, detail.fraction)
          detail.size *= parts.chars[k] / parts.total
        }
      }
    }
    this.dispatchEvent(new CustomEvent('relocate', { detail }))
  }

  // ---- visible range ----------------------------------------------------------------------

  /** The range of text visible on the current page. */
  #getVisibleRange() {
    const doc = this.#view.document
    const body = doc.body ?? doc.documentElement
    const { start, end, size } = this
    let from, to
    if (this.scrolled) { from = start + this.#margin; to = end - this.#margin }
    else if (this.#rtlStrip) { from = start + size; to = end + size }
    else { from = start - size; to = end - size }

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
      return box.width || box.height ? this.#mapRect(box) : null
    }
    const parts = this.#view.activeParts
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
    else range.setStart(startNode, this.#bisect(/** @type {CharacterData} */ (startNode), from))
    if (endNode.nodeType === 1) range.setEnd(endNode, 0)
    else range.setEnd(endNode, this.#bisect(/** @type {CharacterData} */ (endNode), to))
    return range
  }

  /**
   * The character offset in a text node where visibility changes at the given window edge.
   * @param {CharacterData} node
   * @param {number} edge
   */
  #bisect(node, edge) {
    const doc = node.ownerDocument
    const box = (/** @type {number} */ a, /** @type {number} */ b) => {
      const r = doc.createRange()
      r.setStart(node, a)
      r.setEnd(node, b)
      return this.#mapRect(boundingBox(r))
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

  // ---- selections, focus, touch -----------------------------------------------------------

  /** Puts the selection where a navigation or a selecting jump arrived. */
  #onRelocate = (/** @type {CustomEvent} */ e) => {
    const { reason, range } = e.detail ?? {}
    if (reason !== 'selection' && reason !== 'navigation') return
    const doc = this.#view?.document
    const selection = doc?.getSelection?.()
    if (!selection) return
    const anchor = this.#anchor
    try {
      const r = doc.createRange()
      if (reason === 'selection') {
        if (isNodeLike(anchor) && typeof (/** @type {Range} */ (anchor)).collapsed === 'boolean') {
          const a = /** @type {Range} */ (anchor)
          r.setStart(a.startContainer, a.startOffset)
          r.setEnd(a.endContainer, a.endOffset)
        } else if (isNodeLike(anchor)) r.selectNode(/** @type {Element} */ (anchor))
        else return
      } else if (anchor === 1) {
        r.setStart(range.endContainer, range.endOffset)
      } else if (typeof anchor === 'number') {
        r.setStart(range.startContainer, range.startOffset)
      } else if (isNodeLike(anchor) && typeof (/** @type {Range} */ (anchor)).collapsed === 'boolean') {
        const a = /** @type {Range} */ (anchor)
        r.setStart(a.startContainer, a.startOffset)
      } else if (isNodeLike(anchor)) {
        r.setStart(/** @type {Element} */ (anchor), 0)
      } else return
      if (reason !== 'selection') r.collapse(true)
      if (r.startContainer.ownerDocument !== doc) return
      selection.removeAllRanges()
      selection.addRange(r)
    } catch (err) {
      console.warn(err)
    }
  }

  /** @param {() => void} fn @param {number} ms */
  #later(fn, ms) {
    const id = setTimeout(() => {
      this.#timers.delete(id)
      if (!this.#destroyed) fn()
    }, ms)
    this.#timers.add(id)
    return id
  }

  /**
   * Turns pages while a selection is dragged past the page, keeps a keyboard selection in view
   * and shows focused elements.
   * @param {Document} doc
   */
  #followSelections(doc) {
    let pointerDown = false
    let keyDown = false
    let timer = 0
    doc.addEventListener('pointerdown', () => { pointerDown = true })
    doc.addEventListener('pointerup', () => { pointerDown = false })
    doc.addEventListener('pointercancel', () => { pointerDown = false })
    doc.addEventListener('keydown', () => { keyDown = true })
    doc.addEventListener('keyup', () => { keyDown = false })
    const isCurrent = () => !this.#destroyed && this.#view?.document === doc
    doc.addEventListener('selectionchange', () => {
      if (this.scrolled || !isCurrent()) return
      const visible = this.#lastVisibleRange
      const selection = doc.getSelection()
      if (!visible || !selection?.rangeCount) return
      const backward = isBackward(selection)
      if (pointerDown && selection.type === 'Range') {
        clearTimeout(timer)
        this.#timers.delete(timer)
        timer = this.#later(() => {
          if (!isCurrent() || !selection.rangeCount) return
          const range = selection.getRangeAt(0)
          const seen = this.#lastVisibleRange
          try {
            if (backward && range.compareBoundaryPoints(Range.START_TO_START, seen) < 0) this.prev()
            else if (!backward && range.compareBoundaryPoints(Range.END_TO_END, seen) > 0) this.next()
          } catch { /* the visible range belongs to a document no longer shown */ }
        }, SELECTION_SETTLE)
      } else if (keyDown) {
        const focus = selection.getRangeAt(0).cloneRange()
        focus.collapse(backward)
        this.#scrollToAnchor(focus)
      }
    })
    doc.addEventListener('focusin', e => {
      const target = /** @type {Element} */ (e.target)
      if (!isNodeLike(target)) return
      requestAnimationFrame(() => {
        if (isCurrent()) this.#scrollToAnchor(target)
      })
    })
  }

  /** @param {EventTarget} target the paginator or a section document */
  #listenTouch(target) {
    target.addEventListener('touchstart', this.#onTouchStart, { passive: false })
    target.addEventListener('touchmove', this.#onTouchMove, { passive: false })
    target.addEventListener('touchend', this.#onTouchEnd)
  }

  #onTouchStart = (/** @type {TouchEvent} */ e) => {
    const touch = e.changedTouches[0]
    if (!touch) return
    this.#touch = { x: touch.screenX, y: touch.screenY, t: e.timeStamp, vx: 0, vy: 0, scrolled: false, pinch: false }
  }

  #onTouchMove = (/** @type {TouchEvent} */ e) => {
    const state = this.#touch
    if (state.pinch) return
    if ((visualViewport?.scale ?? 1) > 1) {
      state.pinch = true
      return
    }
    if (this.scrolled) return
    if (e.touches.length > 1) {
      if (state.scrolled) e.preventDefault()
      return
    }
    e.preventDefault()
    const touch = e.changedTouches[0]
    if (!touch) return
    const dx = state.x - touch.screenX
    const dy = state.y - touch.screenY
    const dt = e.timeStamp - state.t
    state.x = touch.screenX
    state.y = touch.screenY
    state.t = e.timeStamp
    state.vx = dt > 0 ? dx / dt : 0
    state.vy = dt > 0 ? dy / dt : 0
    state.scrolled = true
    this.scrollBy(dx, dy)
  }

  #onTouchEnd = () => {
    const state = this.#touch
    state.scrolled = false
    if (this.scrolled) return
    requestAnimationFrame(() => {
      if (this.#destroyed || state.pinch || (visualViewport?.scale ?? 1) > 1) return
      this.snap(state.vx, state.vy)
    })
  }

  /**
   * Drags the strip along the page axis, at most one page back or forward from where the last
   * scroll ended.
   * @param {any} [dx]
   * @param {any} [dy]
   */
  scrollBy(dx, dy) {
    if (!this.#view) return
    const delta = this.#vertical ? dy : dx
    const { offset, back, forward } = this.#bounds
    const rtl = this.#rtlStrip
    const min = rtl ? offset - forward : offset - back
    const max = rtl ? offset + back : offset + forward
    const prop = this.scrollProp
    this.#container[prop] = Math.max(min, Math.min(max, this.#container[prop] + delta))
  }

  /**
   * Ends a swipe: settles on the page the velocity carries the view to, and goes on into the
   * neighbouring section when that is a blank page.
   * @param {number} vx
   * @param {number} vy
   */
  async snap(vx, vy) {
    if (!this.#view || this.#locked || this.#destroyed) return
    const v = this.#vertical ? vy : vx
    const { start, end, pages, size } = this
    const { offset, back, forward } = this.#bounds
    let d = v * (this.#rtlStrip ? -size : size)
    if (!Number.isFinite(d)) d = 0
    const min = Math.abs(offset) - back
    const max = Math.abs(offset) + forward
    const page = Math.floor(Math.max(min, Math.min(max, (start + end) / 2 + d)) / size)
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
    clearTimeout(this.#scrollTimer)
    this.#timers.delete(this.#scrollTimer)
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
    this.#containerObserver.disconnect()
    cancelAnimationFrame(this.#resizeFrame)
    this.#darkMode.removeEventListener('change', this.#onDarkMode)
    this.#container.removeEventListener('scroll', this.#onScroll)
    if (this.#transformListener) this.#book?.transformTarget?.removeEventListener('data', this.#transformListener)
    this.#transformListener = null
    for (const id of this.#timers) clearTimeout(id)
    this.#timers.clear()
    this.#view?.destroy()
    this.#view = null
    const shown = this.#shownIndex
    this.#shownIndex = -1
    this.#releasedOnDestroy = shown
    if (shown >= 0) {
      try { this.#sections[shown]?.unload?.() } catch (e) { console.warn(e) }
    }
    this.#lastVisibleRange = null
    this.#anchor = 0
  }
}

/** @param {Selection} selection */
function isBackward(selection) {
  const { anchorNode, anchorOffset, focusNode, focusOffset } = selection
  if (!anchorNode || !focusNode) return false
  if (anchorNode === focusNode) return focusOffset < anchorOffset
  return !!(anchorNode.compareDocumentPosition(focusNode) & Node.DOCUMENT_POSITION_PRECEDING)
}

if (!customElements.get('ink-paginator')) customElements.define('ink-paginator', Paginator)

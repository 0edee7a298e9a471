// One shown section of the paginator: the sandboxed frame holding the section document, the
// loading of that document (kept out of layout until its styles and faces are in), its layout in
// columns or for scrolling, the sizing of the strip of pages to the laid-out text, and, for a long
// section, laying out one part at a time. Also reads a document's look (writing mode, direction,
// background), by which the paginator lays the section out and paints behind it.

import { SectionParts } from './section-parts.js'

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

/**
 * Longest wait, in ms, for the faces a section's text needs before laying it out anyway (a
 * first-time decode of many slices of a CJK face takes seconds on a slow machine)
 */
const FACE_WAIT = 10000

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

/**
 * Reads how a section document wants to be shown: vertical writing, right-to-left text, and the
 * background to paint behind the page.
 * @param {Document} doc
 */
export function readDocumentLook(doc) {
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

/**
 * The background to paint behind a section document's pages: the body's, or the root's when the
 * body paints none.
 * @param {Document} doc
 * @returns {string}
 */
export function readBackground(doc) {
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
export class SectionFrame {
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

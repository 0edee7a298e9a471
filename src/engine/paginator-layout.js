// The paginator's page grid: its shadow tree (the text area between the margins, the head and foot
// rows above and below it, the background behind everything), the layout computed from the grid's
// size and the layout attributes (page size, columns per page, gap), the head and foot cells of
// each layout, and the re-layout when the element or its text area changes size.

/** @typedef {import('./paginator-frame.js').Layout} Layout */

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
/* a neighbouring section laid out ahead: laid out at the page's size, neither shown nor in the strip */
.frame.ahead {
  position: absolute !important;
  top: 0 !important;
  left: 0 !important;
  width: 100% !important;
  height: 100% !important;
  visibility: hidden !important;
  pointer-events: none !important;
  z-index: -1;
}
`

/** Layout attributes of the paginator and the CSS properties of `top` they are copied into. */
export const CSS_ATTRIBUTES = {
  gap: '--_gap',
  margin: '--_margin',
  'max-inline-size': '--_max-inline-size',
  'max-block-size': '--_max-block-size',
  'max-column-count': '--_max-column-count',
}

/**
 * The shadow tree of an `ink-paginator` and the layouts made in it. `container` is the text area
 * that scrolls along the strip of pages.
 */
export class PageGrid {
  /** The section's background, painted behind the whole grid, margins included, at each layout. */
  background = ''
  #host
  #top
  #backdrop
  #header
  #footer
  /** @type {HTMLDivElement} */ container
  #observer
  /** The pending re-layout after a resize, 0 when none. */ #resizeFrame = 0
  #destroyed = false

  /**
   * Builds the shadow tree of `host` and follows its size.
   * @param {HTMLElement} host
   * @param {() => void} onResize lays the section out again; called in the frame after a resize
   */
  constructor(host, onResize) {
    this.#host = host
    const root = host.attachShadow({ mode: 'closed' })
    const style = document.createElement('style')
    style.textContent = STYLE
    const div = (/** @type {string} */ id) => {
      const el = document.createElement('div')
      el.id = id
      return el
    }
    this.#top = div('top')
    this.#backdrop = div('background')
    this.#backdrop.setAttribute('part', 'filter')
    this.#header = div('header')
    this.container = div('container')
    this.#footer = div('footer')
    this.#top.append(this.#backdrop, this.#header, this.container, this.#footer)
    root.append(style, this.#top)

    // The host is observed too: a change of orientation switches the grid. The new layout is
    // made in the next frame, not in the notification itself: laying out again there resizes
    // the observed text area within the same update, which the engine reports as a resize loop.
    this.#observer = new ResizeObserver(() => {
      if (this.#resizeFrame) return
      this.#resizeFrame = requestAnimationFrame(() => {
        this.#resizeFrame = 0
        if (this.#destroyed) return
        this.#top.classList.toggle('portrait', host.clientHeight > host.clientWidth)
        onResize()
      })
    })
    this.#observer.observe(host)
    this.#observer.observe(this.container)
  }

  /**
   * Copies a layout attribute of the host into its CSS property (removed when the attribute is).
   * @param {string} name one of the keys of CSS_ATTRIBUTES
   * @param {string | null} value
   */
  applyAttribute(name, value) {
    const prop = CSS_ATTRIBUTES[name]
    if (value == null) this.#top.style.removeProperty(prop)
    else this.#top.style.setProperty(prop, value)
  }

  /**
   * Computes the layout for a section's look: page size, columns per page, gap, and the head and
   * foot cells (none in scrolled flow). Sets the host's `dir` to the direction of the strip.
   * @param {{ vertical: boolean, rtl: boolean, scrolled: boolean, bookDir: string }} look
   * @returns {{ layout: Layout, heads: HTMLElement[] | null, feet: HTMLElement[] | null }}
   */
  layout({ vertical, rtl, scrolled, bookDir }) {
    const host = this.#host
    const top = this.#top
    top.classList.toggle('vertical', vertical)
    // The container query on the host says the same; the class serves engines that do not let
    // a shadow tree query its host.
    top.classList.toggle('portrait', host.clientHeight > host.clientWidth)
    this.#backdrop.style.background = this.background
    const { width, height } = this.container.getBoundingClientRect()
    const size = vertical ? height : width
    const style = getComputedStyle(top)
    const maxInlineSize = parseFloat(style.getPropertyValue('--_max-inline-size')) || 720
    const maxColumnCount = parseInt(style.getPropertyValue('--_max-column-count-spread')) || 1
    const margin = parseFloat(style.getPropertyValue('--_margin')) || 0
    const g = (parseFloat(style.getPropertyValue('--_gap')) || 0) / 100
    const gap = g / (1 - g) * size

    if (scrolled) {
      host.setAttribute('dir', vertical ? 'rtl' : 'ltr')
      top.style.padding = '0'
      this.#header.replaceChildren()
      this.#footer.replaceChildren()
      return { layout: { flow: 'scrolled', margin, gap, columnWidth: maxInlineSize }, heads: null, feet: null }
    }

    const columns = Math.max(1, Math.min(maxColumnCount, Math.ceil(size / maxInlineSize)))
    const columnWidth = size / columns - gap
    host.setAttribute('dir', rtl ? 'rtl' : 'ltr')
    const cells = Math.max(1, vertical ? Math.min(2, Math.ceil(width / maxInlineSize)) : columns)
    return {
      layout: { width, height, margin, gap, columnWidth },
      heads: this.#cells(this.#header, 'head', cells, gap, bookDir),
      feet: this.#cells(this.#footer, 'foot', cells, gap, bookDir),
    }
  }

  /**
   * Fills the head or foot row with `n` empty cells, one per column of a spread, and gives the
   * inner elements that take the text.
   * @param {HTMLElement} row @param {string} part @param {number} n @param {number} gap
   * @param {string} dir the book's direction
   */
  #cells(row, part, n, gap, dir) {
    row.style.gridTemplateColumns = `repeat(${n}, 1fr)`
    row.style.columnGap = `${gap}px`
    row.style.direction = dir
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

  /** Paints a section's background over the whole grid, margins included. @param {string} background */
  paintBackground(background) {
    this.background = background
    this.#backdrop.style.background = background
  }

  /** Shows or hides the head row (hidden on a section's first page). @param {boolean} visible */
  showHead(visible) {
    this.#header.style.visibility = visible ? 'visible' : 'hidden'
  }

  /** Stops following the size. */
  destroy() {
    this.#destroyed = true
    this.#observer.disconnect()
    cancelAnimationFrame(this.#resizeFrame)
  }
}

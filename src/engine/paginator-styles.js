// Style text of the paginator's section documents: the rewriting of a book's own style sheets for
// paged display, and the reader's style text in the style elements injected into each section
// document, applied once the sheets it imports have loaded.

/** Longest wait, in ms, for the injected style text's imported sheets before laying out anyway */
const IMPORT_WAIT = 3000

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
 * The injected style elements of each loaded section document: one before the book's styles, one
 * after them, and one just before that holding the latter's imports.
 */
export class InjectedStyles {
  /** @type {WeakMap<Document, [HTMLStyleElement, HTMLStyleElement, HTMLStyleElement]>} */
  #elements = new WeakMap()

  /**
   * Adds the empty style elements to a freshly loaded document (none without a head).
   * @param {Document} doc
   */
  inject(doc) {
    if (!doc.head) return
    const before = doc.createElement('style')
    const imports = doc.createElement('style')
    const after = doc.createElement('style')
    doc.head.prepend(before)
    doc.head.append(imports, after)
    this.#elements.set(doc, [before, after, imports])
  }

  /** Whether the document has the injected elements. @param {Document} doc */
  has(doc) { return this.#elements.has(doc) }

  /**
   * Writes style text into a document's injected style elements (only those whose text changes)
   * and resolves once it applies, that is once the sheets it imports have loaded. A pair
   * [before, after] fills both elements; a single text fills the second.
   * @param {Document} doc
   * @param {string | [string, string] | null} styles
   * @returns {Promise<void>}
   */
  fill(doc, styles) {
    const elements = this.#elements.get(doc)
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
}

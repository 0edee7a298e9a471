// What the reader does inside the pages of the paginator: selections dragged or moved by keys past
// the page, focus moving to an element, the selection placed where a jump arrives, and swipes.

import { isNodeLike } from './paginator-range.js'

/** @typedef {import('./book.js').Anchor} Anchor */

/** Quiet time after the last pointer-driven selection change before the selection is followed. */
const SELECTION_SETTLE = 700

/**
 * Puts the selection where a navigation or a selecting jump arrived: around the target of a
 * selecting jump; collapsed at the start of a navigation's target, or at the start of the page
 * (at its end for the end of a section) for a fraction.
 * @param {Document | null | undefined} doc the shown section document
 * @param {'selection' | 'navigation'} reason
 * @param {Range} range the visible range reported
 * @param {Anchor} anchor the target of the jump
 */
export function selectArrival(doc, reason, range, anchor) {
  const selection = doc?.getSelection?.()
  if (!selection) return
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

/**
 * What following the selections of a section document needs of the paginator.
 * @typedef {object} SelectionHost
 * @property {() => boolean} isCurrent whether the document is still the one shown
 * @property {() => boolean} scrolled whether the flow is scrolled
 * @property {() => Range | null} visibleRange the text range last reported
 * @property {(dir: number) => void} turn turns one page forward (+1) or back (−1)
 * @property {(anchor: Range | Element) => void} show scrolls to an anchor
 * @property {(fn: () => void, ms: number) => number} later calls fn after ms, unless the
 *   paginator is destroyed first; gives the timer's id
 * @property {(id: number) => void} cancel cancels a timer set by `later`
 */

/**
 * Turns pages while a selection is dragged past the page, keeps a keyboard selection in view
 * and shows focused elements.
 * @param {Document} doc
 * @param {SelectionHost} host
 */
export function followSelections(doc, host) {
  let pointerDown = false
  let keyDown = false
  let timer = 0
  doc.addEventListener('pointerdown', () => { pointerDown = true })
  doc.addEventListener('pointerup', () => { pointerDown = false })
  doc.addEventListener('pointercancel', () => { pointerDown = false })
  doc.addEventListener('keydown', () => { keyDown = true })
  doc.addEventListener('keyup', () => { keyDown = false })
  const { isCurrent } = host
  doc.addEventListener('selectionchange', () => {
    if (host.scrolled() || !isCurrent()) return
    const visible = host.visibleRange()
    const selection = doc.getSelection()
    if (!visible || !selection?.rangeCount) return
    const backward = isBackward(selection)
    if (pointerDown && selection.type === 'Range') {
      host.cancel(timer)
      timer = host.later(() => {
        if (!isCurrent() || !selection.rangeCount) return
        const range = selection.getRangeAt(0)
        const seen = host.visibleRange()
        try {
          if (backward && range.compareBoundaryPoints(Range.START_TO_START, seen) < 0) host.turn(-1)
          else if (!backward && range.compareBoundaryPoints(Range.END_TO_END, seen) > 0) host.turn(1)
        } catch { /* the visible range belongs to a document no longer shown */ }
      }, SELECTION_SETTLE)
    } else if (keyDown) {
      const focus = selection.getRangeAt(0).cloneRange()
      focus.collapse(backward)
      host.show(focus)
    }
  })
  doc.addEventListener('focusin', e => {
    const target = /** @type {Element} */ (e.target)
    if (!isNodeLike(target)) return
    requestAnimationFrame(() => {
      if (isCurrent()) host.show(target)
    })
  })
}

/** Whether a selection was made from its end back to its start. @param {Selection} selection */
function isBackward(selection) {
  const { anchorNode, anchorOffset, focusNode, focusOffset } = selection
  if (!anchorNode || !focusNode) return false
  if (anchorNode === focusNode) return focusOffset < anchorOffset
  return !!(anchorNode.compareDocumentPosition(focusNode) & Node.DOCUMENT_POSITION_PRECEDING)
}

/**
 * Swipes: a one-finger touch drags the strip along the page axis, and lifting it settles on the
 * page its velocity carries the view to. Nothing in scrolled flow or while the page is zoomed.
 * One tracker serves the paginator and every section document.
 */
export class TouchSwipe {
  #state = { x: 0, y: 0, t: 0, vx: 0, vy: 0, scrolled: false, pinch: false }
  #scrolled
  #drag
  #release

  /**
   * @param {object} host
   * @param {() => boolean} host.scrolled whether the flow is scrolled
   * @param {(dx: number, dy: number) => void} host.drag drags the strip by a finger's movement
   * @param {(vx: number, vy: number) => void} host.release settles on a page after a swipe of
   *   the given velocity, in px per ms
   */
  constructor({ scrolled, drag, release }) {
    this.#scrolled = scrolled
    this.#drag = drag
    this.#release = release
  }

  /** @param {EventTarget} target the paginator or a section document */
  listen(target) {
    target.addEventListener('touchstart', this.#onTouchStart, { passive: false })
    target.addEventListener('touchmove', this.#onTouchMove, { passive: false })
    target.addEventListener('touchend', this.#onTouchEnd)
  }

  #onTouchStart = (/** @type {TouchEvent} */ e) => {
    const touch = e.changedTouches[0]
    if (!touch) return
    this.#state = { x: touch.screenX, y: touch.screenY, t: e.timeStamp, vx: 0, vy: 0, scrolled: false, pinch: false }
  }

  #onTouchMove = (/** @type {TouchEvent} */ e) => {
    const state = this.#state
    if (state.pinch) return
    if ((visualViewport?.scale ?? 1) > 1) {
      state.pinch = true
      return
    }
    if (this.#scrolled()) return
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
    this.#drag(dx, dy)
  }

  #onTouchEnd = () => {
    const state = this.#state
    state.scrolled = false
    if (this.#scrolled()) return
    requestAnimationFrame(() => {
      if (state.pinch || (visualViewport?.scale ?? 1) > 1) return
      this.#release(state.vx, state.vy)
    })
  }
}

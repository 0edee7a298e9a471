// The fixed-layout renderer `ink-fxl`: shows books whose pages have a fixed size (pre-paginated
// EPUB and Kindle books, comic archives). Each section is one page; pages are grouped into
// two-page spreads (or shown singly), scaled to fit the element, and turned a spread at a time,
// or a page at a time when a portrait window shows only one page of a spread. It has no styles,
// running heads, page numbers or overlays.

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').Section} Section */
/** @typedef {import('./book.js').ResolvedTarget} ResolvedTarget */

/** @typedef {{ left?: Section, right?: Section, center?: Section }} Spread */
/** @typedef {'left' | 'right' | 'center'} Side */
/**
 * One shown page: its wrapper and frame, the section index, the loaded document and the
 * page's natural size; a blank frame has no document and no size of its own.
 * @typedef {{ element: HTMLDivElement, iframe: HTMLIFrameElement, blank: boolean, index: number,
 *   doc: Document | null, width?: number, height?: number }} Frame
 */
/** @typedef {{ left?: Frame, right?: Frame, center?: Frame }} Frames */
/**
 * Removes frames from the page.
 * @param {Frames} frames
 */
const dropFrames = frames => { for (const f of Object.values(frames)) f?.element.remove(); };

const CSS = `:host {
  display: flex; width: 100%; height: 100%; box-sizing: border-box;
  justify-content: center; align-items: center; overflow: auto;
}`;

/** Used when a page gives no size at all. */
const FALLBACK_SIZE = { width: 1000, height: 2000 };

/** A positive finite number, else undefined. @param {any} x */
const positive = x => {
  const n = typeof x === 'number' ? x : parseFloat(x);
  return Number.isFinite(n) && n > 0 ? n : undefined;
};

/**
 * A width and height when both are positive finite numbers, else null.
 * @param {any} width @param {any} height
 */
const sizeOf = (width, height) => {
  const w = positive(width), h = positive(height);
  return w && h ? { width: w, height: h } : null;
};

/**
 * Key/value pairs of a viewport text such as "width=1200, height=1600".
 * @param {string} text
 * @returns {Record<string, string>}
 */
export const parseViewport = text => Object.fromEntries(text.split(/[,;\s]/).filter(Boolean)
  .map(part => part.split('=').map(s => s.trim())).filter(pair => pair.length === 2));

/**
 * The natural size of a page document: the SVG view box, the viewport meta element, the book's
 * default viewport, the first image's natural size, else the fallback with a warning. Sizes
 * that are not positive finite numbers count as missing.
 * @param {Document} doc
 * @param {string | { width?: any, height?: any } | undefined} viewport
 * @returns {{ width: number, height: number }}
 */
export function pageSize(doc, viewport) {
  const root = doc.documentElement;
  if (root?.localName === 'svg') {
    const box = root.getAttribute('viewBox')?.trim().split(/[\s,]+/) ?? [];
    const size = sizeOf(box[2], box[3]);
    if (size) return size;
  }
  const meta = doc.querySelector('meta[name="viewport"]')?.getAttribute('content');
  if (meta) {
    const { width, height } = parseViewport(meta);
    const size = sizeOf(width, height);
    if (size) return size;
  }
  if (viewport) {
    const { width, height } = typeof viewport === 'string' ? parseViewport(viewport) : viewport;
    const size = sizeOf(width, height);
    if (size) return size;
  }
  const img = doc.querySelector('img');
  if (img) {
    const size = sizeOf(img.naturalWidth, img.naturalHeight);
    if (size) return size;
  }
  console.warn('Missing viewport properties');
  return { ...FALLBACK_SIZE };
}

/**
 * Groups the sections into spreads by their page-spread properties and the book's direction.
 * @param {Section[]} sections
 * @param {boolean} rtl
 * @param {string | undefined} spreadMode  the book's `rendition.spread`
 * @returns {Spread[]}
 */
export function buildSpreads(sections, rtl, spreadMode) {
  if (spreadMode === 'none') return sections.map(center => ({ center }));
  /** @type {Spread[]} */
  const spreads = [{}];
  const last = () => spreads[spreads.length - 1];
  const fresh = () => { spreads.push({}); return last(); };
  sections.forEach((section, i) => {
    let spread = last();
    const pageSpread = section.pageSpread;
    if (pageSpread === 'center') {
      if (spread.left || spread.right || spread.center) spread = fresh();
      spread.center = section;
    } else if (pageSpread === 'left') {
      if (spread.center || spread.left || (!rtl && i > 0)) spread = fresh();
      spread.left = section;
    } else if (pageSpread === 'right') {
      if (spread.center || spread.right || (rtl && i > 0)) spread = fresh();
      spread.right = section;
    } else if (!rtl) {
      if (spread.center || spread.right) fresh().left = section;
      else if (spread.left || i === 0) spread.right = section;
      else spread.left = section;
    } else {
      if (spread.center || spread.left) fresh().right = section;
      else if (spread.right || i === 0) spread.left = section;
      else spread.right = section;
    }
  });
  return spreads.filter(s => s.left || s.right || s.center);
}

export class FixedLayout extends HTMLElement {
  static observedAttributes = ['zoom'];

  #root = this.attachShadow({ mode: 'closed' });
  #observer = new ResizeObserver(() => this.#render());
  /** @type {Book | null} */
  book = null;
  /** @type {string | undefined} */
  #spreadMode;
  /** @type {any} */
  #viewport;
  #rtl = false;
  /** @type {Spread[]} */
  #spreads = [];
  #index = -1;
  /** @type {Frames} */
  #frames = {};
  /** @type {Side | undefined} */
  #side;
  #portrait = false;
  /** Cancels the spread load in progress when a newer turn overtakes it. */
  /** @type {AbortController | null} */
  #loading = null;

  constructor() {
    super();
    const style = document.createElement('style');
    style.textContent = CSS;
    this.#root.append(style);
    this.#observer.observe(this);
  }

  attributeChangedCallback() { this.#render(); }

  /** @param {Book} book */
  open(book) {
    this.book = book;
    this.#spreadMode = book.rendition?.spread;
    this.#viewport = book.rendition?.viewport;
    this.#rtl = book.dir === 'rtl';
    this.#spreads = buildSpreads(book.sections, this.#rtl, this.#spreadMode);
  }

  /** The spreads, for inspection. */
  get spreads() { return this.#spreads; }

  /** The index of the spread shown (or being loaded), −1 before the first. */
  get spreadIndex() { return this.#index; }

  /** The side in focus. */
  get side() { return this.#side; }

  /** The section index of the page in focus. */
  get index() {
    const spread = this.#spreads[this.#index];
    if (!spread || !this.book) return -1;
    const section = (this.#side && spread[this.#side]) ?? spread.center ?? spread.left ?? spread.right;
    return section ? this.book.sections.indexOf(section) : -1;
  }

  /**
   * The spread holding a section and the side it is on.
   * @param {Section} section
   * @returns {{ index: number, side: Side } | undefined}
   */
  getSpreadOf(section) {
    for (let index = 0; index < this.#spreads.length; index++) {
      const spread = this.#spreads[index];
      for (const side of /** @type {Side[]} */ (['left', 'right', 'center'])) {
        if (spread[side] === section) return { index, side };
      }
    }
    return undefined;
  }

  /**
   * Shows the spread of the target's section (the anchor is ignored).
   * @param {ResolvedTarget | Promise<ResolvedTarget>} target
   */
  async goTo(target) {
    const { index } = (await target) ?? {};
    const section = this.book?.sections[index];
    if (!section) return;
    const found = this.getSpreadOf(section);
    if (found) await this.goToSpread(found.index, found.side);
  }

  /** Same as `goTo`: a fixed page has nothing to select. @param {any} target */
  select(target) { return this.goTo(target); }

  /**
   * Shows spread `index` with `side` in focus. The spread already shown is only laid out again
   * for the new side (and reported when the side changed). The spread after the one shown is
   * loaded ahead into hidden frames, so that a turn forward only swaps frames.
   * @param {number} index @param {Side} [side] @param {string} [reason]
   */
  async goToSpread(index, side, reason) {
    if (!(index >= 0 && index < this.#spreads.length)) return;
    if (index === this.#index) {
      const changed = !!side && side !== this.#side && !!this.#spreads[index][side] && !this.#frames[side]?.blank;
      if (changed) {
        this.#render(side);
        this.#report(reason);
      }
      return;
    }
    this.#index = index;
    this.#loading?.abort();
    const loading = new AbortController();
    this.#loading = loading;
    const { signal } = loading;

    let pending;
    const ahead = this.#ahead;
    this.#ahead = null;
    if (ahead?.index === index) {
      // a newer turn that overtakes this one drops the frames made ahead too
      signal.addEventListener('abort', () => ahead.discard(), { once: true });
      pending = ahead.frames;
    } else {
      ahead?.discard();
      pending = this.#loadSpread(index, signal);
    }
    const frames = await pending;
    if (!frames) return;
    if (signal.aborted) return dropFrames(frames);
    const { left, right, center } = frames;
    if (center) side = 'center';
    else if (left?.blank) side = 'right';
    else if (right?.blank) side = 'left';
    else if (side !== 'left' && side !== 'right') side = this.#rtl ? 'right' : 'left';
    dropFrames(this.#frames);
    this.#frames = frames;
    this.#loading = null;
    this.#render(side);
    this.#report(reason);
    this.#loadAhead(index + 1);
  }

  /** The next spread, loading or loaded into hidden frames. */
  /** @type {{ index: number, frames: Promise<Frames | null>, discard: () => void } | null} */
  #ahead = null;

  /** Starts loading spread `index` into hidden frames. @param {number} index */
  #loadAhead(index) {
    if (!(index >= 0 && index < this.#spreads.length)) return;
    const controller = new AbortController();
    const frames = this.#loadSpread(index, controller.signal);
    this.#ahead = {
      index, frames,
      discard: () => {
        controller.abort();
        frames.then(f => { if (f) dropFrames(f); });
      },
    };
  }

  /**
   * Loads the pages of spread `index` into new hidden frames; resolves with them, or with null
   * (nothing left behind) when the signal aborts the load first.
   * @param {number} index @param {AbortSignal} signal
   * @returns {Promise<Frames | null>}
   */
  async #loadSpread(index, signal) {
    const spread = this.#spreads[index];
    const sections = this.book?.sections ?? [];
    /** @param {Section | undefined} section */
    const urlOf = async section => {
      try {
        return section ? await section.load?.() : undefined;
      } catch (e) {
        console.warn(e);
        return undefined;
      }
    };
    if (spread.center) {
      const src = await urlOf(spread.center);
      if (signal.aborted) return null;
      const center = await this.#createFrame(sections.indexOf(spread.center), src, signal);
      return center ? { center } : null;
    }
    const [leftSrc, rightSrc] = await Promise.all([urlOf(spread.left), urlOf(spread.right)]);
    if (signal.aborted) return null;
    // both frames load at once; the left one is appended first, so it stays on the left
    const [left, right] = await Promise.all([
      this.#createFrame(spread.left ? sections.indexOf(spread.left) : -1, leftSrc, signal),
      this.#createFrame(spread.right ? sections.indexOf(spread.right) : -1, rightSrc, signal),
    ]);
    if (!left || !right) {
      left?.element.remove();
      right?.element.remove();
      return null;
    }
    return { left, right };
  }

  /**
   * Appends a frame and loads the page into it; resolves once it has loaded and been measured,
   * or with null (the frame removed) when a newer turn overtook the load.
   * @param {number} index @param {string | undefined} src @param {AbortSignal} signal
   * @returns {Promise<Frame | null>}
   */
  #createFrame(index, src, signal) {
    const element = document.createElement('div');
    element.setAttribute('dir', 'ltr');
    const iframe = document.createElement('iframe');
    Object.assign(iframe.style, { border: '0', overflow: 'hidden', display: 'none' });
    iframe.setAttribute('sandbox', 'allow-same-origin allow-scripts');
    iframe.setAttribute('scrolling', 'no');
    iframe.setAttribute('part', 'filter');
    element.append(iframe);
    // hidden until the whole spread is ready, so the shown spread stays until then
    element.style.display = 'none';
    this.#root.append(element);
    /** @type {Frame} */
    const frame = { element, iframe, blank: !src, index, doc: null };
    if (!src) return Promise.resolve(frame);
    return new Promise(resolve => {
      const abort = () => { element.remove(); resolve(null); };
      signal.addEventListener('abort', abort, { once: true });
      iframe.addEventListener('load', () => {
        signal.removeEventListener('abort', abort);
        if (signal.aborted) return abort();
        const doc = iframe.contentDocument;
        if (!doc?.documentElement) {
          console.warn(`Page document at ${src} could not be read`);
          frame.blank = true;
          return resolve(frame);
        }
        frame.doc = doc;
        this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }));
        Object.assign(frame, pageSize(doc, this.#viewport));
        resolve(frame);
      }, { once: true });
      iframe.src = src;
    });
  }

  /** Lays the shown frames out for the side in focus. @param {Side} [side] */
  #render(side = this.#side) {
    const { left, right, center } = this.#frames;
    if (!left && !right && !center) return;
    this.#side = side;
    const { width: w, height: h } = this.getBoundingClientRect();
    const portrait = this.#spreadMode !== 'both' && this.#spreadMode !== 'portrait' && h > w;
    this.#portrait = portrait;

    const blankWidth = left?.width ?? right?.width ?? 0;
    const blankHeight = left?.height ?? right?.height ?? 0;
    const widthOf = (/** @type {Frame | undefined} */ f) => f?.width ?? blankWidth;
    const heightOf = (/** @type {Frame | undefined} */ f) => f?.height ?? blankHeight;
    const focused = center ?? (side === 'left' ? left : right);

    const zoom = this.getAttribute('zoom');
    let scale;
    if (zoom != null && zoom !== '' && zoom !== 'fit-width' && zoom !== 'fit-page' && !Number.isNaN(Number(zoom))) {
      scale = Number(zoom);
    } else if (zoom === 'fit-width') {
      scale = portrait || center ? w / widthOf(focused) : w / (widthOf(left) + widthOf(right));
    } else if (portrait || center) {
      scale = Math.min(w / widthOf(focused), h / heightOf(focused));
    } else {
      scale = Math.min(w / (widthOf(left) + widthOf(right)), h / Math.max(heightOf(left), heightOf(right)));
    }
    if (!(scale > 0) || !Number.isFinite(scale)) scale = 1;

    for (const [name, frame] of Object.entries(this.#frames)) {
      if (!frame) continue;
      const fw = widthOf(frame), fh = heightOf(frame);
      Object.assign(frame.iframe.style, {
        width: `${fw}px`, height: `${fh}px`, transform: `scale(${scale})`, transformOrigin: 'top left',
        display: frame.blank ? 'none' : 'block',
      });
      const hidden = portrait && !center && name !== side;
      Object.assign(frame.element.style, {
        width: `${fw * scale}px`, height: `${fh * scale}px`, overflow: 'hidden', flexShrink: '0',
        marginBlock: 'auto', display: hidden ? 'none' : 'block',
      });
    }
  }

  /** @param {string} [reason] */
  #report(reason) {
    this.dispatchEvent(new CustomEvent('relocate', {
      detail: { reason, range: null, index: this.index, fraction: 0, size: 1 },
    }));
  }

  /** One page forward in a portrait spread, else the next spread. */
  async next() {
    const forward = this.#rtl ? 'left' : 'right';
    if (this.#canMoveWithin(forward)) {
      this.#render(forward);
      this.#report('page');
      return;
    }
    await this.goToSpread(this.#index + 1, this.#rtl ? 'right' : 'left', 'page');
  }

  /** One page back in a portrait spread, else the previous spread. */
  async prev() {
    const backward = this.#rtl ? 'right' : 'left';
    if (this.#canMoveWithin(backward)) {
      this.#render(backward);
      this.#report('page');
      return;
    }
    await this.goToSpread(this.#index - 1, this.#rtl ? 'left' : 'right', 'page');
  }

  /** In portrait, whether the other side of a two-sided spread can take the focus. @param {Side} side */
  #canMoveWithin(side) {
    if (!this.#portrait || this.#loading || this.#frames.center) return false;
    const frame = this.#frames[side];
    return !!frame && !frame.blank && this.#side !== side;
  }

  /** The loaded page documents. */
  getContents() {
    return Object.values(this.#frames).filter(f => f?.doc)
      .map(f => ({ index: f.index, doc: /** @type {Document} */ (f.doc), overlayer: null }));
  }

  /** Stops observing the element's size; the book releases the page URLs when it is destroyed. */
  destroy() {
    this.#observer.disconnect();
    this.#loading?.abort();
    this.#loading = null;
    this.#ahead?.discard();
    this.#ahead = null;
  }
}

if (!customElements.get('ink-fxl')) customElements.define('ink-fxl', FixedLayout);

// Reading progress: where a position lies in the whole book (weighted by section sizes) and
// which table-of-contents entry it belongs to.

const EPSILON = 2 ** -52;

/**
 * @typedef {object} ProgressRecord
 * @property {number} fraction fraction of the book's weight up to the end of the visible page
 * @property {{ current: number, total: number }} section
 * @property {{ current: number, next: number, total: number }} location
 * @property {{ section: number, total: number }} time
 */

/** Weighs sections by their size and converts between section positions and book fractions. */
export class SectionProgress {
  /**
   * @param {Array<{ size?: number, linear?: string }>} sections
   * @param {number} sizePerLoc bytes per location
   * @param {number} sizePerTimeUnit bytes per unit of remaining reading time
   */
  constructor(sections, sizePerLoc, sizePerTimeUnit) {
    this.sizes = sections.map(s => (s?.linear !== 'no' && s?.size > 0 ? s.size : 0));
    this.sizePerLoc = sizePerLoc;
    this.sizePerTimeUnit = sizePerTimeUnit;
    /** @type {number[]} bytes before each section, and the total at the end */
    this.before = [0];
    for (const size of this.sizes) this.before.push(this.before[this.before.length - 1] + size);
    this.sizeTotal = this.before[this.before.length - 1];
    // With no weight at all the boundaries are all 0 (no division by zero).
    this.sectionFractions = this.before.map(b => (this.sizeTotal > 0 ? b / this.sizeTotal : 0));
  }

  /**
   * Progress of a page that starts at `fractionInSection` of section `index` and covers
   * `pageFraction` of it. A book without weight reports 0 throughout.
   * @param {number} index
   * @param {number} fractionInSection
   * @param {number} [pageFraction]
   * @returns {ProgressRecord}
   */
  getProgress(index, fractionInSection, pageFraction = 0) {
    const { sizes, sizeTotal, sizePerLoc, sizePerTimeUnit } = this;
    const f = fractionInSection || 0, p = pageFraction || 0;
    const s = sizes[index] ?? 0;
    const before = this.before[Math.max(0, Math.min(index, sizes.length))] ?? 0;
    const start = before + f * s;
    const end = start + p * s;
    return {
      fraction: sizeTotal > 0 ? end / sizeTotal : 0,
      section: { current: index, total: sizes.length },
      location: {
        current: Math.floor(start / sizePerLoc),
        next: Math.floor(end / sizePerLoc),
        total: Math.ceil(sizeTotal / sizePerLoc),
      },
      time: {
        section: ((1 - f) * s) / sizePerTimeUnit,
        total: (sizeTotal - start) / sizePerTimeUnit,
      },
    };
  }

  /**
   * The section a book fraction falls into, and the fraction within that section. A fraction on
   * a boundary belongs to the later section; sections without weight are never chosen between
   * 0 and 1. A book without weight gives the start of the first section below 1.
   * @param {number} fraction
   * @returns {[number, number]}
   */
  getSection(fraction) {
    const { sizes, sizeTotal, sectionFractions } = this;
    const last = sizes.length - 1;
    if (!(fraction > 0)) return [0, 0];
    if (fraction >= 1) return [Math.max(0, last), 1];
    if (!(sizeTotal > 0)) return [0, 0];
    const x = fraction + EPSILON;
    const next = sectionFractions.findIndex(b => b > x);
    if (next === -1) return [Math.max(0, last), 1]; // within an epsilon of the end
    let index = next - 1;
    if (index < 0) return [0, 0];
    while (sizes[index] === 0 && index < last) index++;
    if (!sizes[index]) return [index, 0];
    return [index, (x - sectionFractions[index]) / (sizes[index] / sizeTotal)];
  }
}

/**
 * @typedef {object} TOCItem
 * @property {string} [label]
 * @property {string | null} [href]
 * @property {TOCItem[] | null} [subitems]
 * @property {number} [id]
 */
/** @typedef {{ prev: TOCItem | null, items: Array<{ item: TOCItem, fragment: any }> }} TOCEntry */

/** Maps a section and a visible range to the table-of-contents (or page-list) item covering it. */
export class TOCProgress {
  /**
   * Numbers the items depth-first from 0 (into their `id`) and groups them by the section their
   * href points into. Items whose href names no section belong to no section.
   * @param {{ toc?: TOCItem[] | null, ids: any[], splitHref: (href: string | null) => any,
   *   getFragment: (doc: Document, fragment: any) => Element | null }} options
   * @returns {Promise<void>}
   */
  async init({ toc, ids, splitHref, getFragment }) {
    /** @type {TOCItem[]} */
    const flat = [];
    const walk = items => {
      for (const item of items ?? []) {
        item.id = flat.length;
        flat.push(item);
        walk(item.subitems);
      }
    };
    walk(toc);
    /** @type {Map<any, TOCEntry>} */
    const groups = new Map();
    for (let i = 0; i < flat.length; i++) {
      const [id, fragment] = (await splitHref(flat[i].href)) ?? [];
      if (id == null) continue;
      const group = groups.get(id);
      if (group) group.items.push({ item: flat[i], fragment });
      else groups.set(id, { prev: flat[i - 1] ?? null, items: [{ item: flat[i], fragment }] });
    }
    /** @type {Map<any, TOCEntry>} */
    const map = new Map();
    /** @type {Array<TOCEntry | null>} */
    const entries = [];
    let entry = null;
    for (const id of ids) {
      entry = (id != null && groups.get(id)) || entry;
      entries.push(entry);
      if (id != null && !map.has(id)) map.set(id, entry);
    }
    this.ids = ids;
    this.map = map;
    this.entries = entries;
    this.getFragment = getFragment;
  }

  /**
   * The item of the position: the last item of the section whose target starts before the end
   * of `range` (or the item before the section's first one when none does). Null when the
   * section maps to nothing, undefined before `init` has finished.
   * @param {number} index section index
   * @param {Range | null} [range] the visible range
   * @returns {TOCItem | null | undefined}
   */
  getProgress(index, range) {
    if (!this.entries) return undefined;
    const entry = this.entries[index];
    if (!entry) return null;
    const { prev, items } = entry;
    if (!range || (items.length === 1 && items[0].fragment == null)) return items[0].item;
    const container = range.startContainer;
    const doc = container.nodeType === 9 ? /** @type {Document} */ (container) : container.ownerDocument;
    for (let i = 0; i < items.length; i++) {
      const { fragment } = items[i];
      // an item without a fragment names the start of the section: never after the range
      if (fragment == null) continue;
      const el = this.getFragment(doc, fragment);
      if (!el) continue;
      let after = false;
      try { after = range.comparePoint(el, 0) > 0; } catch { continue; } // element of another document
      if (after) return i > 0 ? items[i - 1].item : prev;
    }
    return items[items.length - 1].item;
  }
}

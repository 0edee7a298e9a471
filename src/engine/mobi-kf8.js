// KF8 Kindle books: XHTML documents assembled from skeletons and fragments, the book's text
// decompressed only as far as a section or flow needs, from whichever end is nearer;
// "kindle:pos" addresses for links and the table of contents, resolved to the element at a
// fragment offset (or a marker put there); "kindle:flow" and "kindle:embed" addresses for
// style sheets, images, fonts and inlined SVG, replaced by object URLs; page spreads from the
// embedded spine, landmarks from the guide index.
import { pageSpreadOf } from './page-spread.js';
import { parseMarkup } from './safe-xml.js';
import { NONE, concatBytes, getStruct, view } from './mobi-bytes.js';
import { getIndexData } from './mobi-index.js';
import { MIME, textAfter, unescapeHTML } from './mobi-markup.js';

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').TOCItem} TOCItem */
/** @typedef {import('./book.js').Landmark} Landmark */
/** @typedef {import('./book.js').ResolvedTarget} ResolvedTarget */
/** @typedef {import('./mobi-index.js').IndexEntry} IndexEntry */
/** @typedef {import('./mobi-container.js').MOBIContainer} MOBIContainer */

const SVG_NS = 'http://www.w3.org/2000/svg';

/** @param {number} n @param {number} width */
const base32 = (n, width) => n.toString(32).toUpperCase().padStart(width, '0');

/**
 * The position address of a fragment id and a byte offset inside that fragment.
 * @param {number} fid
 * @param {number} off
 */
export const makePosURI = (fid = 0, off = 0) => `kindle:pos:fid:${base32(fid, 4)}:off:${base32(off, 10)}`;

/**
 * The fragment id and offset of a position address, or null.
 * @param {string} href
 * @returns {{ fid: number, off: number } | null}
 */
export const parsePosURI = href => {
  const m = /^kindle:pos:fid:(\w+):off:(\w+)/i.exec(href ?? '');
  if (!m) return null;
  const fid = parseInt(m[1], 32), off = parseInt(m[2], 32);
  return Number.isFinite(fid) && Number.isFinite(off) ? { fid, off } : null;
};

/**
 * A selector for the first id, name or aid attribute with a quoted value in a text.
 * @param {string} str
 */
const getFragmentSelector = str => {
  const m = /\s(id|name|aid)\s*=\s*(['"])(.*?)\2/i.exec(str);
  if (!m) return undefined;
  return `[${m[1].toLowerCase()}="${CSS.escape(m[3])}"]`;
};

/**
 * The id of the empty element put where a position points into text rather than at a tag.
 * @param {number} fid @param {number} off
 */
const positionMarkerId = (fid, off) => `kindle-pos-${base32(fid, 4)}-${base32(off, 10)}`;

/**
 * The selector for a position inside a fragment, given the fragment's text from there on: at a
 * tag, the first id, name or aid attribute; inside text (or with no such attribute) a marker
 * element that the section text gets at that place.
 * @param {string} str @param {number} fid @param {number} off
 * @returns {[selector: string, marker: boolean]}
 */
const positionSelector = (str, fid, off) => {
  const atTag = /^\s*(?:<\/[^>]*>\s*)*<[^/]/.test(str);
  const selector = atTag ? getFragmentSelector(str) : undefined;
  return selector ? [selector, false] : [`[id="${positionMarkerId(fid, off)}"]`, true];
};

const RESOURCE_RE = /kindle:(flow|embed):(\w+)(?:\?mime=(\w+\/[-+.\w]+))?/g;

/**
 * @typedef {{ index: number, name: string, numFrag: number, offset: number, length: number }} Skeleton
 * @typedef {{ insertOffset: number, selector: string, index: number, offset: number, length: number }} Fragment
 * @typedef {{ skeleton: Skeleton, frags: Fragment[], length: number, totalLength: number }} KF8Section
 */

/** Bytes that grow at one end without copying everything each time. */
class GrowingBytes {
  #buf = new Uint8Array(0);
  #length = 0;
  #atEnd;
  /** @param {boolean} atEnd  true: bytes are added in front and kept at the end of the buffer */
  constructor(atEnd) { this.#atEnd = atEnd; }
  get length() { return this.#length; }
  /** @param {Uint8Array} bytes */
  add(bytes) {
    const need = this.#length + bytes.length;
    if (need > this.#buf.length) {
      const next = new Uint8Array(Math.max(need, this.#buf.length * 2, 65536));
      if (this.#atEnd) next.set(this.bytes, next.length - this.#length);
      else next.set(this.bytes);
      this.#buf = next;
    }
    if (this.#atEnd) this.#buf.set(bytes, this.#buf.length - need);
    else this.#buf.set(bytes, this.#length);
    this.#length = need;
  }
  get bytes() {
    return this.#atEnd ? this.#buf.subarray(this.#buf.length - this.#length) : this.#buf.subarray(0, this.#length);
  }
}

/**
 * Bytes into which pieces are inserted at any place, joined once at the end (a section may have
 * hundreds of fragments; copying the whole text for each would cost the square of its length).
 */
class ByteRope {
  /** @type {Uint8Array[]} */
  #pieces;
  /** @param {Uint8Array} bytes */
  constructor(bytes) {
    this.#pieces = [bytes];
    this.length = bytes.length;
  }
  /** @param {number} at @param {Uint8Array} bytes */
  insert(at, bytes) {
    let pos = 0;
    for (let i = 0; i < this.#pieces.length; i++) {
      const piece = this.#pieces[i];
      if (at <= pos + piece.length) {
        const k = at - pos;
        this.#pieces.splice(i, 1, piece.subarray(0, k), bytes, piece.subarray(k));
        this.length += bytes.length;
        return;
      }
      pos += piece.length;
    }
    this.#pieces.push(bytes);
    this.length += bytes.length;
  }
  bytes() {
    return concatBytes(this.#pieces);
  }
}

/** A KF8 book: XHTML documents assembled from skeletons and fragments. */
export class KF8 {
  parser = new DOMParser();
  serializer = new XMLSerializer();
  transformTarget = new EventTarget();
  /** @type {Book['sections']} */
  sections = [];
  /** @type {TOCItem[] | undefined} */
  toc;
  /** @type {Landmark[] | undefined} */
  landmarks;
  /** @type {string | undefined} */
  dir;
  /** @type {Record<string, any>} */
  rendition = {};
  /** @type {Record<string, any>} */
  metadata = {};
  /** @type {{ fdst?: [number, number][], skel: Skeleton[], frag: Fragment[] }} */
  #tables = { skel: [], frag: [] };
  /** @type {KF8Section[]} */
  #sections = [];
  #fullRawLength = /** @type {number | undefined} */ (undefined);
  #head = new GrowingBytes(false);
  #tail = new GrowingBytes(true);
  #lastLoadedHead = -1;
  #lastLoadedTail = 0;
  /** documents and resources: section or address → URL */
  #cache = new Map();
  /** @type {Map<string, Promise<string>>} */
  #pending = new Map();
  /** fragment id → offsets that TOC entries point into */
  #fragmentOffsets = new Map();
  /** fragment id → offset → selector */
  #fragmentSelectors = new Map();
  /** address → SVG root element to put in place of images of it */
  #inlineMap = new Map();
  #type = MIME.XHTML;

  /** @param {MOBIContainer} mobi */
  constructor(mobi) {
    this.mobi = mobi;
    this.#lastLoadedTail = mobi.headers.palmdoc.numTextRecords;
  }

  async init() {
    const loadRecord = (/** @type {number} */ i) => this.mobi.loadRecord(i);
    const kf8 = this.mobi.headers.kf8 ?? {};

    try {
      const fdst = await loadRecord(kf8.fdst);
      const header = getStruct({ magic: [0, 4, 'string'], count: [8, 4, 'uint'] }, fdst);
      if (header.magic !== 'FDST') throw new Error('Missing FDST record');
      const fv = view(fdst);
      /** @type {[number, number][]} */
      const table = [];
      for (let i = 0; i < header.count && 12 + i * 8 + 8 <= fdst.length; i++) {
        table.push([fv.getUint32(12 + i * 8), fv.getUint32(16 + i * 8)]);
      }
      this.#tables.fdst = table;
      this.#fullRawLength = table.at(-1)?.[1];
    } catch { /* no flows: text is read from the front only */ }

    const value = (/** @type {IndexEntry} */ e, /** @type {number} */ tag, i = 0) => {
      const v = e.tagMap[tag]?.[i];
      if (v == null) throw new Error('Invalid INDX record');
      return v;
    };
    const skel = (await getIndexData(kf8.skel, loadRecord)).table.map((e, index) => ({
      index, name: e.name, numFrag: value(e, 1), offset: value(e, 6), length: value(e, 6, 1),
    }));
    const fragData = await getIndexData(kf8.frag, loadRecord);
    const frag = fragData.table.map(e => ({
      insertOffset: parseInt(e.name, 10),
      selector: fragData.cncx[e.tagMap[2]?.[0]],
      index: value(e, 4),
      offset: value(e, 6),
      length: value(e, 6, 1),
    }));
    this.#tables.skel = skel;
    this.#tables.frag = frag;

    let fragStart = 0, totalLength = 0;
    this.#sections = skel.map(skeleton => {
      const frags = frag.slice(fragStart, fragStart + skeleton.numFrag);
      fragStart += skeleton.numFrag;
      const length = skeleton.length + frags.reduce((n, f) => n + f.length, 0);
      totalLength += length;
      return { skeleton, frags, length, totalLength };
    });

    const pageSpreads = await this.#pageSpreads();
    this.sections = this.#sections.map((section, index) => section.frags.length ? {
      id: index,
      load: () => this.loadSection(section),
      createDocument: () => this.createDocument(section),
      size: section.length,
      pageSpread: pageSpreads.get(index),
    } : { linear: 'no' });

    try {
      const ncx = await this.mobi.getNCX();
      /** @returns {TOCItem} */
      const map = (/** @type {any} */ { label, pos, children }) => {
        const [fid, off] = pos ?? [];
        if (!this.#fragmentOffsets.has(fid)) this.#fragmentOffsets.set(fid, []);
        this.#fragmentOffsets.get(fid).push(off);
        return { label: unescapeHTML(label), href: makePosURI(fid, off), subitems: children?.map(map) };
      };
      this.toc = ncx?.map(map);
    } catch (e) {
      console.warn(e);
    }

    try {
      if (kf8.guide != null && kf8.guide !== NONE) {
        const { table, cncx } = await getIndexData(kf8.guide, loadRecord);
        this.landmarks = table.map(({ name, tagMap }) => ({
          label: cncx[tagMap[1]?.[0]] ?? '',
          type: name?.split(/\s+/).filter(Boolean),
          href: makePosURI(tagMap[6]?.[0] ?? tagMap[3]?.[0], 0),
        }));
      }
    } catch (e) {
      console.warn(e);
    }

    const exth = this.mobi.headers.exth ?? {};
    this.dir = exth.pageProgressionDirection;
    const [width, height] = exth.originalResolution?.split('x') ?? [];
    this.rendition = {
      layout: exth.fixedLayout === 'true' ? 'pre-paginated' : 'reflowable',
      viewport: width && height ? { width, height } : {},
    };
    this.metadata = this.mobi.getMetadata();
    return this;
  }

  /** Page spreads by skeleton number, from the embedded spine (the last RESC record). */
  async #pageSpreads() {
    /** @type {Map<number, 'left' | 'right' | 'center'>} */
    const spreads = new Map();
    const start = this.mobi.headers.kf8?.resourceStart;
    if (start == null || start >= NONE) return spreads;
    let resc = -1;
    for (let i = start; this.mobi.start + i < this.mobi.numRecords; i++) {
      try {
        if (await this.mobi.loadMagic(i) === 'RESC') resc = i;
      } catch { /* passed over */ }
    }
    if (resc < 0) return spreads;
    try {
      let text = this.mobi.decode((await this.mobi.loadRecord(resc)).subarray(16)).replace(/\0/g, '');
      const i = text.indexOf('?>');
      if (i >= 0) text = text.slice(i + 2);
      const doc = this.parser.parseFromString(`<package>${text}</package>`, 'application/xml');
      for (const spine of doc.getElementsByTagNameNS('*', 'spine')) {
        for (const itemref of spine.getElementsByTagNameNS('*', 'itemref')) {
          const skelid = parseInt(itemref.getAttribute('skelid'), 10);
          const spread = pageSpreadOf(itemref.getAttribute('properties')?.split(' ') ?? []);
          if (Number.isInteger(skelid) && spread) spreads.set(skelid, spread);
        }
      }
    } catch (e) {
      console.warn(e);
    }
    return spreads;
  }

  /**
   * The book text's bytes from `start` to `end`, decompressing text records from whichever end
   * of the book is nearer.
   * @param {number} start
   * @param {number} end
   */
  async loadRaw(start, end) {
    const numTextRecords = this.mobi.headers.palmdoc.numTextRecords;
    const fromHead = end - this.#head.length;
    const fromTail = this.#fullRawLength == null ? Infinity : (this.#fullRawLength - this.#tail.length) - start;
    // records are read a few at a time: as many as the missing bytes need at the nominal size
    const recordSize = this.mobi.headers.palmdoc.recordSize || 4096;
    const batch = (/** @type {number} */ bytes) => Math.min(64, Math.max(1, Math.ceil(bytes / recordSize)));
    if (fromHead <= 0 || fromHead < fromTail) {
      while (this.#head.length < end) {
        const first = this.#lastLoadedHead + 1;
        const count = Math.min(batch(end - this.#head.length), numTextRecords - first);
        if (count <= 0) throw new Error('Text ends before the requested range');
        for (const text of await this.mobi.loadTexts(first, count)) this.#head.add(text);
        this.#lastLoadedHead += count;
      }
      return this.#head.bytes.slice(start, end);
    }
    while (this.#fullRawLength - this.#tail.length > start) {
      const count = Math.min(batch(this.#fullRawLength - this.#tail.length - start), this.#lastLoadedTail);
      if (count <= 0) throw new Error('Text ends before the requested range');
      const texts = await this.mobi.loadTexts(this.#lastLoadedTail - count, count);
      for (let i = texts.length - 1; i >= 0; i--) this.#tail.add(texts[i]);
      this.#lastLoadedTail -= count;
    }
    const tailStart = this.#fullRawLength - this.#tail.length;
    if (end - tailStart > this.#tail.length) throw new Error('Text ends before the requested range');
    return this.#tail.bytes.slice(start - tailStart, end - tailStart);
  }

  /** @param {number} index */
  loadFlow(index) {
    const entry = this.#tables.fdst?.[index];
    if (index >= NONE || !entry) return Promise.reject(new Error(`No flow ${index}`));
    return this.loadRaw(entry[0], entry[1]);
  }

  /** @param {number} fid @param {number} off */
  #getFragmentSelector(fid, off) {
    return this.#fragmentSelectors.get(fid)?.get(off);
  }

  /** @param {number} fid @param {number} off @param {string | undefined} selector */
  #setFragmentSelector(fid, off, selector) {
    if (!this.#fragmentSelectors.has(fid)) this.#fragmentSelectors.set(fid, new Map());
    this.#fragmentSelectors.get(fid).set(off, selector);
  }

  /**
   * A section's text: its skeleton with every fragment inserted. Selectors for the TOC offsets
   * that point into its fragments are noted on the way.
   * @param {KF8Section} section
   */
  async loadText(section) {
    const { skeleton, frags, length } = section;
    const raw = await this.loadRaw(skeleton.offset, skeleton.offset + length);
    const skel = new ByteRope(raw.subarray(0, skeleton.length));
    /** @type {[position: number, marker: Uint8Array][]} */
    const markers = [];
    for (const frag of frags) {
      const insertOffset = frag.insertOffset - skeleton.offset;
      const offset = skeleton.length + frag.offset;
      const fragRaw = raw.subarray(offset, offset + frag.length);
      if (!(insertOffset >= 0 && insertOffset <= skel.length)) throw new Error('Invalid fragment offset');
      skel.insert(insertOffset, fragRaw);
      for (const m of markers) if (m[0] >= insertOffset) m[0] += fragRaw.length;
      for (const off of this.#fragmentOffsets.get(frag.index) ?? []) {
        const [selector, marker] = positionSelector(this.mobi.decode(fragRaw.subarray(off)), frag.index, off);
        this.#setFragmentSelector(frag.index, off, selector);
        if (marker && off <= fragRaw.length) {
          markers.push([insertOffset + off, this.mobi.encode(`<a id="${positionMarkerId(frag.index, off)}"></a>`)]);
        }
      }
    }
    // markers go in last, from the back, so that the positions noted stay true
    markers.sort((a, b) => b[0] - a[0]);
    for (const [position, marker] of markers) skel.insert(position, marker);
    return this.mobi.decode(skel.bytes());
  }

  /** @param {KF8Section} section */
  async createDocument(section) {
    return parseMarkup(await this.loadText(section), /** @type {DOMParserSupportedType} */ (this.#type));
  }

  /**
   * Replaces every flow and embed address in a text, one after another, by the URL of what it
   * names (an SVG to be inlined keeps its address).
   * @param {string} str
   * @param {string[]} [parents]  addresses through which this text was reached
   */
  async replaceResources(str, parents = []) {
    const urls = new Map();
    for (const [address] of str.matchAll(RESOURCE_RE)) {
      if (urls.has(address)) continue;
      // a resource that refers back to one it is part of keeps its address
      urls.set(address, parents.includes(address) ? address : await this.loadResource(address, parents));
    }
    return urls.size ? str.replace(RESOURCE_RE, m => urls.get(m)) : str;
  }

  /**
   * The URL of a flow or embed address (cached), after the "data" event on `transformTarget`.
   * @param {string} address
   * @param {string[]} [parents]
   */
  async loadResource(address, parents = []) {
    if (this.#cache.has(address)) return this.#cache.get(address);
    if (this.#pending.has(address)) return this.#pending.get(address);
    const promise = this.#makeResource(address, parents);
    this.#pending.set(address, promise);
    try {
      const url = await promise;
      this.#cache.set(address, url);
      return url;
    } finally {
      this.#pending.delete(address);
    }
  }

  /** @param {string} address @param {string[]} parents */
  async #makeResource(address, parents) {
    const [, kind, id, type] = /^kindle:(flow|embed):(\w+)(?:\?mime=(\w+\/[-+.\w]+))?/.exec(address);
    const number = parseInt(id, 32);
    const bytes = kind === 'flow' ? await this.loadFlow(number) : await this.mobi.loadResource(number - 1);
    /** @type {string | Uint8Array} */
    let data = bytes;
    if ([MIME.XHTML, MIME.HTML, MIME.CSS, MIME.SVG].includes(type)) {
      data = await this.replaceResources(this.mobi.decode(bytes), [...parents, address]);
    }
    const detail = { data, type };
    this.transformTarget.dispatchEvent(new CustomEvent('data', { detail }));
    const newData = await detail.data;
    const newType = await detail.type;
    if (newType === MIME.SVG && typeof newData === 'string') {
      const doc = parseMarkup(newData, MIME.SVG);
      if (doc.getElementsByTagNameNS(SVG_NS, 'image').length) {
        this.#inlineMap.set(address, doc.documentElement);
        return address;
      }
    }
    return URL.createObjectURL(new Blob([/** @type {BlobPart} */ (newData)], { type: newType ?? '' }));
  }

  /**
   * The section as a document URL: resources replaced, parsed as XHTML until a document is not
   * well-formed (then as HTML for the rest of the book's life), SVG wrappers inlined.
   * @param {KF8Section} section
   */
  async loadSection(section) {
    if (this.#cache.has(section)) return this.#cache.get(section);
    const str = await this.replaceResources(await this.loadText(section));
    let doc = parseMarkup(str, /** @type {DOMParserSupportedType} */ (this.#type));
    if (this.#type === MIME.XHTML && (doc.getElementsByTagName('parsererror').length || !doc.documentElement?.namespaceURI)) {
      console.warn('Not well-formed XHTML: this and later documents are read as HTML');
      this.#type = MIME.HTML;
      doc = parseMarkup(str, 'text/html');
    }
    let changed = false;
    for (const [address, svg] of this.#inlineMap) {
      if (!str.includes(address)) continue;
      for (const img of doc.querySelectorAll('img')) {
        if (img.getAttribute('src') === address) { img.replaceWith(doc.importNode(svg, true)); changed = true; }
      }
    }
    // a document left as it was parsed is served as its own text (serialising a long document
    // costs as much as parsing it)
    const text = !changed ? str
      : this.#type === MIME.HTML ? `<!DOCTYPE html>\n${doc.documentElement.outerHTML}` : this.serializer.serializeToString(doc);
    const url = URL.createObjectURL(new Blob([text], { type: this.#type }));
    this.#cache.set(section, url);
    return url;
  }

  /** @param {number} fid */
  #sectionOf(fid) {
    return this.#sections.findIndex(section => section.frags.some(frag => frag.index === fid));
  }

  /**
   * A position address → the section holding that fragment, anchored at the element found at
   * that offset.
   * @param {string} href
   * @returns {Promise<ResolvedTarget | null>}
   */
  async resolveHref(href) {
    const pos = parsePosURI(href);
    if (!pos) return null;
    const { fid, off } = pos;
    const index = this.#sectionOf(fid);
    if (index < 0) return null;
    let selector = this.#getFragmentSelector(fid, off);
    if (selector === undefined) {
      const { skeleton, frags } = this.#sections[index];
      const frag = frags.find(f => f.index === fid);
      const offset = skeleton.offset + skeleton.length + frag.offset;
      const fragRaw = await this.loadRaw(offset, offset + frag.length);
      const [found, marker] = positionSelector(this.mobi.decode(fragRaw.subarray(off)), fid, off);
      selector = found;
      this.#setFragmentSelector(fid, off, selector);
      // the section text puts the marker in from now on
      if (marker) {
        if (!this.#fragmentOffsets.has(fid)) this.#fragmentOffsets.set(fid, []);
        if (!this.#fragmentOffsets.get(fid).includes(off)) this.#fragmentOffsets.get(fid).push(off);
      }
    }
    return { index, anchor: doc => textAfter(doc.querySelector(selector)) };
  }

  /** @param {string | null} href */
  splitTOCHref(href) {
    const pos = parsePosURI(href);
    if (!pos) return [];
    return [this.#sectionOf(pos.fid), pos];
  }

  /** @param {Document} doc @param {{ fid: number, off: number }} pos */
  getTOCFragment(doc, pos) {
    const selector = pos ? this.#getFragmentSelector(pos.fid, pos.off) : undefined;
    return selector ? doc.querySelector(selector) : null;
  }

  /** @param {string} href */
  isExternal(href) {
    return /^(?!blob|kindle)\w+:/i.test(href ?? '');
  }

  getCover() {
    return this.mobi.getCover();
  }

  destroy() {
    for (const url of this.#cache.values()) if (typeof url === 'string' && url.startsWith('blob:')) URL.revokeObjectURL(url);
    this.#cache.clear();
  }
}

// Old-style Kindle books: the whole text, one long HTML document, is read at opening and cut
// into sections at its page breaks; links are byte offsets into that text ("filepos"), each
// target given an anchor in the section holding it. The table of contents is read from the
// book's own contents page, the landmarks from its guide. Images and media name resource
// records by number.
import { concatBytes, latin1 } from './mobi-bytes.js';
import { MIME, textAfter } from './mobi-markup.js';

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').TOCItem} TOCItem */
/** @typedef {import('./book.js').Landmark} Landmark */
/** @typedef {import('./book.js').ResolvedTarget} ResolvedTarget */
/** @typedef {import('./mobi-container.js').MOBIContainer} MOBIContainer */

const PAGEBREAK_RE = /<\s*(?:mbp:)?pagebreak[^>]*>/gi;

/** @typedef {{ raw: Uint8Array, start: number, end: number }} MOBI6Section */

/** An old-style book: one HTML text cut at page breaks, linked by byte offsets. */
export class MOBI6 {
  parser = new DOMParser();
  /** @type {Book['sections']} */
  sections = [];
  /** @type {TOCItem[] | undefined} */
  toc;
  /** @type {Landmark[] | undefined} */
  landmarks;
  /** @type {Record<string, any>} */
  metadata = {};
  /** @type {MOBI6Section[]} */
  #sections = [];
  /** link targets: the digits as written, in numeric order */
  #fileposList = /** @type {string[]} */ ([]);
  #textCache = new Map();
  #urlCache = new Map();
  /** @type {Map<number, Promise<string>>} */
  #resourceURLs = new Map();

  /** @param {MOBIContainer} mobi */
  constructor(mobi) {
    this.mobi = mobi;
  }

  /** Loads the whole text, cuts it into sections and reads the guide and contents page. */
  async init() {
    const array = concatBytes(await this.mobi.loadTexts(0, this.mobi.headers.palmdoc.numTextRecords));
    // one character per byte, so that match positions are byte offsets
    const str = latin1.decode(array);

    const starts = [0];
    for (const m of str.matchAll(PAGEBREAK_RE)) if (m.index > 0) starts.push(m.index);
    this.#sections = starts.map((start, i) => {
      const end = i + 1 < starts.length ? starts[i + 1] : array.length;
      return { raw: array.subarray(start, end), start, end };
    });
    this.sections = this.#sections.map((section, index) => ({
      id: index,
      load: () => this.loadSection(section),
      createDocument: () => this.createDocument(section),
      size: section.end - section.start,
    }));

    const targets = new Map();
    for (const m of str.matchAll(/<[^<>]*?filepos=['"]?(\d+)/gi)) targets.set(m[1], Number(m[1]));
    this.#fileposList = [...targets.keys()].sort((a, b) => targets.get(a) - targets.get(b));

    try {
      const doc = await this.createDocument(this.#sections[0]);
      this.landmarks = Array.from(doc.querySelectorAll('reference'), ref => ({
        label: ref.getAttribute('title') ?? '',
        type: ref.getAttribute('type')?.split(/\s+/).filter(Boolean),
        href: `filepos:${ref.getAttribute('filepos')}`,
      }));
      const tocHref = this.landmarks.find(l => l.type?.includes('toc'))?.href;
      const target = tocHref ? this.resolveHref(tocHref) : null;
      if (target) this.toc = this.#contentsPage(await this.createDocument(this.#sections[target.index]));
    } catch (e) {
      console.warn(e);
    }
    this.metadata = this.mobi.getMetadata();
    return this;
  }

  /**
   * The table of contents read from the book's contents page, nested by the indentation the
   * paragraphs and block quotes around each link give it.
   * @param {Document} doc
   */
  #contentsPage(doc) {
    /** @type {TOCItem[]} */
    const items = [];
    /** @type {TOCItem | null} */
    let lastItem = null;
    let lastLevel = 0, lastIndent = 0;
    const levelOfIndent = new Map();
    const parentOfLevel = new Map();
    for (const a of doc.querySelectorAll('a[filepos]')) {
      let indent = 0;
      for (let el = a.parentElement; el; el = el.parentElement) {
        const name = el.localName;
        if (name === 'p') indent += 1.5;
        else if (name === 'blockquote') indent += 2;
      }
      /** @type {TOCItem} */
      const item = { label: a.textContent?.trim() ?? '', href: `filepos:${a.getAttribute('filepos')}` };
      const level = indent > lastIndent ? lastLevel + 1
        : indent === lastIndent ? lastLevel
          : levelOfIndent.get(indent) ?? Math.max(0, lastLevel - 1);
      if (level > lastLevel) {
        if (lastItem) {
          (lastItem.subitems ??= []).push(item);
          parentOfLevel.set(level, lastItem);
        } else items.push(item);
      } else {
        const parent = parentOfLevel.get(level);
        if (parent) parent.subitems.push(item);
        else items.push(item);
      }
      levelOfIndent.set(indent, level);
      lastItem = item;
      lastLevel = level;
      lastIndent = indent;
    }
    return items;
  }

  /**
   * The section's text with an empty anchor before every link target inside it, decoded, the
   * page-break tags removed.
   * @param {MOBI6Section} section
   */
  loadText(section) {
    if (this.#textCache.has(section)) return this.#textCache.get(section);
    const { raw, start, end } = section;
    const encoder = new TextEncoder();
    const parts = [];
    let at = 0;
    for (const digits of this.#fileposList) {
      const pos = Number(digits);
      if (pos < start || pos >= end) continue;
      parts.push(raw.subarray(at, pos - start), encoder.encode(`<a id="filepos${digits}"></a>`));
      at = pos - start;
    }
    parts.push(raw.subarray(at));
    const text = this.mobi.decode(concatBytes(parts)).replace(PAGEBREAK_RE, '');
    this.#textCache.set(section, text);
    return text;
  }

  /** @param {MOBI6Section} section */
  createDocument(section) {
    return this.parser.parseFromString(this.loadText(section), 'text/html');
  }

  /** @param {number} index */
  #resourceURL(index) {
    if (!this.#resourceURLs.has(index)) {
      const promise = this.mobi.loadResource(index).then(bytes => URL.createObjectURL(new Blob([/** @type {BlobPart} */ (bytes)])));
      this.#resourceURLs.set(index, promise);
      promise.catch(() => this.#resourceURLs.delete(index));
    }
    return this.#resourceURLs.get(index);
  }

  /**
   * The section as an HTML document URL, its images and media pointing at resource URLs and its
   * links at "filepos:" hrefs.
   * @param {MOBI6Section} section
   */
  async loadSection(section) {
    if (this.#urlCache.has(section)) return this.#urlCache.get(section);
    const doc = this.createDocument(section);
    const style = doc.createElement('style');
    style.textContent = 'blockquote { margin-block-start: 0; margin-block-end: 0; margin-inline-start: 1em; margin-inline-end: 0; }';
    doc.head.append(style);
    for (const img of doc.querySelectorAll('img[recindex]')) {
      const recindex = img.getAttribute('recindex');
      try {
        img.setAttribute('src', await this.#resourceURL(Number(recindex) - 1));
      } catch {
        console.warn(`Failed to load image ${recindex}`);
      }
    }
    for (const media of doc.querySelectorAll('[mediarecindex]')) {
      const mediarecindex = media.getAttribute('mediarecindex');
      const recindex = media.getAttribute('recindex');
      try {
        media.setAttribute('src', await this.#resourceURL(Number(mediarecindex) - 1));
        if (recindex != null) media.setAttribute('poster', await this.#resourceURL(Number(recindex) - 1));
      } catch {
        console.warn(`Failed to load media ${mediarecindex}`);
      }
    }
    for (const a of doc.querySelectorAll('[filepos]')) a.setAttribute('href', `filepos:${a.getAttribute('filepos')}`);
    const html = `<!DOCTYPE html>\n${doc.documentElement.outerHTML}`;
    const url = URL.createObjectURL(new Blob([html], { type: MIME.HTML }));
    this.#urlCache.set(section, url);
    return url;
  }

  /**
   * "filepos:N" → the first section ending beyond N, anchored at the element inserted for N.
   * @param {string} href
   * @returns {ResolvedTarget | null}
   */
  resolveHref(href) {
    const m = /^filepos:(\d+)$/.exec(href ?? '');
    if (!m) return null;
    const pos = Number(m[1]);
    const index = this.#sections.findIndex(section => section.end > pos);
    if (index < 0) return null;
    const id = `filepos${m[1]}`;
    return { index, anchor: doc => textAfter(doc.getElementById(id)) };
  }

  /** @param {string | null} href */
  splitTOCHref(href) {
    const target = href ? this.resolveHref(href) : null;
    return target ? [target.index, `filepos${/^filepos:(\d+)/.exec(href)[1]}`] : [];
  }

  /** @param {Document} doc @param {string} id */
  getTOCFragment(doc, id) {
    return doc.getElementById(id);
  }

  /** @param {string} href */
  isExternal(href) {
    return /^(?!blob|filepos)\w+:/i.test(href ?? '');
  }

  getCover() {
    return this.mobi.getCover();
  }

  destroy() {
    for (const url of this.#urlCache.values()) URL.revokeObjectURL(url);
    this.#urlCache.clear();
    for (const promise of this.#resourceURLs.values()) promise.then(url => URL.revokeObjectURL(url), () => {});
    this.#resourceURLs.clear();
  }
}

// A bought book taking over from its sample: the sample's highlights, notes and bookmarks and
// its reading place are carried to the same text in the bought edition, and the shelf's
// organisation of the sample goes with them; the sample then leaves the shelf in the same
// database transaction (library.js `replaceBook`), so a crash leaves the notes on one of the two
// books, never on neither.
//
// Editions differ (another package, other markup around the same words), so a location is never
// trusted blindly: one that resolves in the bought book is kept only when the text there is the
// text quoted at it in the sample; otherwise the quoted text is looked for in the same chapter
// and the location written anew there. What cannot be found again is kept, marked `lost`, and the
// notes panel lists it under "找不到原文" rather than dropping the reader's words.
import { SectionProgress } from '../engine/progress.js';
import * as CFI from '../engine/epubcfi.js';
import { parseBook } from '../formats/dispatch.js';
import { annotationsOf, getFile } from '../library/db.js';
import { books, replaceBook } from '../library/library.js';

/** The tag a sample carries on the shelf, which the bought book does not take over. */
export const SAMPLE_TAG = '試讀';
/** Characters after a point (a bookmark, the reading place) that identify it in the text. */
const POINT_QUOTE = 24;
/** Shorter quotes are too common to be looked for: such an entry counts as found only in place. */
const MIN_SEARCH = 2;

/**
 * The text of a section document as one string with white space folded to single spaces, and
 * for every character of it the text node and offset it came from (so a match becomes a range).
 * Text of scripts and style sheets is not part of what the reader reads.
 * @param {Document} doc
 * @returns {{ text: string, nodes: Text[], offsets: number[] }}
 */
function textOf(doc) {
  const root = doc.body ?? doc.documentElement;
  /** @type {Text[]} */
  const nodes = [];
  /** @type {number[]} */
  const offsets = [];
  let text = '';
  if (!root) return { text, nodes, offsets };
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: n => (/^(script|style)$/i.test(n.parentElement?.localName ?? '') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let n = /** @type {Text | null} */ (walker.nextNode()); n; n = /** @type {Text | null} */ (walker.nextNode())) {
    const data = n.data;
    for (let i = 0; i < data.length; i++) {
      const space = /\s/.test(data[i]);
      if (space && (text === '' || text.endsWith(' '))) continue;
      text += space ? ' ' : data[i];
      nodes.push(n);
      offsets.push(i);
    }
  }
  return { text, nodes, offsets };
}

/** @param {string} s */
const fold = s => s.replace(/\s+/g, ' ').trim();

/**
 * Where a location points in a parsed book: its section index and the part after the section's.
 * @param {any} book
 * @param {string} cfi
 * @returns {{ index: number, parts: any }}
 */
function locate(book, cfi) {
  /** @type {any} */
  const parts = CFI.parse(cfi);
  const levels = parts.parent ?? parts;
  let index = -1;
  if (typeof book.resolveCFI === 'function') index = book.resolveCFI(cfi).index;
  else index = CFI.fake.toIndex(levels[0]);
  levels.shift();
  return { index: Number.isInteger(index) ? index : -1, parts: parts.parent ? parts : levels.length ? parts : null };
}

/** The base location of a section, as the view writes it. @param {any} book @param {number} index */
const baseOf = (book, index) => book.sections[index]?.cfi ?? CFI.fake.fromIndex(index);

/**
 * A book's section documents, each loaded once and only when asked for.
 * @param {any} book
 */
function documents(book) {
  /** @type {Map<number, Promise<{ doc: Document, text: ReturnType<typeof textOf> } | null>>} */
  const cache = new Map();
  /** @param {number} index */
  return index => {
    if (!cache.has(index)) {
      const section = book.sections?.[index];
      cache.set(index, !section?.createDocument ? Promise.resolve(null)
        : Promise.resolve(section.createDocument()).then(doc => (doc ? { doc, text: textOf(doc) } : null)).catch(e => {
          console.warn('velmora: a section could not be read', e);
          return null;
        }));
    }
    return /** @type {Promise<{ doc: Document, text: ReturnType<typeof textOf> } | null>} */ (cache.get(index));
  };
}

/**
 * The folded-text offset of a DOM position (the first character at or after it).
 * @param {{ nodes: Text[], offsets: number[] }} t @param {Node} node @param {number} offset
 */
function offsetOf(t, node, offset) {
  for (let i = 0; i < t.nodes.length; i++) {
    const n = t.nodes[i];
    if (n === node ? t.offsets[i] >= offset : !!(node.compareDocumentPosition(n) & Node.DOCUMENT_POSITION_FOLLOWING)) return i;
  }
  return t.nodes.length;
}

/**
 * What identifies an entry in the sample: its section, the quoted text (the highlighted words,
 * or the words right after a point), and how far into the section's text it lies.
 * @param {any} book @param {(i: number) => Promise<any>} docs @param {string} cfi @param {string} [quoted]
 */
async function anchorIn(book, docs, cfi, quoted) {
  const { index, parts } = locate(book, cfi);
  const loaded = index >= 0 ? await docs(index) : null;
  if (!loaded || !parts) return { index, quote: fold(quoted ?? ''), point: !quoted, at: 0 };
  let range = null;
  try {
    range = CFI.toRange(loaded.doc, parts);
  } catch {
    // a location the sample's own document does not hold: only its quote can find it
  }
  const t = loaded.text;
  const start = range ? offsetOf(t, range.startContainer, range.startOffset) : 0;
  const at = t.text.length ? start / t.text.length : 0;
  const point = !range ? !quoted : range.collapsed;
  const quote = point ? t.text.slice(start, start + POINT_QUOTE).trim() : fold(quoted || range?.toString() || '');
  return { index, quote, point, at };
}

/**
 * The sections of the bought book that may hold the sample's section `index`, most likely first:
 * the one its table of contents names `chapter` (the chapter the entry was made in), the one of
 * the same file name, the one at the same position.
 * @param {any} from @param {any} to @param {number} index @param {string} [chapter]
 * @returns {Promise<number[]>}
 */
async function sameChapter(from, to, index, chapter) {
  /** @type {number[]} */
  const found = [];
  const label = fold(chapter ?? '');
  if (label) {
    /** @type {any[]} */
    const items = [...(to.toc ?? [])];
    for (let i = 0; i < items.length; i++) items.push(...(items[i].subitems ?? []));
    const item = items.find(t => fold(String(t.label ?? '')) === label);
    const at = item?.href != null ? await Promise.resolve(to.resolveHref?.(item.href)).catch(() => null) : null;
    if (Number.isInteger(at?.index) && at.index >= 0) found.push(at.index);
  }
  const id = from.sections?.[index]?.id;
  const byId = id == null ? -1 : to.sections.findIndex((/** @type {any} */ s) => s.id === id);
  if (byId >= 0) found.push(byId);
  if (index >= 0 && index < to.sections.length) found.push(index);
  return [...new Set(found)];
}

/**
 * The location in the bought book of an entry of the sample, with its progress fraction; null
 * when it cannot be found there.
 * @param {{ from: any, to: any, fromDocs: (i: number) => Promise<any>, toDocs: (i: number) => Promise<any>, progress: SectionProgress }} c
 * @param {string} cfi
 * @param {string} [quoted] the highlighted text; absent for points (bookmarks, the place)
 * @param {string} [chapter] the label of the chapter it was made in
 * @returns {Promise<{ cfi: string, fraction: number } | null>}
 */
async function carry(c, cfi, quoted, chapter) {
  const anchor = await anchorIn(c.from, c.fromDocs, cfi, quoted);
  /** @param {number} index @param {any} t @param {number} start @param {number} end */
  const written = (index, t, start, end) => {
    const doc = /** @type {Document} */ (t.doc);
    const range = doc.createRange();
    const text = t.text;
    if (start < text.nodes.length) range.setStart(text.nodes[start], text.offsets[start]);
    else range.selectNodeContents(doc.body ?? doc.documentElement);
    if (end > start) range.setEnd(text.nodes[end - 1], text.offsets[end - 1] + 1);
    else range.collapse(true);
    const within = text.text.length ? start / text.text.length : 0;
    return { cfi: CFI.joinIndir(baseOf(c.to, index), CFI.fromRange(range)), fraction: c.progress.getProgress(index, within).fraction };
  };
  // the location as it stands, when the bought book has the same words there
  try {
    const { index, parts } = locate(c.to, cfi);
    const t = index >= 0 ? await c.toDocs(index) : null;
    // a location naming only its section holds for a point (a bookmark of a page of pictures)
    if (t && !parts && anchor.point) return { cfi: baseOf(c.to, index), fraction: c.progress.getProgress(index, 0).fraction };
    if (t && parts) {
      const range = CFI.toRange(t.doc, parts);
      const start = offsetOf(t.text, range.startContainer, range.startOffset);
      const same = anchor.point
        ? t.text.text.slice(start).trimStart().startsWith(anchor.quote)
        : fold(range.toString()) === anchor.quote;
      if (same) return written(index, t, start, anchor.point ? start : start + anchor.quote.length);
    }
  } catch {
    // not a location of the bought book: look for the words instead
  }
  // the quoted words in the same chapter, the occurrence nearest to where they were
  if (anchor.quote.length < MIN_SEARCH) return null;
  for (const index of await sameChapter(c.from, c.to, anchor.index, chapter)) {
    const t = await c.toDocs(index);
    if (!t) continue;
    const text = t.text.text;
    const wanted = anchor.at * text.length;
    let best = -1;
    for (let i = text.indexOf(anchor.quote); i >= 0; i = text.indexOf(anchor.quote, i + 1)) {
      if (best < 0 || Math.abs(i - wanted) < Math.abs(best - wanted)) best = i;
    }
    if (best >= 0) return written(index, t, best, anchor.point ? best : best + anchor.quote.length);
  }
  return null;
}

/**
 * The file of a stored book as a File the loaders can read.
 * @param {any} rec
 */
async function fileOf(rec) {
  const blob = await getFile(rec.id);
  if (!blob) throw new Error(`the file of 《${rec.title}》 is missing`);
  return blob instanceof File ? blob : new File([blob], rec.fileName || 'book', { type: blob.type });
}

/**
 * What the bought book takes over from its sample: the entries carried to the bought edition
 * (those not found again marked `lost`), and the record with the sample's place, status and
 * organisation. Reads both books; writes nothing.
 * @param {any} sample the sample's record
 * @param {any} bought the bought book's record
 * @returns {Promise<{ record: any, annotations: any[], lost: number }>}
 */
export async function carriedOver(sample, bought) {
  const [fromFile, toFile, list] = await Promise.all([fileOf(sample), fileOf(bought), annotationsOf(sample.id)]);
  const from = await parseBook(fromFile);
  let to;
  try {
    to = await parseBook(toFile);
  } catch (e) {
    try { from.destroy?.(); } catch { /* released anyway */ }
    throw e;
  }
  try {
    const c = { from, to, fromDocs: documents(from), toDocs: documents(to), progress: new SectionProgress(to.sections ?? [], 1500, 1600) };
    /** @type {any[]} */
    const annotations = [];
    let lost = 0;
    for (const a of list) {
      const found = typeof a.cfi === 'string' && !a.lost
        ? await carry(c, a.cfi, a.kind === 'bookmark' ? undefined : a.text, a.chapter).catch(() => null) : null;
      if (!found) lost++;
      annotations.push(found ? { ...a, bookId: bought.id, cfi: found.cfi, fraction: found.fraction, lost: undefined }
        : { ...a, bookId: bought.id, lost: true });
    }
    const record = { ...bought };
    const place = typeof sample.cfi === 'string' ? await carry(c, CFI.collapse(sample.cfi), undefined, sample.chapter).catch(() => null) : null;
    if (place) {
      record.cfi = place.cfi;
      record.progress = place.fraction;
      if (sample.chapter) record.chapter = sample.chapter;
      record.lastReadAt = Math.max(Number(sample.lastReadAt) || 0, Number(bought.lastReadAt) || 0);
    }
    if (sample.status === 'reading' || sample.status === 'done') record.status = 'reading';
    record.shelves = [...new Set([...(bought.shelves ?? []), ...(sample.shelves ?? [])])];
    if (sample.category && !bought.category) record.category = sample.category;
    const tags = [...(bought.tags ?? []), ...(sample.tags ?? [])].filter(t => t !== SAMPLE_TAG);
    record.tags = [...new Set(tags)];
    for (const key of ['series', 'seriesNo']) if (sample[key] && !bought[key]) record[key] = sample[key];
    return { record, annotations, lost };
  } finally {
    for (const book of [from, to]) {
      try { book.destroy?.(); } catch { /* released anyway */ }
    }
  }
}

/**
 * Puts a bought book in its sample's place: carries the sample's notes, place and organisation
 * over and removes the sample, the last step in one transaction. Resolves with the number of
 * entries kept under "找不到原文".
 * @param {any} sample @param {any} bought
 * @returns {Promise<{ lost: number }>}
 */
export async function takeOverSample(sample, bought) {
  const { record, annotations, lost } = await carriedOver(sample, bought);
  await replaceBook(sample.id, record, annotations);
  return { lost };
}

/**
 * Completes redemptions a crash cut short: a bought book and its sample both on the shelf (the
 * purchase was stored, the sample not yet retired) are put together now.
 * @returns {Promise<number>} how many samples were retired
 */
export async function finishTakeOvers() {
  let done = 0;
  for (const sample of books.filter(b => b.sample && b.storeId)) {
    const bought = books.filter(b => !b.sample && b.storeId === sample.storeId)
      .sort((a, b) => (Number(b.addedAt) || 0) - (Number(a.addedAt) || 0))[0];
    if (!bought) continue;
    try {
      await takeOverSample(sample, bought);
      done++;
    } catch (e) {
      console.warn('velmora: a sample could not be retired', e);
    }
  }
  return done;
}

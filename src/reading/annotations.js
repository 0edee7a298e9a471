// Highlights, notes and bookmarks of a book: the record's shape, the four highlight colours,
// reading order, and the Markdown export. Pure functions: storage is the library store's
// (`annotationsOf`, `putAnnotation`, `removeAnnotation`), drawing and the panel are the reader's.
//
// An annotation: `{ id, bookId, kind, cfi, color, text, note, chapter, fraction, createdAt,
// updatedAt }`. `kind` is "highlight" (a CFI range with its colour, the quoted text and an
// optional note) or "bookmark" (a CFI point, the start of a page). Locations are taken in the
// section document as the book file has it, before conversion and typesetting, so that they stay
// valid in every writing mode and with conversion on or off.
import { compare } from '../engine/epubcfi.js';

/** The highlight colours, in the order the selection bar offers them. */
export const COLORS = /** @type {const} */ ([
  { value: 'yellow', name: '黃', ink: '#d9a21b' },
  { value: 'red', name: '紅', ink: '#cc4e5c' },
  { value: 'green', name: '綠', ink: '#4f9a63' },
  { value: 'blue', name: '藍', ink: '#3f78b5' },
]);

/** The colour of a highlight that names none (or an unknown one). */
export const DEFAULT_COLOR = 'yellow';

/**
 * The ink of a colour value; unknown values get the default colour's.
 * @param {string | undefined} value
 */
export const colorInk = value => (COLORS.find(c => c.value === value) ?? COLORS[0]).ink;

/**
 * Annotations in reading order (by location; equal locations by creation time). A location that
 * cannot be read sorts last.
 * @template {{ cfi: string, createdAt?: number }} T
 * @param {T[]} list
 * @returns {T[]}
 */
export function inReadingOrder(list) {
  const order = (/** @type {T} */ a, /** @type {T} */ b) => {
    let c = 0;
    try { c = compare(a.cfi, b.cfi); } catch { c = (isReadable(a.cfi) ? 0 : 1) - (isReadable(b.cfi) ? 0 : 1); }
    return c || (a.createdAt ?? 0) - (b.createdAt ?? 0);
  };
  return [...list].sort(order);
}

/** @param {string} cfi */
function isReadable(cfi) {
  try { compare(cfi, cfi); return true; } catch { return false; }
}

/**
 * A book position as a whole percentage ("位置 37%"), or the empty string without one.
 * @param {number | undefined} fraction
 */
export function positionText(fraction) {
  return typeof fraction === 'number' && Number.isFinite(fraction)
    ? `位置 ${Math.floor(Math.min(1, Math.max(0, fraction)) * 100 + 0.5)}%` : '';
}

// Characters that would start Markdown markup inside a line, and line starts that would make
// one a heading, quote, list item or rule.
const INLINE_RE = /[\\`*_[\]<>|~]/g;
const LINE_START_RE = /^(\s*)([#>+=-]|\d+[.)])/;

/**
 * Text made safe to stand as plain Markdown text: markup characters escaped, line starts that
 * would open a block escaped, runs of white space inside a line kept.
 * @param {string} text
 */
export function escapeMarkdown(text) {
  return String(text ?? '').split(/\r\n|\r|\n/)
    .map(line => line.replace(INLINE_RE, '\\$&').replace(LINE_START_RE, (_, space, mark) => `${space}\\${mark}`))
    .join('\n');
}

/** Lines after the first, indented to continue a list item. @param {string} text */
const continued = text => text.split('\n').map((line, i) => (i && line ? `  ${line}` : line)).join('\n');

/** The chapter heading used for annotations made before the first table-of-contents entry. */
export const NO_CHAPTER = '（未分章）';

/**
 * The heading under which entries are kept whose text was not found again in the book (carried
 * over from a sample whose passage the bought edition does not have).
 */
export const LOST_HEADING = '找不到原文';

/**
 * Entries grouped for showing: by chapter in reading order, then those marked `lost` (whose
 * locations are not locations of this book) under LOST_HEADING.
 * @template {{ cfi: string, chapter?: string, createdAt?: number, lost?: boolean }} T
 * @param {T[]} list
 * @returns {{ heading: string, entries: T[], lost: boolean }[]}
 */
export function groupedByChapter(list) {
  /** @type {{ heading: string, entries: T[], lost: boolean }[]} */
  const groups = [];
  for (const a of inReadingOrder(list.filter(x => !x.lost))) {
    const heading = (a.chapter ?? '').trim() || NO_CHAPTER;
    const last = groups[groups.length - 1];
    if (last?.heading === heading) last.entries.push(a);
    else groups.push({ heading, entries: [a], lost: false });
  }
  const lost = list.filter(x => x.lost).sort((a, b) => (a.createdAt ?? 0) - (b.createdAt ?? 0));
  if (lost.length) groups.push({ heading: LOST_HEADING, entries: lost, lost: true });
  return groups;
}

/**
 * The notes of a book as Markdown: the title, the author, then for each chapter in reading order
 * its highlights (quoted), notes and bookmarks with their book positions.
 * @param {{ title?: string, author?: string }} book
 * @param {Array<{ kind: string, cfi: string, text?: string, note?: string, chapter?: string, fraction?: number, createdAt?: number, lost?: boolean }>} annotations
 * @returns {string}
 */
export function notesMarkdown(book, annotations) {
  const out = [`# ${escapeMarkdown(book.title || '（無書名）').replace(/\n/g, ' ')}`, ''];
  if (book.author) out.push(`作者：${escapeMarkdown(book.author).replace(/\n/g, ' ')}`, '');
  const groups = groupedByChapter(annotations);
  if (!groups.length) {
    out.push('（這本書還沒有畫線、筆記或書籤。）', '');
    return out.join('\n');
  }
  groups.forEach(({ heading, entries, lost }, i) => {
    if (i) out.push('');
    out.push(`## ${escapeMarkdown(heading).replace(/\n/g, ' ')}`, '');
    for (const a of entries) {
      const where = lost ? '' : positionText(a.fraction);
      if (a.kind === 'bookmark') {
        out.push(`- 書籤${where ? `（${where}）` : ''}${lost && a.text ? `：${escapeMarkdown(a.text.trim())}` : ''}`);
        continue;
      }
      const quote = escapeMarkdown((a.text ?? '').trim());
      out.push(`- 「${continued(quote)}」${where ? `（${where}）` : ''}`);
      const note = (a.note ?? '').trim();
      if (note) out.push(`  筆記：${continued(escapeMarkdown(note))}`);
    }
  });
  out.push('');
  return out.join('\n');
}

/**
 * The name of the exported file: the title with characters file systems refuse replaced,
 * followed by "－筆記.md".
 * @param {string | undefined} title
 */
export function exportFileName(title) {
  // eslint-disable-next-line no-control-regex
  const safe = String(title ?? '').replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, '_').replace(/^[\s.]+|[\s.]+$/g, '').slice(0, 80);
  return `${safe || '書'}－筆記.md`;
}

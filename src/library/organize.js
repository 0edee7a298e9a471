// Organisation data of the library: the library classification used for categories, tags as
// typed, the bookcases (kept in LocalSettings) and which books a scope (bookcase, category,
// source, tag, series) holds. The sidebar and the selection bar that show them are the shelf's.
import { store } from './db.js';

/**
 * @typedef {{ type: string, value: string }} Scope
 * @typedef {{ id: string, name: string }} Bookcase
 */

/**
 * The main classes of the Chinese library classification used in Taiwan, plus the common
 * subclasses of literature; subclass names begin with an ideographic space, which indents
 * them in selection lists.
 */
export const CATS = [
  { code: '000', name: '總類' },
  { code: '100', name: '哲學' },
  { code: '200', name: '宗教' },
  { code: '300', name: '科學' },
  { code: '400', name: '應用科學' },
  { code: '500', name: '社會科學' },
  { code: '600', name: '史地（中國）' },
  { code: '700', name: '史地（世界）' },
  { code: '800', name: '語言文學' },
  { code: '820', name: '\u3000中國文學' },
  { code: '850', name: '\u3000中國各體文學（小說散文詩）' },
  { code: '860', name: '\u3000東洋文學（日韓）' },
  { code: '870', name: '\u3000西洋文學' },
  { code: '900', name: '藝術' },
];

const CAT_NAMES = new Map(CATS.map(c => [c.code, c.name.trim()]));

/**
 * A category's name without its indent, or the empty string for a code not in the table.
 * @param {string} code
 * @returns {string}
 */
export const catName = code => CAT_NAMES.get(code) ?? '';

/**
 * The tag list of a text: split at commas (ASCII and full-width), enumeration commas and white
 * space; empty pieces dropped, repeats removed (the first kept).
 * @param {string} text
 * @returns {string[]}
 */
export function splitTags(text) {
  const out = [];
  for (const piece of String(text ?? '').split(/[,，、\s]+/u)) {
    const tag = piece.trim();
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

/** The bookcases in creation order, as read from LocalSettings (`loadBookcases`). @type {Bookcase[]} */
export const bookcases = [];

/**
 * The stored bookcase list; anything that is not a list of `{ id, name }` entries with text
 * members reads as no bookcases (well-formed entries of a partly damaged list are kept).
 * @param {unknown} value
 * @returns {Bookcase[]}
 */
export function readBookcases(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  const seen = new Set();
  for (const v of value) {
    if (!v || typeof v !== 'object' || typeof v.id !== 'string' || !v.id || typeof v.name !== 'string') continue;
    if (seen.has(v.id)) continue;
    seen.add(v.id);
    out.push({ id: v.id, name: v.name });
  }
  return out;
}

/**
 * The bookcases in creation order (a copy).
 * @returns {Bookcase[]}
 */
export const getBookcases = () => bookcases.map(b => ({ ...b }));

/** Stores the bookcase list. */
export function saveBookcases() {
  store.set('shelves', bookcases);
}

/**
 * Adds a bookcase at the end of the list and stores the list.
 * @param {string} name already trimmed
 * @returns {Bookcase}
 */
export function addBookcase(name) {
  const bc = { id: crypto.randomUUID(), name };
  bookcases.push(bc);
  saveBookcases();
  return bc;
}

const text = v => (typeof v === 'string' ? v : '');
const list = v => (Array.isArray(v) ? v : []);

/**
 * Whether a book is in a scope.
 * @param {any} b
 * @param {Scope} scope
 */
export function bookInScope(b, scope) {
  const v = scope.value;
  switch (scope.type) {
    case 'shelf': return list(b.shelves).includes(v);
    case 'cat': {
      const c = text(b.category);
      return c === v || (v.endsWith('00') && c !== '' && c[0] === v[0]);
    }
    case 'src': return text(b.source) === v;
    case 'tag': return list(b.tags).includes(v);
    case 'series': return text(b.series) === v;
    default: return true;
  }
}

/** Reads the stored bookcases into `bookcases`; call once at start-up. */
export function loadBookcases() {
  bookcases.splice(0, bookcases.length, ...readBookcases(store.get('shelves', [])));
}

/**
 * Removes a bookcase from the list and stores the list; the books that were in it leave it (in
 * memory: the caller stores the ones answered).
 * @param {string} id
 * @param {any[]} books
 * @returns {any[]} the books that left it
 */
export function removeBookcase(id, books) {
  const at = bookcases.findIndex(b => b.id === id);
  if (at >= 0) bookcases.splice(at, 1);
  saveBookcases();
  const left = books.filter(b => list(b.shelves).includes(id));
  for (const b of left) b.shelves = b.shelves.filter(x => x !== id);
  return left;
}


// From a file to a Book: `parseBook`, the one dispatch from a file to the loader that reads it
// (the import and the reader both use it, so a stored file always reaches the same loader).
// Documents, archives and dropped folders: `makeOtherBook` converts Word, OpenDocument,
// Markdown, web-page and RTF files into books (the converters live in formats/ and are loaded
// when a file needs them), `expandZip` turns a ZIP archive into the files inside it that the
// import can use, `filesFromDataTransfer` turns whatever was dropped on the window (files and
// folders mixed) into a flat list of every file.
import { decodeText, isTxt, makeTxtBook, makeTxtBookFromText } from './txt.js';
import { readEntryBytes } from '../engine/zip-entry.js';

/** @typedef {import('../engine/book.js').Book} Book */

/** Documents converted here rather than opened by the engine. */
export const FORMAT_RE = /\.(docx|odt|md|markdown|html?|xhtml|rtf)$/i;

/**
 * True for a document the converters read: Word, OpenDocument, Markdown, web page or RTF.
 * @param {{ name?: string }} file
 */
export const isOtherFormat = file => FORMAT_RE.test(file.name || '');

/**
 * Converts a document by its extension: DOCX and ODT to chapter books; Markdown and web pages
 * (decoded like plain text, whatever charset the page declares) to chapter books; RTF to text
 * that `makeTxtBookFromText` builds. Fails when the file cannot be read as what its name says.
 * @param {File} file
 * @param {(text: string, baseName: string) => Book} makeTxtBookFromText
 * @returns {Promise<Book>}
 */
export async function makeOtherBook(file, makeTxtBookFromText) {
  const name = file.name || '';
  const dot = name.lastIndexOf('.');
  const ext = name.slice(dot + 1).toLowerCase();
  const baseName = dot === -1 ? name : name.slice(0, dot);
  if (ext === 'docx') return (await import('./docx.js')).docxToBook(file, baseName);
  if (ext === 'odt') return (await import('./odt.js')).odtToBook(file, baseName);
  if (ext === 'rtf') {
    const { rtfToText } = await import('./rtf.js');
    const latin1 = new TextDecoder('latin1').decode(await file.arrayBuffer());
    // a blank line after every paragraph: the text's paragraphs are real ones, and the wrap
    // repair must not take them for hard-wrapped lines and join them
    return makeTxtBookFromText(rtfToText(latin1).replace(/\n/g, '\n\n'), baseName);
  }
  const text = await decodeText(file);
  const { splitByHeadings, makeChapterBook } = await import('./chapters.js');
  if (ext === 'md' || ext === 'markdown') {
    const { mdToBlocks, mdTitle } = await import('./markdown.js');
    const blocks = mdToBlocks(text);
    return makeChapterBook({ chapters: splitByHeadings(blocks), title: mdTitle(blocks) || baseName });
  }
  const { htmlToBlocks } = await import('./html.js');
  const { blocks, title, author } = htmlToBlocks(text, baseName);
  return makeChapterBook({ chapters: splitByHeadings(blocks), title, author });
}

/**
 * Opens a file as a Book with the loader that understands it: plain text here, documents
 * through the document converters, everything else through the engine's book opener (which
 * recognises EPUB, comic, FictionBook and Kindle files by content and name). Rejects when no
 * loader can read the file.
 * @param {File} file
 * @returns {Promise<Book>}
 */
export async function parseBook(file) {
  if (isTxt(file)) return makeTxtBook(file);
  if (isOtherFormat(file)) return makeOtherBook(file, makeTxtBookFromText);
  const { makeBook } = await import('../engine/view.js');
  if (typeof makeBook !== 'function') throw new Error('Book opener not available');
  return makeBook(file);
}

/** A file to expand before import: its name ends in ".zip" (any case). */
export const ARCHIVE_RE = /\.zip$/i;

/** @type {Promise<any> | null} */
let zipModule = null;

/** The ZIP reader, loaded on first use, with its background workers off. */
function zip() {
  zipModule ??= import('../engine/vendor/zip.js').then(m => {
    m.configure({ useWebWorkers: false });
    return m;
  }).catch(e => {
    zipModule = null;
    throw e;
  });
  return zipModule;
}

const utf8Strict = new TextDecoder('utf-8', { fatal: true });

/**
 * Entry names without the UTF-8 flag are read as Big5, the code page of most archives of
 * Chinese books. Many archivers on other systems write UTF-8 names without setting the flag;
 * a name that is valid UTF-8 and not plain ASCII is taken as UTF-8 (a Big5 name practically
 * never is: most Big5 lead bytes cannot start a UTF-8 sequence).
 * @param {Uint8Array} raw
 * @param {string} encoding  the encoding the reader would use
 * @returns {string | undefined}  undefined: decode with `encoding`
 */
export function decodeEntryName(raw, encoding) {
  if (encoding !== 'big5' || !raw.some(b => b > 0x7f)) return undefined;
  try {
    return utf8Strict.decode(raw);
  } catch {
    return undefined;
  }
}

/**
 * The files inside a ZIP archive whose names match the filter, in archive order: each a new
 * file named by the last component of the entry's path, without media type. Directories,
 * names beginning with "." and anything under "__MACOSX" are left out; archives inside the
 * archive are not opened. Fails (with the reader's error) on anything that is not a readable
 * ZIP archive, and on an entry too large to read whole (see the entry guard).
 * @param {Blob} file
 * @param {RegExp} filter  tested against the entry's file name (no global flag)
 * @returns {Promise<File[]>}
 */
export async function expandZip(file, filter) {
  const { ZipReader, BlobReader } = await zip();
  const reader = new ZipReader(new BlobReader(file), { filenameEncoding: 'big5', decodeText: decodeEntryName });
  try {
    const out = [];
    for (const entry of await reader.getEntries()) {
      if (entry.directory) continue;
      const path = entry.filename;
      const name = path.slice(path.lastIndexOf('/') + 1);
      if (!name || name.startsWith('.') || path.includes('__MACOSX')) continue;
      if (!filter.test(name)) continue;
      const bytes = await readEntryBytes(entry);
      out.push(new File([bytes], name));
    }
    return out;
  } finally {
    await reader.close().catch(() => {});
  }
}

/**
 * @typedef {{ isFile: boolean, isDirectory: boolean, name: string,
 *   file?: (ok: (f: File) => void, fail: (e: any) => void) => void,
 *   createReader?: () => { readEntries: (ok: (list: any[]) => void, fail: (e: any) => void) => void } }} DropEntry
 */

/**
 * Every file under a dropped entry, depth first, appended to `out`. A folder is read batch by
 * batch until an empty batch; a read error keeps what was read before it. A file that cannot
 * be obtained is left out.
 * @param {DropEntry} entry
 * @param {File[]} out
 */
async function walk(entry, out) {
  if (entry.isFile) {
    try {
      out.push(await new Promise((ok, fail) => entry.file(ok, fail)));
    } catch (e) {
      console.warn('velmora: dropped file unreadable', entry.name, e);
    }
    return;
  }
  if (!entry.isDirectory) return;
  const reader = entry.createReader();
  const children = [];
  for (;;) {
    /** @type {any[]} */
    let batch;
    try {
      batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
    } catch (e) {
      console.warn('velmora: dropped folder partly unreadable', entry.name, e);
      break;
    }
    if (!batch.length) break;
    children.push(...batch);
  }
  for (const child of children) await walk(child, out);
}

/**
 * The files of a drop: the plain file list when no folder was dropped, otherwise every file of
 * every dropped item in order, folders walked depth first. Must be called inside the drop
 * event: the drop data is read before the first wait.
 * @param {DataTransfer} dt
 * @returns {Promise<File[]>}
 */
export async function filesFromDataTransfer(dt) {
  /** @type {DropEntry[]} */
  const entries = [];
  for (const item of Array.from(dt?.items ?? [])) {
    const entry = item.webkitGetAsEntry?.();
    if (entry) entries.push(/** @type {any} */ (entry));
  }
  const plain = Array.from(dt?.files ?? []);
  if (!entries.some(e => e.isDirectory)) return plain;
  /** @type {File[]} */
  const out = [];
  for (const entry of entries) await walk(entry, out);
  return out;
}

// The book opener's access to a file and to the ZIP archive in it.
//
// Every read of a file costs a millisecond or more however little it reads (a round trip to
// wherever the browser keeps the file), and the ZIP reader's streams cost about as much again
// per entry; a small book read entry by entry spends most of its opening on that. So the file is
// read in windows kept for the book's life: a small file whole on its first read, a larger one
// some kilobytes at a time around each place asked for (its start, the central directory at its
// end, the entries the package needs, which usually lie together). Small entries found there are
// inflated at once; large ones stream through the ZIP reader from the file, as they always did.
import { readEntryText, readEntryBlob, readEntryInMemory } from './zip-entry.js';

/** @typedef {import('./book.js').ResourceLoader} ResourceLoader */

// Third-party modules are copied in at build time; a computed specifier keeps the type checker
// from reading the (minified, untyped) copies.
const ZIP_MODULE = './vendor/zip.js';
const FFLATE_MODULE = './vendor/fflate.js';

/**
 * A file up to this size is read whole on its first read (256 KiB): one read of it costs less
 * than the three or so a book's package takes in windows.
 */
export const WHOLE_FILE = 256 * 1024;
/** The least a read of a larger file takes in (16 KiB). */
export const WINDOW = 16 * 1024;
/**
 * The longest read that is kept (80 KiB): it takes in the ZIP reader's search for the end
 * record (the last 64 KiB and a few bytes), which the central directory usually lies in.
 */
export const MAX_KEPT = 80 * 1024;
// How many windows are kept; the oldest goes first.
const MAX_WINDOWS = 8;

/** Parts of a file read once and kept, each read taking in at least a window. */
export class FileWindows {
  /** @type {{ start: number, bytes: Uint8Array }[]} */
  #windows = [];
  #file;
  /** @param {Blob} file */
  constructor(file) {
    this.#file = file;
    this.size = file.size;
  }
  /**
   * The bytes from `start` to `end` (clamped to the file), from a kept window or read now. A read
   * takes in at least a window around it (the whole file when that is small) and is kept,
   * unless it is longer than `MAX_KEPT`. The result may be a view of a kept window: do not
   * change it.
   * @param {number} start
   * @param {number} end
   * @returns {Promise<Uint8Array>}
   */
  async read(start, end) {
    start = Math.max(0, start);
    end = Math.min(this.size, end);
    if (end <= start) return new Uint8Array(0);
    for (const w of this.#windows)
      if (start >= w.start && end <= w.start + w.bytes.length) return w.bytes.subarray(start - w.start, end - w.start);
    if (end - start > MAX_KEPT && this.size > WHOLE_FILE) return this.#readFile(start, end);
    let from = 0, to = this.size;
    if (this.size > WHOLE_FILE) {
      to = Math.min(this.size, Math.max(end, start + WINDOW));
      from = Math.max(0, Math.min(start, to - WINDOW));
    }
    const bytes = await this.#readFile(from, to);
    this.#windows.push({ start: from, bytes });
    if (this.#windows.length > MAX_WINDOWS) this.#windows.shift();
    return bytes.subarray(start - from, end - from);
  }
  /** @param {number} start @param {number} end */
  async #readFile(start, end) {
    return new Uint8Array(await this.#file.slice(start, end).arrayBuffer());
  }
}

/**
 * A resource loader over a ZIP archive: entries in central-directory order, names as the ZIP
 * reader decodes them by default, content read on demand (each entry whole, under the entry
 * guard). Background workers are off. Reads go through `windows` (a new set for the file by
 * default), which the opener may already have used to look at the file's first bytes.
 * @param {Blob} file
 * @param {FileWindows} [windows]
 * @returns {Promise<ResourceLoader>}
 */
export async function makeZipLoader(file, windows = new FileWindows(file)) {
  const [{ configure, ZipReader, BlobReader }, { inflateSync }] = await Promise.all([import(ZIP_MODULE), import(FFLATE_MODULE)]);
  configure({ useWebWorkers: false });
  // The ZIP reader's reads of the directory (the end record, the central directory) come from
  // the windows; once it has the entries, it reads the file as asked (entry headers and
  // contents, which it streams).
  let directoryRead = true;
  class WindowedReader extends BlobReader {
    /** @param {Blob} blob */
    constructor(blob) { super(blob); }
    /** @param {number} offset @param {number} length */
    async readUint8Array(offset, length) {
      return directoryRead ? (await windows.read(offset, offset + length)).slice() : super.readUint8Array(offset, length);
    }
  }
  const reader = new ZipReader(new WindowedReader(file));
  const entries = await reader.getEntries();
  directoryRead = false;
  const byName = new Map();
  for (const entry of entries) if (!byName.has(entry.filename)) byName.set(entry.filename, entry);
  /** @type {(data: Uint8Array, out: Uint8Array<ArrayBuffer>) => Uint8Array<ArrayBuffer>} */
  const inflateRaw = (data, out) => inflateSync(data, { out });
  /** @param {number} start @param {number} end */
  const read = (start, end) => windows.read(start, end);
  /** The entry's bytes read at once, or null to read it through the ZIP reader. */
  const small = entry => readEntryInMemory(entry, read, inflateRaw);
  return {
    entries,
    loadText: async name => {
      const entry = byName.get(name);
      if (!entry) return null;
      const data = await small(entry);
      return data ? new TextDecoder().decode(data) : readEntryText(entry);
    },
    loadBlob: async (name, type) => {
      const entry = byName.get(name);
      if (!entry) return null;
      const data = await small(entry);
      return data ? new Blob([data], type ? { type } : {}) : readEntryBlob(entry, type);
    },
    getSize: name => byName.get(name)?.uncompressedSize ?? 0,
  };
}

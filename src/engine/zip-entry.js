// Reading one ZIP entry whole, guarded: an entry is read only up to the size its central
// directory declares, and only when that size is under a fixed cap. A bomb-like entry (a few
// kilobytes that inflate to gigabytes, or a header that lies about its size) then fails its own
// file with a clear error instead of exhausting the page's memory. Every place that reads an
// entry whole (the book opener's ZIP loader, the document converters, archive expansion) reads
// through here.

/** The largest entry read whole, in bytes (256 MiB). */
export const MAX_ENTRY_SIZE = 256 * 1024 * 1024;

/** An entry declares more than the cap, or inflates to more than it declares. */
export class EntryTooLargeError extends Error {
  /** @param {string} message */
  constructor(message) { super(message); this.name = 'EntryTooLargeError'; }
}

/**
 * @typedef {object} ZipEntryLike  an entry of the vendored ZIP reader
 * @property {string} filename
 * @property {number} uncompressedSize
 * @property {(writer: any, options?: object) => Promise<any>} getData
 */

/**
 * The entry's bytes as chunks, refusing an entry that declares more than `MAX_ENTRY_SIZE` before
 * anything is read, and stopping as soon as the data runs past the declared size.
 * @param {ZipEntryLike} entry
 * @returns {Promise<Uint8Array<ArrayBuffer>[]>}
 */
async function readChunks(entry) {
  const declared = Number(entry.uncompressedSize);
  if (!(declared >= 0 && declared <= MAX_ENTRY_SIZE))
    throw new EntryTooLargeError(`ZIP entry too large: ${entry.filename} (${entry.uncompressedSize} bytes)`);
  /** @type {Uint8Array<ArrayBuffer>[]} */
  const chunks = [];
  let size = 0;
  const writable = new WritableStream({
    write(chunk) {
      size += chunk.length;
      if (size > declared) throw new EntryTooLargeError(`ZIP entry larger than declared: ${entry.filename}`);
      chunks.push(chunk);
    },
  });
  await entry.getData(writable);
  return chunks;
}

/**
 * The entry's bytes (see `readChunks` for the guard).
 * @param {ZipEntryLike} entry
 * @returns {Promise<Uint8Array<ArrayBuffer>>}
 */
export async function readEntryBytes(entry) {
  const chunks = await readChunks(entry);
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) { out.set(c, at); at += c.length; }
  return out;
}

/**
 * The entry as UTF-8 text (a byte-order mark is dropped, malformed bytes become U+FFFD).
 * @param {ZipEntryLike} entry
 * @returns {Promise<string>}
 */
export async function readEntryText(entry) {
  return new TextDecoder().decode(await readEntryBytes(entry));
}

/**
 * The entry as a Blob of the given media type.
 * @param {ZipEntryLike} entry
 * @param {string} [type]
 * @returns {Promise<Blob>}
 */
export async function readEntryBlob(entry, type) {
  return new Blob(await readChunks(entry), type ? { type } : {});
}

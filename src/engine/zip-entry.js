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

/** The largest compressed entry `readEntryInMemory` inflates at once (64 KiB). */
const IN_MEMORY_COMPRESSED = 64 * 1024;

/**
 * A small entry read at once from the archive's bytes, without the ZIP reader's streams (whose
 * fixed cost per entry outweighs inflating a few kilobytes), under the same guard as
 * `readEntryBytes`. Null when the entry is not one this reads: encrypted, compressed other than
 * stored or deflated, over `IN_MEMORY_COMPRESSED`, or not found where its directory says; the
 * caller then reads it through the ZIP reader.
 * @param {ZipEntryLike & { offset?: number, compressedSize?: number, compressionMethod?: number,
 *   encrypted?: boolean }} entry
 * @param {(start: number, end: number) => Promise<Uint8Array>} read the archive's bytes from
 *   `start` to `end` (fewer past its end); they are not changed
 * @param {(data: Uint8Array, out: Uint8Array<ArrayBuffer>) => Uint8Array<ArrayBuffer>} inflateRaw
 *   inflates raw DEFLATE data into `out` and returns the part of it written; output past its end
 *   is dropped
 * @returns {Promise<Uint8Array<ArrayBuffer> | null>}
 */
export async function readEntryInMemory(entry, read, inflateRaw) {
  const { offset, compressedSize, compressionMethod } = entry;
  if (entry.encrypted || !(compressionMethod === 0 || compressionMethod === 8)) return null;
  if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(compressedSize)) return null;
  const at = /** @type {number} */ (offset), length = /** @type {number} */ (compressedSize);
  if (at < 0 || length < 0 || length > IN_MEMORY_COMPRESSED) return null;
  // the local header: its signature, then the name and extra field lengths before the data
  const header = await read(at, at + 30);
  const u16 = i => header[i] | header[i + 1] << 8;
  if (header.length < 30 || u16(0) !== 0x4b50 || u16(2) !== 0x0403) return null;
  const start = at + 30 + u16(26) + u16(28);
  const data = await read(start, start + length);
  if (data.length < length) return null;
  const declared = Number(entry.uncompressedSize);
  if (!(declared >= 0 && declared <= MAX_ENTRY_SIZE))
    throw new EntryTooLargeError(`ZIP entry too large: ${entry.filename} (${entry.uncompressedSize} bytes)`);
  if (compressionMethod === 0) {
    if (length > declared) throw new EntryTooLargeError(`ZIP entry larger than declared: ${entry.filename}`);
    return data.slice();
  }
  // one byte of room beyond the declared size shows an entry that inflates to more (a stored
  // block running past the room fails with a range error)
  let out;
  try {
    out = inflateRaw(data, new Uint8Array(declared + 1));
  } catch (e) {
    if (e instanceof RangeError) throw new EntryTooLargeError(`ZIP entry larger than declared: ${entry.filename}`);
    throw e;
  }
  if (out.length > declared) throw new EntryTooLargeError(`ZIP entry larger than declared: ${entry.filename}`);
  return out;
}

// Byte-level reading shared by every part of the Kindle loader: slices of the file, big-endian
// integers, field tables laid over a record, the variable-length numbers of index and text
// records, and the value that stands for "none" in a record-number field.

/** "None" in a record-number field. */
export const NONE = 0xffffffff;

// Field tables: name → [offset, width, kind]. An integer of width 4 or 2 is read as such, any
// other width as its first byte; strings are UTF-8.
/** @typedef {Record<string, [number, number, 'uint' | 'string']>} FieldTable */

/** Decodes UTF-8: field strings and index names. */
export const utf8 = new TextDecoder('utf-8');
/** Decodes one character per byte: magic numbers, and text whose byte offsets must be kept. */
export const latin1 = new TextDecoder('latin1');

/**
 * The file's bytes from `start` to `end`.
 * @param {Blob} file @param {number} start @param {number} end
 */
export const readBytes = async (file, start, end) => new Uint8Array(await file.slice(start, end).arrayBuffer());

/**
 * A DataView over exactly these bytes.
 * @param {Uint8Array} bytes
 */
export const view = bytes => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

/**
 * An unsigned big-endian integer of 4 or 2 bytes, or the first byte for any other width.
 * @param {Uint8Array} bytes
 */
export const getUint = bytes => {
  const v = view(bytes);
  if (bytes.length === 4) return v.getUint32(0);
  if (bytes.length === 2) return v.getUint16(0);
  return bytes[0];
};

/**
 * Reads a field table over bytes. Fields that lie beyond the bytes are left out.
 * @param {FieldTable} table
 * @param {Uint8Array} bytes
 * @param {number} [base]
 * @returns {Record<string, any>}
 */
export const getStruct = (table, bytes, base = 0) => {
  /** @type {Record<string, any>} */
  const out = {};
  for (const [key, [offset, width, kind]] of Object.entries(table)) {
    const start = base + offset;
    if (start + width > bytes.length) continue;
    const slice = bytes.subarray(start, start + width);
    out[key] = kind === 'string' ? utf8.decode(slice) : getUint(slice);
  }
  return out;
};

/**
 * The arrays joined into one.
 * @param {Uint8Array[]} arrays
 */
export const concatBytes = arrays => {
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) { out.set(a, at); at += a.length; }
  return out;
};

/**
 * The number of bits set in `x`.
 * @param {number} x
 */
export const countBitsSet = x => {
  let n = 0;
  for (; x > 0; x >>>= 1) if (x & 1) n++;
  return n;
};

/**
 * The number of zero bits below the lowest set bit of `x` (32 for 0).
 * @param {number} x
 */
export const countTrailingZeros = x => {
  let n = 0;
  while (n < 32 && ((x >>> n) & 1) === 0) n++;
  return n;
};

/**
 * A forward variable-length number: up to 4 bytes, 7 bits each, the last with its high bit set.
 * @param {Uint8Array} bytes
 * @param {number} pos
 * @returns {[value: number, length: number]}
 */
export const readVarLen = (bytes, pos) => {
  let value = 0, n = 0;
  while (n < 4 && pos + n < bytes.length) {
    const b = bytes[pos + n++];
    value = value * 128 + (b & 0x7f);
    if (b & 0x80) break;
  }
  return [value, n];
};

/**
 * The size of a trailing entry, read backwards from `end`: over the last 4 bytes in order, a
 * byte with its high bit set starts the value again.
 * @param {Uint8Array} bytes
 * @param {number} end
 */
export const readVarLenBackward = (bytes, end) => {
  let value = 0;
  for (let i = Math.max(0, end - 4); i < end; i++) {
    const b = bytes[i];
    if (b & 0x80) value = 0;
    value = value * 128 + (b & 0x7f);
  }
  return value;
};

// The ZIP container of a Word or OpenDocument file: opened from the file in memory without
// background workers, entries looked up by their exact names, each read whole under the entry
// guard, XML parts parsed with the platform's parser.
import { readEntryText, readEntryBlob } from '../engine/zip-entry.js';
import { parseMarkup } from '../engine/safe-xml.js';

// a computed specifier keeps the type checker out of the vendored, untyped copy
const ZIP_MODULE = '../engine/vendor/zip.js';

/**
 * @typedef {object} Container
 * @property {(name: string) => boolean} has
 * @property {(name: string) => Promise<Document | null>} xml  the parsed part, null when absent
 * @property {(name: string, type: string) => Promise<Blob | null>} blob
 * @property {() => Promise<void>} close
 */

/**
 * Parses an XML part; fails with the parser's message when it is not well-formed.
 * @param {string} text
 * @param {string} name  the part's name, for the message
 * @returns {Document}
 */
export function parseXML(text, name) {
  const doc = parseMarkup(text, 'application/xml');
  const error = doc.getElementsByTagName('parsererror')[0];
  if (error) throw new Error(`${name}: ${error.textContent.trim().slice(0, 200) || 'not well-formed XML'}`);
  return doc;
}

/**
 * Opens a ZIP container. Fails with the ZIP reader's error when the file is not a ZIP archive.
 * @param {Blob} file
 * @returns {Promise<Container>}
 */
export async function openContainer(file) {
  const { configure, ZipReader, BlobReader } = await import(ZIP_MODULE);
  configure({ useWebWorkers: false });
  const reader = new ZipReader(new BlobReader(file));
  let entries;
  try {
    entries = await reader.getEntries();
  } catch (e) {
    await reader.close().catch(() => {});
    throw e;
  }
  const byName = new Map();
  for (const entry of entries) if (!entry.directory && !byName.has(entry.filename)) byName.set(entry.filename, entry);
  return {
    has: name => byName.has(name),
    xml: async name => (byName.has(name) ? parseXML(await readEntryText(byName.get(name)), name) : null),
    blob: async (name, type) => (byName.has(name) ? readEntryBlob(byName.get(name), type) : null),
    close: () => reader.close().catch(() => {}),
  };
}

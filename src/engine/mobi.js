// Kindle books (.mobi, .azw, .azw3, .prc).
//
// `MOBI` reads the Palm database container (mobi-container.js: the record table, the header
// record with its PalmDOC, MOBI, EXTH and KF8 fields, text records decompressed as
// mobi-compression.js does, index records and the NCX as mobi-index.js reads them, resources,
// metadata and the cover) and then builds the Book one of two ways: `MOBI6` (mobi-6.js), an
// old-style book whose one long HTML text is cut into sections at page breaks and whose links
// are byte offsets ("filepos"), or `KF8` (mobi-kf8.js), an XHTML book whose documents are
// assembled from skeletons and fragments and whose links and resources are "kindle:" addresses.
// A combined file is read through its KF8 half.
//
// This module is the loader's one entry: other modules import only from it.
import { MOBIContainer } from './mobi-container.js';
import { MOBI6 } from './mobi-6.js';
import { KF8 } from './mobi-kf8.js';

export { isMOBI } from './mobi-container.js';
export { decompressPalmDOC, makeHuffCdic, removeTrailingEntries } from './mobi-compression.js';
export { getIndexData } from './mobi-index.js';
export { makePosURI, parsePosURI } from './mobi-kf8.js';
export { MOBI6, KF8 };

/** @typedef {import('./book.js').Book} Book */

/**
 * The container reader. `open(file)` reads the headers and resolves to the finished Book: an
 * old-style book or a KF8 book.
 */
export class MOBI extends MOBIContainer {
  /**
   * Reads the database header, the record table and the header record (the KF8 half of a
   * combined file when it opens) and builds the Book.
   * @param {Blob} file
   * @returns {Promise<Book>}
   */
  async open(file) {
    return await this.read(file) ? new KF8(this).init() : new MOBI6(this).init();
  }
}

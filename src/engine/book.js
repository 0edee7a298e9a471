// The Book model: the one in-memory shape in which every book reaches the reading engine,
// whatever its file format. The format loaders (EPUB, MOBI/KF8, FictionBook, comic archives)
// and the plain-text and chapter-book builders produce it; the view, the paginator, the
// fixed-layout renderer and the progress calculators consume it; the application reads its
// metadata and cover at import and destroys it when the reader closes.
//
// A Book is a record of data members and function members with no common base type: a plain
// record of values and closures, or an object of a loader class whose methods are the function
// members. Only `sections` and `resolveHref` are required. Consumers test every optional member
// for presence and fall back to the defaults documented here, and every function member may
// answer directly or with a promise (consumers always await).
//
// This module holds only types; import them with
//   /** @typedef {import('./book.js').Book} Book */
// (from the application: import('./engine/book.js')).

/**
 * Something that may arrive directly or later: every function member of a Book and of a
 * Section may answer either way.
 * @template T
 * @typedef {T | Promise<T>} MaybePromise
 */

/**
 * Text that is the same content in several languages or scripts, keyed by language tag
 * (for example `{ 'zh-Hant': '紅樓夢', en: 'The Story of the Stone' }`).
 * @typedef {Record<string, string>} LanguageMap
 */

/**
 * A creator or other contributor. A contributor that has only a name may be given as the bare
 * name (a string or LanguageMap) instead.
 * @typedef {object} Contributor
 * @property {string | LanguageMap} name
 * @property {string | LanguageMap} [sortAs]
 * @property {string | string[]} [role]   relator codes such as "aut", "trl"
 * @property {string} [code]
 * @property {string} [scheme]
 */

/**
 * One metadata value: a string, a LanguageMap, a Contributor, or a list of any of these.
 * The application flattens it to one display string (`langText`).
 * @typedef {string | LanguageMap | Contributor | Array<string | LanguageMap | Contributor>} MetadataValue
 */

/**
 * Descriptive data, an open record. Keys read by this system: `title` (import; when empty the
 * file name is used), `author`, `translator`, `publisher` (import), `language` (import, and the
 * view as the language of loaded documents: a tag, or a list of tags of which the first counts).
 * Other keys (`identifier`, `subtitle`, `sortAs`, `description`, `published`, `modified`,
 * `subject`, `contributor`, `rights`, `belongsTo`, `altIdentifier`, `source`,
 * `pageBreakSource`, `artist`, `colorist`, `editor`, `illustrator`, `narrator`) may be present
 * and are ignored by the engine and the application.
 * @typedef {{
 *   title?: MetadataValue, author?: MetadataValue, translator?: MetadataValue,
 *   publisher?: MetadataValue, language?: string | string[],
 *   [key: string]: any
 * }} BookMetadata
 */

/**
 * Layout properties. `layout` "pre-paginated" selects the fixed-layout renderer; anything else,
 * or absence, the paginator. `spread` "none" shows one page at a time; "both" and "portrait"
 * allow spreads in portrait windows too; other values or absence allow spreads only in landscape
 * windows. `viewport` is the page size of fixed-layout pages that lack their own: a string of
 * `width=`/`height=` pairs or a record with `width` and `height`. Loaders may add further keys
 * (camel-cased package rendition properties); the engine ignores them.
 * @typedef {{
 *   layout?: string, spread?: string,
 *   viewport?: string | { width: number | string, height: number | string },
 *   [key: string]: any
 * }} Rendition
 */

/**
 * A table-of-contents or page-list entry. `href` is in the book's own href syntax, or null for
 * an entry without a link (it is listed and leads nowhere). When a view opens the book, the
 * TOC progress calculator numbers the items of `toc` and of `pageList` depth first from 0 within
 * each list and stores the number in `id`.
 * @typedef {object} TOCItem
 * @property {string | LanguageMap} label   a string; the application also accepts a LanguageMap
 * @property {string | null} href
 * @property {TOCItem[] | null} [subitems]
 * @property {number} [id]                  set by the view
 */

/**
 * A structural landmark. `type` lists kinds such as "bodymatter", "text", "toc", "cover"; it is
 * absent when the source gives none, and then the landmark matches nothing. `goToTextStart`
 * takes the first landmark whose type contains "bodymatter" or "text".
 * @typedef {object} Landmark
 * @property {string} label
 * @property {string[]} [type]
 * @property {string} href
 */

/**
 * Where inside a section to show: a number from 0 (start) to 1 (end); an Element or a Range of
 * the section document; or a function that receives the loaded document and returns one of
 * these. A function returning null or undefined, or no anchor at all, means the start.
 * @typedef {number | Element | Range | ((doc: Document) => number | Element | Range | null | undefined)} Anchor
 */

/**
 * The answer to `resolveHref` and `resolveCFI`. An `index` outside 0..sections.length−1 means
 * nowhere (plain-text books answer a non-number, comic books −1); navigation to it is ignored.
 * @typedef {object} ResolvedTarget
 * @property {number} index
 * @property {Anchor} [anchor]
 */

/**
 * One document of the book in reading order.
 *
 * `id` names the section as `splitTOCHref` does and is compared by value and type (the number
 * 3 and the string "3" differ): EPUB uses the manifest path; MOBI 6, KF8, FictionBook, plain
 * text and chapter books the position in `sections`; comic books the image's entry name.
 *
 * `load()` gives the URL of a complete HTML or XHTML document a frame can load; repeated calls
 * give the same URL until `unload()`, which releases what `load` created (absent: nothing is
 * released on leaving). `createDocument()` gives a parsed, detached Document for searching and
 * TOC matching (absent: whole-book search skips the section). `size` is the weight in bytes of
 * the source text for progress; missing, zero or negative counts as 0. `linear` "no" marks a
 * section outside the reading order (page turns skip it, progress gives it no weight).
 *
 * A bare placeholder whose only member is `linear: "no"` (no id, no load) is allowed.
 * @typedef {object} Section
 * @property {string | number} [id]
 * @property {() => MaybePromise<string>} [load]
 * @property {() => void} [unload]
 * @property {() => MaybePromise<Document>} [createDocument]
 * @property {number} [size]
 * @property {string} [linear]
 * @property {string} [cfi]        the section's own package CFI (EPUB); absent: the index form
 *                                 "epubcfi(/6/N)" with N = (index + 1) × 2
 * @property {(href: string) => string} [resolveHref]  link inside the section → book-level href;
 *                                 absent: the href is used as written
 * @property {object} [mediaOverlay]
 * @property {'left' | 'right' | 'center'} [pageSpread]  place in a fixed-layout spread
 */

/**
 * Media-overlay data, needed only when a section has a `mediaOverlay`.
 * @typedef {object} BookMedia
 * @property {string} [activeClass]
 * @property {string} [playbackActiveClass]
 * @property {number} [duration]
 */

/**
 * The book. Defaults when a member is absent:
 * - `dir`: left to right ("rtl" means pages advance right to left). Writable before the book is
 *   opened in a view; the paginator and fixed-layout renderer read it once at open, the view at
 *   every left/right turn.
 * - `toc`, `pageList`: empty. `landmarks`: none (`goToTextStart` uses the first section whose
 *   `linear` is not "no"). `metadata`: every field empty. `rendition`: reflowable.
 * - `resolveCFI`: CFIs resolve by the index mapping (the last step N before the first "!" names
 *   section N/2 − 1).
 * - `splitTOCHref` or `getTOCFragment`: without both, no progress calculators (no fraction,
 *   location, TOC item or page item in relocation reports; no navigation by fraction).
 *   `splitTOCHref(href)` gives [section id, fragment or null]; a null href may give [].
 * - `isExternal`: no link is external. `getCover`: no cover. `destroy`: nothing to release;
 *   after it every URL of the book is dead (the view must already be closed).
 * - `resolveHref(href)` answers null, undefined or an out-of-range index when the href names
 *   nothing in the book.
 * - `transformTarget`: loaders dispatch on it a "data" event whose detail carries `data` (text
 *   or a promise of it), `type` (media type) and, for EPUB, a read-only `name`; listeners may
 *   replace `detail.data` and `detail.type` (values or promises) and the loader builds the URL
 *   from what they hold afterwards. EPUB also dispatches "load" with `type`, `isScript` and
 *   `allow` (set false to keep a resource out).
 * @typedef {object} Book
 * @property {Section[]} sections
 * @property {(href: string) => MaybePromise<ResolvedTarget | null | undefined>} resolveHref
 * @property {string} [dir]
 * @property {TOCItem[] | null} [toc]
 * @property {TOCItem[]} [pageList]
 * @property {Landmark[]} [landmarks]
 * @property {BookMetadata} [metadata]
 * @property {Rendition} [rendition]
 * @property {BookMedia} [media]
 * @property {(cfi: string) => MaybePromise<ResolvedTarget | null | undefined>} [resolveCFI]
 * @property {(href: string | null) => MaybePromise<Array<any>>} [splitTOCHref]
 * @property {(doc: Document, fragment: any) => Element | null} [getTOCFragment]
 * @property {(href: string) => boolean} [isExternal]
 * @property {() => MaybePromise<Blob | null | undefined>} [getCover]
 * @property {() => any} [getMediaOverlay]
 * @property {EventTarget} [transformTarget]
 * @property {() => void} [destroy]
 */

/**
 * The resource loader the book opener hands to the EPUB and comic-book loaders: over a ZIP
 * archive (entries in central-directory order) or over an unpacked directory (no `entries`).
 * Names are full paths matched exactly and case-sensitively.
 * @typedef {object} ResourceLoader
 * @property {Array<{ filename: string, uncompressedSize: number }>} [entries]
 * @property {(name: string) => Promise<string | null>} loadText   UTF-8 text, null when absent
 * @property {(name: string, type?: string) => Promise<Blob | null>} loadBlob  null when absent
 * @property {(name: string) => number} getSize   uncompressed size, 0 when absent
 */

export {};

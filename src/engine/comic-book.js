// Comic-book archives: a ZIP archive of page images becomes a Book whose sections are the
// images in natural name order, each a one-image page for the fixed-layout renderer. The
// archive carries no metadata: the title is the file name and the cover the first page.

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').Section} Section */
/** @typedef {import('./book.js').ResourceLoader} ResourceLoader */

/** Page images by name ending (compared case-sensitively) and the media type each gets. */
const IMAGE_TYPES = {
  '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.png': 'image/png', '.gif': 'image/gif',
  '.bmp': 'image/bmp', '.webp': 'image/webp', '.svg': 'image/svg+xml', '.jxl': 'image/jxl',
  '.avif': 'image/avif',
};

/** @param {string} name */
const imageType = name => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? undefined : /** @type {Record<string, string>} */ (IMAGE_TYPES)[name.slice(dot)];
};

/**
 * Mac-made archives carry resource-fork copies ("__MACOSX/…", "._name") and other dot-files
 * that are not pages.
 * @param {string} path
 */
const isHidden = path => path.split('/').includes('__MACOSX') || (path.split('/').pop() ?? '').startsWith('.');

/**
 * The page names of an archive: every image entry that is not a folder or a hidden file,
 * sorted by the whole name with numeric ordering ("2.jpg" before "10.jpg").
 * @param {Array<{ filename: string, directory?: boolean }>} entries
 * @returns {string[]}
 */
export function pageNames(entries) {
  const collator = new Intl.Collator(undefined, { numeric: true });
  return entries.filter(e => !e.directory && imageType(e.filename) && !isHidden(e.filename))
    .map(e => e.filename).sort(collator.compare);
}

/**
 * Opens a comic-book archive as a Book of page images. Fails with "No supported image files in
 * archive" when the archive holds none.
 * @param {ResourceLoader} loader
 * @param {{ name: string }} file
 * @returns {Promise<Book>}
 */
export async function makeComicBook({ entries = [], loadBlob, getSize }, file) {
  const pages = pageNames(entries);
  if (!pages.length) throw new Error('No supported image files in archive');

  /** @type {Map<string, { image: string, page: string }>} */
  const loaded = new Map();
  /** @param {string} name */
  const load = async name => {
    const cached = loaded.get(name);
    if (cached) return cached.page;
    const blob = await loadBlob(name, imageType(name));
    if (!blob) throw new Error(`Page ${name} is missing`);
    const again = loaded.get(name);
    if (again) return again.page;
    const image = URL.createObjectURL(blob);
    const html = `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="margin: 0"><img src="${image}"></body></html>`;
    const page = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
    loaded.set(name, { image, page });
    return page;
  };
  /** @param {string} name */
  const unload = name => {
    const urls = loaded.get(name);
    if (!urls) return;
    URL.revokeObjectURL(urls.image);
    URL.revokeObjectURL(urls.page);
    loaded.delete(name);
  };

  return {
    metadata: { title: file.name },
    rendition: { layout: 'pre-paginated' },
    /** @type {Section[]} */
    sections: pages.map(name => ({
      id: name,
      load: () => load(name),
      unload: () => unload(name),
      size: getSize(name),
    })),
    toc: pages.map(name => ({ label: name, href: name })),
    resolveHref: href => ({ index: pages.indexOf(href) }),
    splitTOCHref: href => [href, null],
    getTOCFragment: doc => doc.documentElement,
    getCover: () => loadBlob(pages[0], imageType(pages[0])),
    destroy() {
      for (const name of [...loaded.keys()]) unload(name);
    },
  };
}

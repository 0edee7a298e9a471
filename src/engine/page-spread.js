// The page spread a spine item asks for, shared by the EPUB and Kindle loaders (KF8 keeps an
// EPUB-style spine), so that neither loader has to load the other.

/**
 * The page spread a spine item's properties ask for.
 * @param {string[]} [properties]
 * @returns {'left' | 'right' | 'center' | undefined}
 */
export const pageSpreadOf = (properties = []) => {
  for (const p of properties) {
    if (p === 'page-spread-left' || p === 'rendition:page-spread-left') return 'left';
    if (p === 'page-spread-right' || p === 'rendition:page-spread-right') return 'right';
    if (p === 'rendition:page-spread-center') return 'center';
  }
  return undefined;
};

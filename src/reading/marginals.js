// Running heads and page numbers: fills the paginator's empty head and foot cells after every
// relocation. Vertical mode shows one Chinese-numeral page number at the bottom left; other
// modes number every column in Western digits. The paginator itself hides the head row on the
// first page of each section and rebuilds the cells empty at every layout.
import { settings } from './appearance.js';

/** Chinese digits by value. */
export const CN_DIGITS = '〇一二三四五六七八九';

/**
 * A page number in Chinese numerals: 一 … 九, 十 … 十九, 二十 … 九十九, and digit by digit
 * from 100 on (一〇〇, 一〇五). Zero, negative and non-integral input give the empty string.
 * @param {number} n
 * @returns {string}
 */
export function cnNum(n) {
  if (!Number.isInteger(n) || n <= 0) return '';
  if (n < 10) return CN_DIGITS[n];
  if (n < 100) {
    const tens = Math.floor(n / 10), units = n % 10;
    return (tens > 1 ? CN_DIGITS[tens] : '') + '十' + (units ? CN_DIGITS[units] : '');
  }
  return Array.from(String(n), d => CN_DIGITS[+d]).join('');
}

/**
 * The renderer of the open book: the view controller the reader puts into its `book`
 * container exposes it as `renderer`.
 * @returns {any}
 */
function currentRenderer() {
  return /** @type {any} */ (document.querySelector('#book > ink-view'))?.renderer;
}

/**
 * Fills the running heads and page numbers of a renderer from a book record. Does nothing for
 * a renderer without head cells (fixed layout) or when no book is open.
 * @param {{ title?: string, chapter?: string }} rec  the BookRecord being read
 * @param {{ heads?: ArrayLike<Element> | null, feet?: ArrayLike<Element> | null, page?: number, pageNumber?: number }} [renderer]
 *   defaults to the renderer of the open book
 * @param {string} [mode]  the ReaderSettings `mode`; defaults to the current setting
 */
export function drawMarginals(rec, renderer = currentRenderer(), mode = settings.mode) {
  const heads = renderer?.heads;
  if (!heads) return;
  const feet = renderer.feet || [];
  const title = rec?.title || '';
  const chapter = rec?.chapter || title;
  const n = heads.length;
  for (let i = 0; i < n; i++) heads[i].textContent = n > 1 && i === 0 ? title : chapter;

  const page = Number(renderer.pageNumber ?? renderer.page);
  const current = Number.isFinite(page) && page >= 1 ? Math.floor(page) : 1;
  if (mode === 'vertical') {
    for (let i = 0; i < feet.length; i++) feet[i].textContent = i === feet.length - 1 ? cnNum(current) : '';
  } else {
    const base = (current - 1) * feet.length;
    for (let i = 0; i < feet.length; i++) feet[i].textContent = String(base + i + 1);
  }
}

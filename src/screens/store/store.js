// The bookstore screen: the maker's catalog (cached under `storeCatalog`), samples put on the
// shelf, purchase pages opened in the system browser, and the redemption of a pasted download
// link, which puts the bought book on the shelf in place of its sample. Every file goes through
// the import pipeline. Catalog values are only ever inserted as text.
import { SITE_ORIGIN } from './site.js';
import { takeOverSample } from '../../reading/carry-over.js';

/** Path of the store on the maker's site. */
export const STORE_BASE = '/velmora/store/';
/** The catalog's address. */
export const CATALOG_URL = `${SITE_ORIGIN}${STORE_BASE}books.json`;
/** The order look-up page, named (without its scheme) in the redemption help. */
export const LOOKUP_PATH = '/velmora/store/lookup/';
/** The download-link prefix shown as the input's placeholder and in the hint notice. */
export const DL_PREFIX = `${SITE_ORIGIN}/velmora/dl/…`;

/** @param {string} s */
const escapeRe = s => s.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
/** An accepted download link, once cut at its first "?" or "#". */
export const DL_RE = new RegExp(`^${escapeRe(SITE_ORIGIN)}/velmora/(?:dl|store)/[A-Za-z0-9_\\-./]+$`);

const MSG = {
  offline: '連不上書店。請確認網路，等一下再按「重新整理」。',
  loading: '正在打開書店…',
  empty: '書店還在整理書架，很快就開張。',
  stale: '連不上書店，先顯示上次的書目',
  bought: '已在瀏覽器打開購買頁。付款完成頁會給你下載連結，貼到下面就能放進書架',
  sampleFailed: '試讀本下載失敗，請稍後再試',
  redeemed: '買到的書放上書架了，謝謝你的支持',
  /** @param {number} n */
  redeemedLost: n => `買到的書放上書架了。試讀本有 ${n} 則畫線或書籤在正式版找不到原文，收在筆記的「找不到原文」`,
  expired: '這個連結已經用完了。請到zar網站的「找回下載」，或來信請我們重開',
  downloadFailed: '下載失敗，請確認網路後再試',
};

/** A download that failed; `reason` is "expired", "empty", "status N" or "network". */
export class DownloadError extends Error {
  /** @param {string} reason */
  constructor(reason) {
    super(`download failed: ${reason}`);
    this.reason = reason;
  }
}

/**
 * Opens an address in the system browser through the host bridge; without the bridge, in a new
 * browsing context without an opener. Only web addresses are opened that way.
 * @param {string} url
 * @returns {Promise<unknown>}
 */
export function openExternal(url) {
  const open = /** @type {any} */ (globalThis).PageBridge?.opener?.openUrl;
  if (typeof open === 'function') return open.call(/** @type {any} */ (globalThis).PageBridge.opener, url);
  let scheme = '';
  try {
    scheme = new URL(url).protocol;
  } catch {
    // not an address
  }
  if (scheme !== 'https:' && scheme !== 'http:') return Promise.reject(new Error(`not a web address: ${url}`));
  window.open(url, '_blank', 'noopener');
  return Promise.resolve();
}

/**
 * The word-count part of a card's meta line: "・約 12.3 萬字" for 123456 words (in units of ten
 * thousand, rounded to the nearest thousand words, halves upward); empty without a count.
 * @param {unknown} words
 * @returns {string}
 */
export function wordsText(words) {
  if (typeof words !== 'number' || !Number.isFinite(words)) return '';
  return `・約 ${Math.round(words / 1000) / 10} 萬字`;
}

/**
 * A file name from a Content-Disposition value's `filename*=UTF-8''…` parameter, or null. Only
 * the last path segment is kept and control characters are dropped.
 * @param {string | null} header
 * @returns {string | null}
 */
export function dispositionName(header) {
  const m = /filename\*=UTF-8''([^;]*)/i.exec(header ?? '');
  if (!m) return null;
  let name;
  try {
    name = decodeURIComponent(m[1].trim());
  } catch {
    return null;
  }
  // eslint-disable-next-line no-control-regex
  name = name.replace(/[\u0000-\u001f\u007f]/g, '').split(/[/\\]/).pop()?.trim() ?? '';
  return name && name !== '.' && name !== '..' ? name : null;
}

/**
 * Downloads an EPUB without using or filling any cache. Rejects with a DownloadError: "expired"
 * for 404 and 410, "status N" for other failures, "empty" for a body under 200 bytes, "network"
 * when nothing came back.
 * @param {string} url
 * @param {string} fallbackName used unless the response names the file
 * @returns {Promise<File>}
 */
export async function fetchEpub(url, fallbackName) {
  let res;
  try {
    res = await fetch(url, { cache: 'no-store' });
  } catch (e) {
    console.error('velmora: download failed', url, e);
    throw new DownloadError('network');
  }
  if (!res.ok) throw new DownloadError(res.status === 404 || res.status === 410 ? 'expired' : `status ${res.status}`);
  let bytes;
  try {
    bytes = await res.arrayBuffer();
  } catch (e) {
    console.error('velmora: download cut short', url, e);
    throw new DownloadError('network');
  }
  if (bytes.byteLength < 200) throw new DownloadError('empty');
  let name = dispositionName(res.headers.get('Content-Disposition')) ?? fallbackName;
  if (!name.endsWith('.epub')) name += '.epub';
  return new File([bytes], name, { type: 'application/epub+zip' });
}

/**
 * @typedef {{ $: (sel: string) => HTMLElement | null, toast: (m: string, ms?: number) => void,
 *   store: { get: (k: string, d: any) => any, set: (k: string, v: unknown) => void },
 *   getBooks: () => any[], importFiles: (files: Iterable<File>, options?: object) => Promise<any>,
 *   goShelf: (id: string) => unknown }} StoreDeps
 */

/** @type {StoreDeps | null} */
let deps = null;

/**
 * Downloads a file and imports it quietly with the store members; a sample is refused when
 * the shelf already has the book, a purchase is added beside its sample.
 * @param {string} url
 * @param {object & { sample?: boolean }} members
 * @param {string} fallbackName
 * @returns {Promise<{ added: number, dup: number, failed: number, skipped: number }>}
 */
export async function addFromURL(url, members, fallbackName) {
  if (!deps) throw new Error('the store is not set up');
  const file = await fetchEpub(url, fallbackName);
  return deps.importFiles([file], { quiet: true, extra: members, allowDup: !members.sample });
}

/**
 * A catalog value as display text.
 * @param {unknown} v
 */
const text = v => (v === null || v === undefined ? '' : String(v));

/**
 * Sets the bookstore up once at page start.
 * @param {StoreDeps} d
 * @returns {{ show: () => void, render: () => void }}
 */
export function initStore(d) {
  deps = d;
  const { $, toast, store, getBooks, goShelf } = d;
  const list = /** @type {HTMLElement} */ ($('#storeList'));
  const form = /** @type {HTMLFormElement | null} */ ($('#redeemForm'));
  const input = /** @type {HTMLInputElement | null} */ ($('#redeemURL'));
  const redeemBtn = /** @type {HTMLButtonElement | null} */ ($('#redeemBtn'));

  /** @param {any} c */
  const valid = c => !!c && typeof c === 'object' && Array.isArray(c.books);
  const cached = store.get('storeCatalog', null);
  /** @type {{ books: any[] } | null} */
  let catalog = valid(cached) ? cached : null;
  /** @type {'loading' | 'error' | ''} */
  let state = '';
  /** @type {Promise<void> | null} */
  let loading = null;
  /** The entries of the last render, so a button's index finds its entry. */
  /** @type {any[]} */
  let shown = [];

  // Addresses written from the configured site.
  const host = new URL(SITE_ORIGIN).host;
  const lookup = $('#storeLookup');
  if (lookup) lookup.textContent = host + LOOKUP_PATH;
  if (input) input.placeholder = DL_PREFIX;

  /** @param {string} id @param {boolean} sample */
  const record = (id, sample) => getBooks().find(b => b.storeId === id && !!b.sample === sample);

  /**
   * @param {string} tag
   * @param {string} cls
   * @param {string} [content]
   */
  const el = (tag, cls, content) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  };

  /**
   * @param {any} entry
   * @param {number} index
   */
  function card(entry, index) {
    const title = text(entry.title);
    const article = el('article', 'store-card');
    const cover = el('div', 'store-cover');
    if (typeof entry.cover === 'string' && entry.cover) {
      const img = /** @type {HTMLImageElement} */ (el('img', ''));
      img.alt = '';
      img.loading = 'lazy';
      img.decoding = 'async';
      img.src = entry.cover;
      cover.append(img);
    } else {
      cover.append(el('span', 'store-cover-title', title));
    }
    const body = el('div', 'store-body');
    if (entry.series) body.append(el('p', 'store-series', text(entry.series)));
    body.append(el('h2', 'store-title', title));
    if (entry.subtitle) body.append(el('p', 'store-subtitle', text(entry.subtitle)));
    const chapters = typeof entry.chapters === 'number' && Number.isFinite(entry.chapters) ? `・${entry.chapters} 章` : '';
    body.append(el('p', 'store-meta', text(entry.author) + wordsText(entry.words) + chapters));
    body.append(el('p', 'store-blurb', text(entry.blurb)));
    const actions = el('div', 'store-actions');
    const button = (/** @type {string} */ label, /** @type {string} */ action, primary = false) => {
      const b = /** @type {HTMLButtonElement} */ (el('button', primary ? 'btn primary' : 'btn', label));
      b.type = 'button';
      b.dataset.action = action;
      b.dataset.index = String(index);
      actions.append(b);
    };
    const id = text(entry.id);
    if (record(id, false)) {
      button('已在書架，打開來讀', 'read', true);
    } else {
      button(`購買 NT$${text(entry.price)}`, 'buy', true);
      button(record(id, true) ? '打開試讀本' : '試讀前兩章', record(id, true) ? 'read' : 'sample');
    }
    body.append(actions);
    article.append(cover, body);
    return article;
  }

  /** Draws the list from the catalog in memory (or the state line). */
  function render() {
    const entries = catalog ? catalog.books.filter(b => b && typeof b === 'object') : [];
    shown = entries;
    if (!entries.length) {
      const line = state === 'error' ? MSG.offline : state === 'loading' ? MSG.loading : MSG.empty;
      list.replaceChildren(el('p', 'store-line', line));
      return;
    }
    list.replaceChildren(...entries.map(card));
  }

  /**
   * Loads the catalog; a second call while one runs joins it. A forced load skips every cache.
   * @param {boolean} [force]
   * @returns {Promise<void>}
   */
  function load(force = false) {
    if (loading) return loading;
    loading = (async () => {
      if (!catalog) {
        state = 'loading';
        render();
      }
      try {
        const res = await fetch(force ? `${CATALOG_URL}?t=${Date.now()}` : CATALOG_URL,
          force ? { cache: 'no-store' } : {});
        if (!res.ok) throw new Error(`catalog answered ${res.status}`);
        const data = await res.json();
        if (!valid(data)) throw new Error('catalog without a books list');
        catalog = data;
        state = '';
        store.set('storeCatalog', data);
        render();
      } catch (e) {
        console.error('velmora: store catalog not loaded', e);
        state = catalog ? '' : 'error';
        render();
        if (force && catalog) toast(MSG.stale);
      } finally {
        loading = null;
      }
    })();
    return loading;
  }

  /**
   * @param {any} entry
   * @param {HTMLButtonElement} button
   */
  async function takeSample(entry, button) {
    const title = text(entry.title);
    button.disabled = true;
    button.textContent = '正在下載試讀本…';
    try {
      const members = { storeId: text(entry.id), sample: true, source: 'zar', tags: ['試讀'] };
      const result = await addFromURL(text(entry.sample), members, `${title}（試讀）.epub`);
      if (result.added) toast(`《${title}》試讀本放上書架了`);
    } catch (e) {
      console.error('velmora: sample not added', e);
      toast(MSG.sampleFailed);
    }
    render();
  }

  /** @param {MouseEvent} e */
  function onListClick(e) {
    const t = e.target instanceof Element ? e.target.closest('button[data-action]') : null;
    if (!(t instanceof HTMLButtonElement) || t.disabled) return;
    const entry = shown[Number(t.dataset.index)];
    if (!entry) return;
    const id = text(entry.id);
    switch (t.dataset.action) {
      case 'buy': {
        const url = typeof entry.buy === 'string' && entry.buy ? entry.buy : `${SITE_ORIGIN}${STORE_BASE}${encodeURIComponent(id)}/`;
        openExternal(url).catch(err => console.error('velmora: purchase page not opened', err));
        toast(MSG.bought, 6000);
        break;
      }
      case 'read': {
        const rec = record(id, false) ?? record(id, true);
        if (rec) goShelf(rec.id);
        break;
      }
      case 'sample':
        takeSample(entry, t);
        break;
    }
  }

  /** @param {SubmitEvent} e */
  async function onRedeem(e) {
    e.preventDefault();
    if (!input || !redeemBtn) return;
    const pasted = input.value.trim();
    const cut = pasted.search(/[?#]/);
    if (!DL_RE.test(cut < 0 ? pasted : pasted.slice(0, cut))) {
      toast(`請貼上付款完成頁的下載連結（${DL_PREFIX}）`, 5000);
      return;
    }
    redeemBtn.disabled = true;
    redeemBtn.textContent = '下載中…';
    let storeId = '';
    try {
      storeId = new URL(pasted).searchParams.get('book') ?? '';
    } catch {
      // checked above: an absolute address
    }
    try {
      const members = { storeId, sample: false, source: 'zar', status: 'want' };
      const result = await addFromURL(pasted, members, 'zar的書.epub');
      if (result.added) {
        const sample = storeId ? record(storeId, true) : undefined;
        const bought = getBooks().filter(b => b.storeId === storeId && !b.sample)
          .sort((a, b) => (Number(b.addedAt) || 0) - (Number(a.addedAt) || 0))[0];
        let lost = 0;
        if (sample && bought) {
          // the sample's notes, place and shelves go to the bought book; should that fail, the
          // sample stays with them (and the next start tries again)
          try {
            ({ lost } = await takeOverSample(sample, bought));
          } catch (err) {
            console.error('velmora: the sample could not hand over to the bought book', err);
          }
        }
        input.value = '';
        toast(lost ? MSG.redeemedLost(lost) : MSG.redeemed, lost ? 6000 : 4000);
      }
    } catch (err) {
      console.error('velmora: purchase not added', err);
      toast(err instanceof DownloadError && err.reason === 'expired' ? MSG.expired : MSG.downloadFailed, 6000);
    } finally {
      redeemBtn.disabled = false;
      redeemBtn.textContent = '放進書架';
      render();
    }
  }

  list.addEventListener('click', onListClick);
  form?.addEventListener('submit', onRedeem);
  $('#storeRefresh')?.addEventListener('click', () => { load(true); });

  return {
    show() {
      render();
      load();
    },
    render,
  };
}

// A catalog book's own page in the 書庫 screen (cover, title, authors, series, tags, description,
// the download choices with the best readable format first) and its download: a progress bar
// with a cancel button, the file through the import pipeline onto the shelf, and the catalog's
// metadata filling what the file lacks. Also the small display pieces the browsing part shares.
import { bestAcquisition } from '../../library/catalogs/opds.js';
import { COVER_COLORS, hash } from '../ui.js';

/** @typedef {import('../../library/catalogs/opds.js').Entry} Entry */
/** @typedef {import('../../library/catalogs/opds.js').Acquisition} Acquisition */
/** @typedef {{ id: string, title: string, url: string, user: string, hasPassword: boolean }} Catalog */
/**
 * What the app hands the 書庫 screen: the import, the library's list, saving a record, opening a book.
 * @typedef {{ importFiles: (files: Iterable<File>, options?: object) => Promise<any>,
 *   getBooks: () => any[], saveBook: (rec: any) => Promise<void>, openBook: (id: string) => unknown }} CatalogDeps
 */

/**
 * An element with a class and, when given, its text.
 * @param {string} tag
 * @param {string} cls
 * @param {string} [text]
 * @returns {HTMLElement}
 */
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

/**
 * The entry's authors as the import writes a book's authors (joined with "、"), so a book
 * downloaded from a catalog is found on the shelf by the same title and author.
 * @param {Entry} entry
 */
export function authorText(entry) {
  return entry.authors.map(a => a.name).filter(Boolean).join('、');
}

/** Format names by media type; `read` is whether the program reads the format. */
const FORMATS = [
  [/^application\/epub\+zip/, 'EPUB', true],
  [/^application\/(x-mobi8-ebook|vnd\.amazon\.ebook)/, 'AZW3', true],
  [/^application\/x-mobipocket-ebook/, 'MOBI', true],
  [/fictionbook|fb2/, 'FB2', true],
  [/^application\/(vnd\.comicbook\+zip|x-cbz)/, 'CBZ', true],
  [/^text\/plain/, 'TXT', true],
  [/wordprocessingml/, 'DOCX', true],
  [/opendocument\.text/, 'ODT', true],
  [/^(text|application)\/rtf/, 'RTF', true],
  [/^application\/pdf/, 'PDF', false],
  [/^application\/(vnd\.comicbook-rar|x-cbr)/, 'CBR', false],
  [/^image\/vnd\.djvu/, 'DJVU', false],
];

/**
 * A format's name and whether the program reads it, from the media type (or, for a generic
 * type, the address's extension).
 * @param {Acquisition} a
 * @returns {{ label: string, read: boolean }}
 */
export function formatOf(a) {
  const type = (a.indirect.length ? a.indirect[a.indirect.length - 1] : a.type).toLowerCase();
  for (const [re, label, read] of FORMATS) {
    if (/** @type {RegExp} */ (re).test(type)) {
      const azw3 = label === 'MOBI' && /\.azw3(?:$|[?#])/i.test(a.href);
      return { label: azw3 ? 'AZW3' : /** @type {string} */ (label), read: /** @type {boolean} */ (read) };
    }
  }
  let ext = '';
  try {
    ext = /\.([a-z0-9]{2,5})$/i.exec(new URL(a.href).pathname)?.[1] ?? '';
  } catch {
    // not an address: no extension
  }
  return { label: (ext || type.split('/').pop() || '檔案').toUpperCase(), read: false };
}

/**
 * The distinct format names of an entry's acquisitions, in their order.
 * @param {Entry} entry
 * @returns {string[]}
 */
export function formatsOf(entry) {
  return [...new Set(entry.acquisitions.map(a => formatOf(a).label))];
}

/**
 * A book's cover: the catalog's picture through the host, or a plain placeholder with the title
 * (also when the picture fails).
 * @param {Catalog} cat
 * @param {Entry} entry
 * @param {boolean} small whether the thumbnail is preferred: a card's, whose picture is only
 *   fetched once its `data-src` is made its `src` (the list of books does so as the card comes near)
 */
export function coverBox(cat, entry, small) {
  const box = el('span', 'cat-cover');
  const placeholder = () => {
    const [bg, fg] = COVER_COLORS[hash(entry.title) % 8];
    box.style.background = bg;
    box.style.color = fg;
    box.replaceChildren(el('span', 'cat-cover-title', entry.title));
  };
  const url = small ? entry.thumbnail || entry.cover : entry.cover || entry.thumbnail;
  const host = /** @type {any} */ (globalThis).PageBridge?.catalog;
  if (!url || !host) {
    placeholder();
    return box;
  }
  const img = /** @type {HTMLImageElement} */ (el('img', ''));
  img.alt = '';
  img.decoding = 'async';
  img.addEventListener('error', placeholder, { once: true });
  // a card's cover is fetched when its block of cards comes near (see the list of books)
  if (small) img.dataset.src = host.coverUrl(cat.id, url);
  else img.src = host.coverUrl(cat.id, url);
  box.append(img);
  return box;
}

/**
 * The book on the shelf with the entry's title and authors (the import's duplicate test), if any.
 * @param {any[]} books
 * @param {Entry} entry
 */
export function onShelf(books, entry) {
  const author = authorText(entry);
  return books.find(b => b.title === entry.title && (b.author ?? '') === author);
}

/**
 * Fills what a new record's file did not give with the catalog entry's metadata: a title only
 * when the import fell back to the file name, then authors, language, description, publisher,
 * series with its index, tags. Returns whether anything changed.
 * @param {any} rec
 * @param {Entry} entry
 * @param {string} fileName
 */
export function fillRecord(rec, entry, fileName) {
  const before = JSON.stringify(rec, (k, v) => (k === 'cover' ? undefined : v));
  const stem = fileName.includes('.') ? fileName.slice(0, fileName.lastIndexOf('.')) : fileName;
  if (entry.title && (!rec.title || rec.title === stem)) rec.title = entry.title;
  const author = authorText(entry);
  if (author && !rec.author) rec.author = author;
  if (entry.language && !rec.language) rec.language = entry.language;
  const description = entry.content || entry.summary;
  if (description && !rec.description) rec.description = description;
  if (entry.publisher && !rec.publisher) rec.publisher = entry.publisher;
  if (entry.series && !rec.series) {
    rec.series = entry.series;
    if (entry.seriesIndex !== null && Number.isFinite(entry.seriesIndex) && !rec.seriesNo) rec.seriesNo = String(entry.seriesIndex);
  }
  if (entry.tags.length && !(Array.isArray(rec.tags) && rec.tags.length)) rec.tags = [...new Set(entry.tags)];
  return JSON.stringify(rec, (k, v) => (k === 'cover' ? undefined : v)) !== before;
}

/**
 * A byte count for people: "830 KB", "12.4 MB".
 * @param {number} n
 */
export function sizeText(n) {
  if (n < 1024 * 1024) return `${Math.max(1, Math.round(n / 1024))} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

/**
 * Downloads running, by catalog and address: a page shown again finds its bar still moving.
 * @type {Map<string, { controller: AbortController, received: number, total: number | null, listeners: Set<() => void> }>}
 */
const running = new Map();

/**
 * Draws a book's page into `root`.
 * @param {CatalogDeps} deps
 * @param {Catalog} cat
 * @param {Entry} entry
 * @param {HTMLElement} root
 * @param {{ follow: (url: string, title: string) => void, settings: () => void }} nav
 */
export function showEntry(deps, cat, entry, root, nav) {
  const page = el('article', 'cat-entry');
  const side = el('div', 'cat-entry-cover');
  side.append(coverBox(cat, entry, false));
  const main = el('div', 'cat-entry-body');
  if (entry.series) {
    const no = entry.seriesIndex !== null && Number.isFinite(entry.seriesIndex) ? ` 第 ${entry.seriesIndex} 集` : '';
    main.append(el('p', 'store-series', `${entry.series}${no}`));
  }
  main.append(el('h2', 'store-title', entry.title || '（沒有書名）'));
  if (entry.authors.length) {
    const line = el('p', 'cat-entry-authors');
    entry.authors.forEach((a, i) => {
      if (i) line.append('、');
      if (a.href) {
        const b = /** @type {HTMLButtonElement} */ (el('button', 'link-btn cat-author', a.name));
        b.type = 'button';
        b.title = `${a.name}的其他書`;
        b.addEventListener('click', () => nav.follow(a.href ?? '', a.name));
        line.append(b);
      } else line.append(a.name);
    });
    main.append(line);
  }
  const facts = [entry.publisher, entry.published ? entry.published.slice(0, 10) : '', entry.language].filter(Boolean);
  if (facts.length) main.append(el('p', 'store-meta', facts.join('・')));
  if (entry.tags.length) {
    const tags = el('p', 'cat-tags');
    for (const t of entry.tags) tags.append(el('span', 'cat-tag', t));
    main.append(tags);
  }
  const actions = el('div', 'cat-download');
  main.append(actions);
  const description = entry.content || entry.summary;
  if (description) main.append(el('p', 'cat-description', description));
  page.append(side, main);
  root.replaceChildren(page);
  drawActions(deps, cat, entry, actions, nav);
}

/**
 * The download part of a book's page: "已在書架上" with an open button, a download running, or the
 * choices (the best format first, the others after it; formats the program cannot read named).
 * @param {CatalogDeps} deps
 * @param {Catalog} cat
 * @param {Entry} entry
 * @param {HTMLElement} box
 * @param {{ follow: (url: string, title: string) => void, settings: () => void }} nav
 * @param {{ text: string, bad?: boolean, auth?: boolean }} [note]
 */
function drawActions(deps, cat, entry, box, nav, note) {
  if (!box.isConnected) return;
  const redraw = (/** @type {any} */ n) => drawActions(deps, cat, entry, box, nav, n);
  const parts = [];
  const rec = onShelf(deps.getBooks(), entry);
  const best = bestAcquisition(entry);
  const key = (/** @type {Acquisition} */ a) => `${cat.id} ${a.href}`;
  const busy = entry.acquisitions.find(a => running.has(key(a)));
  if (busy) {
    const job = /** @type {any} */ (running.get(key(busy)));
    const bar = /** @type {HTMLProgressElement} */ (el('progress', 'cat-progress'));
    const line = el('span', 'cat-progress-text');
    let drawn = false;
    const update = () => {
      // once drawn, a bar no longer on the page (another page shown) stops listening
      if (drawn && !bar.isConnected) {
        job.listeners.delete(update);
        return;
      }
      if (job.total) {
        bar.max = job.total;
        bar.value = job.received;
        line.textContent = `正在下載 ${formatOf(busy).label}：${sizeText(job.received)}／${sizeText(job.total)}`;
      } else {
        bar.removeAttribute('value');
        line.textContent = `正在下載 ${formatOf(busy).label}${job.received ? `：${sizeText(job.received)}` : '…'}`;
      }
    };
    job.listeners.add(update);
    update();
    drawn = true;
    const cancel = /** @type {HTMLButtonElement} */ (el('button', 'btn', '取消'));
    cancel.type = 'button';
    cancel.addEventListener('click', () => job.controller.abort());
    const row = el('div', 'cat-progress-row');
    row.append(bar, cancel);
    parts.push(line, row);
  } else if (rec) {
    parts.push(el('p', 'cat-have', note && !note.bad ? note.text : '已在書架上'));
    const read = /** @type {HTMLButtonElement} */ (el('button', 'btn primary', note && !note.bad ? '開始閱讀' : '打開來讀'));
    read.type = 'button';
    read.addEventListener('click', () => deps.openBook(rec.id));
    parts.push(read);
  } else {
    const readable = entry.acquisitions.filter(a => formatOf(a).read && a !== best);
    const unreadable = entry.acquisitions.filter(a => !formatOf(a).read && a !== best);
    const choice = (/** @type {Acquisition} */ a, /** @type {boolean} */ primary) => {
      const size = a.size ? `（${sizeText(a.size)}）` : '';
      const b = /** @type {HTMLButtonElement} */ (el('button', primary ? 'btn primary' : 'btn', `下載 ${formatOf(a).label}${size}`));
      b.type = 'button';
      b.addEventListener('click', () => download(deps, cat, entry, a, redraw));
      return b;
    };
    const row = el('div', 'cat-choices');
    if (best) row.append(choice(best, true));
    // only open-access and acquisition links are fetched; buying or borrowing happens on the catalog's site
    for (const a of readable) if (/acquisition(\/open-access)?$|^$/.test(a.rel) && !a.indirect.length) row.append(choice(a, !best));
    parts.push(row);
    if (!best) parts.push(el('p', 'cat-note', entry.acquisitions.length ? '這本書沒有硯舟閣能讀的免費格式。' : '這個書庫沒有提供這本書的下載。'));
    const names = [...new Set(unreadable.map(a => formatOf(a).label))];
    if (names.length) parts.push(el('p', 'cat-note', `另有 ${names.join('、')}：硯舟閣還不能讀。`));
  }
  if (note?.bad) {
    const p = el('p', 'cat-note bad', note.text);
    p.setAttribute('role', 'alert');
    parts.push(p);
    if (note.auth) {
      const fix = /** @type {HTMLButtonElement} */ (el('button', 'btn', '修改帳號密碼'));
      fix.type = 'button';
      fix.addEventListener('click', nav.settings);
      parts.push(fix);
    }
  }
  box.replaceChildren(...parts);
}

/** The words for a failed download, by the host's reason. */
const DOWNLOAD_REASONS = {
  auth: '帳號或密碼不對，書庫不讓下載。',
  network: '下載中斷了，請確認網路後再試。',
  tls: '這個書庫的加密憑證不被信任，沒有下載。',
  timeout: '書庫太久沒有回應，下載沒有完成。',
  'too-large': '檔案太大（超過 2 GB），沒有下載。',
  redirect: '下載連結轉到別的地方，為了安全沒有跟過去。',
  scope: '下載連結指到別的網站，沒有下載。',
  type: '書庫傳回的不是書。',
};

/**
 * Downloads one acquisition through the host, puts it on the shelf and fills the record.
 * @param {CatalogDeps} deps
 * @param {Catalog} cat
 * @param {Entry} entry
 * @param {Acquisition} a
 * @param {(note?: { text: string, bad?: boolean, auth?: boolean }) => void} redraw
 */
async function download(deps, cat, entry, a, redraw) {
  const key = `${cat.id} ${a.href}`;
  if (running.has(key)) return;
  const job = { controller: new AbortController(), received: 0, total: a.size ?? null, listeners: new Set() };
  running.set(key, job);
  redraw();
  /** @type {{ text: string, bad?: boolean, auth?: boolean } | undefined} */
  let note;
  /** the new record when the entry's title and authors do not find it (its file named it otherwise) */
  let other = '';
  try {
    const res = await /** @type {any} */ (globalThis).PageBridge.catalog.download(cat.id, a.href, {
      signal: job.controller.signal,
      onProgress: (/** @type {{ received: number, total: number | null }} */ p) => {
        job.received = p.received;
        job.total = p.total || job.total;
        for (const l of job.listeners) l();
      },
    });
    if (!res?.status || res.status >= 400 || !(res.file instanceof Blob)) {
      const auth = res?.reason === 'auth' || res?.status === 401 || res?.status === 403;
      note = {
        text: auth ? DOWNLOAD_REASONS.auth
          : res?.status ? `書庫回應錯誤（HTTP ${res.status}），沒有下載。`
            : DOWNLOAD_REASONS[res?.reason] ?? (res?.message || DOWNLOAD_REASONS.network),
        bad: true,
        auth,
      };
      return;
    }
    const file = res.file instanceof File ? res.file : new File([res.file], res.name || 'book', { type: res.type || '' });
    /** @type {string[]} */
    const ids = [];
    const result = await deps.importFiles([file], { quiet: true, extra: { source: cat.title || cat.url }, ids });
    const rec = ids.length ? deps.getBooks().find(b => b.id === ids[0]) : undefined;
    if (result.added && rec) {
      if (fillRecord(rec, entry, file.name)) await deps.saveBook(rec);
      note = { text: '已加入書架' };
      if (!onShelf(deps.getBooks(), entry)) other = rec.id;
    } else if (result.dup && rec) {
      note = { text: '已在書架上' };
      if (!onShelf(deps.getBooks(), entry)) other = rec.id;
    } else if (result.skipped) {
      note = { text: `下載的檔案（${file.name}）不是硯舟閣能讀的書。`, bad: true };
    } else {
      note = { text: '下載的檔案打不開，可能損壞或有 DRM 加密。', bad: true };
    }
  } catch (e) {
    if (e?.name === 'AbortError') note = { text: '已取消下載。', bad: true };
    else {
      console.error('velmora: catalog download failed', e);
      note = { text: DOWNLOAD_REASONS.network, bad: true };
    }
  } finally {
    running.delete(key);
    if (other) redrawAdded(redraw, deps, other, note);
    else redraw(note);
  }
}

/**
 * Tells of a book put on the shelf whose record the entry does not match (the file named it
 * otherwise): the line and an open button for that record.
 * @param {(note?: any) => void} redraw
 * @param {CatalogDeps} deps
 * @param {string} id
 * @param {{ text: string } | undefined} note
 */
function redrawAdded(redraw, deps, id, note) {
  redraw();
  const box = document.querySelector('.cat-download');
  if (!box) return;
  const read = /** @type {HTMLButtonElement} */ (el('button', 'btn primary', '開始閱讀'));
  read.type = 'button';
  read.addEventListener('click', () => deps.openBook(id));
  box.replaceChildren(el('p', 'cat-have', note?.text ?? '已加入書架'), read);
}

// The 書庫 screen: the OPDS catalogs the user added (a home library server, a NAS, a public
// catalog), their settings, and browsing them: navigation feeds as lists, acquisition feeds as
// a grid of covers loaded page after page while scrolling, facets and groups, search, a trail
// back to where one came from. A book's own page and its download are in `entry.js`. The host
// fetches everything (`PageBridge.catalog`); without it the view says so. Catalog texts are
// only ever put in as text. The marks "velmora:catalog-arrived" (a feed's answer came) and
// "velmora:catalog-drawn" (a feed's first screen painted) let the benchmark see the moments.
import { parseFeed, parseOpenSearch, searchUrl, CatalogError } from '../../library/catalogs/opds.js';
import { $, toast } from '../ui.js';
import { el, formatsOf, authorText, showEntry, coverBox } from './entry.js';

/** @typedef {import('../../library/catalogs/opds.js').Feed} Feed */
/** @typedef {import('../../library/catalogs/opds.js').Entry} Entry */
/** @typedef {import('./entry.js').Catalog} Catalog */
/**
 * One step of the trail: a feed (kept once loaded, with what paging added and where the view was
 * scrolled) or a book's page.
 * @typedef {{ title: string, url: string, feed?: Feed | null, scroll?: number, entry?: Entry }} Crumb
 */
/** @typedef {import('./entry.js').CatalogDeps} CatalogDeps */

/** The catalog API of the host, or null in a plain browser. */
export const bridge = () => /** @type {any} */ (globalThis).PageBridge?.catalog ?? null;

/** The words of the host's refusals, by reason. */
const REASONS = {
  auth: '帳號或密碼不對，或這個書庫需要登入。',
  network: '連不上這個書庫。請確認位址和網路，以及伺服器有沒有開著。',
  tls: '這個書庫的加密憑證不被信任，為了安全沒有連線。',
  timeout: '書庫太久沒有回應，請稍後再試。',
  'too-large': '書庫傳來的資料太大，沒有打開。',
  redirect: '書庫把連線轉到別的地方，為了安全沒有跟過去。',
  type: '這個位址傳回的不是書目。',
  scope: '這個連結指到別的網站，沒有打開。',
};

/** The message the add form gives before accepting a plain-http catalog off this machine. */
export const HTTP_WARNING = '這個書庫沒有加密連線，帳號密碼和下載的書可能被他人看到。仍要加入嗎？';

/**
 * A failed answer of the host (status 0 with a reason, or an HTTP error) in words.
 * @param {{ status: number, reason?: string, message?: string }} res
 * @returns {{ text: string, auth: boolean }}
 */
export function failureText(res) {
  if (res.status === 401 || res.status === 403 || res.reason === 'auth') return { text: REASONS.auth, auth: true };
  if (!res.status) return { text: REASONS[res.reason] ?? (res.message || REASONS.network), auth: false };
  if (res.status === 404 || res.status === 410) return { text: `書庫裡找不到這一頁（HTTP ${res.status}）。`, auth: false };
  return { text: `書庫回應錯誤（HTTP ${res.status}），請稍後再試。`, auth: false };
}

/**
 * Whether an address is on this machine (where plain http needs no confirmation).
 * @param {string} url
 */
export function isLoopback(url) {
  try {
    const host = new URL(url).hostname.replace(/^\[|\]$/g, '');
    return host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
  } catch {
    return false;
  }
}

/** @type {CatalogDeps | null} */
let deps = null;
/** @type {Catalog[]} */
let catalogs = [];
/** The catalog being browsed, or null on the list of catalogs. @type {Catalog | null} */
let current = null;
/** @type {Crumb[]} */
let trail = [];
/** Search templates found per catalog (an OpenSearch description is read once). */
const templates = new Map();
/** Bumped by each navigation: an answer for an older one is dropped. */
let generation = 0;
/** Whether the next page is being loaded (never two at once). */
let paging = false;
/** @type {IntersectionObserver | null} */
let observer = null;

const view = () => /** @type {HTMLElement} */ ($('#catalogsView'));
const body = () => /** @type {HTMLElement} */ ($('#catBody'));

/**
 * Fetches and parses one feed of the current catalog; throws an Error whose message is for the
 * reader, with `auth` set for a refused login.
 * @param {string} url
 * @returns {Promise<Feed>}
 */
async function loadFeed(url) {
  const cat = /** @type {Catalog} */ (current);
  const res = await bridge().fetch(cat.id, url);
  performance.mark('velmora:catalog-arrived');
  if (!res || !res.status || res.status >= 400) {
    const { text, auth } = failureText(res ?? { status: 0, reason: 'network' });
    throw Object.assign(new Error(text), { auth });
  }
  try {
    return parseFeed(String(res.text ?? ''), { url: res.url || url, type: res.type || '' });
  } catch (e) {
    if (e instanceof CatalogError) throw new Error(e.message);
    throw e;
  }
}

/**
 * The search template of a feed: a template as it is, an OpenSearch description fetched once per
 * catalog and kept.
 * @param {Feed} feed
 * @returns {Promise<string>}
 */
async function templateOf(feed) {
  if (!feed.search || !current) return '';
  if (feed.search.kind === 'template') return feed.search.href;
  const key = `${current.id} ${feed.search.href}`;
  if (!templates.has(key)) {
    templates.set(key, (async () => {
      const res = await bridge().fetch(/** @type {Catalog} */ (current).id, feed.search?.href);
      if (!res?.status || res.status >= 400) throw new Error(failureText(res ?? { status: 0 }).text);
      return parseOpenSearch(String(res.text ?? ''), { url: res.url || feed.search?.href });
    })().catch(e => {
      templates.delete(key);
      throw e;
    }));
  }
  return templates.get(key);
}

// ---- the list of catalogs and their settings ----

/** Reads the catalogs from the host and draws the list. */
async function showList() {
  generation++;
  current = null;
  trail = [];
  drawTrail();
  searchBox(null);
  const root = body();
  const host = bridge();
  if (!host) {
    root.replaceChildren(el('p', 'cat-line', '書庫要在硯舟閣桌面程式裡才能使用：這個預覽頁面不能替你連到書庫。'));
    return;
  }
  try {
    catalogs = await host.list();
  } catch (e) {
    console.error('velmora: the catalogs could not be listed', e);
    catalogs = [];
  }
  const list = el('div', 'cat-list');
  for (const cat of catalogs) {
    const row = el('article', 'cat-item');
    row.dataset.id = cat.id;
    const open = /** @type {HTMLButtonElement} */ (el('button', 'cat-open'));
    open.type = 'button';
    open.append(el('span', 'cat-name', cat.title || cat.url), el('span', 'cat-url', cat.url));
    open.addEventListener('click', () => browse(cat));
    const edit = button('設定', () => openForm(cat));
    const remove = button('移除', () => removeCatalog(cat));
    remove.classList.add('danger');
    row.append(open, el('div', 'cat-item-actions'));
    row.lastElementChild?.append(edit, remove);
    list.append(row);
  }
  const intro = el('p', 'cat-intro', catalogs.length
    ? '點一個書庫開始瀏覽。'
    : '還沒有書庫。自家的書庫伺服器、NAS 或公開的電子書目錄（OPDS）都可以加入：按「＋ 加入書庫」，填上位址。');
  root.replaceChildren(intro, list);
}

/**
 * A plain button.
 * @param {string} label
 * @param {() => void} onClick
 * @param {string} [cls]
 */
function button(label, onClick, cls = 'btn') {
  const b = /** @type {HTMLButtonElement} */ (el('button', cls, label));
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

/**
 * Asks a yes/no question in the view's own dialog.
 * @param {string} message
 * @param {string} yes the label of the button that agrees
 * @returns {Promise<boolean>}
 */
function ask(message, yes) {
  const dlg = /** @type {HTMLDialogElement} */ ($('#catConfirm'));
  /** @type {HTMLElement} */ ($('#catConfirmText')).textContent = message;
  /** @type {HTMLElement} */ ($('#catConfirmYes')).textContent = yes;
  dlg.returnValue = '';
  dlg.showModal();
  return new Promise(resolve => {
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'yes'), { once: true });
  });
}

/** The catalog the settings form edits (null: a new one). @type {Catalog | null} */
let editing = null;

/** @param {string} id */
const field = id => /** @type {HTMLInputElement} */ ($(id));

/**
 * Opens the settings form: empty for a new catalog, filled (never with the password) for one.
 * @param {Catalog | null} cat
 * @param {string} [note] a line shown above the buttons
 */
function openForm(cat, note = '') {
  editing = cat;
  /** @type {HTMLElement} */ ($('#catFormTitle')).textContent = cat ? '書庫設定' : '加入書庫';
  field('#catURL').value = cat?.url ?? '';
  field('#catURL').disabled = !!cat;
  field('#catTitle').value = cat?.title ?? '';
  field('#catUser').value = cat?.user ?? '';
  field('#catPassword').value = '';
  field('#catPassword').placeholder = cat?.hasPassword ? '已保存（要換才需要填）' : '';
  formAnswer(note, note ? 'bad' : '');
  /** @type {HTMLDialogElement} */ ($('#catForm')).showModal();
  (cat ? field('#catPassword') : field('#catURL')).focus();
}

/** @param {string} text @param {'good' | 'bad' | ''} kind */
function formAnswer(text, kind) {
  const p = /** @type {HTMLElement} */ ($('#catFormAnswer'));
  p.textContent = text;
  p.className = `sync-answer${kind ? ` ${kind}` : ''}`;
}

/**
 * The words of a refusal of the host ("scheme: …", "url: …") for the form.
 * @param {unknown} e
 */
function refusal(e) {
  const text = e instanceof Error ? e.message : String(e);
  const reason = /^(?:catalog\.[a-z_]+: )?([a-z-]+): /.exec(text)?.[1] ?? '';
  if (reason === 'scheme') return '位址要用 https://（只有這台電腦上的書庫可以用 http://）。';
  if (reason === 'url') return '這不是有效的位址，也不能含有帳號密碼或 # 之後的部分。';
  return text.replace(/^(?:catalog\.[a-z_]+: )?(?:[a-z-]+: )?/, '') || '沒有加入，請再試一次。';
}

/** Saves the form: adds the catalog (asking first for plain http off this machine) or updates it. */
async function saveForm() {
  const host = bridge();
  if (!host) return;
  const title = field('#catTitle').value.trim();
  const user = field('#catUser').value.trim();
  const password = field('#catPassword').value;
  const saveBtn = /** @type {HTMLButtonElement} */ ($('#catSave'));
  try {
    if (editing) {
      saveBtn.disabled = true;
      const updated = await host.update({ id: editing.id, title: title || editing.title, user, password: password || undefined });
      closeForm();
      if (current?.id === updated.id) {
        current = updated;
        open(trail.length ? trail.length - 1 : 0);
      } else showList();
      return;
    }
    let url = field('#catURL').value.trim();
    if (url && !/^[a-z][a-z0-9+.-]*:/i.test(url)) url = `https://${url}`;
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      formAnswer('請填入書庫的位址，例如 https://example.com/opds', 'bad');
      return;
    }
    if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') {
      formAnswer(refusal(new Error('scheme: ')), 'bad');
      return;
    }
    let allowHttp = false;
    if (parsed.protocol === 'http:' && !isLoopback(url)) {
      /** @type {HTMLDialogElement} */ ($('#catForm')).close();
      allowHttp = await ask(HTTP_WARNING, '仍要加入');
      if (!allowHttp) return;
      /** @type {HTMLDialogElement} */ ($('#catForm')).showModal();
    }
    saveBtn.disabled = true;
    formAnswer('加入中…', '');
    const cat = await host.add({ title: title || parsed.host, url, user, password, allowHttp });
    closeForm();
    browse(cat);
  } catch (e) {
    console.warn('velmora: catalog settings refused', e);
    formAnswer(refusal(e), 'bad');
  } finally {
    saveBtn.disabled = false;
  }
}

function closeForm() {
  const dlg = /** @type {HTMLDialogElement} */ ($('#catForm'));
  if (dlg.open) dlg.close();
  field('#catPassword').value = '';
}

/** @param {Catalog} cat */
async function removeCatalog(cat) {
  if (!await ask(`要移除書庫「${cat.title || cat.url}」嗎？保存的密碼會一起刪掉，已經下載到書架的書不受影響。`, '移除')) return;
  try {
    await bridge().remove(cat.id);
    for (const key of templates.keys()) if (key.startsWith(`${cat.id} `)) templates.delete(key);
  } catch (e) {
    console.error('velmora: catalog not removed', e);
    toast('沒有移除成功，請再試一次');
  }
  showList();
}

// ---- browsing ----

/**
 * Starts browsing a catalog at its address.
 * @param {Catalog} cat
 */
function browse(cat) {
  current = cat;
  trail = [{ title: cat.title || cat.url, url: cat.url }];
  open(0);
}

/**
 * Goes into a feed from the one shown.
 * @param {string} url
 * @param {string} title
 */
function follow(url, title) {
  if (!url) return;
  remember();
  trail.push({ title: title || '…', url });
  open(trail.length - 1);
}

/** Keeps where the view was scrolled on the crumb shown. */
function remember() {
  const top = trail[trail.length - 1];
  if (top) top.scroll = view().scrollTop;
}

/**
 * Shows the trail's step `i` (dropping the steps after it): a kept feed at once, otherwise loaded.
 * @param {number} i
 */
async function open(i) {
  trail.length = i + 1;
  const crumb = trail[i];
  const gen = ++generation;
  paging = false;
  drawTrail();
  if (crumb.entry) {
    searchBox(null);
    showEntry(/** @type {CatalogDeps} */ (deps), /** @type {Catalog} */ (current), crumb.entry, body(), {
      follow: (url, title) => follow(url, title),
      settings: () => openForm(current, REASONS.auth),
    });
    view().scrollTop = 0;
    return;
  }
  if (!crumb.feed) {
    body().replaceChildren(el('p', 'cat-line', '正在打開…'));
    searchBox(null);
    try {
      crumb.feed = await loadFeed(crumb.url);
    } catch (e) {
      if (gen !== generation) return;
      showError(e);
      return;
    }
    if (gen !== generation) return;
    if (crumb.title === '…') crumb.title = crumb.feed.title || crumb.title;
    drawTrail();
  }
  drawFeed(/** @type {Feed} */ (crumb.feed));
  view().scrollTop = crumb.scroll ?? 0;
  // the frame after the next one: the feed's first screen has been painted
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('velmora:catalog-drawn')));
}

/**
 * Shows a failure in the view, with a way to the catalog's settings for a refused login.
 * @param {any} e
 */
function showError(e) {
  if (!(e instanceof Error) || !e.message) console.error('velmora: catalog page not shown', e);
  const box = el('div', 'cat-error');
  box.setAttribute('role', 'alert');
  box.append(el('p', 'cat-error-text', e instanceof Error && e.message ? e.message : REASONS.network));
  const actions = el('div', 'cat-error-actions');
  if (e?.auth) actions.append(button('修改帳號密碼', () => openForm(current, REASONS.auth), 'btn primary'));
  actions.append(button('再試一次', () => open(trail.length - 1)));
  if (trail.length > 1) actions.append(button('回上一頁', () => open(trail.length - 2)));
  box.append(actions);
  body().replaceChildren(box);
}

/** Draws the trail: 書庫, then each step; the last one is where one is. */
function drawTrail() {
  const nav = /** @type {HTMLElement} */ ($('#catTrail'));
  /** @type {HTMLElement[]} */
  const items = [button('書庫', () => showList(), 'crumb')];
  trail.forEach((c, i) => {
    items.push(el('span', 'crumb-sep', '›'));
    if (i === trail.length - 1) {
      const here = el('span', 'crumb here', c.title);
      here.setAttribute('aria-current', 'page');
      items.push(here);
    } else items.push(button(c.title, () => { remember(); open(i); }, 'crumb'));
  });
  nav.replaceChildren(...items);
  nav.hidden = !trail.length;
  const add = $('#catAdd');
  if (add) add.hidden = !!trail.length;
}

/**
 * The feed whose search the box uses: the one shown, or the nearest before it along the trail
 * that has one (a result page need not link the search again).
 * @returns {Feed | null}
 */
function searchable() {
  for (let i = trail.length - 1; i >= 0; i--) if (trail[i].feed?.search) return /** @type {Feed} */ (trail[i].feed);
  return null;
}

/**
 * Shows the search box while the catalog shown can be searched (null: hides it).
 * @param {Feed | null} feed
 */
function searchBox(feed) {
  const form = /** @type {HTMLFormElement} */ ($('#catSearchForm'));
  form.hidden = !feed || !searchable();
}

/**
 * Searches the catalog shown with the words typed.
 * @param {SubmitEvent} e
 */
async function onSearch(e) {
  e.preventDefault();
  const terms = field('#catSearch').value.trim();
  const feed = searchable();
  if (!terms || !feed) return;
  let template = '';
  try {
    template = await templateOf(feed);
  } catch (err) {
    console.warn('velmora: search description not read', err);
  }
  if (!template) {
    toast('這個書庫的搜尋沒有回應，請稍後再試');
    return;
  }
  remember();
  trail.push({ title: `搜尋「${terms}」`, url: searchUrl(template, terms) });
  open(trail.length - 1);
}

/**
 * Draws a feed: its facets, navigation, groups and books, with the sentinel that loads the next
 * page as it comes into sight.
 * @param {Feed} feed
 */
function drawFeed(feed) {
  searchBox(feed);
  const parts = [];
  if (feed.facets.length) parts.push(facetBar(feed));
  const navEntries = feed.entries.filter(en => en.href && !en.acquisitions.length);
  const books = feed.entries.filter(en => !(en.href && !en.acquisitions.length));
  const nav = [...feed.navigation.map(n => ({ title: n.title, href: n.href, summary: n.summary, count: n.count })),
    ...navEntries.map(en => ({ title: en.title, href: en.href, summary: en.summary || en.content, count: null }))];
  if (nav.length) parts.push(navList(nav));
  for (const group of feed.groups) {
    const section = el('section', 'cat-group');
    const head = el('div', 'cat-group-head');
    head.append(el('h2', 'cat-group-title', group.title));
    if (group.href) head.append(button('更多', () => follow(group.href, group.title), 'link-btn'));
    section.append(head);
    if (group.navigation.length) section.append(navList(group.navigation));
    if (group.entries.length) section.append(grid(group.entries));
    parts.push(section);
  }
  const list = el('div', 'cat-books');
  list.id = 'catGrid';
  if (books.length || !nav.length) parts.push(list);
  const sentinel = el('p', 'cat-end');
  sentinel.id = 'catSentinel';
  parts.push(sentinel);
  body().replaceChildren(...parts);
  addCards(list, books);
  endLine(feed);
  watch(sentinel);
}

/**
 * The sentinel's line: nothing while more pages follow, the end (with the count) once none does.
 * @param {Feed} feed
 */
function endLine(feed) {
  const sentinel = $('#catSentinel');
  if (!sentinel) return;
  const n = feed.entries.filter(en => en.acquisitions.length || !en.href).length;
  if (feed.next) sentinel.textContent = '';
  else if (n) sentinel.textContent = `已經到底了，共 ${n} 本`;
  else if (!feed.navigation.length && !feed.groups.length && !feed.entries.length) sentinel.textContent = '這裡沒有書。';
  else sentinel.textContent = '';
}

/** @param {HTMLElement} sentinel */
function watch(sentinel) {
  observer?.disconnect();
  observer = new IntersectionObserver(seen => {
    if (seen.some(s => s.isIntersecting)) more();
  }, { root: view(), rootMargin: '0px 0px 600px 0px' });
  observer.observe(sentinel);
}

/** Loads the next page of the feed shown and appends its books; one load at a time. */
async function more() {
  const crumb = trail[trail.length - 1];
  const feed = crumb?.feed;
  if (!feed || !feed.next || paging) return;
  paging = true;
  const gen = generation;
  const sentinel = /** @type {HTMLElement | null} */ ($('#catSentinel'));
  if (sentinel) sentinel.textContent = '載入更多…';
  try {
    const page = await loadFeed(feed.next);
    if (gen !== generation) return;
    // a server repeating its own page would never end
    feed.next = page.next && page.next !== feed.next && page.next !== feed.url ? page.next : '';
    const added = page.entries.filter(en => !(en.href && !en.acquisitions.length));
    feed.entries.push(...page.entries);
    const list = $('#catGrid');
    if (list) addCards(/** @type {HTMLElement} */ (list), added);
    endLine(feed);
  } catch (e) {
    if (gen !== generation) return;
    if (sentinel) {
      sentinel.replaceChildren(el('span', '', e instanceof Error ? e.message : REASONS.network),
        button('再試一次', () => { sentinel.textContent = ''; more(); }, 'link-btn'));
    }
    return;
  } finally {
    if (gen === generation) paging = false;
  }
  // still in sight (a tall window, a short page): the observer fires only on a change
  requestAnimationFrame(() => {
    const s = $('#catSentinel');
    if (s && gen === generation && s.getBoundingClientRect().top < view().getBoundingClientRect().bottom + 600) more();
  });
}

/**
 * The facets of a feed, by group; the active one marked.
 * @param {Feed} feed
 */
function facetBar(feed) {
  const bar = el('div', 'cat-facets');
  /** @type {Map<string, import('../../library/catalogs/opds.js').Facet[]>} */
  const groups = new Map();
  for (const f of feed.facets) {
    if (!groups.has(f.group)) groups.set(f.group, []);
    groups.get(f.group)?.push(f);
  }
  for (const [name, facets] of groups) {
    const row = el('div', 'cat-facet-group');
    if (name) row.append(el('span', 'cat-facet-name', name));
    for (const f of facets) {
      const label = f.count === null ? f.title : `${f.title} ${f.count}`;
      const b = button(label, () => follow(f.href, f.title), f.active ? 'chip active' : 'chip');
      if (f.active) b.setAttribute('aria-pressed', 'true');
      row.append(b);
    }
    bar.append(row);
  }
  return bar;
}

/**
 * Navigation links as a list.
 * @param {{ title: string, href: string, summary: string, count: number | null }[]} links
 */
function navList(links) {
  const list = el('ul', 'cat-nav');
  for (const n of links) {
    const li = el('li', '');
    const b = button('', () => follow(n.href, n.title), 'cat-nav-item');
    b.append(el('span', 'cat-nav-title', n.title || n.href));
    if (n.count !== null && n.count !== undefined) b.append(el('span', 'cat-nav-count', String(n.count)));
    if (n.summary) b.append(el('span', 'cat-nav-summary', n.summary));
    li.append(b);
    list.append(li);
  }
  return list;
}

/**
 * Books as a grid of cards (a feed's group).
 * @param {Entry[]} entries
 */
function grid(entries) {
  const g = el('div', 'cat-grid');
  g.append(...entries.map(card));
  watchCovers(g);
  return g;
}

/**
 * Cards of a list of books go into blocks of BLOCK cards, each a grid of its own: a block once
 * laid out is not laid out again when more books come (one grid of a thousand would be, at each
 * page), and the cards need not skip layout off screen, which costs more in every scrolled frame
 * than it saves. 24 fills whole rows at 1, 2, 3, 4, 6 or 8 columns. The first block is drawn at
 * once, the others one a frame, so a page of 500 is not laid out in a single frame.
 */
const BLOCK = 24;
/** @type {{ list: HTMLElement, entries: Entry[], gen: number } | null} */
let pending = null;

/**
 * Fetches the covers of a block of cards once it comes within a screen of the view: one watched
 * element per block instead of a lazily loaded picture per card, whose visibility the engine
 * would otherwise work out for every card after every change of the page.
 * @type {IntersectionObserver | null}
 */
let coverWatch = null;

/** @param {HTMLElement} block */
function watchCovers(block) {
  coverWatch ??= new IntersectionObserver(seen => {
    for (const s of seen) {
      if (!s.isIntersecting) continue;
      coverWatch?.unobserve(s.target);
      for (const img of /** @type {NodeListOf<HTMLImageElement>} */ (s.target.querySelectorAll('img[data-src]'))) {
        img.src = img.dataset.src ?? '';
        delete img.dataset.src;
      }
    }
  }, { root: view(), rootMargin: '100% 0px' });
  coverWatch.unobserve(block);
  coverWatch.observe(block);
}

/**
 * Adds cards for `entries` at the end of the list of books, after those still waiting.
 * @param {HTMLElement} list
 * @param {Entry[]} entries
 */
function addCards(list, entries) {
  if (pending && (pending.list !== list || pending.gen !== generation)) pending = null;
  if (pending) {
    pending.entries.push(...entries);
    return;
  }
  pending = { list, entries: [...entries], gen: generation };
  const job = pending;
  const step = () => {
    if (pending !== job || job.gen !== generation || !job.list.isConnected) {
      if (pending === job) pending = null;
      return;
    }
    let block = /** @type {HTMLElement | null} */ (job.list.lastElementChild);
    if (!block || block.childElementCount >= BLOCK) block = job.list.appendChild(el('div', 'cat-grid'));
    block.append(...job.entries.splice(0, BLOCK - block.childElementCount).map(card));
    watchCovers(block);
    if (job.entries.length) requestAnimationFrame(step);
    else pending = null;
  };
  step();
}

/**
 * One book's card: cover, title, authors, summary (clamped) and formats; a click opens its page.
 * @param {Entry} entry
 */
function card(entry) {
  const b = /** @type {HTMLButtonElement} */ (el('button', 'cat-card'));
  b.type = 'button';
  const info = el('span', 'cat-card-body');
  info.append(el('span', 'cat-card-title', entry.title || '（沒有書名）'));
  const authors = authorText(entry);
  if (authors) info.append(el('span', 'cat-card-author', authors));
  const summary = entry.summary || entry.content;
  if (summary) info.append(el('span', 'cat-card-summary', summary));
  const formats = formatsOf(entry);
  if (formats.length) info.append(el('span', 'cat-card-formats', formats.join('・')));
  b.append(coverBox(/** @type {Catalog} */ (current), entry, true), info);
  b.addEventListener('click', () => {
    remember();
    trail.push({ title: entry.title || '書', url: '', entry });
    open(trail.length - 1);
  });
  return b;
}

/**
 * Sets the 書庫 screen up once at page start.
 * @param {CatalogDeps} d
 * @returns {{ show: () => void }}
 */
export function initCatalogs(d) {
  deps = d;
  $('#catAdd')?.addEventListener('click', () => openForm(null));
  $('#catFormBody')?.addEventListener('submit', e => {
    e.preventDefault();
    saveForm();
  });
  $('#catCancel')?.addEventListener('click', closeForm);
  $('#catSearchForm')?.addEventListener('submit', onSearch);
  if (!bridge()) {
    const add = $('#catAdd');
    if (add) /** @type {HTMLButtonElement} */ (add).disabled = true;
  }
  return {
    show() {
      // coming back to the screen keeps the place in the catalog being browsed
      if (current && trail.length) return;
      showList();
    },
  };
}

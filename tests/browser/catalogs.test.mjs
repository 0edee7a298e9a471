// The 書庫 screen in Chromium against a small OPDS server on 127.0.0.1 started here. The desktop
// host's catalog API is stood in for by node (`PageBridge.catalog` calls go to an exposed function
// doing the fetches), so the screen's own logic is what is tested: the catalog list and its form,
// navigation, paging while scrolling (one load at a time, the end said), search through an
// OpenSearch description read once, errors in words, hostile feed text, and a download put on the
// shelf with the catalog's metadata. The real host is exercised by tests/host/smoke/catalog-check.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startSession, ENGINE } from './harness.mjs';

const skip = ENGINE !== 'chromium' && 'the stand-in bridge needs exposeFunction (Chromium)';

const esc = s => String(s).replace(/[&<>"]/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
const NAV = 'application/atom+xml;profile=opds-catalog;kind=navigation';
const ACQ = 'application/atom+xml;profile=opds-catalog;kind=acquisition';
const feed = (title, links, entries) => `<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/2010/catalog"><title>${esc(title)}</title><id>t</id>${links}${entries}</feed>`;
const navEntry = (title, href) => `<entry><title>${esc(title)}</title><id>${esc(href)}</id><link rel="subsection" type="${NAV}" href="${esc(href)}"/></entry>`;
const book = (n, extra = '') => `<entry><title>第 ${n} 本書</title><id>b${n}</id><author><name>作者甲</name></author>
<summary>第 ${n} 本的簡介。</summary>${extra}<link rel="http://opds-spec.org/acquisition" type="text/plain" href="/file/${n}.txt"/></entry>`;

/** The catalog server: 3 pages of 10 books, a search, a refused login, a page that is not a feed. */
function startOpds() {
  const state = { inflight: 0, maxInflight: 0, described: 0 };
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const send = (status, type, body) => { res.writeHead(status, { 'Content-Type': type }); res.end(body); };
    if (url.pathname === '/opds') {
      return send(200, NAV, feed('測試書庫', '<link rel="search" type="application/opensearchdescription+xml" href="/osd.xml"/>',
        navEntry('全部的書', '/books?page=1') + navEntry('上鎖的書', '/locked') + navEntry('壞掉的頁', '/broken')
        + navEntry('奇怪的書', '/hostile')));
    }
    if (url.pathname === '/books') {
      state.inflight++;
      state.maxInflight = Math.max(state.maxInflight, state.inflight);
      await new Promise(r => setTimeout(r, 150));
      state.inflight--;
      const page = Number(url.searchParams.get('page'));
      const next = page < 3 ? `<link rel="next" type="${ACQ}" href="/books?page=${page + 1}"/>` : '';
      const entries = Array.from({ length: 10 }, (_, i) => book((page - 1) * 10 + i + 1));
      return send(200, ACQ, feed('全部的書', `<link rel="search" type="application/opensearchdescription+xml" href="/osd.xml"/>${next}`, entries.join('')));
    }
    if (url.pathname === '/osd.xml') {
      state.described++;
      return send(200, 'application/opensearchdescription+xml', `<?xml version="1.0"?>
<OpenSearchDescription xmlns="http://a9.com/-/spec/opensearch/1.1/"><ShortName>s</ShortName>
<Url type="application/atom+xml;profile=opds-catalog" template="/search?q={searchTerms}&amp;p={startPage?}"/></OpenSearchDescription>`);
    }
    if (url.pathname === '/search') {
      const q = url.searchParams.get('q');
      return send(200, ACQ, feed(`搜尋 ${q}`, '', book(`${q}`)));
    }
    if (url.pathname === '/locked') return send(401, 'text/plain', 'no');
    if (url.pathname === '/broken') return send(200, 'text/html', '<html><body>not a catalog</body></html>');
    if (url.pathname === '/hostile') {
      return send(200, ACQ, feed('奇怪的書', '', `<entry><title>&lt;img src=x onerror="window.__pwned=1"&gt;</title><id>h</id>
<content type="html">&lt;p&gt;簡介&lt;script&gt;window.__pwned=2&lt;/script&gt;&lt;img src=x onerror="window.__pwned=3"&gt;&lt;/p&gt;</content>
<category term="險"/><link rel="http://opds-spec.org/acquisition" type="application/pdf" href="/file/x.pdf"/></entry>`));
    }
    const file = /^\/file\/(.+)\.txt$/.exec(url.pathname);
    if (file) return send(200, 'text/plain; charset=utf-8', `第 ${decodeURIComponent(file[1])} 本書\n\n第一章\n\n　　很久很久以前，有一座山。\n`);
    send(404, 'text/plain', 'not here');
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
    origin: `http://127.0.0.1:${server.address().port}`, state, close: () => new Promise(r => server.close(r)),
  })));
}

/** What the host does for the page, done by node: catalogs in memory, fetches limited to the catalog's origin. */
function standInHost() {
  const catalogs = [];
  let n = 0;
  const find = id => catalogs.find(c => c.id === id);
  const get = async (id, url) => {
    const cat = find(id);
    if (!cat || new URL(url).origin !== new URL(cat.url).origin) return { status: 0, reason: 'scope', message: 'scope' };
    try {
      return await fetch(url);
    } catch {
      return { status: 0, reason: 'network', message: 'network' };
    }
  };
  return async (op, a, b) => {
    switch (op) {
      case 'list': return catalogs.map(c => ({ ...c }));
      case 'add': {
        const u = new URL(a.url);
        if (u.protocol !== 'https:' && !(u.protocol === 'http:' && (u.hostname === '127.0.0.1' || a.allowHttp))) throw new Error('scheme: not https');
        const cat = { id: `c${++n}`, title: a.title, url: a.url, user: a.user ?? '', hasPassword: !!a.password };
        catalogs.push(cat);
        return { ...cat };
      }
      case 'update': Object.assign(find(a.id), { title: a.title, user: a.user }); return { ...find(a.id) };
      case 'remove': catalogs.splice(catalogs.indexOf(find(a)), 1); return true;
      case 'fetch': {
        const res = await get(a, b);
        if (!res.headers) return res;
        return { status: res.status, url: res.url, type: res.headers.get('content-type'), text: await res.text() };
      }
      case 'download': {
        const res = await get(a, b);
        if (!res.headers) return res;
        const bytes = Buffer.from(await res.arrayBuffer());
        return { status: res.status, name: decodeURIComponent(new URL(b).pathname.split('/').pop()), type: res.headers.get('content-type'), b64: bytes.toString('base64') };
      }
    }
    throw new Error(`unknown ${op}`);
  };
}

const BRIDGE = () => {
  const call = (...a) => window.__catalogHost(...a);
  window.PageBridge = Object.freeze({
    catalog: Object.freeze({
      list: () => call('list'),
      add: o => call('add', o),
      update: o => call('update', o),
      remove: id => call('remove', id),
      fetch: (id, url) => call('fetch', id, url),
      coverUrl: () => 'data:,',
      download: async (id, url, { onProgress } = {}) => {
        const r = await call('download', id, url);
        if (!r.b64) return r;
        const bytes = Uint8Array.from(atob(r.b64), c => c.charCodeAt(0));
        onProgress?.({ received: bytes.length, total: bytes.length });
        return { status: r.status, name: r.name, type: r.type, size: bytes.length, file: new File([bytes], r.name, { type: r.type }) };
      },
    }),
  });
};

let opds, session;
before(async () => {
  if (skip) return;
  opds = await startOpds();
  session = await startSession();
});
after(async () => {
  await session?.close();
  await opds?.close();
});

/** A fresh page with the stand-in host (or none), on the 書庫 screen. */
async function catalogPage({ host = true } = {}) {
  const page = await session.newPage(null);
  if (host) {
    await page.exposeFunction('__catalogHost', standInHost());
    await page.addInitScript(BRIDGE);
  }
  await page.goto(`${session.url}index.html`);
  await page.waitForFunction(() => window.__velmora?.importFiles);
  await page.click('#nav [data-view="catalogs"]');
  return page;
}

/** Adds the test catalog through the form and waits for its first page. */
async function addCatalog(page) {
  await page.click('#catAdd');
  await page.fill('#catURL', `${opds.origin}/opds`);
  await page.fill('#catTitle', '測試書庫');
  await page.click('#catSave');
  await page.waitForSelector('#catBody .cat-nav-item');
}

const openNav = async (page, title) => {
  await page.click(`#catBody .cat-nav-item:has-text("${title}")`);
};

test('without the desktop host the screen says the catalogs need the program', { skip }, async () => {
  const page = await catalogPage({ host: false });
  await page.waitForSelector('#catBody .cat-line');
  assert.match(await page.textContent('#catBody'), /桌面程式/);
  assert.equal(await page.isDisabled('#catAdd'), true);
  assert.deepEqual(page.errors, []);
});

test('adding: plain http off this machine asks first; the list renames and removes', { skip }, async () => {
  const page = await catalogPage();
  await page.click('#catAdd');
  await page.fill('#catURL', 'http://books.example.org/opds');
  await page.click('#catSave');
  await page.waitForSelector('#catConfirm[open]');
  assert.match(await page.textContent('#catConfirmText'), /沒有加密連線/);
  await page.click('#catConfirm button[value="no"]');
  assert.equal(await page.evaluate(() => window.PageBridge.catalog.list().then(l => l.length)), 0);

  await page.click('#catAdd');
  await page.fill('#catURL', 'ftp://127.0.0.1/x');
  await page.click('#catSave');
  await page.waitForSelector('#catFormAnswer.bad');
  assert.match(await page.textContent('#catFormAnswer'), /https/);
  await page.click('#catCancel');

  await addCatalog(page);
  await page.click('#catTrail .crumb:text("書庫")');
  await page.waitForSelector('.cat-item');
  await page.click('.cat-item button:text("設定")');
  await page.fill('#catTitle', '改名的書庫');
  await page.click('#catSave');
  await page.waitForSelector('.cat-item .cat-name:text("改名的書庫")');
  await page.click('.cat-item button:text("移除")');
  await page.click('#catConfirm button[value="yes"]');
  await page.waitForSelector('.cat-intro:has-text("還沒有書庫")');
  assert.deepEqual(page.errors, []);
});

test('an acquisition feed pages in while scrolling, one load at a time, and says its end', { skip }, async () => {
  const page = await catalogPage();
  await addCatalog(page);
  await openNav(page, '全部的書');
  await page.waitForSelector('#catGrid .cat-card');
  opds.state.maxInflight = 0;
  await page.waitForFunction(() => {
    const v = document.getElementById('catalogsView');
    v.scrollTop = v.scrollHeight;
    return /已經到底了/.test(document.getElementById('catSentinel').textContent);
  }, null, { polling: 100, timeout: 15000 });
  const titles = await page.$$eval('#catGrid .cat-card-title', t => t.map(e => e.textContent));
  assert.equal(titles.length, 30);
  assert.equal(new Set(titles).size, 30);
  assert.equal(await page.textContent('#catSentinel'), '已經到底了，共 30 本');
  assert.equal(opds.state.maxInflight, 1);
  // back along the trail and forward again: the kept feed comes back with what paging added
  await page.click('#catTrail .crumb:text("測試書庫")');
  await openNav(page, '全部的書');
  await page.waitForSelector('#catGrid .cat-card');
  assert.equal((await page.$$('#catGrid .cat-card')).length, 10);
  assert.deepEqual(page.errors, []);
});

test('search goes through the OpenSearch description, read once per catalog', { skip }, async () => {
  const page = await catalogPage();
  await addCatalog(page);
  opds.state.described = 0;
  for (const q of ['山', '海']) {
    await page.fill('#catSearch', q);
    await page.press('#catSearch', 'Enter');
    await page.waitForSelector(`#catGrid .cat-card-title:text("第 ${q} 本書")`);
    assert.equal(await page.textContent('#catTrail .crumb.here'), `搜尋「${q}」`);
  }
  assert.equal(opds.state.described, 1);
});

test('failures are told in words in the view', { skip }, async () => {
  const page = await catalogPage();
  await addCatalog(page);
  const cases = [
    ['上鎖的書', /帳號或密碼不對/, true],
    ['壞掉的頁', /.+/, false],
  ];
  for (const [nav, text, auth] of cases) {
    await page.click('#catTrail .crumb:text("測試書庫")');
    await openNav(page, nav);
    await page.waitForSelector('.cat-error');
    assert.match(await page.textContent('.cat-error-text'), text);
    assert.equal(!!await page.$('.cat-error button:text("修改帳號密碼")'), auth, nav);
  }
  await page.click('.cat-error button:text("回上一頁")');
  await page.waitForSelector('#catBody .cat-nav-item');
  assert.deepEqual(page.errors, []);
});

test('feed text never becomes markup', { skip }, async () => {
  const page = await catalogPage();
  await addCatalog(page);
  await openNav(page, '奇怪的書');
  await page.waitForSelector('#catGrid .cat-card');
  await page.click('#catGrid .cat-card');
  await page.waitForSelector('.cat-entry');
  assert.match(await page.textContent('.cat-description'), /簡介/);
  assert.equal(await page.$$eval('#catBody img, #catBody script', e => e.length), 0);
  assert.match(await page.textContent('.cat-download'), /沒有硯舟閣能讀的免費格式[\s\S]*PDF/);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('a download lands on the shelf with the catalog metadata, then the page says so', { skip }, async () => {
  const page = await catalogPage();
  await addCatalog(page);
  await openNav(page, '全部的書');
  await page.click('#catGrid .cat-card:has-text("第 2 本書")');
  await page.waitForSelector('.cat-entry');
  await page.click('.cat-download button:text("下載 TXT")');
  await page.waitForSelector('.cat-have:text("已加入書架")');
  const rec = await page.evaluate(() => import('/library/library.js').then(m => m.books.map(b => ({
    title: b.title, author: b.author, source: b.source, description: b.description, format: b.format,
  }))));
  assert.deepEqual(rec, [{ title: '第 2 本書', author: '作者甲', source: '測試書庫', description: '第 2 本的簡介。', format: 'txt' }]);
  // the same book again is recognised on its page
  await page.click('#catTrail .crumb:text("全部的書")');
  await page.click('#catGrid .cat-card:has-text("第 2 本書")');
  await page.waitForSelector('.cat-have:text("已在書架上")');
  await page.click('.cat-download button:text("打開來讀")');
  await page.waitForFunction(() => window.__velmora.current?.rec.title === '第 2 本書');
  assert.deepEqual(page.errors, []);
});

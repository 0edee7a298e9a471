// A stand-in of the maker's web site for the bookstore, on 127.0.0.1 only: the catalog,
// covers, sample EPUBs (the repository's own fixture books) and download links with every
// answer the store must handle. Used by the browser tests and for previewing the store:
//
//   node tests/store-site/server.mjs [PORT]     prints its origin, then
//   build/velmora-preview --site <origin>        shows the store against it
//
// Download links (all under /velmora/dl/):
//   xianhua-full   200, the full book, named by Content-Disposition (UTF-8, percent-escaped)
//   plain          200, the full book, no Content-Disposition
//   gone / missing 410 / 404          broken   500
//   short-199      a 199-byte body    short-200  a 200-byte body (not a book)
//   hang           never answers (until the server stops)
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixture = name => readFileSync(join(ROOT, 'tests', 'fixtures', 'epub', name));

/** The books: the sample of 閒話選 is its EPUB 3 edition, the purchase its EPUB 2 edition. */
const FILES = {
  'xianhua-sample': fixture('閒話選-epub3.epub'),
  'xianhua-full': fixture('閒話選-epub2.epub'),
  'xianhuaji-sample': fixture('閒話集.epub'),
};

const COVER = `<svg xmlns="http://www.w3.org/2000/svg" width="170" height="238" viewBox="0 0 170 238">
<rect width="170" height="238" fill="#3e5a50"/><rect x="14" y="14" width="142" height="210" fill="none" stroke="#e8e2d2" stroke-width="2"/>
<circle cx="85" cy="180" r="22" fill="#b4432f"/></svg>`;

/**
 * The catalog for a site origin. 閒話選 has a cover, 123456 words and 12 chapters; 閒話集 no
 * cover, 120000 words and its own purchase page; the third has no counts and a sample that fails.
 * @param {string} origin
 */
export function catalogFor(origin) {
  const store = `${origin}/velmora/store`;
  return {
    updated: '2026-12-01',
    books: [
      {
        id: 'xianhua', title: '閒話選', subtitle: '茶餘飯後的短話', series: 'zar 小品',
        author: '佚名', words: 123456, chapters: 12, price: 120,
        blurb: '一些說給朋友聽的閒話，<b>不</b>成體系，卻句句當真。',
        cover: `${store}/covers/xianhua.svg`, sample: `${store}/samples/xianhua.epub`,
      },
      {
        id: 'xianhuaji', title: '閒話集', author: '佚名', words: 120000, price: '180',
        blurb: '三十章閒話，從早讀到晚。', buy: `${store}/xianhuaji/buy/`,
        sample: `${store}/samples/xianhuaji.epub`,
      },
      {
        id: 'broken', title: '<img src=x onerror=alert(1)>', author: '無名氏', price: 99,
        blurb: '試讀本下載不了的書。', sample: `${store}/samples/broken.epub`,
      },
    ],
  };
}

/**
 * Starts the stand-in on 127.0.0.1. `catalogMode` switches the catalog's answer: "ok", "down"
 * (the connection is dropped), "500", "not-json", "no-books" or "slow" (answers after 300 ms).
 * Every request path is recorded in `requests`.
 * @param {{ port?: number }} [options]
 */
export async function startSite({ port = 0 } = {}) {
  const hanging = new Set();
  const site = {
    origin: '',
    catalogMode: 'ok',
    /** @type {string[]} */
    requests: [],
    close: () => new Promise(resolve => {
      for (const res of hanging) res.destroy();
      server.closeAllConnections?.();
      server.close(() => resolve(undefined));
    }),
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    site.requests.push(url.pathname + url.search);
    const headers = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Expose-Headers': 'Content-Disposition',
      'Cache-Control': 'no-cache',
    };
    const send = (status, body = '', type = 'text/plain; charset=utf-8', extra = {}) => {
      res.writeHead(status, { ...headers, 'Content-Type': type, ...extra });
      res.end(body);
    };
    const path = url.pathname;
    if (path === '/velmora/store/books.json') {
      const mode = site.catalogMode;
      if (mode === 'down') return void req.socket.destroy();
      if (mode === '500') return send(500, 'server error');
      if (mode === 'not-json') return send(200, '<html>maintenance</html>', 'application/json');
      if (mode === 'no-books') return send(200, JSON.stringify({ items: [] }), 'application/json');
      const body = JSON.stringify(catalogFor(site.origin));
      if (mode === 'slow') return void setTimeout(() => send(200, body, 'application/json'), 300);
      return send(200, body, 'application/json');
    }
    if (path === '/velmora/store/covers/xianhua.svg') return send(200, COVER, 'image/svg+xml');
    if (path === '/velmora/store/samples/xianhua.epub') return send(200, FILES['xianhua-sample'], 'application/epub+zip');
    if (path === '/velmora/store/samples/xianhuaji.epub') return send(200, FILES['xianhuaji-sample'], 'application/epub+zip');
    if (path === '/velmora/store/samples/broken.epub') return send(500, 'server error');
    const dl = path.startsWith('/velmora/dl/') ? path.slice('/velmora/dl/'.length) : null;
    switch (dl) {
      case 'xianhua-full':
        return send(200, FILES['xianhua-full'], 'application/epub+zip', {
          'Content-Disposition': `attachment; filename="xianhua.epub"; filename*=UTF-8''${encodeURIComponent('閒話選（zar 版）.epub')}`,
        });
      case 'plain': return send(200, FILES['xianhua-full'], 'application/epub+zip');
      case 'gone': return send(410, 'gone');
      case 'missing': return send(404, 'not found');
      case 'broken': return send(500, 'server error');
      case 'short-199': return send(200, Buffer.alloc(199, 0x41), 'application/epub+zip');
      case 'short-200': return send(200, Buffer.alloc(200, 0x41), 'application/epub+zip');
      case 'hang': hanging.add(res); return undefined;
      default: return send(404, 'not found');
    }
  });
  await new Promise(resolve => server.listen(port, '127.0.0.1', () => resolve(undefined)));
  const address = /** @type {import('node:net').AddressInfo} */ (server.address());
  site.origin = `http://127.0.0.1:${address.port}`;
  return site;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const site = await startSite({ port: Number(process.argv[2] ?? 0) });
  console.log(site.origin);
}

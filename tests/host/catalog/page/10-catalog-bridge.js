// PageBridge.catalog in the real window against the calibre-server of tests/host/catalog.sh
// (its port in the attached server.json, and the EPUB served as book 1's file): adding (https
// only, http on loopback, the reason words), fetching the root feed, a cover through the
// bridge's address (and none without its key), a download into a File with progress, and
// a download cancelled through its signal.
const server = JSON.parse(await smokeFile('server.json').text());
const catalog = PageBridge.catalog;
check(Object.isFrozen(catalog), 'PageBridge.catalog is not frozen');
check((await catalog.list()).length === 0, 'a fresh profile has catalogs');

const refused = async (settings, word) => {
  try {
    await catalog.add(settings);
  } catch (e) {
    check(e.message.startsWith(`${word}:`), `${JSON.stringify(settings)} refused as "${e.message}", not ${word}`);
    return;
  }
  throw new Error(`${JSON.stringify(settings)} was added`);
};
await refused({ url: 'http://example.com/opds' }, 'scheme');
await refused({ url: 'ftp://example.com/opds' }, 'scheme');
await refused({ url: 'https://u:p@example.com/opds' }, 'url');
await refused({ url: 'https://example.com/opds#top' }, 'url');
await refused({ url: 'opds' }, 'url');
const remote = await catalog.add({ title: '遠方', url: 'http://example.com/opds', allowHttp: true });
check(remote.hasPassword === false && remote.url === 'http://example.com/opds', JSON.stringify(remote));
check((await catalog.remove(remote.id)) === true, 'remove did not answer true');

const root = `http://127.0.0.1:${server.port}/opds`;
const added = await catalog.add({ title: '測試書庫', url: root });
check(added.title === '測試書庫' && typeof added.id === 'string', JSON.stringify(added));
const list = await catalog.list();
check(list.length === 1 && list[0].id === added.id, JSON.stringify(list));

const feed = await catalog.fetch(added.id, root);
check(feed.status === 200 && feed.text.includes('<feed') && feed.type.includes('xml'), JSON.stringify(feed).slice(0, 300));
const other = await catalog.fetch(added.id, `http://127.0.0.1:${server.port + 1}/opds`);
check(other.status === 0 && other.reason === 'scope', JSON.stringify(other));

// a cover through the bridge's address; the same address without the key is refused
const cover = catalog.coverUrl(added.id, `http://127.0.0.1:${server.port}/get/cover/1`);
const img = new Image();
img.src = cover;
await img.decode();
check(img.naturalWidth > 0, 'the cover did not load');
const forged = await fetch(cover.replace(/k=[^&]*/, 'k=0'));
check(forged.status === 403, `a cover address without the key answered ${forged.status}`);

// a download into a File, with progress
const seen = [];
const got = await catalog.download(added.id, `http://127.0.0.1:${server.port}/get/epub/1`, {
  onProgress: p => seen.push(p),
});
check(got.status === 200 && got.file instanceof File && got.file.size === got.size, JSON.stringify(got));
check(got.name.endsWith('.epub') && !got.name.includes('/'), `name ${got.name}`);
check(seen.length > 0 && seen[seen.length - 1].received === got.size, JSON.stringify(seen));
const bytes = new Uint8Array(await got.file.arrayBuffer());
check(bytes[0] === 0x50 && bytes[1] === 0x4b, 'the EPUB is not a ZIP');
const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
  .map(b => b.toString(16).padStart(2, '0')).join('');
check(digest === server.epubSha256, `the EPUB's bytes differ (${digest})`);

// cancelled through its signal: an AbortError
const slow = await catalog.add({ title: '慢', url: `http://127.0.0.1:${server.slowPort}/` });
const controller = new AbortController();
let started = false;
const pending = catalog.download(slow.id, `http://127.0.0.1:${server.slowPort}/big.epub`, {
  signal: controller.signal,
  onProgress: p => { if (p.received > 0) started = true; },
});
await waitFor(() => started, 'the slow download never started');
controller.abort();
try {
  await pending;
  throw new Error('the cancelled download resolved');
} catch (e) {
  check(e.name === 'AbortError', `cancelled with ${e.name}: ${e.message}`);
}
return 'catalog bridge ok';

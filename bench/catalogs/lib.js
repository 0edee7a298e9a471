// Shared by the catalog benchmark's steps (prepended by bench/catalogs.sh): the server's address
// and the screen's controls.
const server = JSON.parse(await smokeFile('server.json').text());
await waitFor(() => window.__velmora, 'the page');
await waitFor(() => performance.getEntriesByName('velmora:books-loaded').length, 'the library loaded');
const $ = sel => document.querySelector(sel);
const $$ = sel => [...document.querySelectorAll(sel)];
const text = sel => $(sel)?.textContent ?? '';
const settled = what => waitFor(() => !/正在打開/.test(text('#catBody')) && $('#catBody').children.length, what, 60000);
const follow = async title => {
  const link = await waitFor(() => $$('#catBody .cat-nav-item').find(b => b.querySelector('.cat-nav-title').textContent === title), `the link ${title}`);
  link.click();
  await settled(`the feed ${title}`);
};
const median = xs => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };

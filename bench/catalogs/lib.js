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
/**
 * Scrolls `view` from its top a wheel step (120 px) a frame until `end()` holds, and describes the
 * gaps between animation frames meanwhile: the longest is the worst frame.
 */
const scrollFrames = async (view, end, what) => {
  view.scrollTop = 0;
  await new Promise(r => setTimeout(r, 500));
  const gaps = [];
  let last = 0, done = false;
  const frame = t => {
    if (last) gaps.push(t - last);
    last = t;
    if (!done) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const started = performance.now();
  await waitFor(async () => {
    view.scrollBy(0, 120);
    await new Promise(r => requestAnimationFrame(r));
    return end();
  }, what, 300000);
  done = true;
  const sorted = [...gaps].sort((a, b) => a - b);
  return {
    frames: gaps.length, seconds: (performance.now() - started) / 1000, longest: sorted.at(-1),
    p95: sorted[Math.floor(sorted.length * 0.95)], median: median(gaps), over50: gaps.filter(g => g > 50).length,
  };
};

// The bookstore screen in the real window. The maker's site is stood in for inside the page
// (its fetches answered here, covers as data URLs), so no request leaves the machine: the
// cards, the vertical title on a cover without a picture, and the redemption section.
const v = window.__velmora;
if (v.current) await v.closeReader();
const site = 'https://korvanex.net';
const cover = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="170" height="238"><rect width="170" height="238" fill="#3e5a50"/><circle cx="85" cy="180" r="22" fill="#b4432f"/></svg>');
const catalog = { books: [
  { id: 'xianhua', title: '閒話選', subtitle: '茶餘飯後的短話', series: 'zar 小品', author: '佚名', words: 123456, chapters: 12,
    price: 120, blurb: '一些說給朋友聽的閒話，不成體系，卻句句當真。', cover, sample: `${site}/velmora/store/samples/xianhua.epub` },
  { id: 'xianhuaji', title: '閒話集', author: '佚名', words: 120000, price: 180, blurb: '三十章閒話，從早讀到晚。',
    sample: `${site}/velmora/store/samples/xianhuaji.epub` },
] };
const realFetch = window.fetch;
window.fetch = (input, init) => {
  const url = String(input instanceof Request ? input.url : input);
  if (!url.startsWith(site + '/')) return realFetch(input, init);
  if (url.startsWith(`${site}/velmora/store/books.json`)) {
    return Promise.resolve(new Response(JSON.stringify(catalog), { headers: { 'Content-Type': 'application/json' } }));
  }
  return Promise.resolve(new Response('not found', { status: 404 }));
};
try {
  document.querySelector('#nav [data-view="store"]').click();
  await waitFor(() => document.querySelectorAll('#storeList .store-card').length === 2, 'the store cards');
  await sleep(400);
  const cards = [...document.querySelectorAll('#storeList .store-card')];
  const box = el => el.getBoundingClientRect();
  const [c1, c2] = cards;
  const cover1 = box(c1.querySelector('.store-cover')), cover2 = box(c2.querySelector('.store-cover'));
  check(Math.round(cover1.width) === 170 && Math.round(cover1.height) === 238, `cover ${cover1.width}×${cover1.height}`);
  await waitFor(() => c1.querySelector('.store-cover img').naturalWidth > 0, 'the cover picture', 5000);
  const title = c2.querySelector('.store-cover-title');
  check(getComputedStyle(title).writingMode === 'vertical-rl', 'the cover title is not set vertically');
  check(box(title).height > box(title).width, 'the cover title does not run down the cover');
  check(Math.round(box(title).top - cover2.top) === 26, 'the cover title does not start 26px below the top');
  check(Math.round(box(c2).top - box(c1).bottom) === 22, 'cards are not 22px apart');
  check(Math.round(box(c1.querySelector('.store-body')).left - cover1.right) === 36, 'the body is not 36px beside the cover');
  check(c1.querySelector('.store-meta').textContent === '佚名・約 12.3 萬字・12 章', 'meta line');
  check(c2.querySelector('.store-meta').textContent === '佚名・約 12 萬字', 'meta line without chapters');
  const form = box(document.getElementById('redeemForm'));
  check(form.width <= 640 && form.width > 400, `redemption row ${form.width}px wide`);
  check(document.getElementById('storeLookup').textContent === 'korvanex.net/velmora/store/lookup/', 'look-up address');
  // the redemption section, scrolled into view for the picture
  document.querySelector('.redeem').scrollIntoView({ block: 'end' });
  await sleep(300);
  return { cards: cards.length, form: Math.round(form.width) };
} finally {
  window.fetch = realFetch;
}

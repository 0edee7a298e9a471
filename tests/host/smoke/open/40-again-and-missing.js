// `velmora 閒話 集.epub 不存在.epub` once more: the book already on the shelf opens at the place
// it was left (no second copy), and the missing file gets the notice of a failed import.
const v = window.__velmora;
const shelf = () => document.querySelectorAll('#grid [data-open]').length;
await waitFor(() => v.current?.rec.title === '閒話集' && v.current.view.lastLocation, 'the book already on the shelf, open again', 30000);
await sleep(600);
const place = v.current.view.lastLocation.fraction;
check(!v.current.view.renderer.atStart, 'the book came back at its first page, not where it was left');
const toasts = window.__toasts;
check(toasts.includes('《不存在.epub》打不開，檔案可能損壞或有 DRM 加密'), `notices: ${toasts}`);
await v.closeReader();
await sleep(800);
const cards = [...document.querySelectorAll('#grid [data-open]')].map(el => el.getAttribute('aria-label'));
check(cards.filter(t => t === '打開 閒話集').length === 1, `the shelf: ${cards}`);
check(shelf() === 3, `three books on the shelf, not ${shelf()}`);
return { place, toasts, cards };

// Run by tests/host/smoke/key-check.sh, which presses Ctrl+K with xdotool until this step ends:
// the sample book goes on the shelf, and a real Ctrl+K from the X server opens the quick-find
// palette over the shelf with the focus in its query and the sample book in its list.
const seen = [];
window.__keysSeen = seen;
document.addEventListener('keydown', e => seen.push({ key: e.key, ctrl: e.ctrlKey, trusted: e.isTrusted }), true);
const palette = document.getElementById('palette');
await waitFor(() => window.__velmora && performance.getEntriesByName('velmora:shelf-drawn').length, 'the start page');
if (!document.querySelector('#grid [data-open]')) document.getElementById('sampleBtn').click();
await waitFor(() => document.querySelector('#grid [data-open]'), 'the sample book on the shelf');
document.getElementById('toast').classList.remove('show'); // the import notice, out of the picture
// Ctrl+K may have come while the page was still starting; only one from now on counts
if (palette.open) palette.close();
const from = seen.length;
await waitFor(() => palette.open, 'Ctrl+K to open the palette', 60000);
const key = seen.slice(from).find(k => k.key.toLowerCase() === 'k');
check(key && key.ctrl && key.trusted, `the palette opened without a real Ctrl+K: ${JSON.stringify(seen.slice(from))}`);
check(document.activeElement?.id === 'palQ', `focus on ${document.activeElement?.id}`);
const rows = [...document.querySelectorAll('#palList .pal-item .pal-title')].map(el => el.textContent);
check(rows[0] === '浮生六記（節選）', `rows ${JSON.stringify(rows)}`);
// the picture: the palette's glyphs loaded and painted
await document.fonts.ready;
await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
await sleep(300);
const box = palette.getBoundingClientRect();
return { rows, width: box.width, top: box.top, key };

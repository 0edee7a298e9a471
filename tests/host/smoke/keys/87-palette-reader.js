// Run by tests/host/smoke/key-check.sh, which presses Ctrl+K with xdotool until this step ends:
// over the open reader, with the focus on the reader's own page, Ctrl+K opens the palette again.
const v = window.__velmora;
const seen = window.__keysSeen;
const palette = document.getElementById('palette');
const from = seen.length;
await waitFor(() => palette.open, 'Ctrl+K over the reader', 60000);
check(seen.slice(from).some(k => k.key.toLowerCase() === 'k' && k.ctrl && k.trusted), 'opened without a real Ctrl+K');
check(!document.getElementById('reader').hidden, 'the reader is hidden');
check(v.current?.rec.title === '浮生六記（節選）', 'the book is no longer open');
check(document.activeElement?.id === 'palQ', `focus on ${document.activeElement?.id}`);
// the picture: the palette's glyphs loaded and painted
await document.fonts.ready;
await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
await sleep(300);
return { rows: [...document.querySelectorAll('#palList .pal-item .pal-title')].map(el => el.textContent) };

// Run by tests/host/smoke/key-check.sh, which presses Escape once with xdotool: it closes only
// the palette; the book stays open at its place in the reader.
const v = window.__velmora;
const seen = window.__keysSeen;
const palette = document.getElementById('palette');
const place = v.current?.rec.cfi;
const from = seen.length;
await waitFor(() => !palette.open, 'Escape to close the palette', 60000);
check(seen.slice(from).some(k => k.key === 'Escape' && k.trusted), 'closed without a real Escape');
await sleep(1000); // a close of the reader would have begun by now
check(!document.getElementById('reader').hidden, 'Escape closed the reader too');
check(v.current?.rec.cfi === place, `the place moved from ${place} to ${v.current?.rec.cfi}`);
return { open: v.current.rec.title, cfi: place };

// Run by tests/host/smoke/key-check.sh, which presses Enter with xdotool until this step ends:
// Enter in the palette's query opens the selected book, the sample, in the reader.
const v = window.__velmora;
const seen = window.__keysSeen;
const from = seen.length;
await waitFor(() => v.current?.rec.lastReadAt > 0, 'Enter to open the sample book', 60000);
check(seen.slice(from).some(k => k.key === 'Enter' && k.trusted), 'the book opened without a real Enter');
check(!document.getElementById('palette').open, 'the palette is still open');
check(v.current.rec.title === '浮生六記（節選）', `title ${v.current.rec.title}`);
check(v.current.book.dir === 'rtl', `direction ${v.current.book.dir}`);
// Enter keeps coming until this step ends: once the palette has closed it must not open the
// book again (closing the reader first)
const opened = v.current;
const after = seen.length;
await waitFor(() => seen.slice(after).some(k => k.key === 'Enter' && k.trusted), 'another Enter', 60000);
await sleep(800); // fonts and the first page settle; a second opening would have begun by now
check(v.current === opened && !document.getElementById('reader').hidden, 'a later Enter opened the book again');
return { title: v.current.rec.title, cfi: v.current.rec.cfi };

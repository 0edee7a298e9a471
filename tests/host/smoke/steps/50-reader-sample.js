// The reader screen in the real web view: the sample book goes on the shelf, opens from its
// card in vertical writing, turns a page forward with the left arrow key and closes again.
const v = window.__velmora;
document.getElementById('sampleBtn').click();
const cover = await waitFor(() => document.querySelector('#grid [data-open][aria-label="打開 浮生六記（節選）"]'), 'the sample book on the shelf');
cover.click();
await waitFor(() => v.current?.rec.lastReadAt > 0, 'the first relocation');
const { rec, book } = v.current;
check(rec.title === '浮生六記（節選）', `title ${rec.title}`);
check(book.dir === 'rtl', `book direction ${book.dir}`);
const start = rec.cfi;
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
await waitFor(() => v.current.rec.cfi !== start, 'a page turn');
check(v.current.rec.progress > 0, `progress ${v.current.rec.progress}`);
await new Promise(r => setTimeout(r, 500));
const turned = { cfi: v.current.rec.cfi, chapter: v.current.rec.chapter };
await v.closeReader();
check(document.getElementById('reader').hidden, 'the reader is still shown');
return turned;

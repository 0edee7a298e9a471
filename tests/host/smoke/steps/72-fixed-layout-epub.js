// A fixed-layout EPUB in the real web view: haruko-html-jpeg.epub (a right-to-left manga of
// 600 × 837 pages) opens in the fixed-layout renderer, its pages scaled to fit the window, and
// turns with the left arrow key to a spread of two decoded pictures side by side, the earlier
// page on the right.
const v = window.__velmora;
const imported = await v.importFiles([smokeFile('haruko-html-jpeg.epub', 'application/epub+zip')]);
check(imported.added === 1, `import ${JSON.stringify(imported)}`);
const { books } = await import('/library/library.js');
const title = books.at(-1).title;
await openFromShelf(title);
const fxl = v.current.view.renderer;
check(fxl.localName === 'ink-fxl', `renderer ${fxl.localName}`);

/** The shown pages: section index, picture size, frame box, declared page size. */
const shown = () => fxl.getContents().map(({ doc, index }) => {
  const img = doc.querySelector('img');
  const frame = doc.defaultView.frameElement;
  const box = frame.getBoundingClientRect();
  return { index, natural: img?.naturalWidth ?? 0, left: box.left, width: box.width, height: box.height,
    page: [frame.style.width, frame.style.height].join(' ') };
});
const start = v.current.rec.cfi;
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
await waitFor(() => v.current.rec.cfi !== start, 'the turn to the next spread');
await sleep(300);
const pair = shown().sort((a, b) => a.left - b.left);
check(pair.length === 2, `spread ${JSON.stringify(pair)}`);
check(pair.every(p => p.page === '600px 837px'), `page sizes ${JSON.stringify(pair)}`);
check(pair.every(p => p.natural > 0 && p.width > 200 && p.height <= innerHeight), `pictures not laid out: ${JSON.stringify(pair)}`);
check(pair[0].index > pair[1].index, `the earlier page is not on the right: ${JSON.stringify(pair)}`);
check(Math.abs(pair[0].left + pair[0].width - pair[1].left) < 2, `pages not side by side: ${JSON.stringify(pair)}`);
return { title, spread: pair.map(p => p.index), size: [Math.round(pair[0].width), Math.round(pair[0].height)], cfi: v.current.rec.cfi };

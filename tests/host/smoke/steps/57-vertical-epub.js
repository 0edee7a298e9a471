// A vertical EPUB with its own writing-mode (a Japanese novel set vertical-rl, right to left)
// pages through in the book's own mode and in the reader's vertical mode: every text page of two
// sections in order, never a blank one, the progress only growing. In the book's own mode the
// reader marks the section vertical (the engine is asked for the fonts' vertical forms there).
const v = window.__velmora;
await v.importFiles([smokeFile('kusamakura-japanese-vertical-writing.epub', 'application/epub+zip')]);
const result = {};
for (const mode of ['original', 'vertical']) {
  v.settings.mode = mode;
  await openFromShelf('草枕');
  const r = v.current.view.renderer;
  const doc = r.getContents()[0].doc;
  check(doc.defaultView.getComputedStyle(doc.body).writingMode === 'vertical-rl', `${mode}: the section is not vertical`);
  // in its own writing mode the book is marked vertical, so its brackets get their vertical forms
  if (mode === 'original') check(doc.documentElement.hasAttribute('data-vm-vertical'), 'the vertical section is not marked');
  const visits = await walkPages('ArrowLeft', 1);
  check(visits.length >= 4, `${mode}: only ${visits.length} pages`);
  result[mode] = visits.map(x => `${x.index}:${x.page}/${x.pages - 2}`).join(' ');
}
v.settings.mode = 'vertical';
return result;

// The comic closes again: the reader hides, the record keeps the spread it was left at, the
// view is gone and the shelf card shows the first page as the cover.
const v = window.__velmora;
const rec = v.current?.rec;
check(rec, 'no book is open');
await v.closeReader();
check(document.getElementById('reader').hidden, 'the reader is still shown');
check(!document.querySelector('#book ink-view'), 'the view is still there');
check(rec.chapter === 'p2.png' && rec.cfi === 'epubcfi(/6/4)', `saved at ${rec.chapter} ${rec.cfi}`);
// the shelf card shows the first page as the cover picture
const img = await waitFor(() => {
  const el = document.querySelector('#grid [aria-label="打開 漫畫.cbz"] .cover img');
  return el?.complete && el.naturalWidth > 0 && el;
}, `the cover picture (${document.querySelector('#grid [aria-label="打開 漫畫.cbz"]')?.innerHTML.slice(0, 200)})`, 15000);
check(img.naturalWidth === 800, `cover width ${img.naturalWidth}`);
return { chapter: rec.chapter, cfi: rec.cfi, cover: [img.naturalWidth, img.naturalHeight] };

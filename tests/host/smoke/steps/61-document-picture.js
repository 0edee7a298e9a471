// The Word document's second chapter on screen: once the page has settled (the font slices it
// needs arrive one by one and may lay it out again), the picture lies within the page in
// vertical writing. The screenshot shows the page.
const v = window.__velmora;
const { view } = v.current;
let last = null, since = Date.now();
await waitFor(() => {
  const cfi = v.current.rec.cfi;
  if (cfi !== last) { last = cfi; since = Date.now(); }
  return Date.now() - since > 2000;
}, 'the page to settle', 40000);
const [c] = view.renderer.getContents();
check(c?.index === 1, `section ${c?.index}`);
const doc = c.doc, img = doc.images[0];
check(doc.defaultView.getComputedStyle(doc.body).writingMode === 'vertical-rl', 'not vertical');
const r = img.getBoundingClientRect(), page = view.getBoundingClientRect();
check(img.complete && r.width > 0 && r.height > 0 && r.height <= page.height && r.width <= page.width,
  `picture ${r.width}x${r.height} on a page of ${page.width}x${page.height}`);
await new Promise(res => setTimeout(res, 1000));
return { picture: [Math.round(r.width), Math.round(r.height)], page: [Math.round(page.width), Math.round(page.height)], progress: v.current.rec.progress };

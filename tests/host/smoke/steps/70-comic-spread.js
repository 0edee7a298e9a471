// A comic archive in the real web view: 漫畫.cbz (the test fixture, attached by smoke.sh) goes on
// the shelf with its first page as cover, opens from its card in the fixed-layout renderer in
// vertical mode, shows p1 alone on the left, and turns with the left arrow key to the spread
// (p3, p2), read right to left; both pictures are decoded and laid out side by side.
const v = await waitFor(() => window.__velmora, 'the automation hook');
await v.importFiles([smokeFile('漫畫.cbz')]);
const card = await waitFor(() => document.querySelector('#grid [data-open][aria-label="打開 漫畫.cbz"]'), 'the comic on the shelf');
check(card.querySelector('.cover img'), 'the comic has no picture cover');
card.click();
await waitFor(() => v.current?.rec.chapter === 'p1.png', 'the first spread');
const fxl = v.current.view.renderer;
check(fxl.localName === 'ink-fxl', `renderer ${fxl.localName}`);
check(v.current.book.dir === 'rtl', `book direction ${v.current.book.dir}`);

/** The shown pages: entry name, picture width, position on screen. */
const shown = () => fxl.getContents().map(({ doc, index }) => {
  const img = doc.querySelector('img');
  const box = doc.defaultView.frameElement.getBoundingClientRect();
  return { name: v.current.book.sections[index].id, natural: img?.naturalWidth ?? 0, left: box.left, width: box.width, height: box.height };
});
const first = shown();
check(first.length === 1 && first[0].name === 'p1.png' && first[0].natural === 800, `first spread ${JSON.stringify(first)}`);
check(first[0].left + first[0].width <= innerWidth / 2 + 1, `p1 is not on the left: ${JSON.stringify(first)}`);

document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
await waitFor(() => v.current.rec.chapter === 'p2.png', 'the turn to the next spread');
const pair = shown().sort((a, b) => a.left - b.left);
check(pair.map(p => p.name).join() === 'p3.png,p2.png', `spread ${JSON.stringify(pair)}`);
check(pair.every(p => p.natural === 800 && p.width > 100 && p.height > 150), `pictures not laid out: ${JSON.stringify(pair)}`);
check(Math.abs(pair[0].left + pair[0].width - pair[1].left) < 2, `pages not side by side: ${JSON.stringify(pair)}`);
check(Math.abs(v.current.rec.progress - (9674 + 16002) / 79910) < 1e-9, `progress ${v.current.rec.progress}`);
await new Promise(r => setTimeout(r, 300));
return { spread: pair.map(p => p.name), size: [Math.round(pair[0].width), Math.round(pair[0].height)], progress: v.current.rec.progress };

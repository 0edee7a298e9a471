// Window check, part 1: the shelf is shown; reports where its drag strip lies (window coordinates).
await waitFor(() => document.querySelector('#shelfView > .drag-strip')?.getBoundingClientRect().width > 0, 'the shelf strip');
const r = document.querySelector('#shelfView > .drag-strip').getBoundingClientRect();
return { strip: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) } };

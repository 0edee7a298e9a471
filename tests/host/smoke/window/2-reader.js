// Window check, part 2: once window-check.sh has pressed on the shelf strip (it signals with F9),
// opens the sample book and reports a point of the reader's back button over its strip, and the
// centre of the title (a drag region of its own).
await new Promise(resolve => addEventListener('keydown', e => { if (e.key === 'F9') resolve(); }, { capture: true }));
document.getElementById('sampleBtn').click();
await openFromShelf('浮生六記（節選）');
const back = document.getElementById('backBtn').getBoundingClientRect();
const strip = document.querySelector('.reader-top .drag-strip');
// a point of the button that lies over the strip (the strip is the top bar's upper part)
const point = { x: Math.round(back.x + back.width / 2), y: Math.round(back.y + 5) };
const under = document.elementsFromPoint(point.x, point.y);
check(under[0] === document.getElementById('backBtn') && under.includes(strip), `the back button does not lie over the strip: ${under.map(e => e.id || e.className).join(' < ')} at ${JSON.stringify(back)}`);
const title = document.getElementById('readerTitle').getBoundingClientRect();
return { point, title: { x: Math.round(title.x + title.width / 2), y: Math.round(title.y + title.height / 2) } };

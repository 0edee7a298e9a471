// `velmora 閒話 集.epub`: the program starts with the book put on the shelf and open at its first page.
const v = await waitFor(() => window.__velmora, 'the page');
await waitFor(() => v.current?.view.lastLocation, 'the book named on the command line, open', 30000);
await sleep(600);
check(v.current.rec.title === '閒話集', `open: ${v.current.rec.title}`);
check(v.current.view.renderer.atStart, 'the book is not at its first page');
check(v.current.rec.fileName === '閒話 集.epub', `file name on the shelf: ${v.current.rec.fileName}`);
return { title: v.current.rec.title, fraction: v.current.view.lastLocation.fraction };

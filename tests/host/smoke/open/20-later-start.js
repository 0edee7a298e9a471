// A second `velmora 閒話選 #2.fb2` while the program runs: the same window opens that book.
const v = window.__velmora;
await waitFor(() => v.current?.rec.title === '閒話選' && v.current.view.lastLocation, 'the handed FictionBook, open', 30000);
await sleep(600);
check(v.current.view.renderer.atStart, 'the handed book is not at its first page');
const titles = [...document.querySelectorAll('#grid [data-open]')].map(el => el.getAttribute('aria-label'));
return { title: v.current.rec.title, shelf: titles };

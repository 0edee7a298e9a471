// The 筆記 panel and the highlighted page in the night theme. The book stays open for the
// picture; the next step closes it (see prelude.js).
const v = window.__velmora;
document.querySelector('#setBtn').click();
document.querySelector('#swatches button[data-value="night"]').click();
document.querySelector('#noteBtn').click();
await waitFor(() => !document.querySelector('#notesPanel').hidden, 'the panel');
check(document.querySelector('#reader').dataset.theme === 'night', 'not the night theme');
const c = v.current.view.renderer.getContents()[0];
check(c.overlayer.element.querySelectorAll('g[data-key]').length === 2, 'the highlights are not drawn');
document.querySelector('#reader').dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
await sleep(500);
const look = getComputedStyle(document.querySelector('#notesPanel')).backgroundColor;
return look;

// `xdg-open 草枕.epub` with the installed desktop entry as the default for EPUB: the running
// program opens it (vertical writing, as the book styles itself).
const v = window.__velmora;
await waitFor(() => v.current?.rec.title === '草枕' && v.current.view.lastLocation, 'the book opened through xdg-open', 30000);
await sleep(800);
// Notices from here on are kept for the next step.
if (!window.__toasts) {
  window.__toasts = [];
  new MutationObserver(() => window.__toasts.push(document.querySelector('#toast').textContent))
    .observe(document.querySelector('#toast'), { childList: true, characterData: true, subtree: true });
}
return { title: v.current.rec.title, format: v.current.rec.format };

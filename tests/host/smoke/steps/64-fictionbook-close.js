// Closing the FictionBook: the reader hides and the shelf shows both books named 閒話選.
const v = window.__velmora;
await v.closeReader();
check(document.getElementById('reader').hidden, 'the reader is still shown');
const cards = await waitFor(() => {
  const found = document.querySelectorAll('#grid [aria-label="打開 閒話選"]');
  return found.length === 2 && found;
}, 'both books named 閒話選 on the shelf');
await new Promise(res => setTimeout(res, 800));
return { cards: cards.length };

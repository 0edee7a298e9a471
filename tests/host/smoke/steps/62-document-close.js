// Closing the Word document: the reader hides and the shelf shows the book with its cover.
const v = window.__velmora;
await v.closeReader();
check(document.getElementById('reader').hidden, 'the reader is still shown');
const card = await waitFor(() => document.querySelector('#grid [aria-label="打開 閒話選"]'), 'the document on the shelf');
const img = await waitFor(() => {
  const i = card.querySelector('img') ?? card.closest('.card')?.querySelector('img');
  return i?.complete && i.naturalWidth > 0 && i;
}, 'the cover picture on the card');
await new Promise(res => setTimeout(res, 1500));
return { cover: [img.naturalWidth, img.naturalHeight] };

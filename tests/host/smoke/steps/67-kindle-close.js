// Closing the Kindle book (left open by the steps before) returns to the shelf, where its card keeps
// its cover picture; the picture shows the shelf.
const v = window.__velmora;
await v.closeReader();
check(document.getElementById('reader').hidden, 'the reader is still shown');
const card = await waitFor(() => [...document.querySelectorAll('#grid .card')].find(c => c.textContent.includes('閒話集')), 'the card');
const img = card.querySelector('img');
await waitFor(() => img?.complete && img.naturalWidth > 0, 'the cover picture');
return { cover: [img.naturalWidth, img.naturalHeight] };

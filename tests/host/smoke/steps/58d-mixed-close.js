// Closes the mixed-text book of step 58a, takes it off the shelf and puts the song face back.
const v = window.__velmora;
const id = v.current.rec.id;
document.querySelector('#segFont [data-value="song"]').click();
await v.closeReader();
const { removeBook, renderShelf } = await import('/shelf.js');
await removeBook(id);
renderShelf();
check(!document.querySelector(`#grid [data-open="${id}"]`), 'the card is still on the shelf');
return id;

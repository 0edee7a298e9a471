// Closes the Simplified book of step 48a, takes it off the shelf and puts the song face back,
// so that the later steps find the shelf and settings as they were.
const v = window.__velmora;
const id = v.current.rec.id;
document.querySelector('#segFont [data-value="song"]').click();
await v.closeReader();
const { removeBook, renderShelf } = await import('/shelf.js');
await removeBook(id);
renderShelf();
delete window.__velmoraFontCheck;
check(!document.querySelector(`#grid [data-open="${id}"]`), 'the card is still on the shelf');
return id;

// Closes the Simplified book of step 48a, takes it off the shelf and puts the song face back,
// so that the later steps find the shelf and settings as they were.
const id = await closeAndRemove();
delete window.__velmoraFontCheck;
return id;

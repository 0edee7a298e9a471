// Closes the mixed-text book of step 58a, takes it off the shelf and puts the song face back.
return closeAndRemove();

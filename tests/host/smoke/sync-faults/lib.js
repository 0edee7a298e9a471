// Shared by the fault steps (sync-faults.sh puts it after tests/host/smoke/sync/lib.js and before
// each step): a pass whose outcome is looked at rather than required, a highlight made on the
// shown page, a plain-text book, and the library in the form server-check.py prints it.
const { getFile, putAnnotation } = await import('/library/db.js');
const { saveBook } = await import('/library/library.js');
const { fetchSyncedFile } = await import('/library/sync/service.js');
// a pass asked for before the settings are read would not run
await waitFor(() => syncStatus().config, 'the sync settings read');

/** Runs a pass (or waits for the one running) and answers the status it ended with. */
const passEnds = async what => {
  await syncNow();
  await waitFor(() => syncStatus().state !== 'running', `${what}: the pass ended`, 60000);
  return syncStatus();
};

/** The book titled `title` on the shelf. */
const bookNamed = title => waitFor(() => books.find(b => b.title === title), `the book ${title}`);

/** A plain-text novel of ten chapters. */
const novel = title => new File([`${title}\n\n${Array.from({ length: 10 }, (_, i) =>
  `第${i + 1}章　${title}之${i + 1}\n\n${`　　${title}第${i + 1}章的一段文字，寫得長一點，好讓書有好幾頁。\n`.repeat(30)}`).join('\n')}`], `${title}.txt`);

/** Highlights two characters of the shown page of the open book with the note `note`, as `id`. */
const noteHere = async (id, note) => {
  const { doc, index } = v.current.view.renderer.getContents()[0];
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  let text = walker.nextNode();
  while (text && text.data.trim().length < 4) text = walker.nextNode();
  check(text, 'a passage on the page');
  const at = text.data.search(/\S/);
  const range = doc.createRange();
  range.setStart(text, at);
  range.setEnd(text, at + 2);
  const { locationOf } = await import('/reading/anchors.js');
  const now = Date.now();
  await putAnnotation({ id, bookId: v.current.rec.id, kind: 'highlight', cfi: locationOf(v.current.view.getCFI(index), range),
    color: 'yellow', text: range.toString(), note, chapter: v.current.rec.chapter, fraction: v.current.view.lastLocation.fraction,
    createdAt: now, updatedAt: now });
};

/** Whether the book's file here has the bytes of `file`. */
const sameBytes = async (blob, file) => {
  if (!blob || blob.size !== file.size) return false;
  const [a, b] = await Promise.all([blob.arrayBuffer(), file.arrayBuffer()]);
  return new Uint8Array(a).every((x, i) => x === new Uint8Array(b)[i]);
};

/** The library as server-check.py prints the server's: title → annotation ids and progress. */
const libraryState = async () => {
  const out = {};
  for (const rec of [...books].sort((a, b) => (a.title < b.title ? -1 : 1))) {
    out[rec.title] = { notes: (await annotationsOf(rec.id)).map(a => a.id).sort(), progress: Number(rec.progress) || 0 };
  }
  return out;
};

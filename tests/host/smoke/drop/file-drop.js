// Run alone by tests/host/smoke/drop-check.sh while it drags two files and a folder from
// another program onto the window: the drop must reach the page as a standard drop event
// carrying the files (the folder's file included), the page must stay where it is, and the
// application's own drop handling must import the book.
const dropped = await new Promise((resolve, reject) => {
  const seen = [];
  addEventListener('dragenter', e => seen.push(e.type), true);
  addEventListener('dragover', () => { if (!seen.includes('dragover')) seen.push('dragover'); }, true);
  addEventListener('drop', e => {
    const files = [...(e.dataTransfer?.files ?? [])].map(f => ({ name: f.name, size: f.size }));
    resolve({ seen, files });
  }, true);
  setTimeout(() => reject(new Error(`no drop event within 60 s (saw: ${seen.join(', ') || 'nothing'})`)), 60000);
});
check(dropped.files.length === 3, `dropped files: ${JSON.stringify(dropped)}`);
check(dropped.files.some(f => f.name === '浮生六記.txt' && f.size === 20), 'the file arrived intact');
check(dropped.files.some(f => f.name === '第二章.txt' && f.size === 4), 'the folder gave its file');
check(location.href === 'velmora://localhost/index.html', `the page moved to ${location.href}`);

// The import pipeline stores the dropped text file as a book.
const fileNames = () => new Promise((resolve, reject) => {
  const open = indexedDB.open('velmora');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const db = open.result;
    if (!db.objectStoreNames.contains('books')) { db.close(); resolve([]); return; }
    const all = db.transaction('books').objectStore('books').getAll();
    all.onsuccess = () => { db.close(); resolve(all.result.map(r => r.fileName)); };
    all.onerror = () => { db.close(); reject(all.error); };
  };
});
const stored = await waitFor(async () => {
  const names = await fileNames();
  return names.includes('浮生六記.txt') && names;
}, 'the dropped book in the library', 30000);
return { ...dropped, stored };

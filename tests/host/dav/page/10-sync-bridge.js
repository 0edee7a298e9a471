// PageBridge.sync in the real window against the rclone server of tests/host/dav.sh (its
// address and account come in the attached settings.json): configuring (the page never gets
// the password back), a text too long for a bridge message and a book going through upload
// slots (in parts), the book coming back through its one-time address with its hash checked,
// and the slots' and addresses' one-time use.
const settings = JSON.parse(await smokeFile('settings.json').text());
const sync = PageBridge.sync;
const hex = async blob => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))]
  .map(b => b.toString(16).padStart(2, '0')).join('');

check(Object.isFrozen(sync), 'PageBridge.sync is not frozen');
check((await sync.config()).enabled === false, 'sync is on in a fresh profile');
const configured = await sync.configure({ ...settings, folder: '視窗' });
check(configured.ok === true && configured.secretStore === 'file', `configure: ${JSON.stringify(configured)}`);
const config = await sync.config();
check(config.hasPassword === true && !JSON.stringify(config).includes(settings.password), 'the page got the password back');
check((await sync.test()).ok === true, 'the connection test failed');
check((await sync.mkcol('')).status === 201, 'the folder was not made');
for (const dir of ['library/', 'books/']) check((await sync.mkcol(dir)).status === 201, `${dir} was not made`);

// a text far over the 64 KiB a bridge message may carry
const long = JSON.stringify({ notes: '筆記'.repeat(60000) });
let r = await sync.putText('library/long.json', long, { ifNoneMatch: '*' });
check(r.status === 201, `putText of ${long.length} characters: ${JSON.stringify(r)}`);
r = await sync.getText('library/long.json');
check(r.status === 200 && r.text === long, 'the long text did not come back');

// a book: up with its hash, back through its one-time address
const block = crypto.getRandomValues(new Uint8Array(65536));
const book = new Blob(Array.from({ length: 200 }, (_, i) => block.map(b => b ^ i)), { type: 'application/epub+zip' });
const sha = await hex(book);
r = await sync.putBlob(`books/${sha}.epub`, book, { sha256: sha, ifNoneMatch: '*' });
check(r.status === 201, `putBlob: ${JSON.stringify(r)}`);
r = await sync.getBlob(`books/${sha}.epub`, { sha256: sha });
check(r.status === 200 && r.size === book.size && await hex(r.blob) === sha, `getBlob: ${JSON.stringify({ ...r, blob: r.blob?.size })}`);
const offered = await sync.getFile(`books/${sha}.epub`, { sha256: sha });
check((await fetch(offered.url)).ok, 'the download address did not serve');
check((await fetch(offered.url)).status === 404, 'the download address served twice');
// an empty file is one empty part
r = await sync.putBlob('books/empty.epub', new Blob([]), { sha256: await hex(new Blob([])) });
check(r.status === 201, `an empty file: ${JSON.stringify(r)}`);
r = await sync.getFile(`books/${sha}.epub`, { sha256: '0'.repeat(64) });
check(r.status === 0 && r.reason === 'hash', `a download with another hash: ${JSON.stringify(r)}`);

// an upload slot takes parts in order, and says what it has received
const slot = await sync.uploadSlot();
const post = (offset, body) => fetch(`${slot.url}?offset=${offset}`, { method: 'POST', body });
const first = await post(0, new TextEncoder().encode('硯'));
check(first.ok, `the slot refused its POST: ${first.status}`);
check((await post(0, 'again')).status === 409, 'the slot took a part at the wrong offset');
const second = await post(3, '舟');
const received = await second.json();
check(received.size === 6 && received.sha256 === await hex(new Blob(['硯舟'])), `the slot received ${JSON.stringify(received)}`);
r = await sync.putFile('books/x.epub', slot.slot, { sha256: '0'.repeat(64) });
check(r.status === 0 && r.reason === 'hash', `an upload with another hash: ${JSON.stringify(r)}`);
r = await sync.putFile('books/x.epub', slot.slot);
check(r.status === 0 && r.reason === 'slot', 'a slot was used twice');
check((await post(6, 'late')).status === 404, 'a used slot took another part');

check((await sync.forget()).ok === true, 'forget failed');
check((await sync.config()).enabled === false, 'sync is still on');
return { text: long.length, book: book.size };

// One book of the conformance run, evaluated in the page (the desktop program's, or Chromium's
// through the preview): `BOOK` (file name) and `BYTES` (base64) are set before this text. It
// imports the book, opens it in the book's own writing mode and fonts, turns to its end (at most
// MAX_PAGES pages, each turn bounded in time) and reports what happened.
const MAX_PAGES = 60;
const report = { book: BOOK, imported: false, duplicate: false, opened: false, settled: false, pages: 0, errors: [] };
const onError = e => report.errors.push(String(e.message ?? e.reason?.message ?? e.reason ?? e));
addEventListener('error', onError);
addEventListener('unhandledrejection', onError);
const bounded = (promise, ms, what) => Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms))]);
try {
  const v = await bounded((async () => { while (!window.__velmora) await new Promise(r => setTimeout(r, 50)); return window.__velmora; })(), 20000, 'start page');
  if (v.current) await v.closeReader();
  v.settings.mode = 'original';
  v.settings.font = 'original';
  const raw = atob(BYTES), bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  const result = await bounded(v.importFiles([new File([bytes], BOOK, { type: 'application/epub+zip' })], { allowDup: true }), 30000, 'import');
  report.imported = result.added === 1;
  report.duplicate = result.dup === 1;
  const { books } = await import('/library/library.js');
  const rec = report.imported ? books.at(-1) : books.find(b => b.fileName === BOOK);
  if (rec) {
    await bounded(v.openReader(rec.id), 30000, 'open');
    report.opened = !!v.current;
    if (v.current) {
      await bounded((async () => { while (!v.current.view.lastLocation) await new Promise(r => setTimeout(r, 50)); })(), 30000, 'first page');
      report.settled = true;
      const r = v.current.view.renderer;
      report.pages = 1;
      // a picture of the first page, of every tenth and of the last (where a page shows one)
      const shoot = async () => {
        if (!window.__conformancePage) return;
        await new Promise(r => setTimeout(r, 300));
        await window.__conformancePage(report.pages);
      };
      for (;;) {
        const last = r.atEnd || report.pages >= MAX_PAGES;
        if (last || report.pages === 1 || report.pages % 10 === 0) await shoot();
        if (last) break;
        const before = v.current.view.lastLocation;
        await bounded(v.current.view.next(), 15000, `turn ${report.pages}`);
        await new Promise(r => setTimeout(r, 50));
        if (v.current.view.lastLocation === before) await new Promise(r => setTimeout(r, 500));
        if (v.current.view.lastLocation === before) {
          if (report.pages !== 1 && report.pages % 10 !== 0) await shoot();
          break;
        }
        report.pages++;
      }
    }
  }
} catch (e) {
  report.errors.push(String(e?.message ?? e));
}
removeEventListener('error', onError);
removeEventListener('unhandledrejection', onError);
return report;

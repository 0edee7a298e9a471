// The book details dialog with a large library (5,000 books, sorted 注音排序) in headless
// Chromium: from the write of a changed title after 儲存, and from the removal after the second
// press of 從書架移除, to the painted frame of the redrawn shelf (the write itself excluded; it
// is reported beside).
import { startSession } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RECORDS = 5000;
const RUNS = 20;

async function seed(page, n) {
  await page.evaluate(async n => {
    const words = '春夏秋冬山水風雲月花鳥魚龍虎書劍琴棋詩酒茶江湖夢影光塵舟閣硯雪霜松竹梅蘭城河海天地人心'.split('');
    const pick = (i, k) => words[(i * 7919 + k * 104729) % words.length];
    const db = await new Promise((res, rej) => {
      const r = indexedDB.open('velmora');
      r.onupgradeneeded = () => { for (const s of ['books', 'files']) r.result.createObjectStore(s, { keyPath: 'id' }); };
      r.onsuccess = () => res(r.result);
      r.onerror = () => rej(r.error);
    });
    const tx = db.transaction('books', 'readwrite');
    const store = tx.objectStore('books');
    for (let i = 0; i < n; i++) {
      const title = Array.from({ length: 2 + (i % 6) }, (_, k) => pick(i, k)).join('') + i;
      store.put({
        id: `b${String(i).padStart(5, '0')}`, title, author: `作者${i % 211}`, translator: '', publisher: '',
        language: 'zh-Hant', fileName: `${title}.epub`, format: 'epub', cover: null, status: 'want', progress: 0,
        cfi: null, lastReadAt: 0, addedAt: 1.6e12 + i * 5000, source: '', shelves: [], category: '',
        tags: i % 9 ? [] : ['武俠'], series: i % 11 ? '' : `叢書${i % 23}`, seriesNo: String(i % 30),
      });
    }
    await new Promise((res, rej) => { tx.oncomplete = res; tx.onerror = () => rej(tx.error); });
    localStorage.setItem('sort', '"zhuyin"');
    db.close();
  }, n);
}

const session = await startSession();
try {
  const page = await session.newPage('index.html');
  await seed(page, RECORDS);
  await page.reload();
  await page.waitForFunction(() => performance.getEntriesByName('velmora:shelf-drawn').length > 0);

  // Runs in the page: opens the dialog for the first card shown, does `act`, and measures from
  // the mark the dialog sets once the write is done to the end of the next painted frame.
  const measure = what => page.evaluate(async ({ what, i }) => {
    const { openEdit } = await import('/screens/shelf/details.js');
    const id = document.querySelector('#grid .card').dataset.id;
    openEdit(id);
    const mark = what === 'save' ? 'velmora:details-saved' : 'velmora:details-removed';
    performance.clearMarks(mark);
    const start = performance.now();
    if (what === 'save') {
      document.querySelector('#fTitle').value = `新書名${i}`;
      document.querySelector('#editDialog button[value="save"]').click();
    } else {
      document.querySelector('#removeBtn').click();
      document.querySelector('#removeBtn').click();
    }
    await new Promise(r => { const poll = () => (performance.getEntriesByName(mark).length ? r() : setTimeout(poll, 0)); poll(); });
    const written = performance.getEntriesByName(mark)[0].startTime;
    return new Promise(resolve => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve({ redraw: performance.now() - written, write: written - start });
      ch.port2.postMessage(0);
    }));
  }, { what, i: Math.random() });

  const saves = [];
  const removals = [];
  for (let i = 0; i < RUNS; i++) saves.push(await measure('save'));
  for (let i = 0; i < RUNS; i++) removals.push(await measure('remove'));
  const left = await page.evaluate(async () => (await import('/library/library.js')).books.length);
  if (left !== RECORDS - RUNS) throw new Error(`expected ${RECORDS - RUNS} books left, found ${left}`);

  const fmt = xs => median(xs).toFixed(1);
  console.log(`details 儲存 to redrawn shelf (${RECORDS} books, 注音排序), write excluded: median ${fmt(saves.map(x => x.redraw))} ms (target ≤ 50 ms); the write ${fmt(saves.map(x => x.write))} ms`);
  console.log(`details second 從書架移除 to redrawn shelf (${RECORDS} books), removal excluded: median ${fmt(removals.map(x => x.redraw))} ms (target ≤ 50 ms); the removal ${fmt(removals.map(x => x.write))} ms`);
} finally {
  await session.close();
}

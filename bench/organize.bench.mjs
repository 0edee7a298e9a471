// Shelf organisation with a large library (5,000 books, 20 bookcases, 200 series, 300 tags) in
// headless Chromium, each figure from the event to the painted frame of the redrawn shelf:
//  - one keystroke in the search box (the side groups are redrawn with it);
//  - 全選 in select mode;
//  - one card dropped on a bookcase, its write included;
//  - a status change of 1,000 selected books, per book (its redraw included), against a bare
//    awaited loop that sets the status and calls putBook over the same records in the same run,
//    with the longest task seen meanwhile.
import { startSession } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RECORDS = 5000;
const BOOKCASES = 20;
const SERIES = 200;
const TAGS = 300;
const RUNS = 20;
const BATCH = 1000;

async function seed(page) {
  await page.evaluate(async ({ n, cases, series, tags }) => {
    const words = '春夏秋冬山水風雲月花鳥魚龍虎書劍琴棋詩酒茶江湖夢影光塵舟閣硯雪霜松竹梅蘭城河海天地人心'.split('');
    const pick = (i, k) => words[(i * 7919 + k * 104729) % words.length];
    const db = await new Promise((res, rej) => {
      const r = indexedDB.open('velmora');
      r.onupgradeneeded = () => { for (const s of ['books', 'files']) r.result.createObjectStore(s, { keyPath: 'id' }); };
      r.onsuccess = () => res(r.result);
      r.onerror = () => rej(r.error);
    });
    const shelves = Array.from({ length: cases }, (_, i) => ({ id: `case-${i}`, name: `書櫃${pick(i, 1)}${i}` }));
    localStorage.setItem('shelves', JSON.stringify(shelves));
    const cats = ['', '100', '800', '820', '850', '860', '870', '900'];
    const tx = db.transaction('books', 'readwrite');
    const store = tx.objectStore('books');
    for (let i = 0; i < n; i++) {
      const title = Array.from({ length: 2 + (i % 6) }, (_, k) => pick(i, k)).join('') + i;
      store.put({
        id: `b${String(i).padStart(5, '0')}`, title, author: `作者${i % 211}`, translator: '', publisher: '',
        language: 'zh-Hant', fileName: `${title}.epub`, format: 'epub', cover: null, status: ['want', 'reading', 'done'][i % 3],
        progress: (i % 100) / 100, cfi: null, lastReadAt: 0, addedAt: 1.6e12 + i * 5000,
        source: i % 7 ? '' : '讀墨', shelves: [shelves[i % cases].id], category: cats[i % cats.length],
        tags: [`標籤${pick(i % tags, 2)}${i % tags}`, `標籤${pick((i * 7) % tags, 2)}${(i * 7) % tags}`],
        series: `叢書${pick(i % series, 4)}${i % series}`, seriesNo: String(i % 30),
      });
    }
    await new Promise((res, rej) => { tx.oncomplete = res; tx.onerror = () => rej(tx.error); });
    db.close();
  }, { n: RECORDS, cases: BOOKCASES, series: SERIES, tags: TAGS });
}

// In the page: `__painted(start)` resolves with the time from `start` to the end of the next
// painted frame (a message posted from a frame callback is handled after that frame's paint).
const installPainted = () => {
  window.__painted = start => new Promise(resolve => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now() - start);
    ch.port2.postMessage(0);
  }));
};

const session = await startSession();
try {
  const page = await session.newPage('index.html');
  await seed(page);
  await page.reload();
  await page.waitForFunction(() => performance.getEntriesByName('velmora:shelf-drawn').length > 0);
  const groups = await page.$$eval('#side .side-group', gs => gs.length);
  if (groups !== 5) throw new Error(`expected 5 side groups, found ${groups}`);
  const items = await page.$$eval('#side .side-group', gs => gs.map(g => g.querySelectorAll('.side-item').length).join());
  if (items !== `${BOOKCASES},7,${SERIES},2,${TAGS}`) throw new Error(`side items per group: ${items}`);
  await page.evaluate(installPainted);

  // Keystrokes: alternately narrow the shelf and widen it again.
  await page.evaluate(() => {
    const search = document.querySelector('#search');
    window.__keyTimes = [];
    search.addEventListener('keydown', e => { window.__painted(e.timeStamp).then(t => window.__keyTimes.push(t)); });
  });
  await page.focus('#search');
  for (let i = 0; i < RUNS * 2; i++) {
    const before = await page.evaluate(() => window.__keyTimes.length);
    await page.keyboard.press(i % 2 ? 'Backspace' : '7');
    await page.waitForFunction(n => window.__keyTimes.length > n, before);
  }
  const keys = await page.evaluate(() => window.__keyTimes);

  // 全選 over the whole library, from the click to the painted frame.
  await page.fill('#search', '');
  await page.click('#selectBtn');
  const selectAll = [];
  for (let i = 0; i < RUNS; i++) {
    selectAll.push(await page.evaluate(async () => {
      const o = { ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) };
      o.setSelecting(false);
      o.setSelecting(true);
      await new Promise(r => setTimeout(r, 30));
      const start = performance.now();
      document.querySelector('#selAll').click();
      const t = await window.__painted(start);
      if (document.querySelector('#selCount').textContent !== '已選 5000 本') throw new Error('全選 missed books');
      return t;
    }));
  }
  await page.evaluate(async () => ({ ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) }).setSelecting(false));

  // One card dropped on a bookcase (synthetic drag events), its write included.
  const drops = [];
  for (let i = 0; i < RUNS; i++) {
    drops.push(await page.evaluate(async i => {
      const card = document.querySelectorAll('#grid .card')[i];
      const item = document.querySelectorAll('#side .side-item[data-type="shelf"]')[(i % 19) + 1];
      const dt = new DataTransfer();
      card.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
      item.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      const toast = document.querySelector('#toast');
      toast.textContent = '';
      const start = performance.now();
      item.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      await new Promise(r => { const poll = () => (toast.textContent ? r() : setTimeout(poll, 0)); poll(); });
      const t = await window.__painted(start);
      card.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: dt }));
      return t;
    }, i));
  }

  // 1,000 books to another status, against a bare awaited putBook loop over the same books.
  const batch = await page.evaluate(async count => {
    const { putBook } = await import('/library/db.js');
    const { books } = await import('/library/library.js');
    const o = { ...(await import('/library/organize.js')), ...(await import('/screens/shelf/organize.js')) };
    const ids = books.slice(0, count).map(b => b.id);
    let longest = 0;
    const seen = new PerformanceObserver(list => { for (const e of list.getEntries()) longest = Math.max(longest, e.duration); });
    seen.observe({ type: 'longtask' });
    const out = { bare: [], batch: [] };
    for (let round = 0; round < 3; round++) {
      let t = performance.now();
      const status = round % 2 ? 'reading' : 'want';
      for (const b of books.slice(0, count)) { b.status = status; await putBook(b); }
      out.bare.push((performance.now() - t) / count);
      await new Promise(r => setTimeout(r, 100));
      longest = 0;
      t = performance.now();
      await o.applyToBooks(ids, { status: round % 2 ? 'want' : 'done' });
      out.batch.push((performance.now() - t) / count);
      await new Promise(r => setTimeout(r, 100));
      out.longest = Math.max(out.longest ?? 0, longest);
    }
    seen.disconnect();
    return out;
  }, BATCH);

  const bare = median(batch.bare);
  const per = median(batch.batch);
  console.log(`organise search keystroke (${RECORDS} books, side groups): median ${median(keys).toFixed(1)} ms (target ≤ 50 ms)`);
  console.log(`organise 全選 (${RECORDS} books): median ${median(selectAll).toFixed(1)} ms (target ≤ 50 ms)`);
  console.log(`organise card dropped on a bookcase, write included: median ${median(drops).toFixed(1)} ms (target ≤ 50 ms)`);
  console.log(`organise status of ${BATCH} books, per book: median ${per.toFixed(2)} ms against a bare putBook loop ${bare.toFixed(2)} ms, +${((per / bare - 1) * 100).toFixed(0)} % (target ≤ +20 %)`);
  console.log(`organise longest task during the batch: ${batch.longest.toFixed(0)} ms (target ≤ 50 ms)`);
} finally {
  await session.close();
}

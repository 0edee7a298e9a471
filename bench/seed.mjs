// A large library for the benchmarks: `n` BookRecords written straight into the page's
// database (titles of 2 to 7 characters plus the index, every fifth with a cover picture,
// mixed statuses, progress, authors, series and tags).

/**
 * @param {import('playwright-core').Page} page a page of the application origin
 * @param {number} n
 */
export async function seed(page, n) {
  await page.evaluate(async n => {
    const words = '春夏秋冬山水風雲月花鳥魚龍虎書劍琴棋詩酒茶江湖夢影光塵舟閣硯雪霜松竹梅蘭城河海天地人心'.split('');
    const pick = (i, k) => words[(i * 7919 + k * 104729) % words.length];
    const db = await new Promise((res, rej) => {
      const r = indexedDB.open('velmora');
      r.onupgradeneeded = () => { for (const s of ['books', 'files']) r.result.createObjectStore(s, { keyPath: 'id' }); };
      r.onsuccess = () => res(r.result);
      r.onerror = () => rej(r.error);
    });
    const canvas = new OffscreenCanvas(50, 70);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#8a3b2c';
    ctx.fillRect(0, 0, 50, 70);
    const png = await canvas.convertToBlob({ type: 'image/png' });
    const tx = db.transaction('books', 'readwrite');
    const store = tx.objectStore('books');
    const statuses = ['want', 'reading', 'done'];
    for (let i = 0; i < n; i++) {
      const title = Array.from({ length: 2 + (i % 6) }, (_, k) => pick(i, k)).join('') + i;
      store.put({
        id: `b${String(i).padStart(5, '0')}`, title, author: i % 13 ? `作者${i % 211}` : '',
        translator: '', publisher: `出版社${i % 17}`, language: 'zh-Hant', fileName: `${title}.epub`,
        format: 'epub', cover: i % 5 === 0 ? png : null, status: statuses[i % 3], progress: (i % 100) / 100,
        cfi: null, lastReadAt: i % 4 ? 1.7e12 + i * 1000 : 0, addedAt: 1.6e12 + i * 5000, source: '',
        shelves: [], category: '', tags: i % 9 ? [] : ['武俠'], series: i % 11 ? '' : `叢書${i % 23}`,
        seriesNo: String(i % 30),
      });
    }
    await new Promise((res, rej) => { tx.oncomplete = res; tx.onerror = () => rej(tx.error); });
    db.close();
  }, n);
}

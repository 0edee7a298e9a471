// The import pipeline in the real start page: the file and folder pickers, drops on the window
// (loose files, folder trees, ZIP archives), the notices and their order, the PDF notice, the
// duplicate rule, scope pre-fill, the drop overlay and the sample book.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession, ROOT } from './harness.mjs';

let s;
const tmp = mkdtempSync(join(tmpdir(), 'velmora-import-'));
before(async () => { s = await startSession(); });
after(async () => { await s?.close(); rmSync(tmp, { recursive: true, force: true }); });

/**
 * A fresh start page (empty library) with helpers: `__files(specs)` builds File objects from
 * [name, text | base64 bytes, type] triples, `__toasts` records every notice text shown.
 */
async function freshPage() {
  const page = await s.newPage('index.html');
  await page.waitForFunction(() => window.__velmora?.importFiles);
  await page.evaluate(() => {
    const toast = document.getElementById('toast');
    window.__toasts = [];
    new MutationObserver(records => {
      for (const r of records) for (const n of r.addedNodes) window.__toasts.push(n.textContent);
    }).observe(toast, { childList: true });
    window.__files = specs => specs.map(([name, data, type = '', b64 = false]) => {
      const body = b64 ? Uint8Array.from(atob(data), c => c.charCodeAt(0)) : data;
      return new File([body], name, { type });
    });
    window.__shelf = async () => ({ ...(await import('/library/library.js')), ...(await import('/screens/shelf/shelf.js')) });
    window.__records = () => import('/library/db.js').then(m => m.allBooks());
  });
  return page;
}

const fixture = (kind, name) => readFileSync(join(ROOT, 'tests', 'fixtures', kind, name)).toString('base64');
const toasts = page => page.evaluate(() => window.__toasts);
const importSpecs = (page, specs, options) =>
  page.evaluate(([sp, o]) => window.__velmora.importFiles(window.__files(sp), o), [specs, options]);

test('file picker: records, summary, and the input is cleared', async () => {
  const page = await freshPage();
  const path = join(tmp, 'my_novel__part2.TXT');
  writeFileSync(path, '第一章\r\n甲。\r\n第二章\r\n乙。\r\n');
  await page.setInputFiles('#fileInput', path);
  await page.waitForFunction(() => window.__toasts.includes('放上書架 1 本'));
  const [rec] = await page.evaluate(() => window.__records());
  assert.equal(rec.title, 'my novel part2');
  assert.equal(rec.author, '');
  assert.equal(rec.language, 'zh-Hant');
  assert.equal(rec.fileName, 'my_novel__part2.TXT');
  assert.equal(rec.format, 'txt');
  assert.equal(rec.status, 'want');
  assert.equal(rec.progress, 0);
  assert.equal(rec.cfi, null);
  assert.equal(rec.cover, null);
  assert.equal(rec.source, '');
  assert.deepEqual(rec.shelves, []);
  assert.equal(rec.category, '');
  assert.equal(rec.lastReadAt, 0);
  assert.match(rec.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.ok(Math.abs(rec.addedAt - Date.now()) < 60000);
  const stored = await page.evaluate(async id => {
    const f = await (await import('/library/db.js')).getFile(id);
    return [f.name, f.size, await f.text()];
  }, rec.id);
  assert.deepEqual(stored, ['my_novel__part2.TXT', 38, '第一章\r\n甲。\r\n第二章\r\n乙。\r\n']);
  assert.equal(await page.$eval('#fileInput', i => i.value), '');
  assert.equal(await page.locator('#grid .card').count(), 1);
  // one unsupported file: its own notice and no summary
  writeFileSync(join(tmp, 'notes.doc'), 'x');
  await page.setInputFiles('#fileInput', join(tmp, 'notes.doc'));
  await page.waitForFunction(() => window.__toasts.includes('不支援這種檔案：notes.doc'));
  await page.waitForTimeout(200);
  assert.equal((await toasts(page)).at(-1), '不支援這種檔案：notes.doc');
});

test('folder picker: every file under the folder, quietly', async () => {
  const page = await freshPage();
  const dir = join(tmp, 'shelf');
  mkdirSync(join(dir, 'sub', 'deeper'), { recursive: true });
  writeFileSync(join(dir, 'a.txt'), '甲');
  writeFileSync(join(dir, 'sub', 'deeper', 'b.txt'), '乙');
  writeFileSync(join(dir, 'sub', 'notes.doc'), 'x');
  await page.setInputFiles('#dirInput', dir);
  await page.waitForFunction(() => window.__toasts.length > 0);
  await page.waitForTimeout(200);
  assert.deepEqual(await toasts(page), ['放上書架 2 本'], 'no notice for the unsupported file');
  const titles = (await page.evaluate(() => window.__records())).map(r => r.title).sort();
  assert.deepEqual(titles, ['a', 'b']);
  assert.equal(await page.$eval('#dirInput', i => i.value), '');
  // a folder with only an unsupported file shows nothing at all
  const other = join(tmp, 'other');
  mkdirSync(other, { recursive: true });
  writeFileSync(join(other, 'notes.doc'), 'x');
  await page.setInputFiles('#dirInput', other);
  await page.waitForTimeout(400);
  assert.deepEqual(await toasts(page), ['放上書架 2 本']);
});

test('three files give per-file notices, four give progress notices only', async () => {
  const page = await freshPage();
  await importSpecs(page, [['舊.txt', '舊']]);
  await page.evaluate(() => { window.__toasts.length = 0; });
  const small = await importSpecs(page, [['舊.txt', '舊'], ['壞.epub', 'not a book'], ['新.txt', '新']]);
  assert.deepEqual(small, { added: 1, dup: 1, failed: 1, skipped: 0 });
  assert.deepEqual(await toasts(page), [
    '《舊》已經在書架上了',
    '《壞.epub》打不開，檔案可能損壞或有 DRM 加密',
    '放上書架 1 本，1 本已經在書架上，1 個打不開',
  ]);
  await page.evaluate(() => { window.__toasts.length = 0; });
  const many = await importSpecs(page, [['舊.txt', '舊'], ['壞.epub', 'x'], ['甲.txt', '甲'], ['notes.doc', 'x']]);
  assert.deepEqual(many, { added: 1, dup: 1, failed: 1, skipped: 1 });
  assert.deepEqual(await toasts(page), [
    '正在放上書架…（1／4）', '正在放上書架…（2／4）', '正在放上書架…（3／4）',
    '放上書架 1 本，1 本已經在書架上，1 個打不開，略過 1 個不是書的檔案',
  ]);
  // the summary stays 4 s, the progress notice would have stayed 60 s
  assert.ok(await page.$eval('#toast', t => t.classList.contains('show')));
});

test('PDFs: numbering when they lead the batch, and the dialog for one or several', async () => {
  const page = await freshPage();
  const result = await importSpecs(page, [['a.pdf', '%PDF-'], ['b.pdf', '%PDF-'], ['c.txt', '丙'], ['d.txt', '丁']]);
  assert.deepEqual(result, { added: 2, dup: 0, failed: 0, skipped: 0 }, 'PDFs are in no counter');
  assert.deepEqual(await toasts(page), ['正在放上書架…（3／4）', '正在放上書架…（4／4）', '放上書架 2 本']);
  const dialog = await page.evaluate(() => {
    const d = document.getElementById('pdfDialog');
    return { open: d.open, modal: d.matches(':modal'), name: document.getElementById('pdfName').textContent, text: d.textContent };
  });
  assert.ok(dialog.open && dialog.modal);
  assert.equal(dialog.name, 'a.pdf 等 2 個 PDF');
  for (const t of ['這一版還不能讀 PDF', 'PDF 會在下一版加入，到時候有兩種讀法：', '原樣頁面：照 PDF 原本的版面一頁一頁看。',
    '重排成直排：只適用於能選取文字的 PDF，會把文字抽出來重新排成直排。',
    '用掃描或拍照做成的 PDF 裡面只有圖片、沒有文字，硯舟閣不做文字辨識（OCR），所以這類 PDF 只能照原樣頁面看，無法重排。']) {
    assert.ok(dialog.text.includes(t), t);
  }
  await page.getByRole('button', { name: '知道了' }).click();
  assert.equal(await page.$eval('#pdfDialog', d => d.open), false);
  await importSpecs(page, [['scan.PDF', '%PDF-']]);
  assert.equal(await page.$eval('#pdfName', e => e.textContent), 'scan.PDF');
  assert.ok(await page.$eval('#pdfDialog', d => d.open));
  // already open: the name changes, the dialog stays the same one
  await page.evaluate(async () => (await import('/screens/import.js')).pdfNotice('x.pdf'));
  assert.equal(await page.$eval('#pdfName', e => e.textContent), 'x.pdf');
});

test('duplicates: exact title and author; empty and absent author are the same', async () => {
  const page = await freshPage();
  await page.evaluate(async () => {
    const { books } = await window.__shelf();
    books.push({ id: 'a', title: '無名氏' }, { id: 'b', title: '同名', author: '某人' });
  });
  const result = await importSpecs(page, [['無名氏.txt', '甲'], ['同名.txt', '乙'], ['同名.txt', '丙'], ['無名氏二.txt', '丁']]);
  assert.deepEqual(result, { added: 2, dup: 2, failed: 0, skipped: 0 },
    'absent author matches; a different author does not; the second 同名 meets the first of this batch');
  const again = await importSpecs(page, [['同名.txt', '乙']], { allowDup: true });
  assert.equal(again.added, 1);
});

test('bookcase and category come from the current scope', async () => {
  const page = await freshPage();
  const cases = [
    [{ type: 'shelf', value: 'case-1' }, ['case-1'], ''],
    [{ type: 'cat', value: '850' }, [], '850'],
    [{ type: 'tag', value: '武俠' }, [], ''],
    [{ type: 'series', value: '紅樓' }, [], ''],
    [{ type: 'src', value: 'zar' }, [], ''],
  ];
  for (const [i, [scope, shelves, category]] of cases.entries()) {
    const rec = await page.evaluate(async ([sc, n]) => {
      const { state, books } = await window.__shelf();
      state.scope = sc;
      await window.__velmora.importFiles(window.__files([[`書${n}.txt`, '字']]));
      state.scope = null;
      return books.at(-1);
    }, [scope, i]);
    assert.deepEqual([rec.shelves, rec.category], [shelves, category], scope.type);
  }
});

test('store imports: members from extra, no summary, failures still told', async () => {
  const page = await freshPage();
  const result = await importSpecs(page, [['試讀.txt', '甲'], ['壞.mobi', 'x']],
    { quiet: true, extra: { storeId: 's1', sample: true, source: 'zar', tags: ['試讀'], status: 'reading' }, allowDup: true });
  assert.deepEqual(result, { added: 1, dup: 0, failed: 1, skipped: 0 });
  assert.deepEqual(await toasts(page), ['《壞.mobi》打不開，檔案可能損壞或有 DRM 加密']);
  const [rec] = await page.evaluate(() => window.__records());
  assert.deepEqual([rec.storeId, rec.sample, rec.source, rec.tags, rec.status], ['s1', true, 'zar', ['試讀'], 'reading']);
});

test('a failing file neither stops the batch nor disturbs what is stored', async () => {
  const page = await freshPage();
  await importSpecs(page, [['前.txt', '前']]);
  const before = await page.evaluate(() => window.__records());
  const result = await page.evaluate(async () => {
    // a file whose bytes cannot be read, between two good ones
    const broken = new File(['x'], '壞.txt');
    Object.defineProperty(broken, 'arrayBuffer', { value: () => Promise.reject(new DOMException('gone', 'NotReadableError')) });
    const [a, b] = window.__files([['甲.txt', '甲'], ['乙.txt', '乙']]);
    return window.__velmora.importFiles([a, broken, b]);
  });
  assert.deepEqual(result, { added: 2, dup: 0, failed: 1, skipped: 0 });
  const after = await page.evaluate(() => window.__records());
  assert.deepEqual(after.find(r => r.id === before[0].id), before[0]);
  assert.deepEqual(after.map(r => r.title).sort(), ['乙', '前', '甲']);
  // an archive that is not one counts once as failed and contributes nothing
  const zip = await importSpecs(page, [['壞.zip', 'PK but not really'], ['丙.txt', '丙']]);
  assert.deepEqual(zip, { added: 1, dup: 0, failed: 1, skipped: 0 });
});

test('a write refused for want of space stores nothing of that book, stops the batch and names the book', async () => {
  const page = await freshPage();
  await importSpecs(page, [['前.txt', '前']]);
  const before = await page.evaluate(() => window.__records());
  const result = await page.evaluate(async () => {
    // The store refuses the record of the second book, after its file went into the same write.
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (value, ...rest) {
      if (this.name === 'books' && value?.title === '乙') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return put.call(this, value, ...rest);
    };
    const result = await window.__velmora.importFiles(window.__files([['甲.txt', '甲'], ['乙.txt', '乙'], ['丙.txt', '丙']]));
    IDBObjectStore.prototype.put = put;
    const db = await import('/library/db.js');
    const records = await db.allBooks();
    const files = await Promise.all(records.map(r => db.getFile(r.id)));
    const conn = await new Promise(r => { const q = indexedDB.open('velmora'); q.onsuccess = () => r(q.result); });
    const fileCount = await new Promise(r => { const q = conn.transaction('files').objectStore('files').count(); q.onsuccess = () => r(q.result); });
    conn.close();
    return { result, titles: records.map(r => r.title).sort(), everyFile: files.every(Boolean), fileCount, cards: document.querySelectorAll('#grid [data-open]').length };
  });
  assert.deepEqual(result.result, { added: 1, dup: 0, failed: 1, skipped: 0 });
  assert.deepEqual(result.titles, ['前', '甲']);
  assert.ok(result.everyFile, 'every stored book has its file');
  assert.equal(result.fileCount, 2, 'no file is left without its record');
  assert.equal(result.cards, 2);
  const after = await page.evaluate(() => window.__records());
  assert.deepEqual(after.find(r => r.id === before[0].id), before[0]);
  assert.equal((await toasts(page)).at(-1), '儲存空間不足，《乙.txt》沒有放上書架');
});

/** Dispatches a drag event on an element of the page with a real DataTransfer of files. */
async function drag(page, type, specs, target = 'body') {
  await page.evaluate(([t, sp, sel]) => {
    const dt = new DataTransfer();
    for (const f of window.__files(sp)) dt.items.add(f);
    document.querySelector(sel).dispatchEvent(new DragEvent(t, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [type, specs, target]);
}
const overlayShown = page => page.$eval('#dropOverlay', o => !o.hidden && getComputedStyle(o).display !== 'none');

test('drop overlay: nested enter and leave, text drags, drops while reading', async () => {
  const page = await freshPage();
  const file = [['a.txt', '甲']];
  await drag(page, 'dragenter', file);
  assert.ok(await overlayShown(page));
  await drag(page, 'dragenter', file, '#shelfView');
  await drag(page, 'dragleave', file);
  assert.ok(await overlayShown(page), 'still inside the window');
  await drag(page, 'dragleave', file, '#shelfView');
  assert.ok(!(await overlayShown(page)));
  await drag(page, 'dragleave', file);
  assert.equal(await page.evaluate(async () => (await import('/screens/import.js')).dragDepth), 0, 'never below 0');
  // a drag of text (no files) does not count
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text/plain', 'hello');
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt }));
  });
  assert.ok(!(await overlayShown(page)));
  const over = await page.evaluate(() => {
    const e = new DragEvent('dragover', { dataTransfer: new DataTransfer(), cancelable: true, bubbles: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.ok(over, 'drag over is accepted anywhere');
  // the reader open: no overlay, and a drop does nothing
  await page.evaluate(() => {
    let reader = document.getElementById('reader');
    if (!reader) { reader = document.createElement('section'); reader.id = 'reader'; document.body.append(reader); }
    reader.hidden = false;
  });
  await drag(page, 'dragenter', file);
  assert.ok(!(await overlayShown(page)));
  await drag(page, 'drop', file);
  await page.waitForTimeout(300);
  assert.equal((await page.evaluate(() => window.__records())).length, 0);
  assert.deepEqual(await toasts(page), []);
});

test('drops: loose files, a ZIP with a Big5 entry name, a folder tree', async () => {
  const page = await freshPage();
  await drag(page, 'dragenter', [['x.txt', 'x']]);
  await drag(page, 'drop', [['甲.txt', '甲'], ['乙.txt', '乙']]);
  await page.waitForFunction(() => window.__toasts.includes('放上書架 2 本'));
  assert.ok(!(await overlayShown(page)));
  assert.equal(await page.evaluate(async () => (await import('/screens/import.js')).dragDepth), 0);

  await drag(page, 'drop', [['書.zip', fixture('zip', 'big5-names.zip'), '', true]]);
  await page.waitForFunction(() => window.__toasts.includes('放上書架 1 本'));
  const titles = (await page.evaluate(() => window.__records())).map(r => r.title);
  assert.ok(titles.includes('紅樓夢'), titles.join());
  const rec = (await page.evaluate(() => window.__records())).find(r => r.title === '紅樓夢');
  assert.equal(rec.fileName, '紅樓夢.txt');

  const mixed = await importSpecs(page, [['mixed.zip', fixture('zip', 'mixed.zip'), '', true]]);
  // the DOCX is the EPUB's 閒話選 by 佚名 again: a duplicate
  assert.deepEqual(mixed, { added: 2, dup: 1, failed: 0, skipped: 0 });
  assert.ok((await page.evaluate(() => window.__records())).some(r => r.title === '唐詩三百首-utf8'));

  // a folder tree (the platform's entry interface, read in batches of two) with a loose file
  await page.evaluate(() => {
    const [loose, a, b, c, d, e] = window.__files([['散.txt', '散'], ['一.txt', '一'], ['二.txt', '二'],
      ['三.txt', '三'], ['.DS_Store', 'x'], ['四.txt', '四']]);
    const file = f => ({ isFile: true, isDirectory: false, name: f.name, file: ok => setTimeout(() => ok(f)) });
    const broken = { isFile: true, isDirectory: false, name: 'gone.txt', file: (_, fail) => fail(new Error('gone')) };
    const dir = (name, children, failAfter = Infinity) => ({
      isFile: false, isDirectory: true, name,
      createReader() {
        let at = 0, calls = 0;
        return {
          readEntries(ok, fail) {
            setTimeout(() => {
              if (++calls > failAfter) return fail(new Error('unreadable'));
              const batch = children.slice(at, at + 2);
              at += batch.length;
              ok(batch);
            });
          },
        };
      },
    });
    const tree = dir('書', [file(a), dir('子', [file(b), broken, file(c)]), file(d), dir('壞', [file(e), file(e), file(e)], 1)]);
    const items = [loose, null].map((f, i) => ({ kind: 'file', webkitGetAsEntry: () => (i === 0 ? file(f) : tree) }));
    const dt = { items, files: [loose], types: ['Files'] };
    const ev = new Event('drop', { cancelable: true });
    Object.defineProperty(ev, 'dataTransfer', { value: dt });
    window.__toasts.length = 0;
    window.dispatchEvent(ev);
  });
  await page.waitForFunction(() => window.__toasts.at(-1)?.startsWith('放上書架'));
  const order = await page.evaluate(async () => {
    const { books } = await window.__shelf();
    return books.slice(-6).map(b => b.title);
  });
  // walk order: the loose file, then the folder depth first; the unreadable file is left out;
  // the folder that fails after one batch gives that batch (two files named 四.txt, dupes)
  assert.deepEqual(await toasts(page), [
    '正在放上書架…（1／7）', '正在放上書架…（2／7）', '正在放上書架…（3／7）', '正在放上書架…（4／7）',
    '正在放上書架…（6／7）', '正在放上書架…（7／7）', '放上書架 5 本，1 本已經在書架上，略過 1 個不是書的檔案',
  ]);
  assert.deepEqual(order.slice(-5), ['散', '一', '二', '三', '四']);
});

test('filesFromDataTransfer: plain file lists when no folder is dropped', async () => {
  const page = await freshPage();
  const names = await page.evaluate(async () => {
    const { filesFromDataTransfer } = await import('/formats/dispatch.js');
    const dt = new DataTransfer();
    for (const f of window.__files([['b.epub', 'x'], ['a.epub', 'y']])) dt.items.add(f);
    return (await filesFromDataTransfer(dt)).map(f => f.name);
  });
  assert.deepEqual(names, ['b.epub', 'a.epub']);
});

test('the sample book', async () => {
  const page = await freshPage();
  assert.ok(await page.isVisible('#sampleBtn'));
  await page.click('#sampleBtn');
  await page.waitForFunction(() => window.__toasts.length > 0);
  assert.deepEqual(await toasts(page), ['放上書架 1 本']);
  const [rec] = await page.evaluate(() => window.__records());
  assert.deepEqual([rec.title, rec.author, rec.language, rec.fileName, rec.format],
    ['浮生六記（節選）', '', 'zh-Hant', '浮生六記（節選）.txt', 'txt']);
  const book = await page.evaluate(async id => {
    const file = await (await import('/library/db.js')).getFile(id);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const book = await (await import('/formats/dispatch.js')).parseBook(file);
    const docs = [];
    for (const s of book.sections) {
      const doc = await s.createDocument();
      docs.push({ h2: doc.querySelector('h2')?.textContent ?? null, ps: doc.querySelectorAll('p').length, lang: doc.documentElement.lang });
    }
    const url = await book.sections[1].load();
    const loaded = await (await fetch(url)).text();
    book.destroy();
    const gone = await fetch(url).then(() => 'alive', () => 'revoked');
    return {
      type: file.type, size: bytes.length, crlf: new TextDecoder().decode(bytes).includes('\r\n'),
      bom: bytes[0] === 0xef, toc: book.toc, docs, loaded: loaded.startsWith('<?xml'), gone,
    };
  }, rec.id);
  assert.equal(book.type, 'text/plain');
  assert.ok(book.crlf && !book.bom && book.size > 1200 && book.size < 1800);
  assert.deepEqual(book.toc, [{ label: '卷一　閨房記樂', href: '1' }, { label: '卷二　閑情記趣', href: '2' }]);
  assert.equal(book.docs.length, 3);
  assert.deepEqual(book.docs.map(d => d.h2), [null, '卷一　閨房記樂', '卷二　閑情記趣']);
  assert.ok(book.docs.every(d => d.lang === 'zh-Hant' && d.ps > 0));
  assert.ok(book.loaded);
  assert.equal(book.gone, 'revoked');
  assert.deepEqual(page.errors, []);
});

test('text fixtures through the web view decoders: language and chapters', async () => {
  const page = await freshPage();
  const names = ['閒話集-big5-crlf.txt', '闲话集-gb18030.txt', '閒話集-utf16le-bom.txt', '闲话集-utf16be-bom.txt',
    '閒話集-utf8-bom.txt', '唐詩三百首-big5.txt'];
  const result = await importSpecs(page, names.map(n => [n, fixture('txt', n), '', true]));
  assert.deepEqual(result, { added: 6, dup: 0, failed: 0, skipped: 0 });
  const books = await page.evaluate(async () => {
    const { getFile } = await import('/library/db.js');
    const { parseBook } = await import('/formats/dispatch.js');
    const out = {};
    for (const rec of await window.__records()) {
      const book = await parseBook(await getFile(rec.id));
      const doc = await book.sections[1].createDocument();
      out[rec.fileName] = {
        title: rec.title, language: rec.language, sections: book.sections.length,
        toc: book.toc.map(t => t.label.split('\u3000')[0]), replacement: doc.documentElement.textContent.includes('\ufffd'),
      };
      book.destroy();
    }
    return out;
  });
  const chapters = ['第十章', '第十一章', '第十二章', '第十三章', '第十四章', '第十五章', '第十六章', '第十七章', '第十八章', '第十九章'];
  for (const name of names.slice(0, 5)) {
    const b = books[name];
    assert.equal(b.language, /^闲/.test(name) ? 'zh-Hans' : 'zh-Hant', name);
    assert.equal(b.title, name.replace(/\.txt$/, ''));
    assert.deepEqual([b.sections, b.toc, b.replacement], [11, chapters, false], name);
  }
  const tang = books['唐詩三百首-big5.txt'];
  assert.equal(tang.language, 'zh-Hant');
  assert.ok(tang.toc.every((label, i) => label === `第 ${i + 1} 段`) && tang.sections === tang.toc.length);
});

test('control characters in a text file leave its chapters readable as XHTML', async () => {
  const page = await freshPage();
  const parsed = await page.evaluate(async () => {
    const { parseBook } = await import('/formats/dispatch.js');
    const book = await parseBook(new File(['第一章\r\n甲\x0c乙\r\n第二章\r\n丙\x00丁\r\n\x1a'], 'dos.txt'));
    const out = [];
    for (const s of book.sections) {
      const doc = await s.createDocument();
      out.push(doc.querySelector('parsererror') ? 'error' : [...doc.querySelectorAll('p')].map(p => p.textContent).join('|'));
    }
    return out;
  });
  assert.deepEqual(parsed, ['甲乙', '丙丁|']);
});

// The three Kindle editions of 閒話集 (old-style MOBI, KF8, and a combined file) in the real
// start page: import with title, author, language and cover onto the shelf; reading in vertical
// columns through every section; the table of contents landing on the chapter headings; a
// stored place reopening at the same text; damaged files refused without storing anything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from './harness.mjs';

let s;
before(async () => { s = await startSession(); });
after(async () => { await s?.close(); });

const FIXTURES = join(ROOT, 'tests', 'fixtures', 'kindle');
const BOOKS = [
  ['閒話集-mobi6.mobi', 'MOBI6', 'mobi'],
  ['閒話集-kf8.azw3', 'KF8', 'azw3'],
  ['閒話集-joint.mobi', 'KF8', 'mobi'],
];

/** The page of the book tried last, closed when the next one starts (each holds a long section). */
let lastPage = null;

/** A fresh start page (empty library) with the notices recorded and a file maker. */
async function freshPage() {
  await lastPage?.close().catch(() => {});
  const page = lastPage = await s.newPage('index.html');
  await page.waitForFunction(() => window.__velmora?.importFiles, null, { timeout: 120000 });
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(records => {
      for (const r of records) for (const n of r.addedNodes) window.__toasts.push(n.textContent);
    }).observe(document.getElementById('toast'), { childList: true });
    window.__file = (name, data) => new File([Uint8Array.from(atob(data), c => c.charCodeAt(0))], name);
    window.__records = () => import('/library/db.js').then(m => m.allBooks());
  });
  return page;
}

const fixture = name => readFileSync(join(FIXTURES, name));
const importFixture = (page, name, bytes = fixture(name)) =>
  page.evaluate(([n, d]) => window.__velmora.importFiles([window.__file(n, d)]), [name, bytes.toString('base64')]);

/** Opens the book through the reader and waits until its first position is saved. */
async function openReader(page, id) {
  await page.evaluate(id => window.__velmora.openReader(id), id);
  await page.waitForFunction(() => window.__velmora.current?.rec.lastReadAt > 0, null, { timeout: 120000 });
}

test('each edition imports as 閒話集 by 佚名, language zh, with its cover on the shelf', async () => {
  for (const [name, , format] of BOOKS) {
    const page = await freshPage();
    const result = await importFixture(page, name);
    assert.deepEqual(result, { added: 1, dup: 0, failed: 0, skipped: 0 }, name);
    await page.waitForSelector('#grid .card img');
    const r = await page.evaluate(async () => {
      const [rec] = await window.__records();
      const img = document.querySelector('#grid .card img');
      await img.decode().catch(() => {});
      const bitmap = await createImageBitmap(rec.cover).catch(() => null);
      return { title: rec.title, author: rec.author, language: rec.language, format: rec.format, fileName: rec.fileName,
        cover: rec.cover instanceof Blob && !!bitmap && bitmap.width > 0, shown: img.naturalWidth > 0,
        card: document.querySelector('#grid .card').textContent };
    });
    assert.equal(r.title, '閒話集', name);
    assert.equal(r.author, '佚名', name);
    assert.equal(r.language, 'zh', name);
    assert.equal(r.format, format, name);
    assert.equal(r.fileName, name);
    assert.ok(r.cover, `${name}: the cover is a readable image`);
    assert.ok(r.shown, `${name}: the shelf shows the cover`);
    assert.match(r.card, /閒話集/);
    assert.match(r.card, /佚名/);
  }
});

test('each edition reads in vertical columns through every section; its TOC lands on the chapter headings', async () => {
  for (const [name, kind] of BOOKS) {
    const page = await freshPage();
    await importFixture(page, name);
    const id = await page.evaluate(async () => (await window.__records())[0].id);
    await openReader(page, id);
    const r = await page.evaluate(async () => {
      const { view, book } = window.__velmora.current;
      const loads = new Map();
      view.addEventListener('load', e => loads.set(e.detail.index, e.detail.doc));
      let last = null;
      view.addEventListener('relocate', e => { last = e.detail; });
      const linear = book.sections.map((sec, i) => sec.linear !== 'no' ? i : -1).filter(i => i >= 0);
      const failures = [];
      const modes = new Set();
      for (const i of linear) {
        await view.goTo(i);
        const at = last?.section?.current;
        const cfi = last?.cfi;
        const doc = view.renderer.getContents()[0]?.doc;
        if (doc) modes.add(doc.defaultView.getComputedStyle(doc.body).writingMode);
        await (i === linear.at(-1) ? view.prev() : view.next());
        if (at !== i || last?.cfi === cfi) failures.push(i);
      }
      const flat = items => (items ?? []).flatMap(item => [item, ...flat(item.subitems)]);
      const toc = flat(book.toc);
      const landings = [];
      for (const item of toc) {
        await view.goTo(item.href);
        const target = await book.resolveHref(item.href);
        const doc = view.renderer.getContents()[0]?.doc;
        const el = doc && target.anchor(doc);
        // the text from the target on (the target is an element or a range)
        const after = doc.createRange();
        if (el && 'startContainer' in el) after.setStart(el.startContainer, el.startOffset);
        else if (el) after.setStartBefore(el);
        after.setEndAfter(doc.body);
        // its first visible text node, which must be on the page shown
        const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT, { acceptNode: n => n.data.trim() ? 1 : 3 });
        const first = el && 'startContainer' in el ? el.endContainer : el && (walker.currentNode = el, walker.nextNode());
        const visible = last?.range;
        landings.push({ label: item.label, text: after.toString().replace(/\s+/g, ''), shown: !!first && !!visible && visible.intersectsNode(first),
          section: last?.section?.current === target.index });
      }
      return { kind: book.constructor.name, linear: linear.length, failures, modes: [...modes], landings,
        top: (book.toc ?? []).length, dir: book.dir };
    });
    assert.equal(r.kind, kind, name);
    assert.deepEqual(r.failures, [], `${name}: every section is reached and turns`);
    assert.deepEqual(r.modes, ['vertical-rl'], name);
    assert.ok(r.landings.length >= 30, `${name}: ${r.landings.length} TOC entries`);
    for (const x of r.landings) {
      // the entry for the title page is labelled in English; every other one is a heading
      const label = x.label === 'Title Page' ? '閒話集佚名' : x.label.replace(/\s+/g, '').slice(0, 8);
      assert.ok(x.text.startsWith(label), `${name}: "${x.label.slice(0, 20)}" lands on its heading, found "${x.text.slice(0, 20)}"`);
      assert.ok(x.shown && x.section, `${name}: "${x.label.slice(0, 20)}" is on the page shown ${JSON.stringify({ ...x, text: x.text.slice(0, 10) })}`);
    }
    const chapters = r.landings.filter(x => /^第.章/.test(x.label));
    assert.ok(chapters.length >= 10, `${name}: the chapters are in the TOC`);
  }
});

test('a stored place reopens at the same text', async () => {
  for (const [name] of BOOKS) {
    const page = await freshPage();
    await importFixture(page, name);
    const id = await page.evaluate(async () => (await window.__records())[0].id);
    await openReader(page, id);
    await page.evaluate(() => window.__velmora.current.view.goToFraction(0.55));
    await page.waitForFunction(() => window.__velmora.current.rec.progress > 0.5, null, { timeout: 120000 });
    const firstText = () => page.evaluate(() => window.__velmora.current.view.lastLocation?.range?.toString().replace(/\s+/g, '').slice(0, 30));
    const before = { cfi: await page.evaluate(() => window.__velmora.current.rec.cfi), text: await firstText() };
    await page.evaluate(() => window.__velmora.closeReader());
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#grid [data-open]'), null, { timeout: 120000 });
    await openReader(page, id);
    const after = { cfi: await page.evaluate(() => window.__velmora.current.rec.cfi), text: await firstText() };
    assert.ok(before.text, name);
    assert.deepEqual(after, before, name);
  }
});

test('damaged Kindle files are refused with the notice and nothing is stored', async () => {
  const kf8 = fixture('閒話集-kf8.azw3');
  const encrypted = Buffer.from(kf8);
  const record0 = encrypted.readUInt32BE(78);
  encrypted.writeUInt16BE(2, record0 + 12);
  const files = [
    ['半本.azw3', kf8.subarray(0, kf8.length >> 1)],
    ['加密.azw3', encrypted],
  ];
  for (const [name, bytes] of files) {
    const page = await freshPage();
    const result = await importFixture(page, name, bytes);
    const r = await page.evaluate(async () => ({ records: (await window.__records()).length, toasts: window.__toasts }));
    assert.deepEqual(result, { added: 0, dup: 0, failed: 1, skipped: 0 }, name);
    assert.equal(r.records, 0, name);
    assert.ok(r.toasts.includes(`《${name}》打不開，檔案可能損壞或有 DRM 加密`), r.toasts.join(' / '));
  }
});

// The sync clock, the merge of the server's documents and the way between a book's record and
// its document: stamps that order changes, the merge rules (later wins, removals cover what the
// remover saw), the merge's algebra, and local differences found against the last agreed version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { createClock, makeStamp, parseStamp, stampTime } from '../../src/library/sync/clock.js';
import {
  emptyBookDoc, mergeBookDocs, mergeLibraryDocs, mergeDeviceDocs, isLive, bookcasesOf, totalReadLog,
  readBookDoc, docText, FORMAT,
} from '../../src/library/sync/merge.js';
import {
  localDoc, applyDoc, newerPlace, localLibraryDoc, applyLibraryDoc, isEmptyChange, placeOf,
  bookPath, bookIdOf, coverPath, devicePath, deviceIdOf, LIBRARY_PATH,
} from '../../src/library/sync/documents.js';

const S = (ms, dev = 'a', counter = 0) => makeStamp(ms, counter, dev);
const doc = members => ({ ...emptyBookDoc('b1'), ...members });
const SHA = 'a'.repeat(64);

test('the clock: stamps compare with <, after the wall clock and everything seen', () => {
  let wall = 1000;
  const c = createClock('dev-a', null, () => wall);
  const first = c.tick();
  const same = c.tick(); // the wall clock has not moved
  wall = 900; // nor does a wall clock set back make an earlier stamp
  const back = c.tick();
  assert.ok(first < same && same < back);
  assert.deepEqual(parseStamp(back), { ms: 1000, counter: 2, deviceId: 'dev-a' });

  c.receive(S(5000, 'dev-b', 7));
  const afterSeen = c.tick();
  assert.ok(afterSeen > S(5000, 'dev-b', 7));
  c.receive('not a stamp');
  c.receive(S(10, 'dev-b'));
  assert.ok(c.tick() > afterSeen);

  // a saved state carries on; a spent counter borrows the next millisecond
  const again = createClock('dev-a', c.state(), () => 0);
  assert.ok(again.tick() > afterSeen);
  const full = createClock('x', { ms: 7, counter: 36 ** 4 - 1 }, () => 0);
  assert.equal(stampTime(full.tick()), 8);

  // equal time and counter: the device id settles the order; padding keeps digits comparable
  assert.ok(S(9, 'a') < S(9, 'b') && S(9, 'z') < S(10, 'a') && S(1, 'a', 35) < S(1, 'a', 36));
  assert.equal(createClock('a').at(42), S(42, 'a'));
  assert.throws(() => createClock(''));
});

// Each case merges `a` and `b` in both orders and checks the result.
const BOOK_CASES = [
  {
    name: 'a field: the later stamp wins',
    a: doc({ fields: { title: { v: '甲', t: S(2) } } }),
    b: doc({ fields: { title: { v: '乙', t: S(1, 'b') }, author: { v: '丙', t: S(1, 'b') } } }),
    check: m => assert.deepEqual(m.fields, { title: { v: '甲', t: S(2) }, author: { v: '丙', t: S(1, 'b') } }),
  },
  {
    name: 'a field at the same moment: the device id settles it',
    a: doc({ fields: { title: { v: '甲', t: S(2, 'a') } } }),
    b: doc({ fields: { title: { v: '乙', t: S(2, 'b') } } }),
    check: m => assert.equal(m.fields.title.v, '乙'),
  },
  {
    name: 'an annotation deleted by a device that had its last edit: gone',
    a: doc({ annotations: { n: { v: { note: '改過' }, t: S(5) } } }),
    b: doc({ annotations: { n: { v: null, t: S(5) } } }),
    check: m => assert.equal(m.annotations.n.v, null),
  },
  {
    name: 'an annotation edited elsewhere after the version a device deleted: stays',
    a: doc({ annotations: { n: { v: null, t: S(3) } } }),
    b: doc({ annotations: { n: { v: { note: '新的' }, t: S(6, 'b') } } }),
    check: m => assert.deepEqual(m.annotations.n.v, { note: '新的' }),
  },
  {
    name: 'a removed book whose removal saw every change: removed',
    a: doc({ fields: { title: { v: '甲', t: S(4) } }, deleted: S(4) }),
    b: doc({ fields: { title: { v: '甲', t: S(4) } }, place: { v: { cfi: 'x', progress: 0.1, chapter: null, at: 3 }, t: S(3, 'b') } }),
    check: m => assert.equal(isLive(m), false),
  },
  {
    name: 'a removed book changed elsewhere after what the removal saw: stays, with everything',
    a: doc({ fields: { title: { v: '甲', t: S(4) } }, deleted: S(4) }),
    b: doc({ fields: { title: { v: '甲', t: S(4) } }, annotations: { n: { v: { note: '' }, t: S(5, 'b') } } }),
    check: m => { assert.equal(isLive(m), true); assert.equal(m.fields.title.v, '甲'); },
  },
  {
    name: 'two removals: the later covers more',
    a: doc({ fields: { title: { v: '甲', t: S(6) } }, deleted: S(4) }),
    b: doc({ fields: { title: { v: '甲', t: S(6) } }, deleted: S(6) }),
    check: m => { assert.equal(m.deleted, S(6)); assert.equal(isLive(m), false); },
  },
  {
    name: 'bookcases of a book: added on one device, taken out (having seen it) on another',
    a: doc({ shelves: { x: { v: true, t: S(2) }, y: { v: true, t: S(3) } } }),
    b: doc({ shelves: { x: { v: null, t: S(2) }, z: { v: true, t: S(1, 'b') } } }),
    check: m => assert.deepEqual(Object.keys(m.shelves).filter(k => m.shelves[k].v), ['y', 'z']),
  },
];

test('merging two versions of a book', async t => {
  for (const c of BOOK_CASES) {
    await t.test(c.name, () => {
      const ab = mergeBookDocs(c.a, c.b);
      assert.equal(docText(ab), docText(mergeBookDocs(c.b, c.a)));
      c.check(ab);
    });
  }
  assert.equal(mergeBookDocs(null, null), null);
  assert.equal(mergeBookDocs(BOOK_CASES[0].a, null), BOOK_CASES[0].a);
});

test('merging bookcases: set members with removals covering what was seen', () => {
  const bc = (name, order, t) => ({ v: { name, order }, t });
  const a = { format: 1, bookcases: { x: bc('小說', S(1), S(1)), y: { v: null, t: S(2) } } };
  const b = {
    format: 1,
    bookcases: { x: { v: null, t: S(1) }, y: bc('散文新名', S(2), S(4, 'b')), z: bc('詩', S(3, 'b'), S(3, 'b')) },
  };
  const m = mergeLibraryDocs(a, b);
  assert.equal(docText(m), docText(mergeLibraryDocs(b, a)));
  // x removed by a device that had it; y renamed after the version a removed; z new
  assert.deepEqual(bookcasesOf(m), [{ id: 'y', name: '散文新名' }, { id: 'z', name: '詩' }]);
});

test('device documents and the reading time of all devices', () => {
  const a = { format: 1, id: 'd', name: '舊名', syncedAt: 1, readLog: { '2024-05-01': 60, '2024-05-02': 30 } };
  const b = { format: 1, id: 'd', name: '新名', syncedAt: 2, readLog: { '2024-05-02': 90 } };
  const m = mergeDeviceDocs(a, b);
  assert.deepEqual(m, mergeDeviceDocs(b, a));
  assert.deepEqual(m, { format: 1, id: 'd', name: '新名', syncedAt: 2, readLog: { '2024-05-01': 60, '2024-05-02': 90 } });
  assert.deepEqual(totalReadLog([{ '2024-05-01': 60 }, { '2024-05-01': 30, '2024-05-03': 5 }, null]), { '2024-05-01': 90, '2024-05-03': 5 });
});

// Random versions of one book, from a few stamps and values so that ties and removals meet.
const stampArb = fc.tuple(fc.integer({ min: 1, max: 4 }), fc.constantFrom('a', 'b')).map(([ms, d]) => S(ms, d));
const entryArb = v => fc.record({ v, t: stampArb });
const mapArb = v => fc.dictionary(fc.constantFrom('k1', 'k2', 'k3'), entryArb(v), { maxKeys: 3 });
const docArb = fc.record({
  fields: mapArb(fc.constantFrom('甲', '乙', null, 1)),
  shelves: mapArb(fc.constantFrom(true, null)),
  annotations: mapArb(fc.constantFrom(null, { note: '' }, { note: '註' })),
  place: fc.option(entryArb(fc.constantFrom({ cfi: 'p', progress: 0.5, chapter: null, at: 1 }, null))),
  deleted: fc.option(stampArb),
}).map(doc);

test('the merge is commutative, associative and idempotent', () => {
  const text = d => docText(d);
  fc.assert(fc.property(docArb, docArb, docArb, (a, b, c) => {
    assert.equal(text(mergeBookDocs(a, b)), text(mergeBookDocs(b, a)));
    assert.equal(text(mergeBookDocs(mergeBookDocs(a, b), c)), text(mergeBookDocs(a, mergeBookDocs(b, c))));
    assert.equal(text(mergeBookDocs(a, a)), text(a));
    assert.equal(text(mergeBookDocs(mergeBookDocs(a, b), b)), text(mergeBookDocs(a, b)));
  }), { numRuns: 300 });
});

test('reading a stored document keeps what is well formed', () => {
  const text = JSON.stringify({
    format: 1,
    file: { v: { sha256: SHA, ext: 'epub', size: 3, name: 'a.epub' }, t: S(1) },
    fields: { title: { v: '書', t: S(1) }, bad: { v: 1, t: 'yesterday' }, worse: 3 },
    shelves: { x: { v: 'yes', t: S(1) } },
    annotations: { n: { t: S(2) } },
    deleted: 'no',
  });
  const d = readBookDoc(text, 'b1');
  assert.deepEqual(Object.keys(d.fields), ['title']);
  assert.deepEqual(d.shelves, {});
  assert.deepEqual(d.annotations, { n: { v: null, t: S(2) } });
  assert.equal(d.deleted, null);
  assert.equal(readBookDoc('[1]', 'b1'), null);
  assert.equal(readBookDoc('{"format":2}', 'b1').format, 2);
  assert.throws(() => readBookDoc('{', 'b1'), SyntaxError);
});

// ---- between records and documents ----

const REC = {
  id: 'b1', title: '浮生六記', author: '沈復', status: 'reading', tags: ['散文'], category: '850', shelves: ['x'],
  cfi: 'epubcfi(/6/4!/4/2)', progress: 0.25, chapter: '卷一', lastReadAt: 500, addedAt: 100,
  fileName: '浮生六記.epub', format: 'epub', cover: null, localOnly: 'stays here',
};
const NOTE = { id: 'n1', bookId: 'b1', kind: 'highlight', cfi: 'epubcfi(/6/4!/4/2,/1:0,/1:2)', color: 'yellow', text: '浮生', note: '', createdAt: 1, updatedAt: 1 };
const FILE = { sha256: SHA, ext: 'epub', size: 10, name: '浮生六記.epub' };

/** A book as first sent from a device, and the clock that stamped it. */
function firstSent() {
  let wall = 1000;
  const clock = createClock('dev-a', null, () => wall++);
  const { doc: d } = localDoc(null, REC, [NOTE], clock, { file: FILE, cover: null });
  return { d, clock };
}

test('the document of a new book holds what travels, and nothing local', () => {
  const { d } = firstSent();
  assert.deepEqual(d.file.v, FILE);
  assert.equal(d.cover.v, null);
  assert.deepEqual(Object.keys(d.fields).sort(), ['addedAt', 'author', 'category', 'status', 'tags', 'title']);
  assert.deepEqual(d.place, { v: { cfi: REC.cfi, progress: 0.25, chapter: '卷一', at: 500 }, t: S(500, 'dev-a') });
  assert.deepEqual(d.shelves.x.v, true);
  assert.deepEqual(d.annotations.n1.v, { kind: 'highlight', cfi: NOTE.cfi, color: 'yellow', text: '浮生', note: '', createdAt: 1, updatedAt: 1 });
  assert.ok(!JSON.stringify(d).includes('stays here'));
});

// Each case changes the record or annotations after the first sending and names the entries
// the next document stamps anew.
const EDITS = [
  { name: 'nothing changed', edit: () => {}, changed: [] },
  { name: 'a field edited', edit: r => { r.title = '浮生六記（新版）'; }, changed: ['fields.title'] },
  { name: 'a field cleared', edit: r => { delete r.author; }, changed: ['fields.author'] },
  { name: 'put in a bookcase and taken out of another', edit: r => { r.shelves = ['y']; }, changed: ['shelves.x', 'shelves.y'] },
  { name: 'read further', edit: r => { r.cfi = 'epubcfi(/6/8!/4/2)'; r.progress = 0.5; r.lastReadAt = 900; }, changed: ['place'] },
  { name: 'an annotation edited', edit: (r, n) => { n[0].note = '好'; }, changed: ['annotations.n1'] },
  { name: 'an annotation deleted', edit: (r, n) => { n.length = 0; }, changed: ['annotations.n1'] },
  { name: 'an annotation added', edit: (r, n) => { n.push({ ...NOTE, id: 'n2' }); }, changed: ['annotations.n2'] },
];

test('local changes are found against the last agreed document', async t => {
  const entries = d => {
    const out = { place: JSON.stringify(d.place) };
    for (const group of ['fields', 'shelves', 'annotations']) for (const [k, e] of Object.entries(d[group])) out[`${group}.${k}`] = JSON.stringify(e);
    return out;
  };
  for (const c of EDITS) {
    await t.test(c.name, () => {
      const { d: base, clock } = firstSent();
      const rec = structuredClone(REC);
      const notes = [structuredClone(NOTE)];
      c.edit(rec, notes);
      const { doc: next, changed } = localDoc(base, rec, notes, clock);
      assert.equal(changed, c.changed.length > 0);
      const before = entries(base), after = entries(next);
      const moved = Object.keys(after).filter(k => after[k] !== before[k]).sort();
      assert.deepEqual(moved, [...c.changed].sort());
      for (const k of moved) {
        const [group, key] = k.split('.');
        const was = key ? base[group][key] : base.place, now = key ? next[group][key] : next.place;
        // a removal keeps the stamp of the version it removed; anything else is stamped later
        if (now.v === null && group !== 'fields') assert.equal(now.t, was.t, k);
        else assert.ok(!was || now.t > was.t, k);
      }
    });
  }
});

test('a removed book covers everything its last agreed document held', () => {
  const { d: base, clock } = firstSent();
  const { doc: gone, changed } = localDoc(base, null, [], clock);
  assert.ok(changed);
  assert.equal(isLive(gone), false);
  assert.deepEqual(localDoc(gone, null, [], clock), { doc: gone, changed: false });
  assert.deepEqual(localDoc(null, null, [], clock), { doc: null, changed: false });
  assert.deepEqual(applyDoc(gone, REC, [NOTE]), { remove: true, create: false, set: {}, put: [], del: [], offer: null });
  // not from under the reader: an open book goes once closed
  assert.ok(isEmptyChange(applyDoc(gone, REC, [NOTE], { open: true })));
});

test('paths on the server and the ids they name', () => {
  for (const id of ['0f9c2e1a-7b1d-4c3e-9a55-2b8f1d6e4a01', 'a.b', '_library', '書/一', '%41']) {
    assert.equal(bookIdOf(bookPath(id)), id, id);
    assert.equal(deviceIdOf(devicePath(id)), id, id);
  }
  for (const path of [LIBRARY_PATH, coverPath('b1', 'jpg'), 'library/b1.json.tmp', 'books/b1.json', 'library/a/b.json']) {
    assert.equal(bookIdOf(path), null, path);
  }
});

test('a book from elsewhere becomes a record that agrees with its document', () => {
  const { d, clock } = firstSent();
  const change = applyDoc(d, null, []);
  assert.ok(change.create);
  const rec = change.set;
  assert.deepEqual(
    { ...rec, tags: rec.tags },
    {
      id: 'b1', fileName: '浮生六記.epub', format: 'epub', title: '浮生六記', author: '沈復', status: 'reading',
      tags: ['散文'], category: '850', addedAt: 100, shelves: ['x'], cfi: REC.cfi, progress: 0.25, chapter: '卷一', lastReadAt: 500,
    },
  );
  assert.deepEqual(change.put, [NOTE]);
  // nothing to send back, nothing more to apply
  assert.equal(localDoc(d, rec, change.put, clock).changed, false);
  assert.ok(isEmptyChange(applyDoc(d, rec, change.put)));
});

test('a place read later elsewhere: applied to a closed book, offered for an open one', async t => {
  const { d } = firstSent();
  const there = { ...d, place: { v: { cfi: 'epubcfi(/6/24!/4/2)', progress: 0.6, chapter: '第十二章', at: 800 }, t: S(800, 'dev-b') } };
  const CASES = [
    { name: 'closed', open: false, rec: REC, set: { cfi: 'epubcfi(/6/24!/4/2)', progress: 0.6, chapter: '第十二章', lastReadAt: 800 }, offer: null },
    { name: 'open', open: true, rec: REC, set: {}, offer: there.place.v },
    { name: 'open, read here since', open: true, rec: { ...REC, lastReadAt: 900 }, set: {}, offer: null },
    { name: 'open, already there', open: true, rec: { ...REC, cfi: 'epubcfi(/6/24!/4/2)' }, set: {}, offer: null },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      const change = applyDoc(there, c.rec, [NOTE], { open: c.open });
      assert.deepEqual(change.set, c.set);
      assert.deepEqual(change.offer, c.offer);
      assert.deepEqual(newerPlace(c.rec, there), c.offer === null && c.name !== 'closed' ? null : there.place.v);
    });
  }
  assert.equal(placeOf({ cfi: null, progress: 0 }), null);
});

test('the bookcase list against the library document', () => {
  let wall = 10;
  const clock = createClock('a', null, () => wall++);
  const { doc: first } = localLibraryDoc(null, [{ id: 'x', name: '小說' }, { id: 'y', name: '詩' }], clock);
  assert.deepEqual(bookcasesOf(first), [{ id: 'x', name: '小說' }, { id: 'y', name: '詩' }]);
  assert.equal(localLibraryDoc(first, bookcasesOf(first), clock).changed, false);
  const { doc: next } = localLibraryDoc(first, [{ id: 'y', name: '新詩' }], clock);
  assert.deepEqual(next.bookcases.x, { v: null, t: first.bookcases.x.t });
  assert.equal(next.bookcases.y.v.order, first.bookcases.y.v.order);
  assert.deepEqual(applyLibraryDoc(next, [{ id: 'y', name: '新詩' }]), null);
  assert.deepEqual(applyLibraryDoc(next, [{ id: 'x', name: '小說' }]), [{ id: 'y', name: '新詩' }]);
  assert.equal(FORMAT, 1);
});

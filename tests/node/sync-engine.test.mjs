// The sync pass against a server kept in memory (ETags, conditional writes refused with 412,
// folders that must be made first) and devices whose library is kept in memory: three devices
// making random changes and syncing in random order (some passes cut short) agree in the end
// and lose no annotation that was not deleted after its last edit; an unchanged library of a
// thousand books costs three listings; a changed place one write; a pass cut short at any
// request loses nothing, nor does an upload cut short; two devices writing the same document
// both keep their changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fc from 'fast-check';
import { createClock } from '../../src/library/sync/clock.js';
import { sync, fetchBookFile, downloadAll, allReadLog, summaryText } from '../../src/library/sync/engine.js';
import { FIELDS, bookPath, placeOf } from '../../src/library/sync/documents.js';
import { canonical } from '../../src/library/sync/merge.js';

/** The one wall clock of a test: every reading is a new, later millisecond. */
let wall = 1_700_000_000_000;
const now = () => ++wall;

const parentOf = path => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

/** A WebDAV server in memory, as the transport sees it; counts the requests of each kind. */
class Server {
  files = new Map();
  dirs = new Set();
  counts = {};
  #etags = 0;

  #count(kind) { this.counts[kind] = (this.counts[kind] ?? 0) + 1; }
  resetCounts() { this.counts = {}; }

  async list(dir) {
    this.#count('list');
    if (!this.dirs.has(dir)) return { status: 404 };
    const entries = [{ path: `${dir}/`, dir: true }];
    for (const [path, f] of this.files) {
      const size = typeof f.body === 'string' ? Buffer.byteLength(f.body) : f.body.size;
      if (parentOf(path) === dir) entries.push({ path, etag: f.etag, size, dir: false });
    }
    return { status: 207, entries };
  }

  async getText(path) {
    this.#count('getText');
    const f = this.files.get(path);
    return f ? { status: 200, etag: f.etag, text: f.body } : { status: 404 };
  }

  async getFile(path, sha256) {
    this.#count('getFile');
    const f = this.files.get(path);
    if (!f) return { status: 404 };
    const hash = createHash('sha256').update(Buffer.from(await f.body.arrayBuffer())).digest('hex');
    return hash === sha256 ? { status: 200, blob: f.body } : { status: 502 };
  }

  async putText(path, text, options) {
    this.#count('putText');
    // a book's document never names a file or cover the server lacks
    const doc = /^library\/[^_][^/]*\.json$/.test(path) ? JSON.parse(text) : null;
    if (doc?.file) assert.ok(this.files.has(`books/${doc.file.v.sha256}.${doc.file.v.ext}`), `${path} before its file`);
    if (doc?.cover?.v) assert.ok(this.files.has(path.replace(/\.json$/, `.cover.${doc.cover.v.ext}`)), `${path} before its cover`);
    return this.#put(path, text, options);
  }
  async putFile(path, blob, options) { this.#count('putFile'); return this.#put(path, blob, options); }

  #put(path, body, { ifMatch, ifNoneMatch } = {}) {
    if (!this.dirs.has(parentOf(path))) return { status: 409 };
    const f = this.files.get(path);
    if ((ifNoneMatch === '*' && f) || (ifMatch && f?.etag !== ifMatch)) return { status: 412 };
    const etag = `"${++this.#etags}"`;
    this.files.set(path, { body, etag });
    return { status: f ? 204 : 201, etag };
  }

  async mkcol(path) {
    this.#count('mkcol');
    if (this.dirs.has(path)) return { status: 405 };
    if (path && !this.dirs.has(parentOf(path))) return { status: 409 };
    this.dirs.add(path);
    return { status: 201 };
  }

  /** The server's documents as parsed JSON, by path. */
  docs() {
    const out = {};
    for (const [path, f] of this.files) if (path.endsWith('.json')) out[path] = JSON.parse(f.body);
    return out;
  }
}

const METHODS = ['list', 'getText', 'getFile', 'putText', 'putFile', 'mkcol'];

/**
 * The server seen through a connection that breaks at request number `at` (counted from 0):
 * before the request reaches the server, or after the server did it and before the answer came.
 */
function breaking(server, at, afterDone) {
  let n = 0;
  const t = {};
  for (const m of METHODS) {
    t[m] = async (...args) => {
      const i = n++;
      if (i === at && !afterDone) throw Object.assign(new Error('connection lost'), { reason: 'unreachable' });
      const r = await server[m](...args);
      if (i === at) throw Object.assign(new Error('connection lost'), { reason: 'timeout' });
      return r;
    };
  }
  return t;
}

/** A device: its library in memory, the operations the app does on it, and its side of the sync. */
class Device {
  constructor(id) {
    this.id = id;
    this.records = new Map();
    this.notes = new Map();
    this.files = new Map();
    this.covers = new Map();
    this.bookcases = [];
    this.log = {};
    this.saved = new Map();
    this.clockState = null;
    this.open = new Set();
    this.seq = 0;
    this.skew = 0; // how far this device's wall clock is off
  }

  local() {
    const copy = v => structuredClone(v);
    return {
      records: async () => [...this.records.values()].map(copy),
      annotations: async () => [...this.notes.values()].map(copy),
      bookFile: async id => this.files.get(id),
      cover: async id => this.covers.get(id) ?? null,
      bookcases: async () => copy(this.bookcases),
      readLog: async () => copy(this.log),
      isOpen: id => this.open.has(id),
      bases: async () => new Map([...this.saved].map(([p, s]) => [p, copy(s)])),
      base: async path => copy(this.saved.get(path)),
      commitBook: async (id, change, saved) => {
        if (change?.remove) this.forget(id);
        else if (change) {
          const { cover, ...set } = change.set;
          if (change.create) this.records.set(id, set);
          else Object.assign(this.records.get(id), set);
          if (cover !== undefined) this.covers.set(id, cover);
          for (const a of change.put) this.notes.set(a.id, copy(a));
          for (const nid of change.del) this.notes.delete(nid);
        }
        this.saved.set(bookPath(id), copy(saved));
      },
      commitBookcases: async (list, saved) => {
        if (list) this.bookcases = copy(list);
        this.saved.set('library/_library.json', copy(saved));
      },
      saveBase: async (path, saved) => { if (saved) this.saved.set(path, copy(saved)); else this.saved.delete(path); },
      putBookFile: async (id, blob) => { this.files.set(id, blob); },
      saveClock: state => { this.clockState = state; },
    };
  }

  /** One pass over a transport (the server itself unless given). */
  sync(transport) {
    const clock = createClock(this.id, this.clockState, () => now() + this.skew);
    return sync({ transport, local: this.local(), clock, deviceId: this.id, deviceName: `電腦 ${this.id}`, now });
  }

  forget(id) {
    this.records.delete(id);
    for (const [nid, a] of this.notes) if (a.bookId === id) this.notes.delete(nid);
    this.files.delete(id);
    this.covers.delete(id);
  }

  /** The books in a stable order, for picking one by number. */
  book(i) {
    const ids = [...this.records.keys()].sort();
    return ids.length ? this.records.get(ids[i % ids.length]) : null;
  }

  notesOf(id) {
    return [...this.notes.values()].filter(a => a.bookId === id).sort((a, b) => (a.id < b.id ? -1 : 1));
  }

  /** What all devices must agree on: records as far as they travel, annotations, bookcases, covers. */
  state() {
    const books = [...this.records.values()].sort((a, b) => (a.id < b.id ? -1 : 1)).map(r => ({
      id: r.id,
      fields: canonical(Object.fromEntries(FIELDS.map(k => [k, r[k]]))),
      place: placeOf(r),
      shelves: [...(r.shelves ?? [])].sort(),
      file: [r.fileName, r.format],
      cover: this.covers.get(r.id) ? this.covers.get(r.id).type : null,
    }));
    const notes = [...this.notes.values()].map(canonical).sort((a, b) => (a.id < b.id ? -1 : 1));
    return { books, notes, bookcases: this.bookcases };
  }
}

/**
 * The story of every annotation and book across devices: when each was last written and when it
 * was deleted, by wall-clock time.
 */
class History {
  edits = new Map();
  bookOf = new Map();
  deletions = new Map();
  removals = new Map();
  contents = new Map();
  edit(id, bookId) { this.edits.set(id, now()); this.bookOf.set(id, bookId); }
  delete(id) { this.deletions.set(id, [...(this.deletions.get(id) ?? []), now()]); }
  /** A book removed on a device, with the annotations the device had of it. */
  remove(bookId, notes) {
    for (const a of notes) this.delete(a.id);
    this.removals.set(bookId, [...(this.removals.get(bookId) ?? []), now()]);
  }
}

const POOL = ['甲', '乙', '丙'];

/**
 * Does one operation of the app on a device.
 * @param {Device} d
 * @param {any} op
 * @param {History} h
 */
function perform(d, op, h) {
  const rec = d.book(op.i);
  switch (op.kind) {
    case 'add': {
      const id = `${d.id}-b${++d.seq}`;
      const content = `書${op.n}`; // few contents: books may share a file
      d.records.set(id, {
        id, title: `書${op.n}`, author: '', status: 'want', progress: 0, cfi: null, shelves: [], category: '', source: '',
        addedAt: now(), lastReadAt: 0, fileName: `${content}.txt`, format: 'txt',
      });
      d.files.set(id, new Blob([content]));
      if (op.n % 2) d.covers.set(id, new Blob([`封面${op.n}`], { type: 'image/png' }));
      h.contents.set(id, content);
      break;
    }
    case 'remove':
      if (!rec) break;
      h.remove(rec.id, d.notesOf(rec.id));
      d.forget(rec.id);
      break;
    case 'field':
      if (rec) rec[['title', 'author', 'status', 'tags'][op.n % 4]] = op.n % 4 === 3 ? [POOL[op.n % 3]] : POOL[op.n % 3];
      break;
    case 'place':
      if (!rec) break;
      Object.assign(rec, { cfi: `epubcfi(/6/${2 * op.n + 2})`, progress: op.n / 10, chapter: `第${op.n}章`, lastReadAt: now() });
      if (rec.status === 'want') rec.status = 'reading';
      break;
    case 'note': {
      if (!rec) break;
      const mine = d.notesOf(rec.id);
      const a = mine.length ? mine[op.n % mine.length] : null;
      if (op.n < 4 || !a) {
        const id = `${d.id}-n${++d.seq}`;
        d.notes.set(id, { id, bookId: rec.id, kind: 'highlight', cfi: `epubcfi(/6/2!/4/${op.n})`, color: 'yellow', text: '句', note: '', createdAt: wall, updatedAt: wall });
        h.edit(id, rec.id);
      } else if (op.n < 7) {
        a.note = POOL[op.n % 3];
        a.updatedAt = wall;
        h.edit(a.id, rec.id);
      } else {
        d.notes.delete(a.id);
        h.delete(a.id);
      }
      break;
    }
    case 'bookcase': {
      const bc = d.bookcases.length ? d.bookcases[op.n % d.bookcases.length] : null;
      if (op.n < 4 || !bc) {
        d.bookcases.push({ id: `${d.id}-c${++d.seq}`, name: POOL[op.n % 3] });
      } else if (op.n < 6) {
        bc.name = `${bc.name}改`;
      } else if (op.n < 8 && rec) {
        // a book into or out of a bookcase
        rec.shelves = rec.shelves.includes(bc.id) ? rec.shelves.filter(x => x !== bc.id) : [...rec.shelves, bc.id];
      } else {
        // as the app does: the bookcase goes and its books leave it
        d.bookcases = d.bookcases.filter(x => x !== bc);
        for (const r of d.records.values()) r.shelves = r.shelves.filter(x => x !== bc.id);
      }
      break;
    }
    case 'read': {
      const day = `2024-05-0${1 + (op.n % 3)}`;
      d.log[day] = (d.log[day] ?? 0) + 60 * (op.n + 1);
      break;
    }
  }
}

/** Operations of the app, of the given kinds, and syncs; one sync in four is cut short. */
const opsOf = kinds => fc.array(fc.oneof(
  { weight: 3, arbitrary: fc.record({ kind: fc.constantFrom(...kinds), dev: fc.nat(2), i: fc.nat(9), n: fc.nat(9) }) },
  {
    weight: 2,
    arbitrary: fc.record({
      kind: fc.constant('sync'), dev: fc.nat(2),
      // cut at this request, before or after the server did it
      breakAt: fc.oneof({ weight: 3, arbitrary: fc.constant(null) }, { weight: 1, arbitrary: fc.nat(40) }),
      afterDone: fc.boolean(),
    }),
  },
), { minLength: 1, maxLength: 40, size: 'max' });

/** Every device has one book and its annotations; the story is of what happens to them. */
const SHARED = [
  { kind: 'add', dev: 0, i: 0, n: 1 }, { kind: 'note', dev: 0, i: 0, n: 0 },
  ...[0, 1, 2].map(dev => ({ kind: 'sync', dev, breakAt: null })),
];

/**
 * Runs the operations, then every device syncs in turn until they agree; checks the agreement,
 * that a further round has nothing to do, and what no device may lose.
 */
async function runStory(ops) {
  const server = new Server();
  const devices = ['a', 'b', 'c'].map(id => new Device(id));
  const h = new History();
  for (const op of ops) {
    const d = devices[op.dev];
    if (op.kind !== 'sync') perform(d, op, h);
    else if (op.breakAt === null) await d.sync(server);
    else await d.sync(breaking(server, op.breakAt, op.afterDone)).catch(e => assert.ok(e.reason, e.stack));
  }
  for (let round = 0; round < 2; round++) for (const d of devices) await d.sync(server);

  const states = devices.map(d => d.state());
  assert.deepEqual(states[1], states[0]);
  assert.deepEqual(states[2], states[0]);
  // every device's last agreed documents are the server's
  const docs = server.docs();
  for (const d of devices) for (const [path, s] of d.saved) assert.deepEqual(canonical(s.doc), docs[path], path);
  // nothing left to do: one more round only lists the folders
  server.resetCounts();
  for (const d of devices) {
    const s = await d.sync(server);
    assert.deepEqual(s.errors, []);
  }
  assert.deepEqual(server.counts, { list: 9 });

  // an annotation that is gone was deleted, or its book removed, after its last edit
  const here = new Set(states[0].notes.map(a => a.id));
  const live = new Set(states[0].books.map(b => b.id));
  for (const [id, edited] of h.edits) {
    if (here.has(id)) continue;
    const book = h.bookOf.get(id);
    const deleted = (h.deletions.get(id) ?? []).some(t => t > edited);
    const removed = !live.has(book) && (h.removals.get(book) ?? []).some(t => t > edited);
    assert.ok(deleted || removed, `annotation ${id} of ${book} lost`);
  }
  // every book's file can be fetched on every device, as it was added
  for (const d of devices) {
    for (const id of d.records.keys()) {
      const blob = d.files.get(id) ?? (await fetchBookFile({ transport: server, local: d.local(), id }));
      assert.equal(await blob.text(), h.contents.get(id), id);
    }
  }
  // the reading time of all devices, each second counted once
  const expected = {};
  for (const d of devices) for (const [day, s] of Object.entries(d.log)) expected[day] = (expected[day] ?? 0) + s;
  for (const d of devices) assert.deepEqual(await allReadLog({ local: d.local(), deviceId: d.id }), expected);
}

test('three devices, random changes and syncs: they agree and lose nothing', async () => {
  const all = ['add', 'remove', 'field', 'place', 'note', 'note', 'bookcase', 'read'];
  await fc.assert(fc.asyncProperty(opsOf(all), runStory), { numRuns: 150 });
  // one book's annotations edited, deleted and the book removed on three devices at once
  await fc.assert(fc.asyncProperty(opsOf(['note', 'note', 'note', 'remove', 'field']), ops => runStory([...SHARED, ...ops])), { numRuns: 150 });
});

/** A device with `n` books, each with a place, a bookcase and an annotation on the first book. */
function library(id, n) {
  const d = new Device(id);
  for (let i = 0; i < n; i++) perform(d, { kind: 'add', n: i }, new History());
  for (const r of d.records.values()) Object.assign(r, { cfi: 'epubcfi(/6/2)', progress: 0.1, lastReadAt: 5 });
  perform(d, { kind: 'bookcase', n: 0 }, new History());
  perform(d, { kind: 'note', i: 0, n: 0 }, new History());
  d.log = { '2024-05-01': 600 };
  return d;
}

test('an unchanged library of 1000 books costs three listings; a changed place one write', async () => {
  const server = new Server();
  const a = library('a', 1000), b = new Device('b');
  const first = await a.sync(server);
  assert.equal(first.uploaded, 1000);
  assert.deepEqual(server.dirs, new Set(['', 'library', 'books', 'devices']));
  await b.sync(server);
  assert.equal(b.records.size, 1000);
  await a.sync(server); // reads b's device document

  for (const d of [a, b]) {
    server.resetCounts();
    assert.equal(summaryText(await d.sync(server)), '沒有變更');
    assert.deepEqual(server.counts, { list: 3 });
  }

  Object.assign(a.book(500), { cfi: 'epubcfi(/6/40)', progress: 0.7, lastReadAt: now() });
  server.resetCounts();
  await a.sync(server);
  assert.deepEqual(server.counts, { list: 3, putText: 1 });
  server.resetCounts();
  const s = await b.sync(server);
  assert.deepEqual(server.counts, { list: 3, getText: 1 });
  assert.equal(b.book(500).cfi, 'epubcfi(/6/40)');
  assert.equal(summaryText(s), '更新 1 本');
});

test('a pass cut short at any request, then run again, ends as an uncut one', async () => {
  // a: books, bookcases and annotations the server already has, then changes of every kind
  // and a new book; b: the other device that must hear of all of it
  const scenario = async transportFor => {
    wall = 1_800_000_000_000;
    const server = new Server();
    const a = library('a', 3), b = new Device('b');
    await a.sync(server);
    await b.sync(server);
    const h = new History();
    for (const op of [
      { kind: 'add', n: 7 }, { kind: 'field', i: 1, n: 1 }, { kind: 'place', i: 2, n: 3 }, { kind: 'note', i: 0, n: 5 },
      { kind: 'note', i: 1, n: 0 }, { kind: 'bookcase', n: 1 }, { kind: 'bookcase', i: 2, n: 6 }, { kind: 'remove', i: 0 }, { kind: 'read', n: 2 },
    ]) perform(a, op, h);
    server.resetCounts();
    const cut = transportFor(server);
    if (cut) await a.sync(cut).catch(e => assert.ok(e.reason && e.summary, e.stack));
    const requests = Object.values(server.counts).reduce((x, y) => x + y, 0);
    await a.sync(server);
    await b.sync(server);
    return { states: [a.state(), b.state()], requests };
  };
  const whole = await scenario(() => null);
  assert.deepEqual(whole.states[1], whole.states[0]);
  const uncut = await scenario(server => breaking(server, Infinity, false));
  assert.ok(uncut.requests > 10);
  for (let at = 0; at < uncut.requests; at++) {
    for (const afterDone of [false, true]) {
      const cut = await scenario(server => breaking(server, at, afterDone));
      assert.deepEqual(cut.states, whole.states, `cut ${afterDone ? 'after' : 'before'} request ${at}`);
    }
  }
});

test('two devices writing the same document at once both keep their changes', async t => {
  const CASES = [
    {
      name: 'a book both edited (If-Match refused)',
      edit: (a, b) => { a.book(0).title = '新書名'; b.book(0).author = '新作者'; },
      check: d => assert.deepEqual([d.book(0).title, d.book(0).author], ['新書名', '新作者']),
    },
    {
      name: 'the first bookcases of both (If-None-Match refused)',
      edit: (a, b) => { a.bookcases.push({ id: 'ca', name: '甲櫃' }); b.bookcases.push({ id: 'cb', name: '乙櫃' }); },
      check: d => assert.deepEqual(d.bookcases.map(x => x.id).sort(), ['ca', 'cb']),
    },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const server = new Server();
      const a = new Device('a'), b = new Device('b');
      perform(a, { kind: 'add', n: 1 }, new History());
      await a.sync(server);
      await b.sync(server);
      c.edit(a, b);
      // b's whole pass runs while a is about to write
      let raced = false;
      const racing = Object.create(server);
      racing.putText = async (...args) => {
        if (!raced) { raced = true; await b.sync(server); }
        return server.putText(...args);
      };
      for (const m of METHODS) if (m !== 'putText') racing[m] = server[m].bind(server);
      const s = await a.sync(racing);
      assert.equal(s.conflicts, 1);
      await b.sync(server);
      for (const d of [a, b]) c.check(d);
    });
  }
});

test('a file cut short by an upload that broke off is put again before a document names it', async () => {
  const server = new Server();
  const a = new Device('a'), b = new Device('b');
  perform(a, { kind: 'add', n: 3 }, new History());
  // the server keeps the first half of the file, as some do when the connection goes
  const cutting = Object.create(server);
  for (const m of METHODS) cutting[m] = server[m].bind(server);
  cutting.putFile = async (path, blob) => {
    await server.putFile(path, blob.slice(0, blob.size >> 1));
    throw Object.assign(new Error('connection lost'), { reason: 'unreachable' });
  };
  await assert.rejects(a.sync(cutting), { reason: 'unreachable' });
  assert.deepEqual(Object.keys(server.docs()).filter(p => p.startsWith('library/')), []);
  await a.sync(server);
  await b.sync(server);
  assert.equal(await (await fetchBookFile({ transport: server, local: b.local(), id: b.book(0).id })).text(), '書3');
});

test('a change made after seeing another wins, even on a device whose clock is an hour slow', async () => {
  const server = new Server();
  const a = new Device('a'), b = new Device('b');
  b.skew = -3_600_000;
  perform(a, { kind: 'add', n: 2 }, new History());
  await a.sync(server);
  await b.sync(server);
  for (const [d, title] of [[a, '甲改'], [b, '乙改'], [a, '甲再改']]) {
    d.book(0).title = title;
    await d.sync(server);
    await (d === a ? b : a).sync(server);
    assert.deepEqual([a.book(0).title, b.book(0).title], [title, title]);
  }
});

test('the place of a book open in the reader is offered, not moved', async () => {
  const server = new Server();
  const a = new Device('a'), b = new Device('b');
  perform(a, { kind: 'add', n: 2 }, new History());
  await a.sync(server);
  await b.sync(server);
  const id = a.book(0).id;
  perform(a, { kind: 'place', i: 0, n: 1 }, new History());
  await a.sync(server);
  perform(b, { kind: 'place', i: 0, n: 12 }, new History()); // read later on b
  await b.sync(server);

  a.open.add(id);
  const s = await a.sync(server);
  assert.deepEqual(s.offers.map(o => [o.id, o.place.chapter]), [[id, '第12章']]);
  assert.equal(a.book(0).chapter, '第1章');
  // a closed without reading on: the later place comes
  a.open.clear();
  await a.sync(server);
  assert.equal(a.book(0).chapter, '第12章');
  // reading on here after b makes this place the one everywhere
  perform(a, { kind: 'place', i: 0, n: 13 }, new History());
  await a.sync(server);
  await b.sync(server);
  assert.equal(b.book(0).chapter, '第13章');
});

test('files of books from elsewhere come down when asked for, one or all', async () => {
  const server = new Server();
  const a = library('a', 3), b = new Device('b');
  await a.sync(server);
  await b.sync(server);
  assert.equal(b.files.size, 0);
  const [first, second, third] = [0, 1, 2].map(i => b.book(i).id);
  assert.equal(await (await fetchBookFile({ transport: server, local: b.local(), id: first })).text(), '書0');
  // the third book's file is gone from the server
  server.files.delete(`books/${b.saved.get(bookPath(third)).doc.file.v.sha256}.txt`);
  assert.deepEqual(await downloadAll({ transport: server, local: b.local() }), { downloaded: 1, missing: [third] });
  assert.equal(await b.files.get(second).text(), '書1');
});

test('server answers: one refused document is noted, refused credentials end the pass', async () => {
  const server = new Server();
  const a = library('a', 3);
  const failing = Object.create(server);
  for (const m of METHODS) failing[m] = server[m].bind(server);
  failing.putText = async (path, ...rest) => (path === bookPath(a.book(1).id) ? { status: 500 } : server.putText(path, ...rest));
  const s = await a.sync(failing);
  assert.deepEqual(s.errors, [{ path: bookPath(a.book(1).id), reason: 'status', status: 500 }]);
  assert.equal(s.uploaded, 2);
  assert.equal((await a.sync(server)).uploaded, 1);

  const refusing = Object.create(server);
  for (const m of METHODS) refusing[m] = async () => ({ status: 401 });
  await assert.rejects(a.sync(refusing), { reason: 'auth' });
});

// The fuzz page's side: applies a batch of mutation programs to the seeds and feeds each
// result to one loader, timing it and sorting its outcome. Served by tools/fuzz/loaders.mjs
// under /__fuzz__/ on the preview's origin, next to the real front end.
import { LOADERS } from './loader-table.mjs';

const HANG_MS = 5000;
const NATIVE = new Set(['TypeError', 'RangeError', 'ReferenceError', 'SyntaxError', 'EvalError', 'URIError', 'InternalError']);
const encoder = new TextEncoder();
const decoder = new TextDecoder();
/** @type {Record<string, { seeds: Uint8Array[], tokens: Uint8Array[] }>} */
const prepared = {};
/** @type {string[]} errors thrown outside any awaited call */
const uncaught = [];
addEventListener('error', e => uncaught.push(String(e.error?.stack ?? e.message)));
addEventListener('unhandledrejection', e => uncaught.push(String(e.reason?.stack ?? e.reason)));

/** Byte strings of a token list: "\xNN" characters below 0x100 stand for single bytes. */
const tokenBytes = t => (/^[\x00-\xff]*$/.test(t) && /[\x80-\xff]/.test(t)
  ? Uint8Array.from(t, c => c.charCodeAt(0)) : encoder.encode(t));

/** @param {string} name @param {string[]} seeds base64 */
globalThis.fuzzPrepare = (name, seeds) => {
  const loader = LOADERS[name];
  prepared[name] = {
    seeds: seeds.map(b => Uint8Array.from(atob(b), c => c.charCodeAt(0))),
    tokens: (loader.tokens ?? []).map(tokenBytes),
  };
};

const INTERESTING = [0, 1, 0x7f, 0x80, 0xff, 0x20, 0x0a, 0x0d, 0x2f, 0x3c, 0x3e, 0x22, 0x26, 0x00, 0xfe, 0xef];
const INTERESTING32 = [0, 1, 0xffffffff, 0x7fffffff, 0x80000000, 0xffff, 0x10000, 100, 0xfffffffe];

/**
 * One input from its program: a seed (or a slice of it) or fast-check's own bytes, then up
 * to a few edits. Numbers are taken modulo what they index, so any program is valid.
 */
function build(name, c) {
  const { seeds, tokens } = prepared[name];
  const window = LOADERS[name].window;
  let b;
  if (c.raw) b = Uint8Array.from(c.raw);
  else {
    const seed = seeds[c.seed % seeds.length];
    if (window && seed.length > window) {
      const start = c.start % (seed.length - window + 1);
      b = seed.slice(start, start + 1 + (c.len % window));
    } else b = seed.slice();
  }
  for (const [op, x, y, z] of c.ops) {
    const n = b.length;
    const at = n ? x % n : 0;
    switch (op) {
      case 0: if (n) b[at] ^= 1 << (y % 8); break;
      case 1: if (n) b[at] = INTERESTING[y % INTERESTING.length]; break;
      case 2: if (n) b[at] = y & 0xff; break;
      case 3: { const len = 1 + (y % Math.max(1, Math.min(n >> 2, 256))); b = concat(b.subarray(0, at), b.subarray(at + len)); break; }
      case 4: { const t = tokens.length ? tokens[y % tokens.length] : Uint8Array.of(y & 0xff); b = concat(b.subarray(0, at), t, b.subarray(at)); break; }
      case 5: { const from = n ? y % n : 0; const len = 1 + (z % 64); b = concat(b.subarray(0, at), b.subarray(from, from + len), b.subarray(at)); break; }
      case 6: if (n >= 4) new DataView(b.buffer, b.byteOffset).setUint32(Math.min(at, n - 4), INTERESTING32[y % INTERESTING32.length], true); break;
      case 7: if (n >= 2) new DataView(b.buffer, b.byteOffset).setUint16(Math.min(at, n - 2), z & 0xffff, true); break;
      default: b = b.subarray(0, at);  // truncate
    }
  }
  return b;
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((s, p) => s + p.length, 0));
  let o = 0;
  for (const p of parts) { out.set(p, o); o += p.length; }
  return out;
}

const toBase64 = bytes => {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};

/** A new task without the timers' clamping. */
const channel = new MessageChannel();
const nextTask = () => new Promise(ok => { channel.port1.onmessage = () => ok(undefined); channel.port2.postMessage(0); });

const describe = e => (e instanceof Error ? `${e.name}: ${e.message}` : `non-Error ${typeof e}: ${String(e)}`);

/**
 * Runs one batch. Returns the count, the documented rejections by message (numbers and
 * quoted inputs folded so that alike messages count together), and every finding with its
 * input.
 */
globalThis.fuzzBatch = async (name, cases) => {
  const loader = LOADERS[name];
  const texts = !!loader.texts;
  const rejections = {};
  const findings = [];
  let slowest = 0;
  for (let i = 0; i < cases.length; i++) {
    globalThis.fuzzProgress = i;  // read by the runner to tell a slow page from a stuck one
    const bytes = build(name, cases[i]);
    const input = texts ? decoder.decode(bytes) : bytes;
    const before = uncaught.length;
    const t0 = performance.now();
    let timer;
    let outcome;
    try {
      outcome = await Promise.race([
        Promise.resolve().then(() => loader.open(input)).then(() => null, e => e ?? new Error('(rejected with nothing)')),
        new Promise(ok => { timer = setTimeout(() => ok('hang'), HANG_MS); }),
      ]);
    } finally { clearTimeout(timer); }
    const ms = performance.now() - t0;
    slowest = Math.max(slowest, ms);
    let finding = null;
    if (outcome === 'hang' || ms > HANG_MS) finding = { kind: 'hang', message: `over ${HANG_MS / 1000} s (${Math.round(ms)} ms)` };
    else if (outcome && (!(outcome instanceof Error) || !outcome.message
      || (NATIVE.has(outcome.name) && !loader.documented?.(outcome))))
      finding = { kind: 'error', message: describe(outcome), stack: String(outcome?.stack ?? '') };
    else if (outcome) {
      // one line per kind of rejection: the input quoted in the message and numbers folded
      let key = describe(outcome);
      if (texts && input) key = key.split(input).join('…');
      key = key.split('\n')[0].replace(/\d+/g, '#').slice(0, 160);
      rejections[key] = (rejections[key] ?? 0) + 1;
    }
    await nextTask();  // let errors escaping the loader arrive
    if (uncaught.length > before) finding = { kind: 'uncaught', message: uncaught.slice(before).join('\n') };
    if (finding) findings.push({ ...finding, index: i, input: texts ? input : toBase64(bytes) });
  }
  return { tried: cases.length, rejections, findings, slowest };
};

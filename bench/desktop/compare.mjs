// The desktop program against a bare WebKitGTK window (Debian's MiniBrowser showing a one-line
// page from a loopback server), alternately in one Xvfb, each start with a new profile:
//  - cold start: from launching the process to the page's first contentful paint (both pages
//    report their paint timing), with the program's steps on the way: the host's (display,
//    compiled-in context, profile, web view and window, from the smoke driver), then the page's
//    (navigation, document parsed, first paint, modules evaluated, library read and shelf drawn,
//    faces loaded);
//  - resident memory of all processes (the program and its web and network processes), the program
//    with a novel open and settled on its first page, MiniBrowser with its page shown.
// Targets: start ≤ 1.1× and memory ≤ 1.2× the bare window's, medians of the same run.
// Usage (under Xvfb, see bench/desktop.sh): node bench/desktop/compare.mjs BUILD_DIR [RUNS] [BOOK]
import http from 'node:http';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { median } from '../median.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = join(HERE, '..', '..');
const BUILD = process.argv[2] ?? join(ROOT, 'build');
const RUNS = Number(process.argv[3] ?? 5);
const BOOK = process.argv[4] ?? join(ROOT, 'tests', 'fixtures', 'epub', '閒話集.epub');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
/** How long a window is left to settle before its memory is read, and over how long it is read. */
const SETTLE_MS = 4000, SAMPLE_MS = 2000;

// The bare window's page tells the server when it first painted.
const PAGE = `<!doctype html><meta charset="utf-8"><title>bare</title><p>A one-line page.</p><script>
new PerformanceObserver(list => { for (const e of list.getEntries()) if (e.name === 'first-contentful-paint')
  fetch('/painted?at=' + (performance.timeOrigin + e.startTime) + '&nav=' + performance.timeOrigin); })
  .observe({ type: 'paint', buffered: true });
</script>`;
/** @type {((p: { at: number, nav: number }) => void) | null} */
let painted = null;
const server = http.createServer((req, res) => {
  if (req.url?.startsWith('/painted')) {
    const q = new URL(req.url, 'http://localhost').searchParams;
    painted?.({ at: Number(q.get('at')), nav: Number(q.get('nav')) });
    res.end('ok');
    return;
  }
  res.setHeader('content-type', 'text/html; charset=utf-8');
  res.end(PAGE);
});
await new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(undefined)));
const PAGE_URL = `http://127.0.0.1:${/** @type {import('node:net').AddressInfo} */ (server.address()).port}/`;

/** A new profile: data, cache and configuration folders of their own. */
function profile() {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-desktop-'));
  return { dir, env: { ...process.env, XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'), XDG_CONFIG_HOME: join(dir, 'config') } };
}

/** The processes a process started, and theirs. */
function descendants(pid) {
  /** @type {number[]} */
  const out = [];
  let tasks = [];
  try { tasks = readdirSync(`/proc/${pid}/task`); } catch { return out; }
  for (const t of tasks) {
    let children = '';
    try { children = readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8'); } catch { /* gone */ }
    for (const c of children.trim().split(/\s+/).filter(Boolean)) out.push(Number(c), ...descendants(Number(c)));
  }
  return out;
}

/** Resident memory (kB) of a process and its descendants: the program, its web and network processes. */
function residentTree(pid) {
  /** @type {Record<string, number>} */
  const out = {};
  for (const p of [pid, ...descendants(pid)]) {
    let status;
    try { status = readFileSync(`/proc/${p}/status`, 'utf8'); } catch { continue; }
    const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? '?';
    const key = name.startsWith('WebKitWebProc') ? 'web' : name.startsWith('WebKitNetwork') ? 'network' : 'program';
    out[key] = (out[key] ?? 0) + Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
  }
  return out;
}

/** Samples a process tree's memory every 200 ms until stopped; samples carry their time. */
function sampler(pid) {
  /** @type {{ at: number, kb: Record<string, number> }[]} */
  const samples = [];
  const timer = setInterval(() => samples.push({ at: Date.now(), kb: residentTree(pid) }), 200);
  return { samples, stop: () => clearInterval(timer) };
}

/** Median per process (MB) of the samples taken within [from, to]. */
function memoryBetween(samples, from, to) {
  const inside = samples.filter(s => s.at >= from && s.at <= to);
  if (!inside.length) throw new Error('no memory samples in the settled window');
  /** @type {Record<string, number>} */
  const mb = {};
  for (const key of ['program', 'web', 'network']) mb[key] = median(inside.map(s => s.kb[key] ?? 0)) / 1024;
  mb.total = mb.program + mb.web + mb.network;
  return mb;
}

/** Kills a process with its helpers and waits for it. */
async function end(child) {
  const helpers = descendants(child.pid);
  child.kill('SIGKILL');
  for (const p of helpers) { try { process.kill(p, 'SIGKILL'); } catch { /* gone */ } }
  if (child.exitCode === null && child.signalCode === null) await new Promise(resolve => child.once('exit', resolve));
}

/** The bare window: time to first paint, then memory with the page shown. */
async function bare() {
  const { dir, env } = profile();
  const paint = new Promise(resolve => { painted = resolve; });
  const t0 = Date.now();
  const child = spawn(MINIBROWSER, [PAGE_URL], { env, stdio: 'ignore' });
  const mem = sampler(/** @type {number} */ (child.pid));
  const timeout = setTimeout(() => painted?.({ at: NaN, nav: NaN }), 30000);
  const { at, nav } = /** @type {{ at: number, nav: number }} */ (await paint);
  clearTimeout(timeout);
  const shown = Date.now();
  await new Promise(resolve => setTimeout(resolve, SETTLE_MS + SAMPLE_MS + 200));
  mem.stop();
  await end(child);
  rmSync(dir, { recursive: true, force: true });
  if (!Number.isFinite(at)) throw new Error('MiniBrowser did not report a first paint');
  return { start: at - t0, navigation: nav - t0, memory: memoryBetween(mem.samples, shown + SETTLE_MS, shown + SETTLE_MS + SAMPLE_MS) };
}

/** The step run in the program once it has painted: the page's moments, then the open book. */
const STEP = `
const marks = () => Object.fromEntries(performance.getEntriesByType('mark').filter(m => m.name.startsWith('velmora:'))
  .map(m => [m.name.slice(8), performance.timeOrigin + m.startTime]));
await waitFor(() => marks()['shelf-drawn'] && marks().fonts, 'the shelf drawn and its faces loaded', 30000);
const nav = performance.getEntriesByType('navigation')[0];
const page = { parsed: performance.timeOrigin + nav.domContentLoadedEventStart, ...marks() };
const v = await waitFor(() => window.__velmora, 'the page');
await waitFor(() => v.current?.view.lastLocation, 'the book named on the command line, open', 30000);
await sleep(${SETTLE_MS + SAMPLE_MS});
return { page, until: Date.now() };
`;

/** The program: start-up steps and first paint, then memory with the novel open. */
async function program(stepFile) {
  const { dir, env } = profile();
  const t0 = Date.now();
  const child = spawn(join(BUILD, 'velmora-smoke'), ['--out', join(dir, 'out'), '--timeout', '90', '--first-paint', String(t0),
    '--prelude', join(ROOT, 'tests', 'host', 'smoke', 'prelude.js'), stepFile, '--', BOOK], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const mem = sampler(/** @type {number} */ (child.pid));
  let out = '';
  child.stdout.on('data', d => { out += d; });
  await new Promise(resolve => child.once('exit', resolve));
  mem.stop();
  rmSync(dir, { recursive: true, force: true });
  const paint = /first paint: (-?\d+) ms \(page navigation began at (-?\d+) ms/.exec(out);
  const steps = /host steps \(ms after the start\): (.*)/.exec(out);
  const step = /^step \S+: ok (.*)$/m.exec(out);
  if (!paint || !step) throw new Error(`the program's run failed:\n${out}`);
  const result = JSON.parse(step[1]);
  /** @type {Record<string, number>} */
  const parts = { navigation: Number(paint[2]) };
  for (const [name, at] of (steps?.[1] ?? '').split(', ').filter(Boolean).map(s => s.split(' '))) parts[name] = Number(at);
  for (const [name, at] of Object.entries(result.page)) parts[name] = /** @type {number} */ (at) - t0;
  return { start: Number(paint[1]), parts, memory: memoryBetween(mem.samples, result.until - SAMPLE_MS, result.until) };
}

const work = mkdtempSync(join(tmpdir(), 'velmora-desktop-steps-'));
const stepFile = join(work, 'desktop.js');
writeFileSync(stepFile, STEP);
/** @type {Awaited<ReturnType<typeof bare>>[]} */
const bares = [];
/** @type {Awaited<ReturnType<typeof program>>[]} */
const ours = [];
try {
  for (let i = 0; i < RUNS; i++) {
    bares.push(await bare());
    ours.push(await program(stepFile));
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}

const fmt = (/** @type {number} */ n) => n.toFixed(0);
const ratio = (/** @type {number} */ a, /** @type {number} */ b) => (a / b).toFixed(2);
const startOurs = median(ours.map(r => r.start)), startBare = median(bares.map(r => r.start));
console.log(`cold start to first paint: ${fmt(startOurs)} vs MiniBrowser ${fmt(startBare)} ms (${ratio(startOurs, startBare)}×, target ≤ 1.1×; ` +
  `runs ${ours.map(r => fmt(r.start)).join(', ')} vs ${bares.map(r => fmt(r.start)).join(', ')}; MiniBrowser's navigation began at ${fmt(median(bares.map(r => r.navigation)))} ms)`);
const names = ['display', 'context', 'profile', 'window', 'navigation', 'parsed', 'modules', 'books-loaded', 'shelf-drawn', 'fonts'];
console.log('  the program\'s steps, median ms after the start: ' +
  names.filter(n => ours.every(r => n in r.parts)).map(n => `${n} ${fmt(median(ours.map(r => r.parts[n])))}`).join(', '));
const memOurs = median(ours.map(r => r.memory.total)), memBare = median(bares.map(r => r.memory.total));
const per = (/** @type {typeof ours} */ runs) => ['program', 'web', 'network'].map(k => `${k} ${fmt(median(runs.map(r => r.memory[k])))}`).join(', ');
console.log(`resident memory, all processes: ${fmt(memOurs)} MB with ${BOOK.split('/').pop()} open vs MiniBrowser ${fmt(memBare)} MB with a one-line page ` +
  `(${ratio(memOurs, memBare)}×, target ≤ 1.2×; program: ${per(ours)}; MiniBrowser: ${per(bares)} MB)`);
const forced = process.env.VELMORA_COMPOSITING;
if (forced === 'on' || forced === 'off') console.log(`  (VELMORA_COMPOSITING=${forced}: the program's compositing forced ${forced})`);
else if (!existsSync('/dev/dri')) console.log('  (no GPU device: the program paints without compositing, MiniBrowser composites in software)');

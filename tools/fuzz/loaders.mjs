// Fuzzes the front end's loaders in Chromium (playwright-core against velmora-preview, as the
// browser tests do) with inputs made by fast-check: mutation programs over the fixture books
// (bit flips, interesting bytes and integers, cuts, copies, inserted tokens) and plain random
// bytes or text. Each program is applied inside the page, many per page.evaluate.
//   node tools/fuzz/loaders.mjs [--inputs N] [--only NAME,NAME] [--seed S] [--batch B] [--workers W]
//                               [--seconds T]
//   node tools/fuzz/loaders.mjs --replay build/fuzz/findings/NAME.json...
// W pages (each its own renderer process) take batches side by side. After T seconds, or on
// SIGINT/SIGTERM, the batches under way finish and the counts reached are reported.
// Prints per loader: inputs tried, hangs (over 5 s), crashes, errors other than a documented
// rejection (an Error with a message), and the distinct rejection messages. Findings are
// written to build/fuzz/findings/; exits 1 when there is any.
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import fc from 'fast-check';
import { unzipSync, zipSync } from 'fflate';
import { chromium } from 'playwright-core';
import { ROOT, CHROMIUM, CHROMIUM_ARGS, startPreview } from '../../tests/browser/harness.mjs';
import { LOADERS } from './loader-table.mjs';
import * as kindleWriter from '../../tests/browser/mobi-writer.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const { values: opts, positionals } = parseArgs({ options: {
  inputs: { type: 'string', default: '100000' },
  only: { type: 'string', default: '' },
  seed: { type: 'string', default: String(Date.now() % 1e9) },
  batch: { type: 'string', default: '500' },
  workers: { type: 'string', default: '1' },
  seconds: { type: 'string', default: '0' },
  replay: { type: 'boolean', default: false },
}, allowPositionals: true });
const INPUTS = Number(opts.inputs), BATCH = Number(opts.batch), SEED = Number(opts.seed);
const WORKERS = Math.max(1, Number(opts.workers));
// Stop early (each loader's counts so far are still reported) after --seconds, or on SIGINT/SIGTERM.
const STOP_AT = Number(opts.seconds) > 0 ? Date.now() + Number(opts.seconds) * 1000 : Infinity;
let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => { stopping = true; });
const stopped = () => stopping || Date.now() >= STOP_AT;
const names = opts.only ? opts.only.split(',') : Object.keys(LOADERS);
for (const n of names) if (!LOADERS[n]) throw new Error(`no loader "${n}" (known: ${Object.keys(LOADERS).join(', ')})`);
const OUT = join(ROOT, 'build', 'fuzz', 'findings');  // the full rejection lists go to build/fuzz/
const FRESH_PAGE_EVERY = 20000;  // inputs; keeps what loaders leave behind from piling up

/**
 * A ZIP seed repacked without compression and each entry cut to its first 4 KB, so byte
 * edits land in the entries' text and every input stays small.
 */
function stored(bytes) {
  const out = {};
  for (const [name, data] of Object.entries(unzipSync(bytes))) out[name] = [data.subarray(0, 4096), { level: 0 }];
  return zipSync(out);
}

function seedsOf(loader) {
  if (loader.texts) return loader.texts.map(t => Buffer.from(t).toString('base64'));
  const read = p => new Uint8Array(readFileSync(join(ROOT, p)));
  const lean = loader.lean ?? (b => b);
  const all = [...(loader.seeds ?? []).map(p => lean(read(p))), ...(loader.stored ?? []).map(p => stored(read(p))),
    ...(loader.made?.(kindleWriter, zipSync) ?? [])];
  return all.map(b => Buffer.from(b).toString('base64'));
}

const nat = fc.nat();
/** One mutation program: a seed slice and edits, or random bytes (text for string loaders). */
const programOf = loader => fc.oneof(
  { weight: 8, arbitrary: fc.record({
    seed: nat, start: nat, len: nat,
    ops: fc.array(fc.tuple(fc.nat({ max: 8 }), nat, nat, nat), { minLength: 1, maxLength: 6 }),
  }) },
  { weight: 1, arbitrary: (loader.texts
    ? fc.string({ unit: 'binary', maxLength: 200 }).map(s => [...new TextEncoder().encode(s)])
    : fc.uint8Array({ maxLength: 1024 }).map(a => [...a])
  ).map(raw => ({ raw, ops: [] })) },
);

async function openPage(browser, base) {
  const context = await browser.newContext();
  // the fuzz page and its modules, on the application origin beside the real front end
  await context.route(`${base}__fuzz__/**`, route => {
    const file = new URL(route.request().url()).pathname.replace('/__fuzz__/', '');
    if (file === 'index.html') return route.fulfill({ contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><title>fuzz</title>' });
    return route.fulfill({ contentType: 'text/javascript', body: readFileSync(join(HERE, file)) });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e.stack ?? e)));
  let crashed = false;
  page.on('crash', () => { crashed = true; });
  await page.goto(`${base}__fuzz__/index.html`);
  await page.addScriptTag({ type: 'module', url: `${base}__fuzz__/page.mjs` });
  await page.waitForFunction(() => typeof globalThis.fuzzBatch === 'function');
  return { page, context, errors, crashed: () => crashed };
}

const withTimeout = (promise, ms) => Promise.race([promise,
  new Promise((_, fail) => setTimeout(() => fail(new Error(`no answer in ${ms} ms`)), ms).unref())]);

async function main() {
  mkdirSync(OUT, { recursive: true });
  const preview = await startPreview();
  // the browser stays up on a signal, so the batches under way can finish
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true,
    handleSIGINT: false, handleSIGTERM: false });
  const summary = [];
  let failed = false;
  try {
    for (const name of names) {
      const loader = LOADERS[name];
      const seeds = seedsOf(loader);
      const arbitrary = programOf(loader);
      const counts = { tried: 0, hangs: 0, crashes: 0, errors: 0, uncaught: 0 };
      const rejections = {};
      let slowest = 0;
      const record = (kind, message, input, c) => {
        counts[kind === 'hang' ? 'hangs' : kind === 'crash' ? 'crashes' : kind === 'uncaught' ? 'uncaught' : 'errors']++;
        const file = join(OUT, `${name.replace(/\W+/g, '-')}-${kind}-${Date.now()}-${counts.tried}`);
        writeFileSync(file + '.json', JSON.stringify({ loader: name, kind, message, program: c }, null, 1));
        if (input != null) writeFileSync(file + (loader.texts ? '.txt' : '.bin'), loader.texts ? input : Buffer.from(input, 'base64'));
        console.log(`  ${name}: ${kind}: ${message.split('\n')[0]} (${file}.json)`);
      };
      const fresh = async old => {
        if (old) await old.context.close().catch(() => {});
        const session = await openPage(browser, preview.url);
        await session.page.evaluate(([n, s]) => globalThis.fuzzPrepare(n, s), [name, seeds]);
        return session;
      };
      const evaluate = (session, cases, ms) =>
        withTimeout(session.page.evaluate(([n, c]) => globalThis.fuzzBatch(n, c), [name, cases]), ms);
      /**
       * One worker's batch. The page is asked every 10 s which input it is at: a page that
       * does not answer for 30 s, or stays on one input for a minute, is stuck (a loader that
       * never returns, or a crash); that input is recorded and the rest of the batch goes on
       * in a fresh page. A busy machine only makes batches slower.
       */
      const runBatch = async (w, cases, b) => {
        const result = { tried: 0, rejections: {}, findings: [], slowest: 0 };
        let from = 0;
        while (from < cases.length) {
          const part = cases.slice(from);
          const running = evaluate(sessions[w], part, 24 * 3600e3).then(r => ({ r }), e => ({ e }));
          let last = -1, same = 0, outcome = null;
          while (!outcome) {
            outcome = await Promise.race([running, new Promise(ok => setTimeout(ok, 10000).unref())]);
            if (outcome) break;
            const at = await withTimeout(sessions[w].page.evaluate(() => globalThis.fuzzProgress), 30000).catch(() => null);
            if (at === null || sessions[w].crashed()) { outcome = { e: new Error('the page stopped answering'), at: last }; break; }
            same = at === last ? same + 1 : 0;
            last = at;
            if (same >= 6) outcome = { e: new Error('no progress for a minute'), at };
          }
          if (outcome.r) {
            const r = outcome.r;
            result.tried += r.tried;
            result.slowest = Math.max(result.slowest, r.slowest);
            for (const [k, v] of Object.entries(r.rejections)) result.rejections[k] = (result.rejections[k] ?? 0) + v;
            result.findings.push(...r.findings.map(f => ({ ...f, index: f.index + from })));
            break;
          }
          // the page is stuck or gone: the input it was on is the finding
          const crashed = sessions[w].crashed();
          const at = Math.max(0, outcome.at ?? last);
          console.log(`  ${name}: batch ${b}: ${crashed ? 'page crashed' : outcome.e.message} at input ${from + at}`);
          result.findings.push({ kind: crashed ? 'crash' : 'hang', message: crashed ? 'the page crashed' : outcome.e.message, index: from + at, input: null });
          // inputs before it ran, but their outcomes went with the page: count them as tried
          result.tried += at + 1;
          from += at + 1;
          sessions[w] = await fresh(sessions[w]);
        }
        return result;
      };
      const t0 = Date.now();
      const sessions = [];
      for (let w = 0; w < WORKERS; w++) sessions.push(await fresh(null));
      let sinceFresh = 0, b = 0, lastNote = 0;
      while (counts.tried < INPUTS && !stopped()) {
        if (sinceFresh >= FRESH_PAGE_EVERY) {
          for (let w = 0; w < WORKERS; w++) sessions[w] = await fresh(sessions[w]);
          sinceFresh = 0;
        }
        const jobs = [];
        for (let w = 0, left = INPUTS - counts.tried; w < WORKERS && left > 0; w++, b++) {
          const cases = fc.sample(arbitrary, { numRuns: Math.min(BATCH, left), seed: SEED + b });
          left -= cases.length;
          jobs.push(runBatch(w, cases, b).then(result => ({ result, cases })));
        }
        for (const { result, cases } of await Promise.all(jobs)) {
          counts.tried += result.tried;
          sinceFresh += result.tried / WORKERS;
          slowest = Math.max(slowest, result.slowest);
          for (const [k, v] of Object.entries(result.rejections)) rejections[k] = (rejections[k] ?? 0) + v;
          for (const f of result.findings) record(f.kind, f.message + (f.stack ? '\n' + f.stack : ''), f.input, cases[f.index]);
        }
        for (const s of sessions) for (const e of s.errors.splice(0)) record('uncaught', e, null, null);
        if (Date.now() - lastNote > 60000) {
          lastNote = Date.now();
          console.log(`  ${name}: ${counts.tried} inputs, ${Math.round((Date.now() - t0) / 1000)} s`);
        }
      }
      for (const s of sessions) await s.context.close().catch(() => {});
      const secs = Math.round((Date.now() - t0) / 1000);
      const bad = counts.hangs + counts.crashes + counts.errors + counts.uncaught;
      failed ||= bad > 0;
      summary.push(`${name}: ${counts.tried} inputs${counts.tried < INPUTS ? ` (stopped before ${INPUTS})` : ''} in ${secs} s (slowest ${Math.round(slowest)} ms), hangs (> 5 s): ${counts.hangs}, crashes: ${counts.crashes}, errors other than a documented rejection: ${counts.errors}, uncaught errors: ${counts.uncaught}`);
      const distinct = Object.entries(rejections).sort((a, b) => b[1] - a[1]);
      summary.push(`  documented rejections: ${distinct.reduce((s, [, v]) => s + v, 0)}, ${distinct.length} distinct messages`);
      for (const [m, v] of distinct.slice(0, 25)) summary.push(`    ${String(v).padStart(7)}  ${m}`);
      if (distinct.length > 25)
        summary.push(`    ${String(distinct.slice(25).reduce((s, [, v]) => s + v, 0)).padStart(7)}  (${distinct.length - 25} more distinct messages)`);
      writeFileSync(join(OUT, '..', `${name.replace(/\W+/g, '-')}-rejections.txt`), distinct.map(([m, v]) => `${v}\t${m}\n`).join(''));
      console.log(summary.slice(summary.findIndex(l => l.startsWith(name + ':'))).join('\n'));
    }
  } finally {
    await browser.close().catch(() => {});
    preview.stop();
  }
  for (const n of names.slice(summary.filter(l => !l.startsWith(' ')).length)) summary.push(`${n}: not run (stopped)`);
  console.log(`\nfuzz seed ${SEED}, ${INPUTS} inputs per loader\n` + summary.join('\n'));
  process.exit(failed ? 1 : 0);
}

/**
 * Runs saved findings again, each alone on a fresh page, three times: a machine that is busy
 * enough can hold a page past 5 s, and an input that is slow every time is a real hang.
 */
async function replay(files) {
  const preview = await startPreview();
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
  let failed = false;
  try {
    for (const file of files) {
      const finding = JSON.parse(readFileSync(file, 'utf8'));
      const loader = LOADERS[finding.loader];
      const inputFile = file.replace(/\.json$/, loader.texts ? '.txt' : '.bin');
      const raw = [...(loader.texts ? new TextEncoder().encode(readFileSync(inputFile, 'utf8')) : readFileSync(inputFile))];
      const session = await openPage(browser, preview.url);
      await session.page.evaluate(([n, s]) => globalThis.fuzzPrepare(n, s), [finding.loader, seedsOf(loader)]);
      const runs = [];
      for (let i = 0; i < 3; i++) {
        const t0 = Date.now();
        const r = await withTimeout(session.page.evaluate(([n, c]) => globalThis.fuzzBatch(n, c),
          [finding.loader, [{ raw, ops: [] }]]), 30000).catch(e => ({ findings: [{ kind: 'hang', message: e.message }], rejections: {} }));
        runs.push(`${Date.now() - t0} ms: ${r.findings[0] ? `${r.findings[0].kind} ${r.findings[0].message.split('\n')[0]}` : Object.keys(r.rejections)[0] ?? 'opened'}`);
        if (r.findings.length) failed = true;
      }
      console.log(`${file} (${finding.loader}, was ${finding.kind}: ${finding.message.split('\n')[0]})\n  ${runs.join('\n  ')}`);
      await session.context.close();
    }
  } finally {
    await browser.close().catch(() => {});
    preview.stop();
  }
  process.exit(failed ? 1 : 0);
}

(opts.replay ? replay(positionals) : main()).catch(e => { console.error(e); process.exit(2); });

// Conformance run over a folder of EPUB test publications, in Chromium (through velmora-preview)
// and in WebKitGTK (the desktop program itself, through velmora-smoke under Xvfb): each book is
// imported, opened in its own writing mode and fonts and paged to its end. Reports per book and
// in sum: imported, refused as a duplicate, opened, settled (first page shown), pages, page
// errors; screenshots (first, every tenth and last page) go to OUT/chromium/<book>/<page>.png and OUT/webkit/<n>-<book>.png.
//   node tools/conformance/run.mjs [EPUB_DIR] [OUT_DIR] [--engine chromium|webkit|both]
import { readFileSync, readdirSync, mkdirSync, writeFileSync, rmSync, mkdtempSync } from 'node:fs';
import { join, basename, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startPreview, CHROMIUM, CHROMIUM_ARGS } from '../../tests/browser/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const args = process.argv.slice(2);
const engineArg = args.indexOf('--engine');
const engine = engineArg >= 0 ? args.splice(engineArg, 2)[1] : 'both';
const [dir = join(ROOT, '..', 'shared', 'fixtures', 'w3c-epub-tests'), out = join(ROOT, 'build', 'conformance')] = args;
const body = readFileSync(join(ROOT, 'tools', 'conformance', 'book.js'), 'utf8');
const books = readdirSync(dir).filter(f => f.endsWith('.epub')).sort();
const stepText = file => `const BOOK = ${JSON.stringify(file)};\nconst BYTES = ${JSON.stringify(readFileSync(join(dir, file)).toString('base64'))};\n${body}`;

async function runChromium() {
  const preview = await startPreview();
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
  const reports = [];
  try {
    for (const file of books) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
      const page = await context.newPage();
      const shots = join(out, 'chromium', basename(file, '.epub'));
      mkdirSync(shots, { recursive: true });
      const pageErrors = [];
      page.on('pageerror', e => pageErrors.push(e.message));
      await page.exposeFunction('__conformanceShot', n => page.screenshot({ path: join(shots, `${String(n).padStart(3, '0')}.png`) }));
      await page.goto(preview.url + 'index.html');
      await page.evaluate(() => { window.__conformancePage = n => window.__conformanceShot(n); });
      let report;
      try {
        report = await page.evaluate(`(async () => {\n${stepText(file)}\n})()`);
      } catch (e) {
        report = { book: file, errors: [String(e.message)] };
      }
      report.errors = [...(report.errors ?? []), ...pageErrors];
      reports.push(report);
      await context.close();
    }
  } finally {
    await browser.close();
    preview.stop();
  }
  return reports;
}

function runWebKit() {
  const work = mkdtempSync(join(tmpdir(), 'velmora-conformance-'));
  const steps = join(work, 'steps');
  mkdirSync(steps);
  const names = books.map((file, i) => {
    const name = `${String(i).padStart(3, '0')}-${basename(file, '.epub')}`;
    writeFileSync(join(steps, `${name}.js`), stepText(file));
    return name;
  });
  const shots = join(out, 'webkit');
  mkdirSync(shots, { recursive: true });
  const run = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1920x1200x24', join(ROOT, 'build', 'velmora-smoke'),
    '--out', shots, '--timeout', String(books.length * 120), '--prelude', join(ROOT, 'tests', 'host', 'smoke', 'prelude.js'),
    ...names.map(n => join(steps, `${n}.js`))],
  { env: { ...process.env, XDG_DATA_HOME: join(work, 'data'), XDG_CACHE_HOME: join(work, 'cache') }, encoding: 'utf8', maxBuffer: 1 << 28 });
  const reports = books.map((file, i) => {
    const line = run.stdout.split('\n').find(l => l.startsWith(`step ${names[i]}: `));
    if (!line) return { book: file, errors: ['not reached (the run ended before this book)'] };
    const json = line.slice(line.indexOf(': ') + 2).replace(/^(ok|FAILED) /, '');
    try { return JSON.parse(json); } catch { return { book: file, errors: [json] }; }
  });
  rmSync(work, { recursive: true, force: true });
  return reports;
}

function summary(name, reports) {
  const count = key => reports.filter(r => r[key]).length;
  const failing = reports.filter(r => !r.settled || r.errors?.length);
  const lines = [
    `${name}: ${reports.length} books; imported ${count('imported')}, refused as a duplicate ${count('duplicate')}, opened ${count('opened')}, `
      + `settled ${count('settled')}, with page errors ${reports.filter(r => r.errors?.length).length}; pages turned ${reports.reduce((n, r) => n + (r.pages ?? 0), 0)}`,
    ...failing.map(r => `  ${r.book}: ${r.settled ? 'settled' : 'NOT settled'}${r.errors?.length ? `; ${r.errors.slice(0, 3).join(' | ')}` : ''}`),
  ];
  return lines.join('\n');
}

mkdirSync(out, { recursive: true });
const results = {};
if (engine !== 'webkit') results.chromium = await runChromium();
if (engine !== 'chromium') results.webkit = runWebKit();
writeFileSync(join(out, 'report.json'), JSON.stringify(results, null, 1));
for (const [name, reports] of Object.entries(results)) console.log(summary(name, reports));
console.log(`screenshots and report.json in ${out}`);

// Prints the sync benchmark's figures for one server (bench/sync.sh): the steps' results (times
// taken in the page) beside the requests the counting proxy saw between the marks, and the floor.
// Usage: node table.mjs LABEL BOOKS STEPS_OUT REQUESTS_JSON FLOOR_JSON
import { readFileSync } from 'node:fs';

const [label, books, stepsOut, requestsJson, floorJson] = process.argv.slice(2);
const steps = {};
for (const line of readFileSync(stepsOut, 'utf8').split('\n')) {
  const m = /^step (\S+): (ok|FAILED) (.*)$/.exec(line);
  if (!m) continue;
  if (m[2] !== 'ok') throw new Error(`${m[1]} failed: ${m[3]}`);
  steps[m[1].replace(/\.js$/, '')] = JSON.parse(m[3]);
}
const requests = JSON.parse(readFileSync(requestsJson, 'utf8'));
const floor = JSON.parse(readFileSync(floorJson, 'utf8'));

const ORDER = ['PROPFIND 1', 'PROPFIND 0', 'GET', 'PUT', 'MKCOL'];
/** "3 PROPFIND¹ + 1 PUT" for the requests after a mark. */
const kinds = name => {
  const by = requests[name]?.by ?? {};
  const keys = Object.keys(by).sort((a, b) => (ORDER.indexOf(a) + 1 || 99) - (ORDER.indexOf(b) + 1 || 99));
  return keys.map(k => `${by[k]} ${k.replace(' 1', '¹').replace(' 0', '⁰')}`).join(' + ') || 'none';
};
const count = name => requests[name]?.requests ?? 0;
const median = xs => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const unchanged = steps['30-unchanged'].passes.filter(p => p.name.startsWith('unchanged-'));
const [place, afterPlace] = steps['40-place'].passes;
const rows = /** @type {[string, any, string][]} */ ([
  ['first full pass (everything sent)', steps['20-first-pass'], 'first'],
  ['pass right after it', steps['30-unchanged'].passes[0], 'second'],
  ...unchanged.map(p => [`nothing changed (${p.name.slice(10)})`, p, p.name]),
  ['one book\'s place changed', place, 'place'],
  ['nothing changed, after that', afterPlace, 'after-place'],
  ['pass at start, after a restart', null, 'restart'],
]);
const fmt = ms => (ms >= 10000 ? `${(ms / 1000).toFixed(1)} s` : `${Math.round(ms)} ms`);
console.log(`${label}, ${books} books (import ${steps['10-fill'].seconds} s):`);
const LISTS = 'its 3 listings alone, through the host', FLOOR = 'floor: 3 bare PROPFINDs';
const width = Math.max(LISTS.length, ...rows.map(r => r[0].length)) + 2;
for (const [what, pass, mark] of rows) {
  const time = pass ? fmt(pass.ms).padStart(8) : '       –';
  console.log(`  ${what.padEnd(width)}${time}   ${String(count(mark)).padStart(5)} requests: ${kinds(mark)}${pass?.text ? `  (${pass.text})` : ''}`);
}
const lists = steps['30-unchanged'].lists;
console.log(`  ${LISTS.padEnd(width)}${fmt(median(lists.map(l => l.ms))).padStart(8)}   (median of ${lists.length}; ${lists[0].entries} entries)`);
console.log(`  ${FLOOR.padEnd(width)}${fmt(floor.median).padStart(8)}   (${floor.bytes} bytes of answers; runs ${floor.runs.join(', ')} ms)`);

const ms = median(unchanged.map(p => p.ms));
const listsOnly = name => count(name) === 3 && requests[name].by['PROPFIND 1'] === 3;
const perBook = !unchanged.every(p => listsOnly(p.name)) || !listsOnly('restart');
console.log(`sync pass with nothing changed, ${books} books, ${label}: median ${Math.round(ms)} ms (target ≤ 2000 ms); ` +
  `${(ms / floor.median).toFixed(1)}× the floor of three bare PROPFINDs (${floor.median} ms)`);
console.log(`  requests of each: ${[...new Set(unchanged.map(p => kinds(p.name)))].join(' / ')} ` +
  `(target: 3 PROPFIND¹, nothing per book)${perBook ? ' — MISSED' : ''}; at start after a restart: ${kinds('restart')}`);
const puts = requests.place?.by.PUT ?? 0;
console.log(`sync pass with one book's place changed: ${fmt(place.ms)}, ${puts} PUT (target: 1)${puts === 1 ? '' : ' — MISSED'}; ` +
  `all its requests: ${requests.place?.paths.join('; ')}`);
if (perBook) console.log(`  first requests of an unchanged pass: ${requests[unchanged[0].name].paths.join('; ')}`);

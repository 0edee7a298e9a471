// Reads the pictures of the smoke steps that show a mixed page (their step answers where each
// character is, see mixedPage in prelude.js) and checks what a reader sees in them: no glyph
// painted into its neighbour, no space between Latin words wider than a space, and brackets and
// title marks drawn in their vertical forms (wider than tall).
//   node tests/host/smoke/ink-check.mjs STEPS.log PICTURES_DIR STEP...
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { readPicture, touchingPairs, wideSpaces, inkIn } from '../../browser/ink.mjs';

const [log, dir, ...steps] = process.argv.slice(2);
const lines = readFileSync(log, 'utf8').split('\n');
let failed = false;
for (const step of steps) {
  const prefix = `step ${step}: ok `;
  const line = lines.find(l => l.startsWith(prefix));
  if (!line) { console.error(`FAIL ${step}: no answer in ${log}`); failed = true; continue; }
  const page = JSON.parse(line.slice(prefix.length));
  const pic = readPicture(readFileSync(join(dir, `${step}.png`)));
  const problems = [];
  if (page.boxes.length < 100) problems.push(`only ${page.boxes.length} characters on the page`);
  const touching = touchingPairs(pic, page.boxes, page.em);
  if (touching.length) problems.push(`painted into each other: ${touching.join(' ')}`);
  const wide = wideSpaces(pic, page.boxes, page.em, page.space);
  if (wide.length) problems.push(`wide spaces: ${wide.map(w => `${w.at} (${w.gap.toFixed(2)} em)`).join(', ')}`);
  const marks = page.boxes.filter(b => '「」『』（）《》〈〉'.includes(b.ch));
  if (marks.length < 8) problems.push(`only ${marks.length} brackets on the page`);
  for (const b of marks) {
    const ink = inkIn(pic, b, page.shift * page.em);
    if (!ink) problems.push(`${b.ch} has no ink`);
    else if (ink.width <= ink.height) problems.push(`${b.ch} drawn ${ink.width}×${ink.height}: its horizontal form`);
  }
  if (problems.length) { failed = true; console.error(`FAIL ${step} (${page.face}): ${problems.join('; ')}`); }
  else console.log(`ok: ${step} (${page.face}): ${page.boxes.length} characters, ${marks.length} brackets, nothing painted into its neighbour`);
}
process.exit(failed ? 1 : 0);

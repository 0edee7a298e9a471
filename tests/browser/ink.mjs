// What a reader sees in a vertical column, read from a screenshot rather than from layout boxes
// (an engine can report boxes that do not overlap while it paints one glyph into the next). Used
// by the browser test of vertical text and by the smoke test's picture of a mixed page.
//
// Boxes are the page's per-character rectangles in screenshot pixels: { ch, x, y, w, h }, in
// reading order, `em` the font size in pixels. Ink is a pixel darker than the paper.
import { PNG } from 'pngjs';

/** @typedef {{ ch: string, x: number, y: number, w: number, h: number }} Box */
/** @typedef {{ width: number, height: number, data: Buffer }} Picture */

/** @param {Buffer} png @returns {Picture} */
export const readPicture = png => PNG.sync.read(png);

/** Whether the pixel at (x, y) is ink: its mean channel below `level`. */
function isInk(pic, x, y, level = 150) {
  if (x < 0 || y < 0 || x >= pic.width || y >= pic.height) return false;
  const i = (pic.width * y + x) * 4;
  return (pic.data[i] + pic.data[i + 1] + pic.data[i + 2]) / 3 < level;
}

/** Whether row `y` holds ink (`level` as for isInk) between columns x0 and x1 (exclusive). */
function rowHasInk(pic, y, x0, x1, level = 150) {
  for (let x = Math.ceil(x0); x < Math.floor(x1); x++) if (isInk(pic, x, y, level)) return true;
  return false;
}

/** A stroke's core, darker than its anti-aliased edge: two glyphs whose edges merely meet at a small size are not painted into each other. */
const CORE = 110;

/** Ideographs, kana, CJK punctuation and full-width forms: the characters set upright. */
const UPRIGHT = /[\u2E80-\u2FFF\u3000-\u30FF\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF\uFE10-\uFE4F\uFF00-\uFFEF]/;
const SPACE = /\s/;
/** Dashes and lines, drawn to the ends of their cells on purpose. */
const LINE = /[\u2014\u2015\u2500\u2501]/;

/** Groups boxes into their lines (columns): boxes of one line share their left edge. */
function lines(boxes) {
  /** @type {Box[][]} */
  const out = [];
  for (const b of boxes) {
    const line = out.at(-1);
    if (line && Math.abs(line[0].x - b.x) < 2 && b.y >= line.at(-1).y) line.push(b);
    else out.push([b]);
  }
  return out;
}

/**
 * Boundaries between two neighbouring characters of a column, one of them set upright and
 * neither a space, across which no blank pixel row runs within `reach` em of the boundary
 * between their boxes: the two glyphs touch or one is painted into the other. Between two
 * ideographs there always is such a row. Dashes, which reach the ends of their cells, are left
 * out.
 * @param {Picture} pic @param {Box[]} boxes @param {number} em @param {number} [reach]
 * @returns {string[]} the pairs, as "前後"
 */
export function touchingPairs(pic, boxes, em, reach = 0.3) {
  const bad = [];
  for (const line of lines(boxes)) {
    for (let i = 1; i < line.length; i++) {
      const a = line[i - 1], b = line[i];
      if (SPACE.test(a.ch) || SPACE.test(b.ch) || LINE.test(a.ch) || LINE.test(b.ch)) continue;
      if (!UPRIGHT.test(a.ch) && !UPRIGHT.test(b.ch)) continue;
      if (b.h < 1 || a.h < 1) continue;
      const x0 = Math.min(a.x, b.x) + 1, x1 = Math.max(a.x + a.w, b.x + b.w) - 1;
      const edge = b.y;
      let blank = false;
      for (let y = Math.floor(edge - reach * em); y <= Math.ceil(edge + reach * em) && !blank; y++) blank = !rowHasInk(pic, y, x0, x1, CORE);
      if (!blank) bad.push(a.ch + b.ch);
    }
  }
  return bad;
}

/**
 * Spaces between two Latin words whose blank stretch in the picture is longer than the face's
 * own space (`space`, in pixels) and the side bearings beside it (`bearings` em), plus the
 * justification share of their line (how much longer than one em, on that line, the boxes of
 * ideographs are).
 * @param {Picture} pic @param {Box[]} boxes @param {number} em @param {number} space
 * @param {number} [bearings]
 * @returns {{ at: string, gap: number, allowed: number }[]} in em
 */
export function wideSpaces(pic, boxes, em, space, bearings = 0.35) {
  const bad = [];
  for (const line of lines(boxes)) {
    const ideographs = line.filter(b => /[\u4E00-\u9FFF]/.test(b.ch)).map(b => b.h).sort((p, q) => p - q);
    const pitch = ideographs.length ? ideographs[Math.floor(ideographs.length / 2)] : em;
    const share = Math.max(0, pitch / em - 1.05);
    for (let i = 1; i + 1 < line.length; i++) {
      const s = line[i];
      if (s.ch !== ' ' || SPACE.test(line[i - 1].ch) || SPACE.test(line[i + 1].ch)) continue;
      const x0 = s.x + 1, x1 = s.x + s.w - 1;
      // the blank run through the middle of the space's box
      const mid = Math.round(s.y + s.h / 2);
      if (rowHasInk(pic, mid, x0, x1)) continue;
      let top = mid, bottom = mid;
      while (top > 0 && !rowHasInk(pic, top - 1, x0, x1)) top--;
      while (bottom < pic.height - 1 && !rowHasInk(pic, bottom + 1, x0, x1)) bottom++;
      const gap = (bottom - top + 1) / em, allowed = space / em + bearings + share;
      if (gap > allowed) bad.push({ at: line.slice(Math.max(0, i - 4), i + 5).map(b => b.ch).join(''), gap, allowed });
    }
  }
  return bad;
}

/**
 * The ink of one character drawn in a colour of its own (red), searched around its box:
 * its bounding box, and whether its top-right and bottom-left corners hold ink.
 * @param {Picture} pic @param {Box} box @param {number} em
 */
export function redInk(pic, box, em) {
  let left = Infinity, right = -Infinity, top = Infinity, bottom = -Infinity;
  const y0 = Math.floor(box.y - 0.3 * em), y1 = Math.ceil(box.y + box.h + 0.3 * em);
  const red = (x, y) => {
    const i = (pic.width * y + x) * 4;
    return pic.data[i] - Math.max(pic.data[i + 1], pic.data[i + 2]) > 80;
  };
  for (let y = Math.max(0, y0); y < Math.min(pic.height, y1); y++) {
    for (let x = Math.max(0, Math.floor(box.x)); x < Math.min(pic.width, Math.ceil(box.x + box.w)); x++) {
      if (!red(x, y)) continue;
      left = Math.min(left, x); right = Math.max(right, x); top = Math.min(top, y); bottom = Math.max(bottom, y);
    }
  }
  if (right < left) return null;
  const width = right - left + 1, height = bottom - top + 1;
  const any = (xa, xb, ya, yb) => {
    for (let y = ya; y <= yb; y++) for (let x = xa; x <= xb; x++) if (red(x, y)) return true;
    return false;
  };
  const qw = Math.max(1, Math.floor(width / 4)), qh = Math.max(1, Math.floor(height / 4));
  return {
    left, top, width, height,
    topRight: any(right - qw, right, top, top + qh),
    bottomLeft: any(left, left + qw, bottom - qh, bottom),
  };
}

/**
 * The ink inside a character's box moved `shift` pixels down the column (where the engine paints
 * upright glyphs), as a bounding box: a character's own ink when its neighbours keep to theirs.
 * Light pixels count too: the hollow strokes of 『』 are thin at reading sizes.
 * @param {Picture} pic @param {Box} box @param {number} shift
 */
export function inkIn(pic, box, shift) {
  let left = Infinity, right = -Infinity, top = Infinity, bottom = -Infinity;
  for (let y = Math.ceil(box.y + shift) + 1; y < Math.floor(box.y + box.h + shift) - 1; y++) {
    for (let x = Math.ceil(box.x) + 1; x < Math.floor(box.x + box.w) - 1; x++) {
      if (!isInk(pic, x, y, 200)) continue;
      left = Math.min(left, x); right = Math.max(right, x); top = Math.min(top, y); bottom = Math.max(bottom, y);
    }
  }
  return right < left ? null : { left, top, width: right - left + 1, height: bottom - top + 1 };
}

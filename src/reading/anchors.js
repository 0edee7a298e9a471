// Locations of highlights and bookmarks that hold in every writing mode and with conversion on
// or off. A section document is changed after loading: conversion rewrites its text (a phrase may
// change length), the typesetter rewrites punctuation (an ellipsis of three dots becomes two
// cells) and wraps upright digits in cells of their own. A CFI taken in the shown document would
// therefore point elsewhere once the book is shown another way. So every section document keeps
// an untouched copy, taken before those changes; locations are written as CFIs of that copy, and
// positions are carried between the copy and the shown document text chunk by text chunk, with a
// character diff where the two texts differ in length.
import * as CFI from '../engine/epubcfi.js';
import diffModule from '../vendor/fast-diff.js';

/** @type {(a: string, b: string) => Array<[number, string]>} */
const diff = /** @type {any} */ (diffModule);

/** Untouched copies of shown section documents. @type {WeakMap<Document, Document>} */
const copies = new WeakMap();

const ACCEPT = 1, SKIP = 3;

/**
 * The node filter of shown documents: the typesetter's upright cells count as the text they hold,
 * so shown documents index their children as the book's own documents do.
 * @param {Node} node
 */
export const SHOWN_FILTER = node =>
  node.nodeType === 1 && /** @type {Element} */ (node).classList?.contains('vm-tcy') ? SKIP : ACCEPT;

/**
 * Keeps an untouched copy of a section document; call it before anything changes the document.
 * @param {Document} doc
 */
export function keepCopy(doc) {
  if (!copies.has(doc)) copies.set(doc, /** @type {Document} */ (doc.cloneNode(true)));
}

/** True when a copy of `doc` is kept. @param {Document} doc */
export const hasCopy = doc => copies.has(doc);

/**
 * An offset into `from` carried to the same place in `to`: unchanged when both texts have the
 * same length (conversion and punctuation replace one code unit by one), else through a
 * character diff, a place inside a changed stretch keeping its distance from the stretch's start
 * (at most the new stretch's length).
 * @param {string} from @param {string} to @param {number} offset
 */
export function carryOffset(from, to, offset) {
  if (from.length === to.length) return Math.min(offset, to.length);
  let i = 0, j = 0;
  const parts = diff(from, to);
  for (let k = 0; k < parts.length; k++) {
    const [op, text] = parts[k];
    if (op === 0) {
      if (offset <= i + text.length) return j + (offset - i);
      i += text.length;
      j += text.length;
      continue;
    }
    // a changed stretch: the deletions and insertions that follow each other
    let removed = 0, added = 0;
    for (; k < parts.length && parts[k][0] !== 0; k++) {
      if (parts[k][0] < 0) removed += parts[k][1].length;
      else added += parts[k][1].length;
    }
    k--;
    if (offset < i + removed) return j + Math.min(offset - i, added);
    i += removed;
    j += added;
  }
  return Math.min(j + Math.max(0, offset - i), to.length);
}

/**
 * The element a path of element steps reaches under a filter, or null.
 * @param {Document} doc @param {any[]} steps @param {CFI.CFIFilter | undefined} filter
 */
function elementAt(doc, steps, filter) {
  if (!steps.length) return doc.documentElement;
  try {
    const node = CFI.toRange(doc, [steps], filter).startContainer;
    return node.nodeType === 1 ? node : null;
  } catch {
    return null;
  }
}

/** The text of a chunk of text nodes. @param {any} entry */
const chunkText = entry => (Array.isArray(entry) ? entry.map(n => n.data).join('') : '');

/**
 * A DOM position carried from one document to the other: the path of element steps is the same
 * in both (under each one's filter); the offset inside a text chunk is carried by `carryOffset`.
 * @param {Node} node @param {number} offset
 * @param {Document} to @param {CFI.CFIFilter | undefined} fromFilter @param {CFI.CFIFilter | undefined} toFilter
 * @returns {{ node: Node, offset: number }}
 */
function carryPosition(node, offset, to, fromFilter, toFilter) {
  const from = /** @type {Document} */ (node.ownerDocument);
  const point = from.createRange();
  point.setStart(node, offset);
  const steps = /** @type {any} */ (CFI.parse(CFI.fromRange(point, fromFilter)))[0];
  const last = steps[steps.length - 1];
  if (last && last.index % 2 === 1 && last.offset != null) {
    const parentSteps = steps.slice(0, -1);
    const fromParent = elementAt(from, parentSteps, fromFilter);
    const toParent = elementAt(to, parentSteps, toFilter);
    if (fromParent && toParent) {
      const a = chunkText(CFI.indexChildNodes(fromParent, fromFilter)[last.index]);
      const b = chunkText(CFI.indexChildNodes(toParent, toFilter)[last.index]);
      last.offset = carryOffset(a, b, last.offset);
    }
  }
  const range = CFI.toRange(to, [steps], toFilter);
  return { node: range.startContainer, offset: range.startOffset };
}

/**
 * A range whose ends stand between the children of an element moved into the nearest text:
 * the start to the beginning of the first text node after it, the end to the end of the last
 * text node before it (a CFI records a place between children as the element itself).
 * @param {Range} range
 */
function inText(range) {
  const doc = /** @type {Document} */ (range.startContainer.ownerDocument);
  const out = range.cloneRange();
  const walker = doc.createTreeWalker(doc.documentElement, 0x4 /* SHOW_TEXT */);
  if (out.startContainer.nodeType === 1) {
    const { startContainer: c, startOffset: o } = out;
    walker.currentNode = c.childNodes[o] ?? c;
    const text = c.childNodes[o]?.nodeType === 3 ? c.childNodes[o] : walker.nextNode();
    if (text && range.intersectsNode(text)) out.setStart(text, 0);
  }
  if (!out.collapsed && out.endContainer.nodeType === 1) {
    const { endContainer: c, endOffset: o } = out;
    const after = c.childNodes[o];
    if (after) walker.currentNode = after;
    else { walker.currentNode = c; while (walker.lastChild()); }
    const text = after ? walker.previousNode() : walker.currentNode.nodeType === 3 ? walker.currentNode : walker.previousNode();
    if (text && range.intersectsNode(text)) out.setEnd(text, /** @type {Text} */ (text).length);
  }
  return out;
}

/**
 * The location of a range of a shown section document, written as a CFI of the untouched copy,
 * with the section's part in front (`base`, the section's CFI). A collapsed range gives a point.
 * @param {string} base
 * @param {Range} range
 * @returns {string}
 */
export function locationOf(base, range) {
  range = inText(range);
  const doc = /** @type {Document} */ (range.startContainer.ownerDocument);
  const copy = copies.get(doc);
  if (!copy) throw new Error('No untouched copy of this document is kept');
  const start = carryPosition(range.startContainer, range.startOffset, copy, SHOWN_FILTER, undefined);
  const inCopy = copy.createRange();
  inCopy.setStart(start.node, start.offset);
  if (!range.collapsed) {
    const end = carryPosition(range.endContainer, range.endOffset, copy, SHOWN_FILTER, undefined);
    inCopy.setEnd(end.node, end.offset);
  }
  return CFI.joinIndir(base, CFI.fromRange(inCopy));
}

/**
 * The range of a shown section document that a location written by `locationOf` names. Throws
 * when the location does not fit the document.
 * @param {Document} doc
 * @param {string} location
 * @returns {Range}
 */
export function rangeOf(doc, location) {
  const copy = copies.get(doc);
  /** @type {any} */
  const parts = CFI.parse(location);
  (parts.parent ?? parts).shift();
  if (!copy) return CFI.toRange(doc, parts, SHOWN_FILTER);
  const inCopy = CFI.toRange(copy, parts);
  const start = carryPosition(inCopy.startContainer, inCopy.startOffset, doc, undefined, SHOWN_FILTER);
  const range = doc.createRange();
  range.setStart(start.node, start.offset);
  if (!inCopy.collapsed) {
    const end = carryPosition(inCopy.endContainer, inCopy.endOffset, doc, undefined, SHOWN_FILTER);
    range.setEnd(end.node, end.offset);
  }
  return range;
}

// Location identifiers: EPUB Canonical Fragment Identifier strings ("epubcfi(/6/4!/4/2/1:10)").
// Parsing and writing work on plain strings and run anywhere; the conversions between
// identifiers and DOM positions need a DOM (the section documents of the reader).
//
// Parsed form: a point is a list of levels (one per "!"-separated path), each level a list of
// steps; a range is `{ parent, start, end }`, each a list of levels, where start and end
// continue the parent's last level.

/**
 * @typedef {object} CFIStep
 * @property {number} index child index in the indexed child list of the parent
 * @property {string} [id] id assertion
 * @property {number} [offset] character offset (on an element step: the child offset, not written)
 * @property {number} [temporal] temporal offset
 * @property {number[]} [spatial] spatial offset
 * @property {string[]} [text] text assertion
 * @property {string} [side] side bias
 */
/** @typedef {CFIStep[][]} CFIPoint */
/** @typedef {{ parent: CFIPoint, start: CFIPoint, end: CFIPoint }} CFIRange */
/** @typedef {CFIPoint | CFIRange} ParsedCFI */
/**
 * Node filter: answers 1 (accept), 2 (reject: drop the node and its subtree) or 3 (skip:
 * replace the node by its own filtered children), like the DOM's NodeFilter.
 * @typedef {((node: Node) => number) | { acceptNode: (node: Node) => number }} CFIFilter
 */

const ACCEPT = 1, REJECT = 2, SKIP = 3;
const ELEMENT = 1, TEXT = 3, CDATA = 4, DOCUMENT = 9;

/**
 * An element carrying this attribute was put into a shown document only to draw its text (a
 * wrapper around a run of characters); identifiers count through it, under any filter, so a
 * position reads the same with and without such wrappers.
 */
export const DISPLAY_WRAPPER = 'data-ink-wrapper';

const isWrapper = node => node.nodeType === ELEMENT && /** @type {Element} */ (node).hasAttribute(DISPLAY_WRAPPER);

/**
 * An element carrying this attribute was put into a shown document as an annotation of the text
 * beside it (a reading over a character); identifiers never count it or what it holds, under
 * any filter, and a position inside it is taken as the place just before it.
 */
export const DISPLAY_ADDED = 'data-ink-added';

const isAdded = node => node.nodeType === ELEMENT && /** @type {Element} */ (node).hasAttribute(DISPLAY_ADDED);

/** Matches a whole wrapped identifier; group 1 is the inner text. */
export const isCFI = /^epubcfi\((.*)\)$/;

const fail = (cfi, why) => new Error(`Invalid CFI "${cfi}": ${why}`);

const unwrap = str => {
  const s = String(str).trim();
  const m = s.match(isCFI);
  return (m ? m[1] : s).trim();
};

const DIGIT = /^[0-9]$/;

/**
 * Splits the inner text into tokens: ['/', n], [':', n], ['~', x], ['@', x], ['!'], [','],
 * ['[', value] for each bracket value and [';name', value] for bracket parameters.
 * One pass over the code points; never loops.
 */
function tokenize(str, source) {
  /** @type {any[]} */
  const tokens = [];
  let state = null, value = '', escape = false;
  const number = () => {
    if (state === '/' || state === ':') {
      if (!value) throw fail(source, `"${state}" must be followed by a number`);
      return parseInt(value, 10);
    }
    const x = value === '' ? NaN : Number(value);
    if (!Number.isFinite(x)) throw fail(source, `"${state}" must be followed by a number`);
    return x;
  };
  const inBracket = () => state === '[' || (state && state[0] === ';');
  for (const char of [...Array.from(str), null]) {
    if (inBracket()) {
      if (char === null) break; // an unclosed bracket is dropped
      if (escape) { value += char; escape = false; continue; }
      if (char === '^') { escape = true; continue; }
      if (state === '[') {
        if (char === ']') { tokens.push(['[', value]); state = null; value = ''; }
        else if (char === ',') { tokens.push(['[', value]); value = ''; }
        else if (char === ';') { tokens.push(['[', value]); state = ';'; value = ''; }
        else value += char;
      } else if (state === ';') { // parameter name
        if (char === '=') { state = ';' + value; value = ''; }
        else if (char === ';') value = '';
        else if (char === ']') { state = null; value = ''; }
        else value += char;
      } else { // parameter value
        if (char === ';') { tokens.push([state, value]); state = ';'; value = ''; }
        else if (char === ']') { tokens.push([state, value]); state = null; value = ''; }
        else value += char;
      }
      continue;
    }
    if (char === '^') continue; // outside brackets the escape is dropped
    if (state === '/' || state === ':') {
      if (char !== null && DIGIT.test(char)) { value += char; continue; }
      tokens.push([state, number()]); state = null; value = '';
    } else if (state === '~') {
      if (char !== null && (DIGIT.test(char) || char === '.')) { value += char; continue; }
      tokens.push(['~', number()]); state = null; value = '';
    } else if (state === '@') {
      if (char !== null && (DIGIT.test(char) || char === '.')) { value += char; continue; }
      tokens.push(['@', number()]); value = '';
      if (char === ':') continue; // next number of the same spatial offset
      state = null;
    }
    if (char === '/' || char === ':' || char === '~' || char === '@' || char === '[') state = char;
    else if (char === '!' || char === ',') tokens.push([char]);
    // anything else is ignored
  }
  return tokens;
}

/** Turns the tokens of one level into steps; `first` is the step that leading tokens modify. */
function toSteps(tokens, source, first) {
  /** @type {CFIStep[]} */
  const steps = first ? [first] : [];
  let prev = null;
  for (const token of tokens) {
    const [type, value] = token;
    if (type === '/') steps.push({ index: value });
    else {
      const step = steps[steps.length - 1];
      if (!step) throw fail(source, `expected a step ("/" and a number) before "${type[0]}"`);
      if (type === ':') step.offset = value;
      else if (type === '~') step.temporal = value;
      else if (type === '@') (step.spatial ??= []).push(value);
      else if (type === '[') {
        if (prev?.[0] === '/' && value !== '') step.id = value;
        else (step.text ??= []).push(value);
      } else if (type === ';s') step.side = value;
    }
    prev = token;
  }
  return steps;
}

const splitAt = (tokens, type) => {
  const parts = [[]];
  for (const t of tokens) {
    if (t[0] === type) parts.push([]);
    else parts[parts.length - 1].push(t);
  }
  return parts;
};

/**
 * Reads an identifier, wrapped in "epubcfi(…)" or bare.
 * @param {string} cfi
 * @returns {ParsedCFI}
 */
export function parse(cfi) {
  if (typeof cfi !== 'string') throw new TypeError(`CFI must be a string, not ${cfi === null ? 'null' : typeof cfi}`);
  const tokens = tokenize(unwrap(cfi), cfi);
  if (!tokens.length) throw fail(cfi, 'it is empty');
  // A range may have an empty parent: its ends then differ from the first step on.
  if (tokens[0][0] !== '/' && !(tokens[0][0] === ',' && tokens.some((t, i) => i > 0 && t[0] === ',')))
    throw fail(cfi, 'it must begin with a step ("/" and a number)');
  const parts = splitAt(tokens, ',');
  const levels = part => splitAt(part, '!');
  if (parts.length === 1) return levels(parts[0]).map(level => toSteps(level, cfi));
  if (parts.length === 2) throw fail(cfi, 'a range needs a parent, a start and an end');
  const parent = levels(parts[0]).map(level => toSteps(level, cfi));
  const [startLevels, endLevels] = [levels(parts[1]), levels(parts[2])];
  // Start and end may begin with an offset for the parent's last step (",:10,:20"): that step
  // then moves into both, so that start and end stay paths continuing the parent.
  const relative = lvls => lvls[0].length > 0 && lvls[0][0][0] !== '/';
  let head = null;
  if (relative(startLevels) || relative(endLevels)) {
    const last = parent[parent.length - 1];
    if (!relative(startLevels) || !relative(endLevels))
      throw fail(cfi, 'start and end of a range must both be paths or both be offsets');
    if (!last.length || (parent.length === 1 && last.length === 1))
      throw fail(cfi, 'the offsets of a range need a parent path of at least two steps');
    head = last.pop();
  }
  const copy = () => head && { index: head.index, ...(head.id != null ? { id: head.id } : {}) };
  return {
    parent,
    start: startLevels.map((level, i) => toSteps(level, cfi, i === 0 ? copy() : null)),
    end: endLevels.map((level, i) => toSteps(level, cfi, i === 0 ? copy() : null)),
  };
}

const escapeCFI = str => String(str).replace(/[\^[\](),;=]/g, '^$&');

const stepToString = step => {
  let s = '/' + step.index;
  if (step.id != null && step.id !== '') s += '[' + escapeCFI(step.id) + (step.side ? ';s=' + escapeCFI(step.side) : '') + ']';
  if (step.offset != null && step.index % 2 === 1) s += ':' + step.offset;
  if (step.temporal) s += '~' + step.temporal;
  if (step.spatial?.length) s += '@' + step.spatial.join(':');
  if (step.text || (step.side && !step.id))
    s += '[' + (step.text ?? []).map(escapeCFI).join(',') + (step.side ? ';s=' + escapeCFI(step.side) : '') + ']';
  return s;
};

const pointToString = point => point.map(level => level.map(stepToString).join('')).join('!');

/**
 * Writes a parsed identifier as a wrapped string.
 * @param {ParsedCFI} parsed
 * @returns {string}
 */
export function toString(parsed) {
  const inner = 'parent' in parsed
    ? [parsed.parent, parsed.start, parsed.end].map(pointToString).join(',')
    : pointToString(parsed);
  return `epubcfi(${inner})`;
}

/**
 * The start point of a range (its end point with `toEnd`); a point is returned unchanged.
 * A string gives a string, a parsed identifier a parsed point.
 * @param {string | ParsedCFI} cfi
 * @param {boolean} [toEnd]
 * @returns {any} a string for a string, a `CFIPoint` for a parsed identifier
 */
export function collapse(cfi, toEnd = false) {
  if (typeof cfi === 'string') {
    const parsed = parse(cfi);
    return 'parent' in parsed ? toString(collapse(parsed, toEnd)) : cfi;
  }
  if (!('parent' in cfi)) return cfi;
  const { parent, start, end } = cfi;
  const part = toEnd ? end : start;
  if (!parent.length) return part;
  return [
    ...parent.slice(0, -1),
    [...parent[parent.length - 1], ...(part[0] ?? [])],
    ...part.slice(1),
  ];
}

/**
 * Joins identifiers (wrapped or bare) into one wrapped identifier with "!" between them.
 * Empty arguments are left out.
 * @param {...string} parts
 * @returns {string}
 */
export function joinIndir(...parts) {
  return `epubcfi(${parts.filter(p => p != null && p !== '').map(unwrap).filter(Boolean).join('!')})`;
}

// ---------------------------------------------------------------------------------------------
// Indexed child lists

const runFilter = (filter, node) =>
  isWrapper(node) ? SKIP : isAdded(node) ? REJECT : !filter ? ACCEPT : typeof filter === 'function' ? filter(node) : filter.acceptNode(node);

/**
 * Calls `visit` with each child of `node` that counts (elements and character data, through the
 * filter) in order; stops and answers true as soon as `visit` answers true.
 */
const forEachChild = (node, filter, visit) => {
  for (let child = node.firstChild; child; child = child.nextSibling) {
    const type = child.nodeType;
    if (type !== ELEMENT && type !== TEXT && type !== CDATA) continue;
    if (filter || type === ELEMENT) {
      const answer = runFilter(filter, child);
      if (answer === REJECT) continue;
      if (answer === SKIP) { if (forEachChild(child, filter, visit)) return true; continue; }
    }
    if (visit(child)) return true;
  }
  return false;
};

/** The indexed child list; with a `limit`, building may stop once the entry at `limit` is complete. */
const buildList = (node, filter, limit = Infinity) => {
  /** @type {any[]} */
  const list = ['before'];
  let chunk = null;
  const stopped = forEachChild(node, filter, child => {
    if (child.nodeType !== ELEMENT) { (chunk ??= []).push(child); return false; }
    if (chunk) { list.push(chunk); chunk = null; }
    else list.push(list.length === 1 ? 'first' : []);
    list.push(child);
    return list.length > limit + 1;
  });
  if (stopped) return list;
  if (chunk) list.push(chunk);
  else if (list.length > 1) list.push('last');
  list.push('after');
  return list;
};

/**
 * The indexed child list of a node: index 0 is "before", then chunks (lists of adjacent text
 * nodes; an empty list between two adjacent elements) at odd and elements at even indices,
 * with a virtual "first" when the list begins with an element and "last" when it ends with
 * one, and "after" at the end.
 * @param {Node} node
 * @param {CFIFilter} [filter]
 * @returns {Array<'before' | 'first' | 'last' | 'after' | Element | Node[]>}
 */
export function indexChildNodes(node, filter) {
  return buildList(node, filter);
}

/**
 * Where `node` stands in the indexed child list of `parent`, without building the list: its
 * index, and for character data the code units of the chunk's earlier text nodes. Null when
 * the node is not one of the listed children.
 */
const childPosition = (parent, node, filter) => {
  let index = 0, inChunk = false, before = 0, found = null;
  forEachChild(parent, filter, child => {
    if (child.nodeType === ELEMENT) {
      index += inChunk ? 1 : 2; // after a chunk the element follows it; else "first" or an empty chunk comes between
      inChunk = false;
      if (child === node) { found = { index, before: 0 }; return true; }
      return false;
    }
    if (!inChunk) { index++; inChunk = true; before = 0; }
    if (child === node) { found = { index, before }; return true; }
    before += /** @type {CharacterData} */ (child).length;
    return false;
  });
  return found;
};

// ---------------------------------------------------------------------------------------------
// DOM positions to identifiers

/**
 * A position inside an added annotation (see DISPLAY_ADDED) moved to just before it: the end of
 * the text before it when there is one, else the place between its parent's children.
 * @param {Node} node @param {number} offset
 * @returns {{ node: Node, offset: number }}
 */
function outsideAdded(node, offset) {
  let added = null;
  for (let n = node; n && n.nodeType !== DOCUMENT; n = n.parentNode) if (isAdded(n)) added = n;
  if (!added?.parentNode) return { node, offset };
  const before = added.previousSibling;
  if (before && (before.nodeType === TEXT || before.nodeType === CDATA)) return { node: before, offset: /** @type {CharacterData} */ (before).length };
  return { node: added.parentNode, offset: Array.prototype.indexOf.call(added.parentNode.childNodes, added) };
}

/** Steps from the document element down to `node`, the last one carrying `offset`. */
function nodeToSteps(node, offset, filter) {
  ({ node, offset } = outsideAdded(node, offset));
  const doc = node.nodeType === DOCUMENT ? node : node.ownerDocument;
  const root = doc.documentElement;
  /** @type {CFIStep[]} */
  const steps = [];
  let first = true;
  while (node && node !== root && node.nodeType !== DOCUMENT) {
    let parent = node.parentNode;
    while (parent && parent !== root && parent.nodeType === ELEMENT && runFilter(filter, parent) === SKIP)
      parent = parent.parentNode;
    if (!parent || parent.nodeType === DOCUMENT) break;
    const position = childPosition(parent, node, filter);
    if (position) {
      /** @type {CFIStep} */
      const step = { index: position.index };
      if (node.nodeType === ELEMENT) {
        const id = node.getAttribute('id');
        if (id) step.id = id;
        if (first && offset != null) step.offset = offset;
      } else if (first) step.offset = position.before + (offset ?? 0);
      steps.unshift(step);
    }
    first = false;
    node = parent;
  }
  return steps;
}

/**
 * The identifier of a DOM range inside its document (no package part).
 * @param {Range} range
 * @param {CFIFilter} [filter]
 * @returns {string}
 */
export function fromRange(range, filter) {
  const { startContainer, startOffset, endContainer, endOffset } = range;
  const start = nodeToSteps(startContainer, startOffset, filter);
  if (range.collapsed) return toString([start]);
  const end = nodeToSteps(endContainer, endOffset, filter);
  const parent = [];
  let i = 0;
  for (; i < start.length && i < end.length; i++) {
    const a = start[i], b = end[i];
    if (a.index !== b.index || a.offset || b.offset) break;
    parent.push(a);
  }
  return toString({ parent: [parent], start: [start.slice(i)], end: [end.slice(i)] });
}

/**
 * One identifier per element for sibling elements given in document order (the EPUB package's
 * spine entries, for example "epubcfi(/6/4[chap1ref])"). The parent's path is computed once.
 * @param {Element[]} elements
 * @returns {string[]}
 */
export function fromElements(elements) {
  if (!elements.length) return [];
  const parentNode = elements[0].parentNode;
  const parentSteps = parentNode ? nodeToSteps(parentNode, null, null) : [];
  const list = parentNode ? indexChildNodes(parentNode) : [];
  const indices = new Map();
  list.forEach((entry, i) => { if (typeof entry === 'object' && !Array.isArray(entry)) indices.set(entry, i); });
  return elements.map(el => {
    if (el.parentNode !== parentNode) return toString([nodeToSteps(el, null, null)]);
    /** @type {CFIStep} */
    const step = { index: indices.get(el) };
    const id = el.getAttribute('id');
    if (id) step.id = id;
    return toString([[...parentSteps, step]]);
  });
}

// ---------------------------------------------------------------------------------------------
// Identifiers to DOM positions

const byId = (doc, steps) => {
  const id = steps[steps.length - 1]?.id;
  return id ? doc.getElementById(id) : null;
};

/**
 * Follows one level of steps from the document element. Gives `{ node, offset }`,
 * `{ before: node }` or `{ after: node }`; throws when the path does not fit the document.
 */
function stepsToPosition(doc, steps, filter, source) {
  const target = byId(doc, steps);
  if (target) return { node: target, offset: 0 };
  let node = doc.documentElement;
  for (const step of steps) {
    const { index } = step;
    if (!Number.isInteger(index) || index < 0)
      throw new Error(`CFI ${source} does not fit the document: /${index} is not a child index`);
    const list = buildList(node, filter, index);
    if (list.length === 2)
      throw new Error(`CFI ${source} does not fit the document: <${node.nodeName}> has no children to step into`);
    if (index >= list.length)
      throw new Error(`CFI ${source} does not fit the document: step /${index} is beyond the last index ${list.length - 1} of <${node.nodeName}>`);
    const entry = list[index];
    if (entry === 'before') return { before: node };
    if (entry === 'after') return { after: node };
    if (entry === 'first') return { node: list[2], offset: 0 };
    if (entry === 'last') return { node: list[index - 1], offset: 0 };
    if (!Array.isArray(entry)) { node = /** @type {Element} */ (entry); continue; }
    if (!entry.length)
      throw new Error(`CFI ${source} does not fit the document: step /${index} of <${node.nodeName}> has no text`);
    const offset = step.offset ?? 0;
    let total = 0;
    for (const text of /** @type {CharacterData[]} */ (entry)) {
      if (total + text.length >= offset) return { node: text, offset: Math.max(0, offset - total) };
      total += text.length;
    }
    throw new Error(`CFI ${source} does not fit the document: offset ${offset} is beyond the ${total} characters of step /${index}`);
  }
  return { node, offset: 0 };
}

const toParsed = cfi => (typeof cfi === 'string' ? parse(cfi) : cfi);

/**
 * The DOM range an identifier names in a document. Only the first level (the in-document path)
 * is followed; an id assertion on the last step takes precedence when the id exists.
 * Throws when the path does not fit the document.
 * @param {Document} doc
 * @param {ParsedCFI | string} parsed
 * @param {CFIFilter} [filter]
 * @returns {Range}
 */
export function toRange(doc, parsed, filter) {
  const cfi = toParsed(parsed);
  const source = typeof parsed === 'string' ? parsed : toString(cfi);
  const startLevel = collapse(cfi)[0] ?? [];
  const endLevel = 'parent' in cfi ? collapse(cfi, true)[0] ?? [] : startLevel;
  const start = stepsToPosition(doc, startLevel, filter, source);
  const end = endLevel === startLevel ? start : stepsToPosition(doc, endLevel, filter, source);
  const range = doc.createRange();
  if ('before' in start) range.setStartBefore(start.before);
  else if ('after' in start) range.setStartAfter(start.after);
  else range.setStart(start.node, start.offset);
  if ('before' in end) range.setEndBefore(end.before);
  else if ('after' in end) range.setEndAfter(end.after);
  else range.setEnd(end.node, end.offset);
  return range;
}

/**
 * The node one level of steps reaches: an element, or the first text node of a chunk; the id
 * assertion on the last step takes precedence when the id exists. Null when the path does not
 * fit the document or ends on a virtual entry.
 * @param {Document} doc
 * @param {CFIStep[]} steps
 * @returns {Node | null}
 */
export function toElement(doc, steps) {
  const target = byId(doc, steps);
  if (target) return target;
  /** @type {Node} */
  let node = doc.documentElement;
  for (const { index } of steps) {
    const entry = buildList(node, null, index)[index];
    if (entry == null || typeof entry === 'string') return null;
    if (Array.isArray(entry)) return entry[0] ?? null;
    node = entry;
  }
  return node;
}

// ---------------------------------------------------------------------------------------------
// Ordering

const comparePoints = (a, b) => {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const la = a[i], lb = b[i];
    if (!la) return -1;
    if (!lb) return 1;
    for (let j = 0; j < Math.max(la.length, lb.length); j++) {
      const sa = la[j], sb = lb[j];
      if (!sa) return -1;
      if (!sb) return 1;
      if (sa.index !== sb.index) return sa.index < sb.index ? -1 : 1;
      if (j === la.length - 1 && la.length === lb.length) {
        const oa = sa.offset ?? 0, ob = sb.offset ?? 0;
        if (oa !== ob) return oa < ob ? -1 : 1;
      }
    }
  }
  return 0;
};

/**
 * Orders two identifiers as their positions lie in the book: −1, 0 or 1. Ranges compare by
 * their start points, ties by their end points.
 * @param {string | ParsedCFI} a
 * @param {string | ParsedCFI} b
 * @returns {number}
 */
export function compare(a, b) {
  const pa = toParsed(a), pb = toParsed(b);
  return comparePoints(collapse(pa), collapse(pb)) || comparePoints(collapse(pa, true), collapse(pb, true));
}

// ---------------------------------------------------------------------------------------------
// Index form for books without a package document

/** Index form: section i is "epubcfi(/6/" + 2 × (i + 1) + ")". */
export const fake = {
  /**
   * @param {number} index section index
   * @returns {string}
   */
  fromIndex: index => `epubcfi(/6/${(index + 1) * 2})`,
  /**
   * @param {CFIStep[]} steps one level of steps
   * @returns {number} the section index (−1 for no steps)
   */
  toIndex: steps => (steps?.length ? steps[steps.length - 1].index / 2 - 1 : -1),
};

// Word (DOCX) files to chapter books: paragraphs in document order with their runs (text, tabs,
// line breaks, italic and bold), heading levels from the paragraph styles, pictures from the
// relationships, footnotes and endnotes beside their references, title and author from the core
// properties. The first picture is the cover.
import { esc, IMAGE_TYPES, splitByHeadings, makeChapterBook } from './chapters.js';
import { openContainer } from './container.js';

/** @typedef {import('../engine/book.js').Book} Book */
/** @typedef {import('./chapters.js').Block} Block */

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const A = 'http://schemas.openxmlformats.org/drawingml/2006/main';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const MC = 'http://schemas.openxmlformats.org/markup-compatibility/2006';
const DC = 'http://purl.org/dc/elements/1.1/';

/**
 * The WordprocessingML `val` of an element, or null.
 * @param {Element} el
 */
const val = el => el.getAttributeNS(W, 'val') ?? el.getAttribute('w:val');

/**
 * The first child element in the WordprocessingML namespace with this local name.
 * @param {Element | null} el
 * @param {string} name
 * @returns {Element | null}
 */
function child(el, name) {
  for (let c = el?.firstElementChild; c; c = c.nextElementSibling) if (c.localName === name && c.namespaceURI === W) return c;
  return null;
}

/**
 * A switch property is on unless its value says off ("0", "false", "off"), as the format
 * defines; office suites write an off value to cancel a style's italic or bold.
 * @param {Element | null} el
 */
function isOn(el) {
  if (!el) return false;
  const v = val(el);
  return v === null || !['0', 'false', 'off'].includes(v.toLowerCase());
}

/**
 * Emphasis marks are on unless their kind is "none".
 * @param {Element | null} el
 */
const hasEmphasisMark = el => isOn(el) && val(el)?.toLowerCase() !== 'none';

/**
 * Heading levels of the paragraph styles by style id: "heading n" / "標題 n" by name or id,
 * else an outline level below 6; "Title" / "標題" is level 1.
 * @param {Document | null} styles
 * @returns {Map<string, number>}
 */
function headingStyles(styles) {
  /** @type {Map<string, number>} */
  const levels = new Map();
  if (!styles) return levels;
  for (const style of styles.getElementsByTagNameNS(W, 'style')) {
    const id = style.getAttributeNS(W, 'styleId') ?? style.getAttribute('w:styleId') ?? '';
    const nameEl = style.getElementsByTagNameNS(W, 'name')[0];
    const name = nameEl ? (val(nameEl) ?? '') : '';
    let level = 0;
    const m = /^(?:heading|標題)\s*(\d)$/i.exec(name) ?? /^(?:heading|標題)(\d)$/i.exec(id);
    if (m) {
      level = Number(m[1]);
    } else {
      const outline = style.getElementsByTagNameNS(W, 'outlineLvl')[0];
      const v = outline ? Number.parseInt(val(outline) ?? '', 10) : NaN;
      if (v >= 0 && v < 6) level = v + 1;
    }
    if (/^(?:title|標題)$/i.test(name)) level = 1;
    if (level > 0) levels.set(id, level);
  }
  return levels;
}

/**
 * Relationship ids to targets.
 * @param {Document | null} rels
 * @returns {Map<string, string>}
 */
function relationships(rels) {
  /** @type {Map<string, string>} */
  const map = new Map();
  if (!rels) return map;
  for (const rel of rels.getElementsByTagName('Relationship')) {
    const id = rel.getAttribute('Id'), target = rel.getAttribute('Target');
    if (id && target !== null) map.set(id, target);
  }
  return map;
}

/**
 * Every paragraph of the body in document order with the runs that belong to it (those whose
 * nearest paragraph it is). The fallback copy of alternate content (a text box is stored twice)
 * is left out, so nothing is read twice.
 * @param {Element} body
 * @returns {{ el: Element, runs: Element[] }[]}
 */
function paragraphs(body) {
  /** @type {{ el: Element, runs: Element[] }[]} */
  const out = [];
  // depth first, children in order, without recursion: per open level the next element to
  // visit and the paragraph that owns what is inside it
  /** @type {(Element | null)[]} */
  const cursors = [body.firstElementChild];
  /** @type {({ el: Element, runs: Element[] } | null)[]} */
  const owners = [null];
  while (cursors.length) {
    const top = cursors.length - 1;
    const el = cursors[top];
    if (!el) { cursors.pop(); owners.pop(); continue; }
    cursors[top] = el.nextElementSibling;
    let owner = owners[top];
    if (el.namespaceURI === MC && el.localName === 'Fallback') continue;
    if (el.namespaceURI === W) {
      if (el.localName === 'p') {
        owner = { el, runs: [] };
        out.push(owner);
      } else if (el.localName === 'r' && owner) {
        owner.runs.push(el);
      }
    }
    if (el.firstElementChild) { cursors.push(el.firstElementChild); owners.push(owner); }
  }
  return out;
}

/**
 * The pictures of each run: DrawingML picture references outside fallback copies, by the run
 * that holds them. One pass over the document's pictures, so text-only runs cost nothing.
 * @param {Element} body
 * @returns {Map<Element, Element[]>}
 */
function blipsByRun(body) {
  /** @type {Map<Element, Element[]>} */
  const map = new Map();
  outer: for (const blip of body.getElementsByTagNameNS(A, 'blip')) {
    let run = null;
    for (let p = blip.parentElement; p && p !== body; p = p.parentElement) {
      if (p.namespaceURI === MC && p.localName === 'Fallback') continue outer;
      if (!run && p.namespaceURI === W && p.localName === 'r') run = p;
    }
    if (run) map.set(run, [...(map.get(run) ?? []), blip]);
  }
  return map;
}

/**
 * The footnotes or endnotes of a notes part by id, each as the HTML of its paragraphs (text,
 * tabs, breaks, italic and bold); the separators Word keeps there, and the note's own mark, are
 * left out.
 * @param {Document | null} part
 * @returns {Map<string, string>}
 */
function notesOf(part) {
  /** @type {Map<string, string>} */
  const notes = new Map();
  const root = part?.documentElement;
  for (let note = root?.firstElementChild; note; note = note.nextElementSibling) {
    if (note.namespaceURI !== W || !/^(footnote|endnote)$/.test(note.localName)) continue;
    if (note.getAttributeNS(W, 'type') ?? note.getAttribute('w:type')) continue;
    const id = note.getAttributeNS(W, 'id') ?? note.getAttribute('w:id');
    if (id == null) continue;
    let html = '';
    for (const { runs } of paragraphs(note)) {
      let p = '';
      for (const run of runs) {
        let t = '';
        for (let c = run.firstElementChild; c; c = c.nextElementSibling) {
          if (c.namespaceURI !== W) continue;
          if (c.localName === 't') t += c.textContent;
          else if (c.localName === 'tab') t += '\u3000';
          else if (c.localName === 'br') t += '\n';
        }
        let part = esc(t).replace(/\n/g, '<br/>');
        const rPr = child(run, 'rPr');
        if (part && isOn(child(rPr, 'i'))) part = `<em>${part}</em>`;
        if (part && isOn(child(rPr, 'b'))) part = `<strong>${part}</strong>`;
        p += part;
      }
      if (p.trim()) html += `<p>${p.trim()}</p>`;
    }
    if (html) notes.set(id, html);
  }
  return notes;
}

/**
 * Converts a DOCX file. Fails with "不是 Word 檔" when it has no main document part, and with
 * the ZIP reader's or the XML parser's error when it cannot be read.
 * @param {Blob} file
 * @param {string} baseName
 * @returns {Promise<Book>}
 */
export async function docxToBook(file, baseName) {
  const zip = await openContainer(file);
  try {
    if (!zip.has('word/document.xml')) throw new Error('不是 Word 檔');
    const doc = await zip.xml('word/document.xml');
    const styles = headingStyles(await zip.xml('word/styles.xml'));
    const rels = relationships(await zip.xml('word/_rels/document.xml.rels'));

    /** @type {Map<string, Blob>} */
    const images = new Map();
    /** @type {Set<string>} pictures found missing or untyped */
    const refused = new Set();
    /** @param {string} id  a relationship id; gives the picture's key or null */
    const picture = async id => {
      const target = rels.get(id);
      if (target === undefined) return null;
      const path = 'word/' + target.replace(/^\/?word\//, '');
      if (images.has(path)) return path;
      if (refused.has(path)) return null;
      const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
      const type = path.includes('.') ? IMAGE_TYPES[ext] : undefined;
      const blob = type && zip.has(path) ? await zip.blob(path, type) : null;
      if (!blob) { refused.add(path); return null; }
      images.set(path, blob);
      return path;
    };

    // footnotes and endnotes: a numbered link where each is referenced, and the note itself
    // after the paragraph, as an aside the reader keeps out of the flow and opens beside its link
    const notes = { footnote: notesOf(await zip.xml('word/footnotes.xml')), endnote: notesOf(await zip.xml('word/endnotes.xml')) };
    let noteCount = 0;

    /** @type {Block[]} */
    const blocks = [];
    const body = doc.getElementsByTagNameNS(W, 'body')[0];
    const pictures = body ? blipsByRun(body) : new Map();
    for (const { el, runs } of body ? paragraphs(body) : []) {
      const pPr = child(el, 'pPr');
      const styleId = child(pPr, 'pStyle');
      let level = styleId ? (styles.get(val(styleId) ?? '') ?? 0) : 0;
      if (!level) {
        const outline = child(pPr, 'outlineLvl');
        const v = outline ? Number.parseInt(val(outline) ?? '', 10) : NaN;
        if (v >= 0 && v < 9) level = v + 1;
      }
      let html = '', text = '', asides = '';
      for (const run of runs) {
        let t = '', ref = '';
        for (let c = run.firstElementChild; c; c = c.nextElementSibling) {
          if (c.namespaceURI !== W) continue;
          if (c.localName === 't') t += c.textContent;
          else if (c.localName === 'tab') t += '\u3000';
          else if (c.localName === 'br') t += '\n';
          else if (c.localName === 'footnoteReference' || c.localName === 'endnoteReference') {
            const kind = c.localName === 'footnoteReference' ? 'footnote' : 'endnote';
            const note = notes[kind].get(c.getAttributeNS(W, 'id') ?? c.getAttribute('w:id') ?? '');
            if (!note) continue;
            const n = ++noteCount;
            ref += `<a class="${kind}-ref" id="vm-noteref-${n}" href="#vm-note-${n}"><sup>${n}</sup></a>`;
            asides += `<aside role="doc-${kind}" id="vm-note-${n}">${note}</aside>`;
          }
        }
        text += t;
        let part = esc(t).replace(/\n/g, '<br/>');
        if (part) {
          const rPr = child(run, 'rPr');
          if (isOn(child(rPr, 'i')) || hasEmphasisMark(child(rPr, 'em'))) part = `<em>${part}</em>`;
          if (isOn(child(rPr, 'b'))) part = `<strong>${part}</strong>`;
        }
        for (const blip of pictures.get(run) ?? []) {
          const id = blip.getAttributeNS(R, 'embed') ?? blip.getAttribute('r:embed');
          const key = id ? await picture(id) : null;
          if (key) part += `<img data-vmimg="${esc(key)}" alt=""/>`;
        }
        html += part + ref;
      }
      if (!html.replace(/<br\/>/g, '').trim()) continue;
      if (level) {
        const tag = `h${Math.min(level, 6)}`;
        blocks.push({ level, text: text.trim(), html: `<${tag}>${html}</${tag}>` });
      } else {
        blocks.push({ html: `<p>${html}</p>` });
      }
      if (asides) blocks.push({ html: asides });
    }

    const core = await zip.xml('docProps/core.xml');
    const first = (/** @type {string} */ name) => core?.getElementsByTagNameNS(DC, name)[0]?.textContent.trim() ?? '';
    const title = first('title'), author = first('creator');
    return makeChapterBook({ chapters: splitByHeadings(blocks), title: title || baseName, author, images });
  } finally {
    await zip.close();
  }
}

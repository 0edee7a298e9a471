// Footnotes and endnotes: whether a link in a book points at a note (an EPUB 3 `noteref` or
// `aside`, an EPUB 2 or converted document's note link into its notes section, a FictionBook
// note) rather than at a chapter, and the note's content made safe to show beside its
// reference (no scripts, no event attributes, nothing loaded from anywhere).

/** The longest note shown in a card, in characters; anything longer is read where it is. */
export const NOTE_MAX_CHARS = 1500;

const EPUB_NS = 'http://www.idpf.org/2007/ops';

/** @param {Element | null} el @returns {string[]} the element's epub:type and role words */
function typesOf(el) {
  if (!el?.getAttribute) return [];
  const type = el.getAttributeNS?.(EPUB_NS, 'type') ?? el.getAttribute('epub:type') ?? '';
  return `${type} ${el.getAttribute('role') ?? ''}`.toLowerCase().split(/\s+/).filter(Boolean);
}

const NOTE_TYPES = /^(doc-)?(footnote|endnote|rearnote|note)$/;
const NOTES_TYPES = /^(doc-)?(footnotes|endnotes|rearnotes|notes)$/;
/** Class or id words of notes, note sections and note references as converters write them. */
const NOTE_NAME = /(^|[\s_-])(foot|end)?notes?([\s_-]|$)|(^|[\s_-])fn\d*([\s_-]|$)|noteref|footnote-ref|notesbodytype/i;
/** The text of a typical reference mark: a number, a star or dagger, a letter, maybe bracketed. */
const MARK_TEXT = /^[[(（［〔【]?\s*(\d{1,4}|[*†‡§]+|[a-z]|[一二三四五六七八九十百〇]{1,4}|注\d*|註\d*)\s*[\])）］〕】]?$/i;

/**
 * Whether a link looks like a reference to a note: typed as one, named as one by its converter,
 * or a short mark (a number, a star) set as a superscript.
 * @param {Element} a
 */
export function isNoteReference(a) {
  if (typesOf(a).some(t => t === 'noteref' || t === 'doc-noteref')) return true;
  if (NOTE_NAME.test(`${a.getAttribute('class') ?? ''} ${a.getAttribute('id') ?? ''}`)) return true;
  const text = (a.textContent ?? '').trim();
  const sup = a.closest('sup') || a.querySelector('sup') || /super|sup/.test(a.getAttribute('style') ?? '');
  return MARK_TEXT.test(text) && (!!sup || text.length <= 4);
}

/**
 * Whether `target` is a note: an `aside`, an element typed as a note or standing in a notes
 * section; or, for a link that is a note reference, any short target that is not a chapter.
 * Gives the element whose content is the note, or null when the link should be followed.
 * @param {Element} a the link @param {Element | null} target the element its fragment names
 * @returns {Element | null}
 */
export function noteTarget(a, target) {
  if (!target || !target.ownerDocument) return null;
  const doc = target.ownerDocument;
  if (target === doc.body || target === doc.documentElement) return null;
  let note = target;
  // a target that is only an anchor at the start of its note (<a id="fn1"/>) stands for the note
  if (!(target.textContent ?? '').trim() && target.parentElement && target.parentElement !== doc.body) note = target.parentElement;
  const typed = note.localName === 'aside' || typesOf(note).some(t => NOTE_TYPES.test(t));
  let inNotes = false;
  for (let el = note.parentElement; el && el !== doc.documentElement; el = el.parentElement) {
    if (typesOf(el).some(t => NOTES_TYPES.test(t)) || NOTE_NAME.test(`${el.getAttribute('class') ?? ''} ${el.getAttribute('id') ?? ''}`)) {
      inNotes = true;
      break;
    }
  }
  if (!typed && !inNotes && !isNoteReference(a)) return null;
  // a chapter, or a heading that opens one, is read where it is
  if (/^h[1-6]$/.test(note.localName)) return null;
  if (note.querySelector('h1, h2, h3') && !typed && !inNotes) return null;
  const text = (note.textContent ?? '').replace(/\s+/g, ' ').trim();
  if (!text || text.length > NOTE_MAX_CHARS) return null;
  return note;
}

/** Whether the book hides this note in its flow (a footnote kept for pop-ups). @param {Element} note */
export function hiddenNote(note) {
  return note.localName === 'aside' && typesOf(note).some(t => /^(doc-)?(footnote|endnote|rearnote)$/.test(t));
}

/** Elements a note keeps (with their text); any other is replaced by its content. */
const KEPT = new Set(['p', 'span', 'em', 'strong', 'i', 'b', 'u', 's', 'sup', 'sub', 'small', 'br', 'q', 'cite',
  'blockquote', 'ol', 'ul', 'li', 'dl', 'dt', 'dd', 'code', 'ruby', 'rt', 'rp', 'abbr', 'mark', 'del', 'ins']);
/** Elements dropped with their content. */
const DROPPED = new Set(['script', 'style', 'link', 'meta', 'iframe', 'object', 'embed', 'img', 'image', 'svg', 'math',
  'video', 'audio', 'source', 'picture', 'canvas', 'form', 'input', 'button', 'select', 'textarea', 'template', 'noscript', 'title']);
/** Attributes a kept element keeps: nothing that runs, loads or styles from outside. */
const KEPT_ATTRIBUTES = new Set(['lang', 'xml:lang', 'dir']);

/**
 * The note's content as a fragment of `into` (the document that shows it): kept elements with
 * their language and direction only, links as their text, the way back to the reference (a
 * back link, the note's own number link) left out; nothing that runs or loads.
 * @param {Element} note @param {Document} into @param {string} [refId] the reference's id
 * @returns {DocumentFragment}
 */
export function noteContent(note, into, refId = '') {
  const out = into.createDocumentFragment();
  /** @param {Node} from @param {Node} to */
  const copy = (from, to) => {
    for (const node of from.childNodes) {
      if (node.nodeType === 3) { to.appendChild(into.createTextNode(/** @type {Text} */ (node).data)); continue; }
      if (node.nodeType !== 1) continue;
      const el = /** @type {Element} */ (node);
      const name = el.localName.toLowerCase();
      if (DROPPED.has(name)) continue;
      if (name === 'a' && isBackLink(el, refId)) continue;
      // a note's own heading that only repeats its mark (FictionBook notes are titled "1")
      if (/^(h[1-6]|header)$/.test(name) && (el.textContent ?? '').trim().length <= 6) continue;
      if (!KEPT.has(name)) { copy(el, to); continue; }
      const made = into.createElement(name);
      for (const attr of el.attributes) {
        const key = attr.name.toLowerCase();
        if (KEPT_ATTRIBUTES.has(key)) made.setAttribute(key === 'xml:lang' ? 'lang' : key, attr.value);
      }
      copy(el, made);
      to.appendChild(made);
    }
  };
  copy(note, out);
  return out;
}

/** A link from a note back to its reference (↩, "back", or to the reference's id). @param {Element} a @param {string} refId */
function isBackLink(a, refId) {
  const href = a.getAttribute('href') ?? '';
  if (refId && href.endsWith(`#${refId}`)) return true;
  if (typesOf(a).some(t => /backlink|doc-backlink/.test(t))) return true;
  if (/back|return/i.test(a.getAttribute('class') ?? '')) return true;
  return /^[\s↩︎↑⤴^]*$/u.test(a.textContent ?? '') && !!href;
}

/** The plain text of a note, white space folded. @param {Element} note */
export function noteText(note) {
  return (note.textContent ?? '').replace(/\s+/g, ' ').trim();
}

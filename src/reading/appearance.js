// How a book looks in the reader: the persisted ReaderSettings, the style text put into every
// section document and the four paper themes (the panel that changes them is the reader
// screen's).
import { store } from '../library/db.js';
import { typesetCSS, TEXT_ENGINE } from './typeset.js';
import { readingCSS } from './reading-aid.js';

/**
 * @typedef {{ mode: string, font: string, theme: string, size: number, lh: number,
 *   conv: string, typeset: string, [key: string]: any }} ReaderSettings
 */

/** @type {ReaderSettings} */
export const DEFAULT_SETTINGS = Object.freeze({
  mode: 'vertical', font: 'song', theme: 'xuan', size: 110, lh: 2.0, conv: 'none', typeset: 'on',
});

/** The paper themes, in swatch order. */
export const THEMES = {
  xuan: { name: '宣紙', bg: '#f4f3ee', fg: '#23262b', muted: '#5e6166', line: '#e0ded6', accent: '#4f6b5e', soft: '#e3e8e1' },
  kraft: { name: '牛皮紙', bg: '#e9dfc9', fg: '#2e2a22', muted: '#5f5848', line: '#d6cab0', accent: '#7a5a2f', soft: '#ddd0b3' },
  bamboo: { name: '竹青', bg: '#e1e8e1', fg: '#1f2a25', muted: '#4c5a53', line: '#c9d4cb', accent: '#3d5e50', soft: '#cfdcd2' },
  night: { name: '夜讀', bg: '#1c1f22', fg: '#d9d6cc', muted: '#9a9a94', line: '#33373b', accent: '#9ec2b0', soft: '#2a3430' },
};

/** Typeface stacks forced on the text; `original` keeps the book's own fonts. */
export const FONTS = {
  song: '"Velmora Serif", "Songti TC", "Noto Serif TC", "Source Han Serif TC", "Noto Serif CJK TC", "PMingLiU", "MingLiU", serif',
  kai: '"Velmora Kai", "Kaiti TC", "BiauKai", "DFKai-SB", "LXGW WenKai TC", serif',
  hei: '-apple-system, "PingFang TC", "Noto Sans TC", "Microsoft JhengHei", sans-serif',
  original: '',
};

const WRITING_MODE = {
  vertical: 'writing-mode: vertical-rl !important; -webkit-writing-mode: vertical-rl !important;',
  horizontal: 'writing-mode: horizontal-tb !important; -webkit-writing-mode: horizontal-tb !important;',
  original: '',
};

const FONT_SELECTORS = 'body, body p, body div, body span, body li, body blockquote, '
  + 'body h1, body h2, body h3, body h4, body h5, body h6, body a';

/** Stored settings overlaid on the defaults; unknown members are kept, values are not validated. */
export const settings = /** @type {ReaderSettings} */ ({ ...DEFAULT_SETTINGS, ...storedSettings() });

function storedSettings() {
  const stored = store.get('readerSettings', {});
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
}

/** Writes the whole ReaderSettings object to LocalSettings. */
export function saveSettings() {
  store.set('readerSettings', settings);
}

/** The theme record of the current setting (the default theme for an unknown key). */
export function theme() {
  return THEMES[settings.theme] || THEMES.xuan;
}

/**
 * The style text for section documents, from the current settings.
 * @returns {string}
 */
export function bookCSS() {
  const t = theme();
  const fontsURL = new URL('fonts/fonts.css', document.baseURI).href;
  const parts = [
    `@import url(${JSON.stringify(fontsURL)});`,
    `html { background: transparent !important; color: ${t.fg} !important; ${WRITING_MODE[settings.mode] ?? ''}${verticalForms()} }`,
    `body { background: transparent !important; color: inherit !important; font-size: ${settings.size}% !important; }`,
  ];
  if (settings.font !== 'original') parts.push(`${FONT_SELECTORS} { font-family: ${FONTS[settings.font] ?? FONTS.song} !important; }`);
  parts.push(
    `p, li, blockquote, dd, div { line-height: ${Number(settings.lh)} !important; }`,
    'p { text-align: justify; }',
    `a:link, a:visited { color: ${t.accent} !important; }`,
    'img, svg { max-width: 100%; max-height: 100%; }',
    `::selection { background: ${t.soft}; }`,
  );
  if (settings.typeset === 'on' && settings.mode !== 'original') parts.push(typesetCSS({ vertical: settings.mode === 'vertical' }));
  if (settings.mode === 'original' && TEXT_ENGINE.vertAlternates) parts.push(`:root[${VERTICAL_MARK}] { font-feature-settings: "vert" 1; }`);
  parts.push(readingCSS({ lineHeight: Number(settings.lh) }));
  const extra = /** @type {any} */ (window).__velmoraExtraCSS;
  if (extra) parts.push(String(extra));
  return parts.join('\n');
}

/**
 * In vertical mode, where the engine does not pick the fonts' vertical alternates by itself
 * (brackets, ellipses and the like would keep their horizontal shapes), the `vert` feature.
 */
function verticalForms() {
  return settings.mode === 'vertical' && TEXT_ENGINE.vertAlternates ? ' font-feature-settings: "vert" 1;' : '';
}

/** Marks a section document its own styles set vertically (see `markVertical`). */
const VERTICAL_MARK = 'data-vm-vertical';

/**
 * With the book's own writing mode, marks a section document whose own styles set it vertically,
 * so that the style text can ask for the fonts' vertical forms there (where the engine needs them
 * asked for) and nowhere else: in horizontal text they would be wrong.
 * @param {Document} doc
 */
export function markVertical(doc) {
  if (settings.mode !== 'original' || !TEXT_ENGINE.vertAlternates || !doc.body) return;
  const mode = doc.defaultView?.getComputedStyle(doc.body).writingMode ?? '';
  if (mode.startsWith('vertical')) doc.documentElement.setAttribute(VERTICAL_MARK, '');
}


// How a book looks in the reader: the persisted ReaderSettings, the style text put into every
// section document, the four paper themes and the settings panel that changes them.
import { store } from './db.js';
import { $ } from './ui.js';
import { typesetCSS, TEXT_ENGINE } from './typeset.js';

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
function theme() {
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

/** Puts the current theme on the reader screen: its key and its colour variables. */
export function applyThemeVars() {
  const reader = $('#reader');
  if (!reader) return;
  const t = theme();
  reader.dataset.theme = settings.theme;
  for (const key of ['bg', 'fg', 'muted', 'line', 'accent', 'soft']) reader.style.setProperty(`--r-${key}`, t[key]);
}

/** Makes the settings panel show the current settings. */
export function syncSettingsUI() {
  const segments = { segMode: 'mode', segFont: 'font', segConv: 'conv', segType: 'typeset' };
  for (const [id, key] of Object.entries(segments)) {
    for (const button of $(`#${id}`)?.querySelectorAll('button') ?? []) {
      button.classList.toggle('on', button.dataset.value === String(settings[key]));
    }
  }
  const swatches = $('#swatches');
  if (swatches) {
    swatches.replaceChildren(...Object.entries(THEMES).map(([key, t]) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.value = key;
      b.style.background = t.bg;
      b.setAttribute('aria-label', t.name);
      b.title = t.name;
      if (key === settings.theme) b.classList.add('on');
      return b;
    }));
  }
  setText('#themeName', theme().name);
  setValue('#fontSize', settings.size);
  setValue('#lineHeight', settings.lh);
  setText('#fontSizeVal', `${settings.size}%`);
  setText('#lineHeightVal', Number(settings.lh).toFixed(1));
}

function setText(selector, text) {
  const el = $(selector);
  if (el) el.textContent = text;
}

function setValue(selector, value) {
  const el = /** @type {HTMLInputElement} */ ($(selector));
  if (el) el.value = String(value);
}

/**
 * Wires the settings panel. `restyle` swaps the open book's style text, `remount` reopens
 * the book, `changeConv` handles the conversion segment (it loads the converter first).
 * @param {{ restyle: () => void, remount: () => void, changeConv: (value: string) => void }} actions
 */
export function wireSettingsPanel({ restyle, remount, changeConv }) {
  const onSegment = (id, handler) => $(`#${id}`)?.addEventListener('click', e => {
    const button = /** @type {HTMLElement} */ (e.target).closest('button');
    if (button?.dataset.value !== undefined) handler(button.dataset.value);
  });
  const choose = (key, value) => { settings[key] = value; saveSettings(); syncSettingsUI(); };
  onSegment('segMode', v => { choose('mode', v); remount(); });
  onSegment('segFont', v => { choose('font', v); restyle(); });
  onSegment('segType', v => { choose('typeset', v); remount(); });
  onSegment('segConv', v => changeConv(v));
  onSegment('swatches', v => {
    settings.theme = v;
    saveSettings();
    applyThemeVars();
    syncSettingsUI();
    restyle();
  });
  const slider = (id, key, parse, label) => {
    const input = /** @type {HTMLInputElement} */ ($(`#${id}`));
    input?.addEventListener('input', () => {
      settings[key] = parse(input.value);
      setText(`#${id}Val`, label(settings[key]));
      restyle();
    });
    input?.addEventListener('change', () => saveSettings());
  };
  slider('fontSize', 'size', v => Number(v), v => `${v}%`);
  slider('lineHeight', 'lh', v => Math.round(Number(v) * 10) / 10, v => Number(v).toFixed(1));
}

// The reader's appearance panel (Aa 排版) and the theme on the reader screen: shows the current
// ReaderSettings, changes them and tells the reader whether to restyle or remount the book.
import { settings, saveSettings, theme, THEMES } from '../../reading/appearance.js';
import { $ } from '../ui.js';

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

/**
 * Marks the 注音 segment with the open book's choice ('zhuyin', 'pinyin', or '' for none).
 * @param {string | undefined} value
 */
export function syncReadingAidUI(value) {
  for (const button of $('#segAid')?.querySelectorAll('button') ?? []) {
    button.classList.toggle('on', button.dataset.value === (value || 'off'));
  }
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
 * the book, `changeConv` handles the conversion segment (it loads the converter first),
 * `changeReadingAid` the 注音 segment of the open book.
 * @param {{ restyle: () => void, remount: () => void, changeConv: (value: string) => void,
 *   changeReadingAid: (value: string) => void }} actions
 */
export function wireSettingsPanel({ restyle, remount, changeConv, changeReadingAid }) {
  const onSegment = (id, handler) => $(`#${id}`)?.addEventListener('click', e => {
    const button = /** @type {HTMLElement} */ (e.target).closest('button');
    if (button?.dataset.value !== undefined) handler(button.dataset.value);
  });
  const choose = (key, value) => { settings[key] = value; saveSettings(); syncSettingsUI(); };
  onSegment('segMode', v => { choose('mode', v); remount(); });
  onSegment('segFont', v => { choose('font', v); restyle(); });
  onSegment('segType', v => { choose('typeset', v); remount(); });
  onSegment('segConv', v => changeConv(v));
  onSegment('segAid', v => changeReadingAid(v));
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

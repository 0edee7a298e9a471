// The about box, opened from the version label in the sidebar: the program's version and the
// third-party data and typefaces it carries with their licences, each licence's full text shown
// on request (read from the program's own files).
import { $ } from './ui.js';

/** Wires the version label and the box's buttons; called once at start-up. */
export function wireAbout() {
  const dialog = /** @type {HTMLDialogElement | null} */ ($('#aboutDialog'));
  const label = $('#version');
  if (!dialog || !label) return;
  const show = () => {
    $('#aboutVersion').textContent = label.textContent ?? '';
    const text = $('#aboutText');
    text.hidden = true;
    text.textContent = '';
    if (!dialog.open) dialog.showModal();
  };
  label.addEventListener('click', show);
  label.addEventListener('keydown', e => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); show(); }
  });
  dialog.addEventListener('click', async e => {
    const button = /** @type {HTMLElement} */ (e.target).closest?.('[data-licence]');
    if (!button) return;
    const text = $('#aboutText');
    text.hidden = false;
    text.textContent = '…';
    try {
      const answer = await fetch(new URL(button.getAttribute('data-licence') ?? '', document.baseURI));
      if (!answer.ok) throw new Error(`${answer.status}`);
      text.textContent = await answer.text();
    } catch (err) {
      console.warn(err);
      text.textContent = '授權全文讀不到。';
    }
    text.scrollTop = 0;
  });
}

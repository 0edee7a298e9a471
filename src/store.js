// The bookstore screen. Placeholder until that feature lands: the sidebar's store entry shows
// the static store area of the start page.

/**
 * Sets the bookstore up once at page start.
 * @param {object} _deps element look-up, toast, settings, getBooks, importFiles, removeBook, goShelf
 * @returns {{ show: () => void, render: () => void }}
 */
export function initStore(_deps) {
  return { show() {}, render() {} };
}

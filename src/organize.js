// Shelf organisation: scopes (bookcase, category, series, source, tag), the side groups, select
// mode and the selection bar. Placeholder until that feature lands: no scope, no side groups,
// select mode never on. The shelf calls exactly these functions.

/**
 * Whether a book is in the current scope (always, without a scope).
 * @param {any} _book
 * @returns {boolean}
 */
export const inScope = _book => true;

/**
 * The shelf title for a scope.
 * @param {{ type: string, value: string }} scope
 * @returns {string}
 */
export const scopeLabel = scope => String(scope?.value ?? '');

/** Redraws the side groups. */
export function renderSide() {}

/** Shows or hides the selection bar. */
export function renderSelbar() {}

/**
 * Whether select mode is on.
 * @returns {boolean}
 */
export const isSelecting = () => false;

/**
 * Whether a book is selected.
 * @param {string} _id
 * @returns {boolean}
 */
export const isSelected = _id => false;

/**
 * Switches select mode on if needed and adds the book to the selection or removes it.
 * @param {string} _id
 */
export function toggleSelect(_id) {}

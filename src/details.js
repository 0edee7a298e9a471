// The book details dialog. Placeholder until that feature lands; the card's "⋯" button calls it.

/**
 * Opens the details dialog for a book.
 * @param {string} _id
 */
export function openEdit(_id) {}

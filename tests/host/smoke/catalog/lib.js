// Shared by the 書庫 steps (prepended to each by catalog-check.sh): the servers' addresses, and
// what a reader does on the screen: open it, add a catalog through the form, follow a link,
// open a book's card.
const servers = JSON.parse(await smokeFile('servers.json').text());
const v = await waitFor(() => window.__velmora, 'the page');
await waitFor(() => performance.getEntriesByName('velmora:books-loaded').length, 'the library loaded');
const { books } = await import('/library/library.js');
const $ = sel => document.querySelector(sel);
const $$ = sel => [...document.querySelectorAll(sel)];
const text = sel => $(sel)?.textContent ?? '';
/** Shows the 書庫 screen (the list of catalogs). */
const showCatalogs = async () => {
  if (v.current) await v.closeReader();
  $('#nav [data-view="catalogs"]').click();
  await waitFor(() => !$('#catalogsView').hidden, 'the 書庫 screen');
  if (!$('#catTrail').hidden) $('#catTrail .crumb').click();
  await waitFor(() => $('.cat-intro'), 'the list of catalogs');
};
const type = (id, value) => {
  const el = document.getElementById(id);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
/** Fills the add form as a user would and saves it; waits for the form to close (or its refusal). */
const addCatalog = async ({ url, title = '', user = '', password = '' }) => {
  await showCatalogs();
  $('#catAdd').click();
  await waitFor(() => $('#catForm').open, 'the add form');
  type('catURL', url);
  type('catTitle', title);
  type('catUser', user);
  type('catPassword', password);
  $('#catSave').click();
  await waitFor(() => !$('#catForm').open || $('#catFormAnswer.bad'), 'the catalog added');
  check(!$('#catForm').open, `add refused: ${text('#catFormAnswer')}`);
};
/** Waits for the view to show something other than its loading line. */
const settled = what => waitFor(() => !/正在打開/.test(text('#catBody')) && $('#catBody').children.length, what, 30000);
/** Follows the navigation link titled `title`. */
const follow = async title => {
  const link = await waitFor(() => $$('#catBody .cat-nav-item').find(b => b.querySelector('.cat-nav-title').textContent === title), `the link ${title}`);
  link.click();
  await settled(`the feed ${title}`);
};
/** Opens the book card titled `title` (its page). */
const openCard = async title => {
  const card = await waitFor(() => $$('#catBody .cat-card').find(c => c.querySelector('.cat-card-title').textContent === title), `the card ${title}`);
  card.click();
  await waitFor(() => $('.cat-entry'), `the page of ${title}`);
};
/** Waits until the covers in sight have loaded (or fell back to their placeholders). */
// a card's cover is fetched (its data-src made its src) once its block comes near
const coversShown = () => waitFor(() => $$('#catBody .cat-cover img').every(i => (!i.dataset.src && i.complete) || i.getBoundingClientRect().top > innerHeight), 'the covers', 20000);

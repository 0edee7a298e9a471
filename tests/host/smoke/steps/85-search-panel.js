// Book search in the real web view: the sample book (Traditional text) opens, Ctrl+F shows the
// search panel, a Simplified query (鹤) finds its Traditional form (鶴) in chapter 卷二, Enter
// shows the first hit marked on the page; the picture shows the panel in the light theme.
const v = await waitFor(() => window.__velmora, 'the page');
const { settings, saveSettings } = await import('/reading/appearance.js');
settings.theme = 'xuan';
saveSettings();
const title = '浮生六記（節選）';
const onShelf = () => [...document.querySelectorAll('#grid [data-open]')].find(el => el.getAttribute('aria-label') === `打開 ${title}`);
if (!onShelf()) {
  await v.importFiles([new File([await (await fetch('sample/fusheng-liuji.txt')).arrayBuffer()], `${title}.txt`)]);
  (await import('/screens/ui.js')).hideToast();
}
await openFromShelf(title);
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true }));
await waitFor(() => !document.getElementById('searchPanel').hidden && document.activeElement?.id === 'searchQ', 'the search panel with its field focused');
const q = document.getElementById('searchQ');
q.value = '鹤';
q.dispatchEvent(new InputEvent('input', { bubbles: true }));
await waitFor(() => /^共 \d+ 筆$/.test(document.getElementById('searchCount').textContent), 'the count of hits');
const hits = [...document.querySelectorAll('#searchResults .search-hit')].map(b => b.textContent);
check(hits.length >= 3 && hits.every(h => h.includes('鶴')), `hits ${hits.join(' | ')}`);
const chapters = [...document.querySelectorAll('#searchResults .search-chapter')].map(e => e.textContent);
check(chapters.length >= 1 && chapters.every(c => c), `chapters ${chapters}`);
q.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
const marked = () => {
  const doc = v.current.view.renderer.getContents()[0]?.doc;
  return [...(doc?.defaultView.CSS.highlights.get('ink-search-current') ?? [])].map(r => r.toString());
};
await waitFor(() => marked().length === 1, 'the first hit marked on the page');
check(marked()[0] === '鶴', `marked ${marked()}`);
check(document.getElementById('searchCount').textContent.startsWith('1 / '), document.getElementById('searchCount').textContent);
await sleep(700);
return { count: document.getElementById('searchCount').textContent, chapters, first: hits[0], chapter: v.current.rec.chapter };

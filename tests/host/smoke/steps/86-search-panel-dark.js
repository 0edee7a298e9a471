// The search panel of step 85 in the night theme: the next hit is shown marked; the picture
// shows panel and marks in the dark theme. The saved theme goes back to the default right
// away (the open reader keeps showing the night colours until the next opening), and the next
// opening hides the panel, so later steps find the reader as it was.
const v = window.__velmora;
const { settings, saveSettings, applyThemeVars, restyle } = { ...(await import('/reading/appearance.js')), ...(await import('/screens/reader/appearance-panel.js')), ...(await import('/screens/reader/reader.js')) };
settings.theme = 'night';
applyThemeVars();
restyle();
document.getElementById('searchNext').click();
await waitFor(() => document.getElementById('searchCount').textContent.startsWith('2 / '), 'the second hit chosen');
const marked = () => {
  const doc = v.current.view.renderer.getContents()[0]?.doc;
  return [...(doc?.defaultView.CSS.highlights.get('ink-search-current') ?? [])].map(r => r.toString());
};
await waitFor(() => marked().length === 1, 'the second hit marked on the page');
check(document.getElementById('reader').dataset.theme === 'night', 'the night theme is not applied');
settings.theme = 'xuan';
saveSettings();
await sleep(900);
return { count: document.getElementById('searchCount').textContent, marked: marked() };

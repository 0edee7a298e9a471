// The page's entry: it fetches the application's modules only once the document is parsed, so
// the window paints its frame (sidebar, shelf heading, tools) while they load rather than after.
import('./app.js').catch(e => console.error('velmora: the application could not start', e));

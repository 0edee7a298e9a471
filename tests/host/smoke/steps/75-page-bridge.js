// The page bridge in the real window: the version, opening the maker's site through the
// desktop's default handler (smoke.sh registers a recorder as the handler and checks what it
// got), refusals naming the command or the address, malformed and oversized requests, and a
// Blob frame like a book's page that cannot use the bridge. The host keeps answering after all.
const reason = p => Promise.resolve().then(() => p).then(() => null, e => String(e?.message ?? e));
const refused = async (what, p, part) => {
  const r = await reason(p);
  check(r !== null, `${what} was not refused`);
  check(r.includes(part), `${what}: refusal "${r.slice(0, 200)}" does not name ${part}`);
  return r;
};

check(typeof PageBridge === 'object' && Object.isFrozen(PageBridge), 'no frozen PageBridge in the page');
check(await PageBridge.app.getVersion() === '0.2.1', 'getVersion did not answer 0.2.1');
await waitFor(() => document.getElementById('version').textContent === '硯舟閣 0.2.1', 'the version label');

// the maker's site opens (the recorder gets it); everything else is refused, naming the address
check(await reason(PageBridge.opener.openUrl('https://korvanex.net/velmora/store/smoke-check/')) === null,
  'openUrl on the site was refused');
const results = {};
for (const url of ['https://www.googleapis.com/books/v1/volumes?q=isbn:9789573317241', 'https://example.com/',
  'http://korvanex.net/', 'https://korvanex.net.evil.com/', 'https://korvanex.net@evil.com/', 'javascript:alert(1)',
  'file:///etc/passwd']) {
  results[url] = await refused(`openUrl ${url}`, PageBridge.opener.openUrl(url), url);
}
await refused('a named program', PageBridge.opener.openUrl('https://korvanex.net/', 'sh'), 'named program');
await refused('no address', PageBridge.opener.openUrl(), 'missing argument url');
await refused('an ungranted command', PageBridge.core.invoke('window.close'), 'window.close');
await refused('an unknown command', PageBridge.core.invoke('fs.read_file', { path: '/etc/passwd' }), 'fs.read_file');

// straight to the channel, without the page secret or not as a request
const channel = window.webkit.messageHandlers.velmora;
await refused('a request without the secret', channel.postMessage({ cmd: 'app.version', args: {} }), 'frame the host initialised');
await refused('a string', channel.postMessage('not json'), 'not a request object');
const cyclic = { cmd: 'app.version' };
cyclic.self = cyclic;
await refused('a value JSON cannot hold', channel.postMessage(cyclic), 'not JSON');
await refused('10 MB', channel.postMessage({ token: 'x', cmd: 'app.version', pad: 'x'.repeat(10 << 20) }), 'over the limit');
await refused('10 MB through the bridge', PageBridge.opener.openUrl('https://korvanex.net/' + 'x'.repeat(10 << 20)), 'over the limit');

// a Blob frame like a book's page: no bridge of its own, its scripts do not run, and a request
// through its channel is refused
const frame = document.createElement('iframe');
frame.style.cssText = 'position:fixed;width:10px;height:10px;opacity:0';
const html = '<!doctype html><html><body><p>書頁</p><script>window.ran = true; PageBridge.opener.openUrl("https://korvanex.net/from-book")</script></body></html>';
frame.src = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
await new Promise(r => { frame.onload = r; document.body.append(frame); });
const inner = frame.contentWindow;
check(inner.document.querySelector('p')?.textContent === '書頁', 'the frame did not load');
check(inner.PageBridge === undefined, 'the book frame has its own PageBridge');
check(inner.ran === undefined, 'a script in the book frame ran');
const innerChannel = inner.webkit?.messageHandlers?.velmora;
if (innerChannel) {
  await refused('a request from the book frame', innerChannel.postMessage({ cmd: 'opener.open_url', args: { url: 'https://korvanex.net/from-frame' } }),
    'frame the host initialised');
}
frame.remove();

check(await PageBridge.app.getVersion() === '0.2.1', 'the host stopped answering');
return { refused: Object.keys(results).length, frameChannel: !!innerChannel };

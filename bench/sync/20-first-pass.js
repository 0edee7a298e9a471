// Sync set up on a library of its books: the settings saved (the host keeps them first, so that
// the mark can go through), then saved again as the 同步 screen does, which runs the first full
// pass: every file, cover and document goes up.
const settings = { url: bench.url, user: bench.user, password: bench.password, folder: bench.folder };
await globalThis.PageBridge.sync.configure(settings);
await mark('first');
const t0 = performance.now();
await configureSync(settings);
localStorage.setItem('benchConfiguredAt', String(Date.now()));
await idle();
const ms = performance.now() - t0;
const s = syncStatus();
check(s.state === 'idle', `first pass: ${JSON.stringify(s.error)}`);
return { name: 'first', ms: Math.round(ms), text: s.last?.text ?? '' };

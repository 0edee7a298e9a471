// Shared by the sync benchmark's steps (prepended to each by bench/sync.sh): the settings, marks
// in the counting proxy's log and a timed pass.
const bench = JSON.parse(await smokeFile('bench.json').text());
const v = await waitFor(() => window.__velmora, 'the page');
await waitFor(() => performance.getEntriesByName('velmora:books-loaded').length, 'the library loaded', 120000);
const { configureSync, syncNow, syncStatus, INTERVAL_MINUTES } = await import('/library/sync/service.js');
const { books, saveBook } = await import('/library/library.js');
/** Marks the proxy's log through the program's own transport: what follows belongs to `name`. */
const mark = async name => {
  const r = await globalThis.PageBridge.sync.getText(`bench-mark/${name}`);
  check(r.status === 404, `mark ${name}: ${JSON.stringify(r)}`);
};
/** Waits for the pass running, if any. */
const idle = () => waitFor(() => syncStatus().state !== 'running', 'the pass to end', 1800000);
/**
 * Stays clear of the timer's pass (every INTERVAL_MINUTES from the settings' saving): a pass it
 * starts during a measured one would run right after it and count in its requests.
 */
const clearOfTimer = async () => {
  const period = INTERVAL_MINUTES * 60000;
  const into = (Date.now() - Number(localStorage.getItem('benchConfiguredAt'))) % period;
  if (into > period - 30000) {
    await sleep(period - into + 2000);
    await idle();
  }
};
/** One pass on request, timed from the call to its end; `name` marks its requests. */
const timedPass = async name => {
  await idle();
  await clearOfTimer();
  await mark(name);
  const t0 = performance.now();
  await syncNow();
  const ms = performance.now() - t0;
  const s = syncStatus();
  check(s.state === 'idle', `${name}: ${JSON.stringify(s.error)}`);
  return { name, ms: Math.round(ms), text: s.last?.text ?? '' };
};

// Nothing changed: a pass right after the first (on a server whose PUT answers carry no ETag it
// reads once what the first wrote), then `bench.runs` passes of the steady state. Then, to tell
// where a pass's time goes, the pass's three listings alone through the host (PROPFIND, the
// host's reading of the answer, the bridge), as often.
const passes = [await timedPass('second')];
for (let i = 1; i <= bench.runs; i++) passes.push(await timedPass(`unchanged-${i}`));
await idle();
await mark('lists');
const lists = [];
for (let i = 0; i < bench.runs; i++) {
  const t0 = performance.now();
  let entries = 0;
  for (const dir of ['library', 'books', 'devices']) {
    const r = await globalThis.PageBridge.sync.list(dir);
    check(r.status === 207, `list ${dir}: ${JSON.stringify(r).slice(0, 200)}`);
    entries += r.entries.length;
  }
  lists.push({ ms: Math.round((performance.now() - t0) * 10) / 10, entries });
}
return { passes, lists };

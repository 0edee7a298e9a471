// A slow server (every answer two seconds late): B reads on while its pass at start runs. Each
// page turn shows the next page while the pass is still running, and the status says the
// server is slow.
document.querySelector('#nav [data-view="shelf"]').click();
await openFromShelf('閒話選');
check(syncStatus().state === 'running', 'the pass at start is not running any more');
const slowSaid = () => /伺服器回應很慢/.test(document.getElementById('syncLine').textContent)
  && /伺服器回應很慢/.test(document.getElementById('syncStatus').textContent);
let turns = 0, turnsSlow = 0;
// four pages on, four back, while the pass runs, until three turns were made after "slow" showed
while (turnsSlow < 3) {
  check(syncStatus().state === 'running', `the pass ended after ${turns} turns before the status said the server is slow`);
  const wasSlow = slowSaid();
  const before = v.current.view.lastLocation;
  const key = Math.floor(turns / 4) % 2 ? 'PageUp' : 'PageDown';
  document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  await waitFor(() => v.current.view.lastLocation !== before && v.current.view.lastLocation.cfi !== before.cfi, `page turn ${turns + 1}`, 5000);
  check(syncStatus().state === 'running', `the pass ended before turn ${turns + 1} showed, so it cannot tell`);
  turns++;
  if (wasSlow) turnsSlow++;
  await sleep(300);
}
const said = document.getElementById('syncLine').textContent;
await waitFor(() => syncStatus().state !== 'running', 'the slow pass to end', 120000);
check(syncStatus().state === 'idle', `the slow pass: ${JSON.stringify(syncStatus().error)}`);
return { turns, said };

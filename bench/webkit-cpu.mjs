// The main-thread CPU time of the WebKitGTK web processes behind a page (from Linux /proc), the
// counterpart of Chromium's ThreadTime metric: on a shared, busy machine it shows what the work
// itself costs, apart from the time spent waiting for a core. Its resolution is one clock tick
// (10 ms on Linux), so only medians of runs of some 100 ms and more say much.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim() || 100);

/** The fields after the command name of /proc/PID/stat (or of one thread's stat), or null. @param {string} path */
function statFields(path) {
  try {
    const stat = readFileSync(path, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

/** Every process below `root`, with its command name. @param {number} root */
function descendants(root) {
  /** @type {Map<number, number[]>} */
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const ppid = Number(statFields(`/proc/${name}/stat`)?.[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid)?.push(Number(name));
  }
  const out = [];
  for (let queue = [root]; queue.length;) {
    for (const pid of children.get(/** @type {number} */ (queue.shift())) ?? []) {
      let comm = '';
      try { comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch {}
      out.push({ pid, comm });
      queue.push(pid);
    }
  }
  return out;
}

/**
 * A clock of the main-thread CPU time (ms) of the web processes of a WebKitGTK test page
 * (tests/browser/webkit.mjs): the sum over every web process its browser runs, so that a page
 * whose process is swapped keeps being counted.
 * @param {any} page
 * @returns {() => number}
 */
export function webkitThreadTime(page) {
  const driverPid = page.driver?.proc?.pid;
  if (!driverPid) return () => NaN;
  return () => {
    let ticks = 0;
    for (const { pid, comm } of descendants(driverPid)) {
      if (!comm.startsWith('WebKitWebProces')) continue; // the name cut to 15 characters
      const f = statFields(`/proc/${pid}/task/${pid}/stat`);
      if (f) ticks += Number(f[11]) + Number(f[12]); // utime, stime
    }
    return ticks * TICK_MS;
  };
}

// Helpers in scope for every smoke step (tests/host/smoke/steps/*.js). A step is the body of an
// async function run in the desktop window's page; it fails by throwing.

/** Polls `probe` until it returns a truthy value; throws `what` after `ms` milliseconds. */
const waitFor = async (probe, what = 'condition', ms = 20000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise(r => setTimeout(r, 50));
  }
};

/** Throws with `message` unless `cond` holds. */
const check = (cond, message) => { if (!cond) throw new Error(message); };

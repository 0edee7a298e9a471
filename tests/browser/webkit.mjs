// The browser tests' pages in WebKitGTK: Debian's WebKitWebDriver drives build/velmora-webkit-browser
// (tests/browser/webkit_browser.cpp: a bare window of the WebKitGTK build the desktop host links,
// in automation mode) against velmora-preview. Every page gets its own driver and browser, so
// its storage (a new profile folder) starts empty as in a fresh Chromium context. A page object offers the few
// Playwright page operations the tests use, with the same meaning (screenshot: of the viewport only): evaluate and waitForFunction
// run in the page and carry undefined, NaN, -0, Date, errors and typed arrays both ways (as in
// Playwright, a Map or Set arrives as an empty object); clicks, keys, pointer moves and wheel
// turns are WebDriver actions, that is real input events; console messages and uncaught errors
// are read from the browser's console output and arrive as 'console' and 'pageerror' events and
// in `page.errors`. Needs a display (the `webkit` test runs under Xvfb).
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { existsSync, mkdtempSync, openSync, readSync, closeSync, fstatSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const DRIVER = process.env.WEBKIT_WEBDRIVER || 'WebKitWebDriver';
export const BROWSER = join(HERE, '..', '..', 'build', 'velmora-webkit-browser');

/**
 * Whether an address is the application's page. Its modules load after the document (the entry
 * boot.js imports them), so its load event does not mean the application has started.
 * @param {string} url
 */
export const isAppPage = url => ['/', '/index.html'].includes(new URL(url).pathname);

/** The script that tells the application has started: its automation hook exists. */
export const APP_STARTED = () => '__velmora' in window;

/** A loopback port nobody listens on. */
async function freePort() {
  const srv = createServer();
  await new Promise(r => srv.listen(0, '127.0.0.1', r));
  const { port } = /** @type {import('node:net').AddressInfo} */ (srv.address());
  await new Promise(r => srv.close(r));
  return port;
}

const sleep = ms => new Promise(r => setTimeout(r, ms));

// ---- values across the WebDriver boundary (JSON) ----
// Both functions run in node and in the page, so they use nothing from outside themselves.

/** @param {any} v @returns {any} */
function encodeValue(v, seen = new Set()) {
  if (v === undefined || typeof v === 'function' || typeof v === 'symbol') return { $u: 1 };
  if (v === null || typeof v === 'boolean' || typeof v === 'string') return v;
  if (typeof v === 'number') return Number.isFinite(v) && !Object.is(v, -0) ? v : { $n: Object.is(v, -0) ? '-0' : String(v) };
  if (typeof v === 'bigint') return { $b: String(v) };
  if (seen.has(v)) return { $u: 1 };
  seen.add(v);
  try {
    const tag = Object.prototype.toString.call(v).slice(8, -1);
    if (Array.isArray(v)) return v.map(x => encodeValue(x, seen));
    if (tag === 'Date') return { $d: v.getTime() };
    if (tag === 'RegExp') return { $r: [v.source, v.flags] };
    if (tag === 'Error' || v instanceof Error) return { $e: [v.name, v.message, v.stack] };
    if (ArrayBuffer.isView(v) && tag !== 'DataView') return { $t: [tag, Array.from(/** @type {any} */ (v), Number)] };
    // pairs, since the driver's JSON does not keep the order of keys
    return { $o: Object.keys(v).map(k => [k, encodeValue(v[k], seen)]) };
  } finally {
    seen.delete(v);
  }
}

/** @param {any} v @returns {any} */
function decodeValue(v) {
  if (v === null || typeof v !== 'object') return v;
  if (Array.isArray(v)) return v.map(decodeValue);
  if ('$u' in v) return undefined;
  if ('$n' in v) return v.$n === '-0' ? -0 : Number(v.$n);
  if ('$b' in v) return BigInt(v.$b);
  if ('$d' in v) return new Date(v.$d);
  if ('$r' in v) return new RegExp(v.$r[0], v.$r[1]);
  if ('$e' in v) { const e = new Error(v.$e[1]); e.name = v.$e[0]; e.stack = v.$e[2]; return e; }
  if ('$t' in v) return new globalThis[v.$t[0]](v.$t[1]);
  const o = {};
  for (const [k, x] of v.$o) o[k] = decodeValue(x);
  return o;
}

/** The body of an asynchronous WebDriver script that runs `fn(arg)` (or `fn` itself in a loop). */
function pageScript(fn, body) {
  const source = typeof fn === 'function' ? fn.toString() : `() => (${fn})`;
  return `const done = arguments[arguments.length - 1];
const encodeValue = ${encodeValue.toString()};
const decodeValue = ${decodeValue.toString()};
const fn = (${source});
const arg = decodeValue(arguments[0]);
const mark = arguments[1];
(async () => { ${body} })().then(
  v => { console.debug(mark); done({ value: encodeValue(v) }); },
  e => { console.debug(mark); done({ thrown: encodeValue(e instanceof Error ? e : new Error(String(e))) }); });`;
}

// ---- keys ----

/** WebDriver key codes of the key names Playwright accepts. */
const KEYS = {
  Backspace: '\uE003', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009', Alt: '\uE00A',
  Escape: '\uE00C', Space: ' ', PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', Insert: '\uE016',
  Delete: '\uE017', Meta: '\uE03D', F1: '\uE031', F11: '\uE03B', F12: '\uE03C',
};
const keyValue = name => {
  if (KEYS[name]) return KEYS[name];
  if ([...name].length === 1) return name;
  throw new Error(`unknown key ${name}`);
};

// ---- driver ----

/** One WebKitWebDriver process with one session (one browser). */
class Driver {
  /** @param {string} dir a work folder for the console log */
  static async start(dir) {
    const port = await freePort();
    const log = join(dir, `console-${port}.log`);
    writeFileSync(log, '');
    const proc = spawn(DRIVER, [`--port=${port}`], {
      stdio: ['ignore', 'ignore', 'ignore'],
      env: { ...process.env, VELMORA_CONSOLE_LOG: log, VELMORA_WEBKIT_BROWSER: BROWSER, VELMORA_WEBKIT_PROFILE: join(dir, `profile-${port}`) },
    });
    const exited = new Promise((_, reject) => proc.once('exit', code => reject(new Error(`WebKitWebDriver exited with ${code}`))));
    exited.catch(() => {});
    const d = new Driver(proc, `http://127.0.0.1:${port}`, log);
    for (let i = 0; ; i++) {
      try { await fetch(`${d.base}/status`); break; } catch (e) { if (i > 100) throw e; }
      await Promise.race([sleep(50), exited]);
    }
    const session = await d.send('POST', '/session', { capabilities: { alwaysMatch: {
      'webkitgtk:browserOptions': { binary: join(HERE, 'webkit-browser.sh'), args: ['--automation'] },
    } } });
    d.path = `/session/${session.sessionId}`;
    await d.send('POST', '/timeouts', { script: 30 * 60 * 1000, pageLoad: 60 * 1000 });
    d.current = await d.send('GET', '/window');
    return d;
  }

  constructor(proc, base, log) {
    this.proc = proc;
    this.base = base;
    this.log = log;
    this.path = '';
    this.current = '';
    this.marks = 0;
  }

  /** A WebDriver command of this session (or of the driver when `path` starts with /session). */
  async send(method, path, body) {
    const url = this.base + (path.startsWith('/session') || path === '/status' ? path : this.path + path);
    const r = await fetch(url, { method, headers: { 'content-type': 'application/json' },
      body: method === 'POST' ? JSON.stringify(body ?? {}) : undefined });
    const { value } = await r.json();
    if (value && typeof value === 'object' && value.error) throw new Error(`WebDriver ${value.error}: ${value.message}`);
    return value;
  }

  async stop() {
    if (this.path) await this.send('DELETE', this.path).catch(() => {});
    this.proc.kill();
  }
}

/** Reads the browser's console output as it grows: `CONSOLE [SOURCE] LEVEL text` lines. */
class ConsoleLog {
  constructor(file) {
    this.fd = openSync(file, 'r');
    this.offset = 0;
    this.rest = '';
    this.last = null;
  }

  /** New complete messages since the last call, as { source, level, text } (text grows with continuation lines). */
  read() {
    const size = fstatSync(this.fd).size;
    if (size <= this.offset) return [];
    const buf = Buffer.alloc(size - this.offset);
    readSync(this.fd, buf, 0, buf.length, this.offset);
    this.offset = size;
    const lines = (this.rest + buf.toString('utf8')).split('\n');
    this.rest = lines.pop();
    const out = [];
    for (const line of lines) {
      const m = /^(?:.*:\d+:\d+: )?CONSOLE (?:([A-Z]+) )?(LOG|DEBUG|INFO|WARN|ERROR) (.*)$/.exec(line);
      if (m) out.push(this.last = { source: m[1] ?? 'CONSOLE', level: m[2], text: m[3] });
      else if (this.last) this.last.text += '\n' + line;
    }
    return out;
  }

  close() { closeSync(this.fd); }
}

const CONSOLE_TYPES = { LOG: 'log', DEBUG: 'debug', INFO: 'info', WARN: 'warning', ERROR: 'error' };
const MARK = '\u2063velmora-mark-';

// ---- pages ----

/** A window of a driver's browser, with the Playwright page operations the tests use. */
class WebKitPage extends EventEmitter {
  /** @param {Driver} driver @param {string} handle @param {ConsoleLog|null} log */
  constructor(driver, handle, log) {
    super();
    this.driver = driver;
    this.handle = handle;
    this.log = log;
    /** @type {Error[]} */
    this._errors = [];
    this.pointer = { x: 0, y: 0 };
    this.closed = false;
    this.mouse = {
      move: async (x, y) => {
        this.pointer = { x: Math.round(x), y: Math.round(y) };
        await this.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', x: this.pointer.x, y: this.pointer.y, origin: 'viewport', duration: 0 }] }]);
      },
      down: () => this.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerDown', button: 0 }] }]),
      up: () => this.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerUp', button: 0 }] }]),
      // Like Chromium's, returns once the page has handled the turn: WebKit scrolls a frame or two
      // after the driver's action ends.
      wheel: async (deltaX, deltaY) => {
        await this.actions([{ type: 'wheel', id: 'wheel',
          actions: [{ type: 'scroll', x: this.pointer.x, y: this.pointer.y, deltaX: Math.round(deltaX), deltaY: Math.round(deltaY), origin: 'viewport', duration: 0 }] }]);
        await this.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      },
    };
    this.keyboard = {
      press: async combo => {
        const names = combo === '+' ? ['+'] : combo.split('+');
        const values = names.map(keyValue);
        await this.actions([{ type: 'key', id: 'keyboard', actions: [
          ...values.map(value => ({ type: 'keyDown', value })),
          ...values.reverse().map(value => ({ type: 'keyUp', value })),
        ] }]);
      },
    };
  }

  /** Uncaught errors of the page so far. */
  get errors() {
    this.drain();
    return this._errors;
  }

  /** Turns new console lines into events; resolves once `mark` (if given) has come through. */
  async drainUntil(mark) {
    for (let i = 0; i < 100; i++) {
      if (this.drain(mark)) return;
      await sleep(10);
    }
  }

  drain(mark) {
    let seen = false;
    if (!this.log) return true;
    for (const m of this.log.read()) {
      if (m.text.startsWith(MARK)) { if (m.text === mark) seen = true; continue; }
      if (m.source === 'JS' && m.level === 'ERROR') {
        const text = m.text.replace(/^Unhandled Promise Rejection: /, '');
        const e = new Error(text.replace(/^[A-Za-z]*Error: /, ''));
        e.name = /^([A-Za-z]*Error): /.exec(text)?.[1] ?? 'Error';
        this._errors.push(e);
        this.emit('pageerror', e);
      } else {
        const msg = { type: () => CONSOLE_TYPES[m.level], text: () => m.text };
        this.emit('console', msg);
      }
    }
    return seen || mark === undefined;
  }

  async activate() {
    if (this.closed) throw new Error('the page is closed');
    if (this.driver.current !== this.handle) {
      await this.driver.send('POST', '/window', { handle: this.handle });
      this.driver.current = this.handle;
    }
  }

  async send(method, path, body) {
    await this.activate();
    return this.driver.send(method, path, body);
  }

  /** Input actions; the input state stays as they leave it (no release: that moves the pointer home). */
  async actions(sources) {
    await this.send('POST', '/actions', { actions: sources });
  }

  /** Runs a page script (see pageScript) and gives its decoded result or throws its error. */
  async run(fn, arg, body) {
    const mark = MARK + ++this.driver.marks;
    const r = await this.send('POST', '/execute/async', { script: pageScript(fn, body), args: [encodeValue(arg), mark] });
    await this.drainUntil(mark);
    if (r && 'thrown' in r) {
      const e = decodeValue(r.thrown);
      throw Object.assign(new Error(`page.evaluate: ${e.name}: ${e.message}`), { name: e.name, pageStack: e.stack });
    }
    return decodeValue(r?.value);
  }

  /** @param {Function|string} fn @param {any} [arg] */
  evaluate(fn, arg) {
    return this.run(fn, arg, 'return await fn(arg);');
  }

  /** Polls `fn(arg)` each frame until it is truthy. */
  async waitForFunction(fn, arg, { timeout = 30000 } = {}) {
    const value = await this.run(fn, [arg, timeout], `
      const [a, timeout] = arg;
      const end = Date.now() + timeout;
      for (;;) {
        const v = await fn(a);
        if (v) return v;
        if (timeout && Date.now() > end) throw Object.assign(new Error('waitForFunction: timeout ' + timeout + ' ms exceeded'), { name: 'TimeoutError' });
        await new Promise(r => { requestAnimationFrame(r); setTimeout(r, 50); });
      }`);
    return { jsonValue: async () => value };
  }

  /** Waits for an element of `selector` that is visible (state 'attached': present). */
  async waitForSelector(selector, { state = 'visible', timeout = 30000 } = {}) {
    await this.waitForFunction(([selector, state]) => {
      const el = document.querySelector(selector);
      if (!el) return state === 'detached' || state === 'hidden';
      const visible = el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
      return state === 'attached' || (state === 'visible' ? visible : state === 'hidden' ? !visible : false);
    }, [selector, state], { timeout });
  }

  waitForTimeout(ms) { return sleep(ms); }

  /** A pointer click in the middle of the first element of `selector`, scrolled into view. */
  async click(selector, { force = false, timeout = 30000 } = {}) {
    await this.waitForSelector(selector, { state: force ? 'attached' : 'visible', timeout });
    const [x, y] = await this.evaluate(selector => {
      const el = document.querySelector(selector);
      const inView = r => r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
      if (!inView(el.getBoundingClientRect())) el.scrollIntoView({ block: 'center', inline: 'center' });
      const r = el.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    }, selector);
    this.pointer = { x: Math.round(x), y: Math.round(y) };
    await this.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', x: this.pointer.x, y: this.pointer.y, origin: 'viewport', duration: 0 },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ] }]);
  }

  /** A PNG of the page's viewport, as drawn (WebDriver's screenshot of the current window). */
  async screenshot() {
    return Buffer.from(await this.send('GET', '/screenshot'), 'base64');
  }

  async focus(selector) {
    await this.waitForSelector(selector, { state: 'attached' });
    await this.evaluate(selector => document.querySelector(selector).focus(), selector);
  }

  async textContent(selector) {
    await this.waitForSelector(selector, { state: 'attached' });
    return this.evaluate(selector => document.querySelector(selector).textContent, selector);
  }

  async isVisible(selector) {
    return this.evaluate(selector => {
      const el = document.querySelector(selector);
      return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    }, selector);
  }

  async isHidden(selector) { return !(await this.isVisible(selector)); }

  async goto(url) {
    await this.send('POST', '/url', { url });
    this.lastUrl = url;
    this.drain();
    if (isAppPage(url)) await this.waitForFunction(APP_STARTED);
    return null;
  }

  async reload() {
    await this.send('POST', '/refresh');
    this.drain();
    if (this.lastUrl && isAppPage(this.lastUrl)) await this.waitForFunction(APP_STARTED);
    return null;
  }

  /** The address of the page. */
  url() { return this.lastUrl; }

  /** 'load' and 'domcontentloaded': the document has loaded; 'networkidle': and no resource arrived for 500 ms. */
  async waitForLoadState(state = 'load') {
    await this.waitForFunction(state => {
      if (document.readyState !== 'complete') return false;
      if (state !== 'networkidle') return true;
      const n = performance.getEntriesByType('resource').length;
      const w = /** @type {any} */ (window);
      if (w.__idle?.n !== n) w.__idle = { n, since: performance.now() };
      return performance.now() - w.__idle.since >= 500;
    }, state);
    this.lastUrl = await this.send('GET', '/url');
  }

  /** The windows of this page's browser, as Playwright's browser context shows them. */
  context() {
    const driver = this.driver;
    const known = () => driver.pages.filter(p => !p.closed);
    return {
      pages: () => known(),
      /** A window opened by the page (only 'page' events). */
      waitForEvent: async (event, { timeout = 30000 } = {}) => {
        if (event !== 'page') throw new Error(`context event ${event} is not supported in WebKit`);
        const before = new Set(known().map(p => p.handle));
        const end = Date.now() + timeout;
        for (;;) {
          const handles = await driver.send('GET', '/window/handles');
          for (const h of handles) {
            if (before.has(h) || driver.pages.some(p => p.handle === h)) continue;
            const popup = new WebKitPage(driver, h, null);
            driver.pages.push(popup);
            return popup;
          }
          if (Date.now() > end) throw new Error(`waitForEvent('page'): timeout ${timeout} ms exceeded`);
          await sleep(50);
        }
      },
    };
  }

  async close() {
    if (this.closed) return;
    if (this === this.driver.pages[0]) {
      for (const p of this.driver.pages) p.closed = true;
      await this.driver.stop();
      this.log?.close();
      return;
    }
    await this.send('DELETE', '/window').catch(() => {});
    this.closed = true;
    this.driver.current = '';
  }
}

/**
 * One preview server and a WebKit page maker for a test file, like harness.startSession:
 * `newPage(path, { viewport })` starts a browser whose page shows `url + path` (not loaded when
 * path is null), its inner size that of the viewport (default 1280 × 820).
 * @param {{ url: string, stop: () => void }} preview
 */
export async function startWebKitSession(preview) {
  if (!existsSync(BROWSER)) throw new Error(`${BROWSER} is missing: build first (cmake --build build)`);
  const dir = mkdtempSync(join(tmpdir(), 'velmora-webkit-'));
  /** @type {WebKitPage[]} */
  const pages = [];
  return {
    url: preview.url,
    engine: 'webkit',
    async newPage(path = '', { viewport = { width: 1280, height: 820 } } = {}) {
      const driver = await Driver.start(dir);
      const page = new WebKitPage(driver, driver.current, new ConsoleLog(driver.log));
      /** @type {any} */ (driver).pages = [page];
      pages.push(page);
      // the outer size that gives the viewport asked for
      let rect = { width: viewport.width, height: viewport.height };
      for (let i = 0; i < 3; i++) {
        await page.send('POST', '/window/rect', { x: 0, y: 0, ...rect });
        const [w, h] = await page.evaluate(() => [innerWidth, innerHeight]);
        if (w === viewport.width && h === viewport.height) break;
        rect = { width: rect.width + viewport.width - w, height: rect.height + viewport.height - h };
      }
      if (path !== null) await page.goto(preview.url + path);
      page.lastUrl = preview.url + (path ?? '');
      return page;
    },
    async close() {
      for (const p of pages) await p.close().catch(() => {});
      preview.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

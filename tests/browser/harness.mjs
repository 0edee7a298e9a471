// Shared set-up for browser tests: the real preview server (build/velmora-preview, which
// answers from the same asset table as the desktop host) and Debian's Chromium driven by
// playwright-core, or with VELMORA_ENGINE=webkit WebKitGTK through WebKitWebDriver (webkit.mjs,
// same page operations). Each test file calls `startSession()` once and `newPage()` per test.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { startWebKitSession, isAppPage, APP_STARTED } from './webkit.mjs';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PREVIEW = join(ROOT, 'build', 'velmora-preview');
export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
/** The browser engine the tests run in: 'chromium' (default) or 'webkit'. */
export const ENGINE = process.env.VELMORA_ENGINE || 'chromium';
if (!['chromium', 'webkit'].includes(ENGINE)) throw new Error(`VELMORA_ENGINE=${ENGINE}: use chromium or webkit`);

/** Flags this machine's Chromium needs to start headless without reaching for the network. */
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/**
 * Starts velmora-preview on a free loopback port; resolves with its base URL and a stop function.
 * @param {string[]} [args] more arguments, e.g. ['--site', origin]
 */
export async function startPreview(args = []) {
  if (!existsSync(PREVIEW)) throw new Error(`${PREVIEW} is missing: build first (cmake --build build)`);
  const proc = spawn(PREVIEW, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('velmora-preview printed no address')), 10000);
    proc.once('exit', code => reject(new Error(`velmora-preview exited with ${code}`)));
    lines.once('line', line => { clearTimeout(timer); resolve(line.trim()); });
  });
  return { url: url.endsWith('/') ? url : url + '/', stop: () => proc.kill() };
}

/**
 * One preview server and one browser for a test file. `newPage(path)` opens a page of the
 * application origin in a fresh browser context (so IndexedDB and localStorage start empty)
 * and collects page errors into `page.errors`; on the application's page, `goto` and `reload`
 * return once the application has started. `previewArgs` go to velmora-preview.
 * @param {{ previewArgs?: string[] }} [options]
 */
export async function startSession({ previewArgs = [] } = {}) {
  const preview = await startPreview(previewArgs);
  if (ENGINE === 'webkit') return startWebKitSession(preview);
  const userDataDir = mkdtempSync(join(tmpdir(), 'velmora-chromium-'));
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
  const contexts = [];
  return {
    url: preview.url,
    engine: ENGINE,
    browser,
    /** @param {string} [path] @param {import('playwright-core').BrowserContextOptions} [options] */
    async newPage(path = '', options = {}) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, ...options });
      contexts.push(context);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', e => errors.push(e));
      Object.assign(page, { errors });
      // on the application's page, navigation ends once the application has started
      for (const name of /** @type {const} */ (['goto', 'reload'])) {
        const navigate = page[name].bind(page);
        Object.assign(page, { [name]: async (/** @type {any[]} */ ...args) => {
          const response = await navigate(...args);
          if (isAppPage(page.url())) await page.waitForFunction(APP_STARTED);
          return response;
        } });
      }
      if (path !== null) await page.goto(preview.url + path);
      return page;
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      preview.stop();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

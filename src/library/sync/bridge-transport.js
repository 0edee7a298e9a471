// The sync transport over the desktop host's bridge (`PageBridge.sync`): the host speaks WebDAV
// to the user's server, the page only names paths under the sync folder. An answer without a
// usable status (status 0: unreachable, refused certificate, a timeout, a refused answer) ends
// the pass as an Error carrying the host's reason and message.

/**
 * @typedef {{ status: number, reason?: string, message?: string, [k: string]: any }} Answer
 * @typedef {{
 *   list(path: string): Promise<Answer>, getText(path: string): Promise<Answer>,
 *   putText(path: string, text: string, options?: object): Promise<Answer>,
 *   putBlob(path: string, blob: Blob, options?: object): Promise<Answer>,
 *   getBlob(path: string, options?: object): Promise<Answer>,
 *   mkcol(path: string): Promise<Answer>, remove(path: string, options?: object): Promise<Answer>,
 * }} SyncBridge
 */

/**
 * The host's answer, or the error that ends the pass when there was none.
 * @param {Answer} answer
 * @returns {any}
 */
function answered(answer) {
  if (answer && Number(answer.status) > 0) return answer;
  const e = new Error(answer?.message || '連不上同步伺服器');
  throw Object.assign(e, { reason: answer?.reason || 'unreachable' });
}

/**
 * The transport of the sync pass over the host bridge.
 * @param {SyncBridge} bridge
 * @returns {import('./engine.js').Transport}
 */
export function bridgeTransport(bridge) {
  return {
    list: async dir => {
      const r = answered(await bridge.list(dir));
      const entries = Array.isArray(r.entries) ? r.entries : [];
      return { status: r.status, entries: entries.map((/** @type {any} */ e) => ({ ...e, path: String(e.path).replace(/\/+$/, '') })) };
    },
    getText: async path => answered(await bridge.getText(path)),
    putText: async (path, text, options) => answered(await bridge.putText(path, text, options)),
    getFile: async (path, sha256) => answered(await bridge.getBlob(path, { sha256 })),
    putFile: async (path, blob, options) => answered(await bridge.putBlob(path, blob, options)),
    mkcol: async path => answered(await bridge.mkcol(path)),
    remove: async (path, options) => answered(await bridge.remove(path, options)),
  };
}

// Page side of the bridge, injected by the host into the application's top frame before the
// page's own scripts run. The host appends the call with the page secret, which stays inside
// this closure: a request without it is refused by the host. Installs
//  - the global `PageBridge` (app, window, opener, sync, catalog and a generic core.invoke),
//  - window dragging from elements marked with data-drag-region,
//  - link interception: new-window and Control/Shift clicks on web, mail and phone links are
//    handed to the system through the open-URL request.
// Each request's promise carries its answer; the host calls page functions of its own only to
// say that something is waiting (files handed to the program, a finished download) and how a
// catalog download goes (__velmoraCatalogProgress, defined here and fixed).
(function installPageBridge(token, coverKey) {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  if (!handler || window.top !== window || 'PageBridge' in window) return;
  // Captured now, before any page script can replace them.
  const post = handler.postMessage.bind(handler);
  const freeze = Object.freeze;
  const ErrorType = Error;
  const UrlType = URL;
  const HTMLElementType = HTMLElement;
  const AnchorType = HTMLAnchorElement;
  const fetchOnce = window.fetch.bind(window);
  const BlobType = Blob;
  const encoder = new TextEncoder();
  const stringify = JSON.stringify;
  const FileType = File;
  const DOMExceptionType = DOMException;
  const PromiseType = Promise;
  const MapType = Map;
  const encode = encodeURIComponent;
  const randomValues = crypto.getRandomValues.bind(crypto);
  const randomName = () => Array.from(randomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, '0')).join('');
  const appBase = `${location.protocol}//${location.host}`;

  /** One request; resolves with the host's answer, rejects with an Error carrying its message. */
  const call = (cmd, args) =>
    post({ token, cmd: String(cmd), args: args === undefined ? {} : args }).catch(e => {
      throw new ErrorType(typeof e === 'string' ? e : (e && e.message) || String(e));
    });

  // --- sync: the user's WebDAV folder, through the host --------------------------------------
  // Requests are capped at 64 KiB; longer texts and files travel to an upload slot (a one-time
  // address on the application origin the bytes are POSTed to) and are sent from there. The
  // bytes go as ArrayBuffer parts of at most PART bytes, each naming its offset (WebKitGTK
  // cannot hand the host a Blob request body, and a part keeps a large book out of memory).
  const MAX_INLINE = 60 * 1024;
  const PART = 8 << 20;
  const Uint8ArrayType = Uint8Array;
  const conditions = (options = {}) => {
    const out = {};
    for (const key of ['ifMatch', 'ifNoneMatch', 'sha256']) if (options[key] != null) out[key] = options[key];
    return out;
  };
  /** POSTs a Blob to a new upload slot, part by part; resolves with the slot's name. */
  const upload = async blob => {
    const { url, slot } = await call('sync.upload_slot');
    let offset = 0;
    do {
      const part = new Uint8ArrayType(await blob.slice(offset, offset + PART).arrayBuffer());
      const response = await fetchOnce(`${url}?offset=${offset}`, { method: 'POST', body: part });
      if (!response.ok) throw new ErrorType(`the upload was refused (${response.status}): ${await response.text()}`);
      offset += part.byteLength;
    } while (offset < blob.size);
    return slot;
  };
  const putFile = (path, slot, options) => call('sync.put_file', { ...conditions(options), path, slot });
  const putBlob = async (path, blob, options) => putFile(path, await upload(blob), options);
  const putText = (path, text, options) => {
    const args = { ...conditions(options), path, text };
    if (encoder.encode(stringify(args)).length <= MAX_INLINE) return call('sync.put_text', args);
    return putBlob(path, new BlobType([text], { type: 'application/json' }), options);
  };

  // --- catalog: OPDS catalogs fetched by the host (no CORS reaches them) --------------------
  // A download's bytes are streamed by the host into its transfer folder and fetched once from
  // a one-time address into a File; progress arrives through __velmoraCatalogProgress.
  const progressOf = new MapType();  // transfer name → onProgress
  Object.defineProperty(window, '__velmoraCatalogProgress', {
    value: message => {
      const listener = message && progressOf.get(message.transfer);
      if (listener) {
        try {
          listener({ received: message.received, total: message.total });
        } catch { /* the listener's trouble stays its own */ }
      }
    },
    enumerable: false, configurable: false, writable: false,
  });
  const abortError = () => new DOMExceptionType('the download was cancelled', 'AbortError');
  /** Reads a finished download's one-time address into a File (nothing else keeps the bytes). */
  const takeFile = async answer => {
    const response = await fetchOnce(answer.url);
    if (!response.ok) throw new ErrorType(`the download could not be read (${response.status})`);
    const blob = await response.blob();
    const type = String(answer.type || '').split(';')[0].trim();
    const { url, ...rest } = answer;
    return { ...rest, file: new FileType([blob], answer.name, { type }) };
  };
  const download = async (id, url, { onProgress, signal } = {}) => {
    if (signal && signal.aborted) throw abortError();
    const transfer = randomName();
    if (typeof onProgress === 'function') progressOf.set(transfer, onProgress);
    let aborted = false;
    let onAbort = null;
    const stopped = new PromiseType((_, reject) => {
      onAbort = () => {
        aborted = true;
        call('catalog.cancel', { transfer }).catch(() => {});
        reject(abortError());
      };
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
    });
    const asked = call('catalog.download', { id, url, transfer });
    // Finished just as it was cancelled: its file is fetched once and dropped, so none is left.
    asked.then(answer => {
      if (aborted && answer && answer.url) fetchOnce(answer.url).then(r => r.body && r.body.cancel()).catch(() => {});
    }, () => {});
    try {
      const answer = await PromiseType.race([asked, stopped]);
      if (!answer.url) return answer;
      return await takeFile(answer);
    } finally {
      progressOf.delete(transfer);
      if (signal && onAbort) signal.removeEventListener('abort', onAbort);
    }
  };

  Object.defineProperty(window, 'PageBridge', {
    value: freeze({
      core: freeze({ invoke: (cmd, args) => call(cmd, args) }),
      app: freeze({
        getVersion: () => call('app.version'),
        getName: () => call('app.name'),
        getBundleIdentifier: () => call('app.bundle_identifier'),
        takeOpened: () => call('app.take_opened'),
      }),
      window: freeze({
        startDragging: () => call('window.start_dragging'),
        toggleMaximize: () => call('window.toggle_maximize'),
      }),
      opener: freeze({
        openUrl: (url, openWith) => call('opener.open_url', openWith === undefined ? { url } : { url, with: openWith }),
      }),
      // Each answers as the host does: {status, …} with HTTP statuses as numbers, status 0 with
      // {reason, message} when there was no usable answer. options: {ifMatch, ifNoneMatch, sha256}.
      sync: freeze({
        configure: settings => call('sync.configure', settings),
        config: () => call('sync.config'),
        forget: () => call('sync.forget'),
        test: settings => call('sync.test', settings),
        list: path => call('sync.list', { path }),
        getText: path => call('sync.get_text', { path }),
        putText,
        uploadSlot: () => call('sync.upload_slot'),
        putFile,
        putBlob,
        getFile: (path, options) => call('sync.get_file', { ...conditions(options), path }),
        /** get_file, then the bytes from the one-time address: {status, etag, size, blob}. */
        getBlob: async (path, options) => {
          const answer = await call('sync.get_file', { ...conditions(options), path });
          if (answer.status < 200 || answer.status >= 300 || !answer.url) return answer;
          const response = await fetchOnce(answer.url);
          if (!response.ok) throw new ErrorType(`the download could not be read (${response.status})`);
          const { url, ...rest } = answer;
          return { ...rest, blob: await response.blob() };
        },
        mkcol: path => call('sync.mkcol', { path }),
        remove: (path, options) => call('sync.remove', { ...conditions(options), path }),
      }),
      // list, add, update, remove; fetch → {status, url, type, text}; download → {status, name,
      // type, size, file}; failures {status: 0, reason, message}. coverUrl is an address on the
      // application origin an <img> can load (the host fetches the picture).
      catalog: freeze({
        list: () => call('catalog.list'),
        add: settings => call('catalog.add', settings),
        update: settings => call('catalog.update', settings),
        remove: id => call('catalog.remove', { id }),
        fetch: (id, url) => call('catalog.fetch', { id, url }),
        coverUrl: (id, url) =>
          `${appBase}/.velmora-catalog/cover?k=${encode(coverKey)}&c=${encode(String(id))}&u=${encode(String(url))}`,
        download,
      }),
    }),
    enumerable: false, configurable: false, writable: false,
  });

  // --- window dragging --------------------------------------------------------------------
  const CLICKABLE_TAGS = new Set(['a', 'button', 'input', 'select', 'textarea', 'label', 'summary']);
  const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  const clickable = el =>
    CLICKABLE_TAGS.has(el.localName) ||
    (el.hasAttribute('contenteditable') && el.getAttribute('contenteditable') !== 'false') ||
    (el.hasAttribute('tabindex') && el.getAttribute('tabindex') !== '-1') ||
    CLICKABLE_ROLES.has((el.getAttribute('role') || '').trim().toLowerCase());

  /** Whether a press starts a window drag: the nearest marked element decides. */
  const dragRegion = event => {
    const path = event.composedPath();
    const pressed = path[0];
    for (const node of path) {
      if (!(node instanceof HTMLElementType)) continue;
      const value = node.getAttribute('data-drag-region');
      if (value === null) {
        if (clickable(node)) return false;
        continue;
      }
      if (value === 'deep') return true;
      if (value === '' || value === 'true') return node === pressed;
      return false;  // "false", or a value with no meaning: not a drag, and ancestors do not count
    }
    return false;
  };

  addEventListener('mousedown', event => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2) || !dragRegion(event)) return;
    // no text cursor, no selection, no other listener
    event.preventDefault();
    event.stopImmediatePropagation();
    call(event.detail === 2 ? 'window.toggle_maximize' : 'window.start_dragging').catch(() => {});
  }, true);

  // --- link interception ------------------------------------------------------------------
  const HANDED_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  addEventListener('click', event => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(n => n instanceof AnchorType);
    if (!anchor || !anchor.hasAttribute('href')) return;
    const base = document.querySelector('base');
    const target = anchor.getAttribute('target') || (base && base.getAttribute('target')) || '';
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let scheme;
    try {
      scheme = new UrlType(anchor.href).protocol;
    } catch {
      return;
    }
    if (!HANDED_SCHEMES.has(scheme)) return;
    event.preventDefault();
    // an address outside the open-URL scope simply does not open
    call('opener.open_url', { url: anchor.href }).catch(() => {});
  });
})

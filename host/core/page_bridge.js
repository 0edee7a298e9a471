// Page side of the bridge, injected by the host into the application's top frame before the
// page's own scripts run. The host appends the call with the page secret, which stays inside
// this closure: a request without it is refused by the host. Installs
//  - the global `PageBridge` (app, window, opener and a generic core.invoke),
//  - window dragging from elements marked with data-drag-region,
//  - link interception: new-window and Control/Shift clicks on web, mail and phone links are
//    handed to the system through the open-URL request.
// Each request's promise carries its answer; the host calls page functions of its own only to
// say that something is waiting (files handed to the program, a finished download).
(function installPageBridge(token) {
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

  /** One request; resolves with the host's answer, rejects with an Error carrying its message. */
  const call = (cmd, args) =>
    post({ token, cmd: String(cmd), args: args === undefined ? {} : args }).catch(e => {
      throw new ErrorType(typeof e === 'string' ? e : (e && e.message) || String(e));
    });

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

// The page script interface of qel Desktop: `window.qelDesktop`. Every call goes through the
// shell's access control; a refused or failed call rejects its promise with a text.
(() => {
  // Where the engine offers the page world a native way to the shell, the shell hands it over
  // as `__qelBridge` before any of the page's scripts run; it is taken here and removed, so
  // only this interface holds it. Elsewhere calls and answers travel as document events.
  const native = typeof window.__qelBridge === "function" ? window.__qelBridge : null;
  delete window.__qelBridge;
  if (window.qelDesktop) return;
  let nextId = 1;
  const pending = new Map();
  document.addEventListener("qel-reply", (event) => {
    if (typeof event.detail !== "string") return;
    const { id, ok, value } = JSON.parse(event.detail);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  });

  // document.open() (and a write to a finished document, which opens it) replaces the document
  // in place and erases every listener, the shell's too: calls still pending can no longer be
  // answered, so they are rejected now, and so is every later call.
  const gone = "the document that made the call was replaced";
  let replaced = false;
  for (const name of ["open", "write", "writeln"]) {
    const original = Document.prototype[name];
    Document.prototype[name] = function (...args) {
      const opensWindow = name === "open" && args.length > 2;
      if (this === document && !opensWindow && document.readyState !== "loading" && !replaced) {
        replaced = true;
        for (const call of pending.values()) call.reject(gone);
        pending.clear();
      }
      return original.apply(this, args);
    };
  }

  const invoke = (operation, args = {}) =>
    new Promise((resolve, reject) => {
      if (replaced) {
        reject(gone);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      if (native) {
        native(String(operation), JSON.stringify(args === undefined ? {} : args) ?? "{}", (ok, text) => {
          const call = pending.get(id);
          if (!call) return;
          pending.delete(id);
          if (ok) call.resolve(JSON.parse(text));
          else call.reject(text);
        });
        return;
      }
      document.dispatchEvent(new CustomEvent("qel-invoke", { detail: JSON.stringify({ id, operation, args }) }));
    });

  const handlers = new Map();
  let nextHandler = 1;
  document.addEventListener("qel-event", (event) => {
    if (typeof event.detail !== "string") return;
    const { event: name, payload } = JSON.parse(event.detail);
    for (const handler of [...(handlers.get(name)?.values() ?? [])]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  });
  const unlisten = (name, id) => {
    const set = handlers.get(name);
    if (!set) return;
    set.delete(id);
    if (set.size === 0) {
      handlers.delete(name);
      invoke("event:unlisten", { event: name }).catch(() => {});
    }
  };
  const listen = async (name, handler) => {
    const id = nextHandler++;
    if (!handlers.has(name)) handlers.set(name, new Map());
    handlers.get(name).set(id, handler);
    try {
      await invoke("event:listen", { event: name });
    } catch (error) {
      unlisten(name, id);
      throw error;
    }
    return () => unlisten(name, id);
  };
  // The shell forgets what a document listened for once another document replaces it; a
  // document brought back from the back-forward cache asks again for what it still listens to.
  window.addEventListener("pageshow", (event) => {
    if (!event.persisted) return;
    for (const name of handlers.keys()) invoke("event:listen", { event: name }).catch(() => {});
  });
  const once = async (name, handler) => {
    const stop = await listen(name, (event) => {
      stop();
      handler(event);
    });
    return stop;
  };

  const currentWindow = Object.freeze({
    startDragging: () => invoke("window:start-dragging"),
    startResizeDragging: (direction) => invoke("window:start-resize-dragging", { value: direction }),
    cursorPosition: () => invoke("window:cursor-position"),
    close: () => invoke("window:close"),
    minimize: () => invoke("window:minimize"),
    toggleMaximize: () => invoke("window:toggle-maximize"),
    setFullscreen: (value) => invoke("window:set-fullscreen", { value }),
    isMaximized: () => invoke("window:is-maximized"),
    isMinimized: () => invoke("window:is-minimized"),
    isFullscreen: () => invoke("window:is-fullscreen"),
    isFocused: () => invoke("window:is-focused"),
    isVisible: () => invoke("window:is-visible"),
    isDecorated: () => invoke("window:is-decorated"),
    title: () => invoke("window:title"),
    innerSize: () => invoke("window:inner-size"),
    outerSize: () => invoke("window:outer-size"),
    innerPosition: () => invoke("window:inner-position"),
    scaleFactor: () => invoke("window:scale-factor"),
    currentMonitor: () => invoke("window:current-monitor"),
    primaryMonitor: () => invoke("window:primary-monitor"),
    print: () => invoke("webview:print"),
  });

  // Native objects (images, menus, tray icons) live in the shell under a number, the rid, and
  // belong to this document: they go when it goes, or when closed. An item's or a tray
  // icon's handler is called with the event's payload.
  const actions = new Map();
  let actionsListened = null;
  const onAction = (rid, action) => {
    if (typeof action !== "function") return Promise.resolve();
    actions.set(rid, action);
    actionsListened ??= Promise.all(
      ["qel://menu-item", "qel://tray"].map((name) =>
        listen(name, ({ payload }) => actions.get(payload?.rid)?.(payload)),
      ),
    );
    return actionsListened;
  };
  const ridOf = (value) => (value && typeof value === "object" && "rid" in value ? value.rid : value);
  const close = (rid) => {
    actions.delete(rid);
    return invoke("resources:close", { rid });
  };

  const imageHandle = (rid) =>
    Object.freeze({
      rid,
      rgba: () => invoke("image:rgba", { rid }).then((bytes) => Uint8Array.from(bytes)),
      size: () => invoke("image:size", { rid }),
      close: () => close(rid),
    });
  const image = Object.freeze({
    new: (rgba, width, height) =>
      invoke("image:new", { rgba: Array.from(rgba), width, height }).then(imageHandle),
    fromBytes: (bytes) => invoke("image:from-bytes", { bytes: Array.from(bytes) }).then(imageHandle),
    fromPath: (path) => invoke("image:from-path", { path }).then(imageHandle),
  });

  const menuHandle = ({ rid, id, kind }) => {
    const handle = {
      rid,
      id,
      kind,
      text: () => invoke("menu:text", { rid }),
      setText: (text) => invoke("menu:set-text", { rid, text }),
      isEnabled: () => invoke("menu:is-enabled", { rid }),
      setEnabled: (enabled) => invoke("menu:set-enabled", { rid, enabled }),
      isChecked: () => invoke("menu:is-checked", { rid }),
      setChecked: (checked) => invoke("menu:set-checked", { rid, checked }),
      setAccelerator: (accelerator) => invoke("menu:set-accelerator", { rid, accelerator: accelerator ?? null }),
      setIcon: (icon) => invoke("menu:set-icon", { rid, icon: icon == null ? null : ridOf(icon) }),
      close: () => close(rid),
    };
    if (kind === "Menu" || kind === "Submenu") {
      const items = (list) => (Array.isArray(list) ? list.map(ridOf) : ridOf(list));
      Object.assign(handle, {
        append: (list) => invoke("menu:append", { rid, items: items(list) }),
        prepend: (list) => invoke("menu:prepend", { rid, items: items(list) }),
        insert: (list, position) => invoke("menu:insert", { rid, items: items(list), position }),
        remove: (item) => invoke("menu:remove", { rid, item: ridOf(item) }),
        removeAt: (position) =>
          invoke("menu:remove-at", { rid, position }).then((found) => (found ? menuHandle(found) : null)),
        items: () => invoke("menu:items", { rid }).then((list) => list.map(menuHandle)),
        get: (itemId) => invoke("menu:get", { rid, id: itemId }).then((found) => (found ? menuHandle(found) : null)),
        popup: (at) => invoke("menu:popup", at ? { rid, at } : { rid }),
      });
    }
    return Object.freeze(handle);
  };
  const makeMenu = async (kind, options = {}) => {
    const { action, items, icon, ...rest } = options;
    const sent = { ...rest };
    if (items !== undefined) sent.items = items.map(ridOf);
    if (icon !== undefined) sent.icon = ridOf(icon);
    const made = menuHandle(await invoke("menu:new", { kind, options: sent }));
    await onAction(made.rid, action);
    return made;
  };
  const menu = Object.freeze({
    new: (options) => makeMenu("Menu", options),
    submenu: (options) => makeMenu("Submenu", options),
    item: (options) => makeMenu("MenuItem", options),
    check: (options) => makeMenu("Check", options),
    icon: (options) => makeMenu("Icon", options),
    separator: () => makeMenu("Predefined", { item: "Separator" }),
  });

  const trayHandle = (rid, id) =>
    Object.freeze({
      rid,
      id,
      setIcon: (icon) => invoke("tray:set-icon", { rid, icon: icon == null ? null : ridOf(icon) }),
      setIconAsTemplate: (asTemplate) => invoke("tray:set-icon-as-template", { rid, asTemplate }),
      setMenu: (m) => invoke("tray:set-menu", { rid, menu: m == null ? null : ridOf(m) }),
      setTooltip: (tooltip) => invoke("tray:set-tooltip", { rid, tooltip: tooltip ?? null }),
      setTitle: (title) => invoke("tray:set-title", { rid, title: title ?? null }),
      setVisible: (visible) => invoke("tray:set-visible", { rid, visible }),
      setTempDirPath: (path) => invoke("tray:set-temp-dir-path", { rid, path: path ?? null }),
      setShowMenuOnLeftClick: (onLeft) => invoke("tray:set-show-menu-on-left-click", { rid, onLeft }),
      close: () => close(rid),
    });
  const tray = Object.freeze({
    new: async (options = {}) => {
      const { action, icon, menu: trayMenu, ...rest } = options;
      const sent = { ...rest };
      if (icon !== undefined) sent.icon = ridOf(icon);
      if (trayMenu !== undefined) sent.menu = ridOf(trayMenu);
      const { rid, id } = await invoke("tray:new", { options: sent });
      await onAction(rid, action);
      return trayHandle(rid, id);
    },
    getById: (id) => invoke("tray:get-by-id", { id }).then((rid) => (rid == null ? null : trayHandle(rid, id))),
    removeById: (id) => invoke("tray:remove-by-id", { id }),
  });

  Object.defineProperty(window, "qelDesktop", {
    value: Object.freeze({
      invoke,
      event: Object.freeze({
        listen,
        once,
        emit: (event, payload) => invoke("event:emit", { event, payload }),
        emitTo: (target, event, payload) => invoke("event:emit-to", { target, event, payload }),
      }),
      window: Object.freeze({ getCurrent: () => currentWindow, windows: () => invoke("window:windows") }),
      app: Object.freeze({
        getVersion: () => invoke("app:version"),
        getName: () => invoke("app:name"),
        getIdentifier: () => invoke("app:identifier"),
      }),
      opener: Object.freeze({ openUrl: (url) => invoke("opener:open-url", { url }) }),
      deepLink: Object.freeze({ getCurrent: () => invoke("deep-link:get-current") }),
      download: Object.freeze({
        cancel: (id) => invoke("download:cancel", { id }),
        show: (id) => invoke("download:show", { id }),
      }),
      image,
      menu,
      tray,
      resources: Object.freeze({ close }),
      sql: Object.freeze({
        load: (db) => invoke("sql:load", { db }),
        execute: (db, query, values = []) => invoke("sql:execute", { db, query, values }),
        select: (db, query, values = []) => invoke("sql:select", { db, query, values }),
        close: (db) => invoke("sql:close", db === undefined ? {} : { db }),
      }),
      path: Object.freeze({
        join: (...paths) => invoke("path:join", { paths }),
        resolve: (...paths) => invoke("path:resolve", { paths }),
        dirname: (path) => invoke("path:dirname", { path }),
        basename: (path) => invoke("path:basename", { path }),
        extname: (path) => invoke("path:extname", { path }),
        normalize: (path) => invoke("path:normalize", { path }),
        isAbsolute: (path) => invoke("path:is-absolute", { path }),
        appDataDir: () => invoke("path:resolve-directory", { directory: "appData" }),
        appLocalDataDir: () => invoke("path:resolve-directory", { directory: "appLocalData" }),
        appCacheDir: () => invoke("path:resolve-directory", { directory: "appCache" }),
      }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();

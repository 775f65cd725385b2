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
  const once = async (name, handler) => {
    const stop = await listen(name, (event) => {
      stop();
      handler(event);
    });
    return stop;
  };

  const currentWindow = Object.freeze({
    startDragging: () => invoke("window:start-dragging"),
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

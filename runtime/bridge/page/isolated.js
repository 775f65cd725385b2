// Runs in the shell's own script world of the top frame only, out of the page's reach. It
// carries the page's invocations to the shell together with the document's real origin and the
// view's token, and hands the answers back to the page.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qelw;
  if (!handler) return;
  const queue = [];
  // `valueJson` is JSON text: the shell's answers arrive as text and are handed on as they are,
  // so a large answer is parsed once, by the page, and never copied as an object between worlds.
  const answer = (id, ok, valueJson) =>
    document.dispatchEvent(new CustomEvent("qel-reply", {
      detail: `{"id":${JSON.stringify(id === undefined ? null : id)},"ok":${ok},"value":${valueJson}}`,
    }));
  const send = (request) => {
    handler
      .postMessage({
        operation: String(request.operation),
        args: JSON.stringify(request.args === undefined ? {} : request.args),
        // The document's origin as the engine holds it: this world's `window` is out of the
        // page's reach, and a sandboxed document reads "null" here.
        origin: window.origin,
        token: globalThis.__qelViewToken,
      })
      .then(
        (text) => answer(request.id, true, typeof text === "string" ? text : "null"),
        (error) =>
          answer(request.id, false, JSON.stringify(String(error && error.message !== undefined ? error.message : error))),
      );
  };
  // The shell sets the token when the document commits; calls made before wait for it.
  globalThis.__qelFlush = () => {
    while (queue.length > 0) send(queue.shift());
  };
  document.addEventListener("qel-invoke", (event) => {
    if (typeof event.detail !== "string") return;
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (globalThis.__qelViewToken) send(request);
    else queue.push(request);
  });
})();

// Carries the page's invocations to the shell and the shell's answers and events back, in the
// top document only. The engine has no script world out of the page's reach, so this script
// keeps what it needs in its closure, taken before any of the page's own scripts run, and the
// shell trusts nothing it sends that the engine does not confirm: the shell compares the origin
// sent here with the address of the document that sent the message, and refuses a document
// whose response sandboxed it, whatever origin it sends.
(() => {
  if (window !== window.top) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const listen = webview.addEventListener.bind(webview);
  const dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const Custom = CustomEvent;
  // The document's origin as the engine holds it; a sandboxed document reads "null" here.
  const origin = window.origin;
  listen("message", (event) => {
    const data = event.data;
    // An answer arrives as its JSON text, handed on as it is (parsed once, by the page).
    if (typeof data === "string") {
      dispatch(new Custom("qel-reply", { detail: data }));
    } else if (data && typeof data === "object" && typeof data.event === "string") {
      dispatch(new Custom("qel-event", { detail: stringify({ event: data.event, payload: data.payload }) }));
    }
  });
  document.addEventListener("qel-invoke", (event) => {
    if (typeof event.detail !== "string") return;
    let request;
    try {
      request = parse(event.detail);
    } catch {
      return;
    }
    post({
      operation: String(request.operation),
      args: stringify(request.args === undefined ? {} : request.args),
      origin,
      id: request.id === undefined ? null : request.id,
    });
  });
})();

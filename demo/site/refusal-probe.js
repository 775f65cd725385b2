// Tries every way a frame could reach the shell's bridge and tells the parent page what each
// attempt met. The frame's name is the `frame` parameter of the script's address or else of
// the frame's own.
(async () => {
  const frame = new URL(document.currentScript.src).searchParams.get("frame") ??
    new URLSearchParams(location.search).get("frame");
  const attempt = async (call) => {
    try {
      return { ok: true, value: await call() };
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  };
  const noAnswerWithin = (ms) => new Promise((resolve) => setTimeout(() => resolve("no answer"), ms));
  const request = JSON.stringify({ id: -1, operation: "update_state", args: {} });
  const findings = {
    origin: self.origin,
    ownInterface: typeof window.qelDesktop,
    ownHandler: typeof window.webkit?.messageHandlers?.qelw,
    // The parent page's interface, as a same-origin frame may use it.
    parentInterface: await attempt(() =>
      Promise.race([parent.qelDesktop.invoke("update_state"), noAnswerWithin(3000)])),
    // The event the parent's interface sends to the shell's script world.
    parentDocument: await attempt(() => {
      parent.document.dispatchEvent(new CustomEvent("qel-invoke", { detail: request }));
      return "dispatched";
    }),
    // The same event in the frame's own document: nothing of the shell listens there.
    ownDocument: await attempt(() => new Promise((resolve) => {
      document.addEventListener("qel-reply", (event) => resolve(event.detail), { once: true });
      document.dispatchEvent(new CustomEvent("qel-invoke", { detail: request }));
      setTimeout(() => resolve("no answer"), 1000);
    })),
  };
  parent.postMessage({ frame, findings }, "*");
})();

// Runs in every frame below a window's top frame, before the frame's own scripts: a page
// embedded in another opens a window only while the user interacts with it. The window's own
// document is not limited; the shell decides each of its requests.
(() => {
  if (window === window.top) return;
  const open = window.open;
  const activation = navigator.userActivation;
  const guarded = function (...args) {
    if (!activation || !activation.isActive) return null;
    return open.apply(this, args);
  };
  Object.defineProperty(window, "open", { value: guarded, writable: false, configurable: false, enumerable: true });
})();

// Runs in every frame below a window's top frame, before the frame's own scripts: a page
// embedded in another leaves its frame only while the user interacts with it. Without that,
// window.open returns null, and a link or a form whose target is another frame or a new window
// (clicked, submitted or dispatched by script, attached to the document or not) goes nowhere.
// A link or form that stays in the frame is not touched, nor is the window's own document; the
// shell decides each of its requests.
(() => {
  if (window === window.top) return;
  // Everything the guard reads is taken now, before the frame's scripts could redefine it.
  const getter = (proto, name) => {
    const descriptor = proto && Object.getOwnPropertyDescriptor(proto, name);
    return descriptor && descriptor.get ? Function.prototype.call.bind(descriptor.get) : () => undefined;
  };
  const activation = navigator.userActivation;
  const isActive = getter(window.UserActivation && UserActivation.prototype, "isActive");
  const active = () => !!activation && isActive(activation) === true;
  const define = (target, name, value) =>
    Object.defineProperty(target, name, { value, writable: false, configurable: false, enumerable: false });

  const apply = Reflect.apply;
  const open = window.open;
  Object.defineProperty(window, "open", {
    value: function (...args) {
      return active() ? apply(open, this, args) : null;
    },
    writable: false,
    configurable: false,
    enumerable: true,
  });

  const call = Function.prototype.call.bind(Function.prototype.call);
  const closest = Element.prototype.closest;
  const getAttribute = Element.prototype.getAttribute;
  const hasAttribute = Element.prototype.hasAttribute;
  const querySelector = Document.prototype.querySelector;
  const ownerDocument = getter(Node.prototype, "ownerDocument");
  const localName = getter(Element.prototype, "localName");
  const eventType = getter(Event.prototype, "type");
  const eventTarget = getter(Event.prototype, "target");
  const submitterOf = getter(window.SubmitEvent && SubmitEvent.prototype, "submitter");
  const isClick = (event) => {
    try {
      return eventType(event) === "click";
    } catch {
      return false;  // not an event at all
    }
  };
  const buttonForm = getter(HTMLButtonElement.prototype, "form");
  const buttonType = getter(HTMLButtonElement.prototype, "type");
  const inputForm = getter(HTMLInputElement.prototype, "form");
  const inputType = getter(HTMLInputElement.prototype, "type");
  const attribute = (node, name) => (call(hasAttribute, node, name) ? call(getAttribute, node, name) : null);
  const baseTarget = (node) => {
    const document = ownerDocument(node);
    const base = document && call(querySelector, document, "base[target]");
    return base ? call(getAttribute, base, "target") || "" : "";
  };
  // Whether a target names something other than the frame itself.
  const elsewhere = (target) => {
    const name = String(target || "").toLowerCase();
    return name !== "" && name !== "_self";
  };
  const formLeaves = (form, submitter) => {
    const own = submitter ? attribute(submitter, "formtarget") : null;
    const target = own ?? attribute(form, "target") ?? baseTarget(form);
    return elsewhere(target);
  };
  // Whether activating the node (a link, or a control that submits its form) leaves the frame.
  // Anything that is not an element is not a link.
  const leaves = (node) => {
    let link;
    let control;
    try {
      link = call(closest, node, "a[href], area[href]");
      control = link ? null : call(closest, node, "button, input");
    } catch {
      return false;
    }
    if (link) return elsewhere(attribute(link, "target") ?? baseTarget(link));
    if (!control) return false;
    const isButton = localName(control) === "button";
    const form = isButton ? buttonForm(control) : inputForm(control);
    const type = String((isButton ? buttonType(control) : inputType(control)) || "").toLowerCase();
    return !!form && (type === "submit" || type === "image") && formLeaves(form, control);
  };

  // A click on a link or a submit control in the document: stopped before its default action.
  window.addEventListener("click", (event) => {
    if (!active() && leaves(eventTarget(event))) event.preventDefault();
  }, { capture: true });
  // The same for elements clicked by script outside the document.
  const click = HTMLElement.prototype.click;
  define(HTMLElement.prototype, "click", function () {
    if (!active() && leaves(this)) return undefined;
    return apply(click, this, []);
  });
  const dispatch = EventTarget.prototype.dispatchEvent;
  define(EventTarget.prototype, "dispatchEvent", function (event) {
    if (isClick(event) && !active() && leaves(this)) return false;
    return apply(dispatch, this, [event]);
  });
  // Forms sent by script: no submit event to stop, so the calls themselves are held.
  const submit = HTMLFormElement.prototype.submit;
  define(HTMLFormElement.prototype, "submit", function () {
    if (!active() && formLeaves(this, null)) return undefined;
    return apply(submit, this, []);
  });
  const requestSubmit = HTMLFormElement.prototype.requestSubmit;
  if (requestSubmit) {
    define(HTMLFormElement.prototype, "requestSubmit", function (submitter) {
      if (!active() && formLeaves(this, submitter)) return undefined;
      return apply(requestSubmit, this, arguments);
    });
  }
  // A form sent by its submit event (the Enter key, a dispatched event) leaves the same way.
  window.addEventListener("submit", (event) => {
    if (!active() && formLeaves(eventTarget(event), submitterOf(event) || null)) event.preventDefault();
  }, { capture: true });
})();

// The WebView2 backend's page scripts (the text the engine runs at the creation of every
// document) on a page made of Node's own event classes, with a webview that records what the
// page posts and delivers what the shell would send:
//   node page_scripts_test.js <page_script.js>
"use strict";
const assert = require("assert");
const fs = require("fs");
const vm = require("vm");

const source = fs.readFileSync(process.argv[2], "utf8");

// A document at `origin`; `top` false makes it an iframe's.
function load({ origin = "http://qel-shell.localhost", top = true } = {}) {
  const posted = [];
  const webview = new EventTarget();
  webview.postMessage = (message) => posted.push(structuredClone(message));
  class Document extends EventTarget {
    get readyState() {
      return "complete";
    }
  }
  for (const name of ["open", "write", "writeln"]) Document.prototype[name] = () => undefined;
  Document.prototype.querySelector = () => null;
  const document = new Document();
  const window = Object.assign(new EventTarget(), { origin, chrome: { webview }, open: () => "a window" });
  window.window = window;
  window.top = top ? window : {};
  const navigator = { userActivation: { isActive: false } };
  // The element classes the frame guard holds to, as far as it reads them.
  class Node extends EventTarget {}
  class Element extends Node {
    constructor(attributes = {}) {
      super();
      this.attributes = attributes;
    }
    closest() {
      return null;
    }
    getAttribute(name) {
      return this.attributes[name] ?? null;
    }
    hasAttribute(name) {
      return name in this.attributes;
    }
  }
  class HTMLElement extends Element {
    click() {}
  }
  class HTMLButtonElement extends HTMLElement {}
  class HTMLInputElement extends HTMLElement {}
  const submitted = [];
  class HTMLFormElement extends HTMLElement {
    submit() {
      submitted.push(this.attributes.target ?? "");
    }
    requestSubmit() {
      submitted.push(this.attributes.target ?? "");
    }
  }
  vm.runInNewContext(source, {
    window, document, Document, navigator, CustomEvent, Event, EventTarget, console, Node, Element,
    HTMLElement, HTMLButtonElement, HTMLInputElement, HTMLFormElement,
  });
  // What the shell sends: an answer as its JSON text, an event as a JSON value.
  const send = (data) => {
    const event = new Event("message");
    event.data = data;
    webview.dispatchEvent(event);
  };
  return { window, document, posted, send, HTMLFormElement, submitted };
}

async function main() {
  const page = load();
  const name = page.window.qelDesktop.app.getName();
  // The page's later changes do not change the origin the calls carry.
  page.window.origin = "https://elsewhere.example";
  const failing = page.window.qelDesktop.invoke("sql:load", { db: "x" });
  assert.deepStrictEqual(page.posted, [
    { operation: "app:name", args: "{}", origin: "http://qel-shell.localhost", id: 1 },
    { operation: "sql:load", args: '{"db":"x"}', origin: "http://qel-shell.localhost", id: 2 },
  ]);
  page.send('{"id":1,"ok":true,"value":"qel"}');
  page.send('{"id":2,"ok":false,"value":"sql:load not allowed"}');
  assert.strictEqual(await name, "qel");
  await assert.rejects(failing, (error) => error === "sql:load not allowed");

  const heard = [];
  const listening = page.window.qelDesktop.event.listen("ping", (event) => heard.push(event));
  assert.deepStrictEqual(page.posted[2], {
    operation: "event:listen", args: '{"event":"ping"}', origin: "http://qel-shell.localhost", id: 3,
  });
  page.send('{"id":3,"ok":true,"value":null}');
  await listening;
  page.send({ event: "ping", payload: { n: 1 } });
  page.send({ event: "other", payload: 2 });
  // (Values made in the page's context are compared by their JSON.)
  assert.deepStrictEqual(JSON.parse(JSON.stringify(heard)), [{ event: "ping", payload: { n: 1 } }]);

  // In an iframe: no page interface, nothing reaches the shell, and no window opens without
  // the user's gesture.
  const frame = load({ origin: "https://example.com", top: false });
  assert.strictEqual(frame.window.qelDesktop, undefined);
  frame.document.dispatchEvent(new CustomEvent("qel-invoke", { detail: '{"id":1,"operation":"app:name"}' }));
  assert.deepStrictEqual(frame.posted, []);
  assert.strictEqual(frame.window.open("https://example.com/"), null);
  // A form aimed at a new window is not sent by script; one that stays in the frame is.
  for (const target of ["_blank", "_top", "other", "_self", undefined]) {
    const form = new frame.HTMLFormElement(target === undefined ? {} : { target });
    form.submit();
    form.requestSubmit();
  }
  assert.deepStrictEqual(frame.submitted, ["_self", "_self", "", ""]);
  console.log("page scripts: passed");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});

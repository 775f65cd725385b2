// The page's use of the page script interface: moving the frameless window, the Mac window
// buttons and the restart button, and its silence when the interface is missing or refuses.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launchBrowser, openStartPage, sleep, SETTLE_MS } = require("./support.cjs");

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/126.0";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function withPage(options, body) {
  const start = await openStartPage(browser, { health: "hang", bridge: {}, ...options });
  try {
    await body(start);
    await sleep(SETTLE_MS);
    assert.deepEqual(start.errors, [], "the page raised no errors");
  } finally {
    await start.close();
  }
}

// Where the press lands, which button is pressed, and whether the window starts moving.
const presses = [
  { name: "primary button on the page", target: "body", button: "left", drags: true },
  { name: "primary button on the mark", target: ".mark", button: "left", drags: true },
  { name: "primary button on the panel's text", target: "#recovery-body", button: "left", drags: true, panel: true },
  { name: "right button on the page", target: "body", button: "right", drags: false },
  { name: "middle button on the page", target: "body", button: "middle", drags: false },
  { name: "primary button on Try again", target: "#retry", button: "left", drags: false, panel: true },
  { name: "primary button inside a button", target: "#retry .inner", button: "left", drags: false, panel: true },
  { name: "primary button on a window button", target: ".light--close", button: "left", drags: false, mac: true },
];

for (const press of presses) {
  test(`drag: ${press.name}`, async () => {
    await withPage(
      { query: press.panel ? "?recover=webkit-crash" : "", userAgent: press.mac ? MAC : undefined },
      async (start) => {
        if (press.target === "#retry .inner") {
          await start.page.evaluate(() => {
            const inner = document.createElement("span");
            inner.className = "inner";
            inner.textContent = "↻";
            document.getElementById("retry").prepend(inner);
          });
        }
        await start.page.evaluate(() => window.__bridgeCalls.splice(0));
        const box = await start.page.locator(press.target).first().boundingBox();
        const x = press.target === "body" ? 200 : box.x + box.width / 2;
        const y = press.target === "body" ? 200 : box.y + box.height / 2;
        await start.page.mouse.move(x, y);
        await start.page.mouse.down({ button: press.button });
        await start.page.mouse.up({ button: press.button });
        const calls = (await start.bridgeCalls()).filter((call) => call === "startDragging");
        assert.equal(calls.length, press.drags ? 1 : 0);
      },
    );
  });
}

test("drag: without a current window nothing is asked", async () => {
  await withPage({ bridge: { window: false } }, async (start) => {
    await start.page.mouse.click(200, 200);
    assert.deepEqual(await start.bridgeCalls(), []);
  });
});

// The window buttons appear only on a Mac (not a touch device) with a current window.
const lightConditions = [
  { name: "Mac with a window", userAgent: MAC, shown: true },
  { name: "Mac without a window", userAgent: MAC, bridge: { window: false }, shown: false },
  { name: "Mac without the interface", userAgent: MAC, bridge: null, shown: false },
  { name: "iPad reporting a Mac", userAgent: MAC, maxTouchPoints: 5, shown: false },
  { name: "Mac reporting one touch point", userAgent: MAC, maxTouchPoints: 1, shown: true },
  { name: "Windows with a window", userAgent: WINDOWS, shown: false },
];

for (const c of lightConditions) {
  test(`window buttons: ${c.name}`, async () => {
    const bridge = c.bridge === null ? undefined : c.bridge || {};
    const start = await openStartPage(browser, {
      health: "hang",
      userAgent: c.userAgent,
      maxTouchPoints: c.maxTouchPoints,
      bridge,
    });
    try {
      assert.equal((await start.state()).lights, c.shown);
      assert.deepEqual(start.errors, []);
    } finally {
      await start.close();
    }
  });
}

test("window buttons: each asks the window for its operation", async () => {
  await withPage({ userAgent: MAC }, async (start) => {
    const page = start.page;
    assert.deepEqual(
      await page.locator("#lights button").evaluateAll((buttons) =>
        buttons.map((b) => [b.className, b.getAttribute("aria-label")])),
      [
        ["light light--close", "Close"],
        ["light light--minimize", "Minimize"],
        ["light light--zoom", "Enter full screen"],
      ],
    );
    // The panel's large button style must not reach these small circles.
    for (const box of await page.locator("#lights button").evaluateAll((buttons) =>
      buttons.map((b) => b.getBoundingClientRect().toJSON()))) {
      assert.deepEqual([box.width, box.height], [12, 12]);
    }

    await page.click(".light--close");
    await page.click(".light--minimize");
    await page.click(".light--zoom");
    await page.click(".light--zoom", { modifiers: ["Alt"] });
    assert.deepEqual(await start.bridgeCalls(), ["close", "minimize", "setFullscreen true", "toggleMaximize"]);
  });
});

test("restart button invokes restart_app with no arguments", async () => {
  await withPage({ query: "?recover=webkit-crash" }, async (start) => {
    await start.page.click("#restart");
    assert.deepEqual(await start.bridgeCalls(), ['invoke restart_app {}']);
  });
});

// A missing, throwing or refusing interface is passed over without a trace.
const brokenBridges = [
  { name: "no interface", bridge: undefined },
  { name: "operations that reject", bridge: { rejects: true } },
  { name: "operations that throw", bridge: { throws: true } },
  { name: "a window lookup that throws", bridge: { getCurrentThrows: true } },
];

for (const broken of brokenBridges) {
  test(`interface with ${broken.name}: the page carries on`, async () => {
    const start = await openStartPage(browser, {
      query: "?recover=webkit-crash",
      userAgent: MAC,
      bridge: broken.bridge,
    });
    try {
      const page = start.page;
      await page.mouse.click(200, 200);
      await page.click("#restart");
      if ((await start.state()).lights) {
        await page.click(".light--close");
        await page.click(".light--zoom");
      }
      await page.click("#retry");
      await start.waitForHandOver();
      assert.deepEqual(start.errors, []);
    } finally {
      await start.close();
    }
  });
}

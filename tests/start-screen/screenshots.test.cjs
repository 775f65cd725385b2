// Screenshots of the start page as users see it, with its real media and animations in real
// time, saved for review; and the panel's fit in the smallest window in every language.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launchBrowser, loadGeneratedCatalog, openStartPage, settings, sleep, until } = require("./support.cjs");

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko)";

let browser;
before(async () => {
  browser = await launchBrowser();
  fs.mkdirSync(settings.screenshotDir, { recursive: true });
});
after(async () => {
  await browser?.close();
});

async function shoot(start, name) {
  const file = path.join(settings.screenshotDir, `${name}.png`);
  await start.page.screenshot({ path: file, animations: "allow" });
  return file;
}

test("screenshot: the start-up moment", async () => {
  const start = await openStartPage(browser, { clock: false, media: "real", health: "hang", background: 0 });
  try {
    // The mark's reveal lasts 2.88 s after a 0.1 s lead-in; the loop fades in over 1.2 s.
    await sleep(3600);
    const look = await start.page.evaluate(() => ({
      mark: getComputedStyle(document.querySelector(".mark")).opacity,
      backdrop: getComputedStyle(document.getElementById("backdrop")).opacity,
    }));
    assert.deepEqual(look, { mark: "1", backdrop: "1" });
    await shoot(start, "start-up-moment");
  } finally {
    await start.close();
  }
});

const panels = [
  { name: "recovery-cant-connect", options: { health: "fail", background: 1 } },
  { name: "recovery-display-problem", options: { query: "?recover=webkit-crash", background: 2 } },
  {
    name: "recovery-slow-de-mac",
    options: {
      query: "?recover=slow&attempt=3",
      background: 3,
      languages: { list: ["de-DE"], single: "de-DE" },
      userAgent: MAC,
      bridge: {},
    },
  },
  {
    name: "recovery-diagnosis-ja",
    options: {
      health: "fail",
      background: 0,
      languages: { list: ["ja-JP"], single: "ja-JP" },
      bridge: {
        answers: {
          diagnose_connection: {
            resolve: { kind: "portal", detail: "the health address answered HTTP 302", proxy: "direct", origin: "", version: "" },
          },
        },
      },
    },
    ready: (state) => state.diagnosis !== null,
  },
];

for (const panel of panels) {
  test(`screenshot: ${panel.name}`, async () => {
    const start = await openStartPage(browser, { clock: false, media: "real", ...panel.options });
    try {
      const ready = panel.ready ?? (() => true);
      await until(async () => {
        const state = await start.state();
        return state.recovery && ready(state);
      }, "the recovery panel", 15000);
      await sleep(600); // the panel's entrance
      await shoot(start, panel.name);
    } finally {
      await start.close();
    }
  });
}

// The longest words of every language must fit the smallest window (800 × 600) without
// clipping: the page never scrolls.
test("every language's panel fits the smallest window", async () => {
  const catalog = loadGeneratedCatalog();
  const start = await openStartPage(browser, {
    query: "?recover=webkit-crash",
    viewport: { width: 800, height: 600 },
    health: "hang",
  });
  try {
    for (const [tag, words] of Object.entries(catalog)) {
      for (const key of ["cantConnect", "displayProblem", "slow"]) {
        // Under the connection words: the longest diagnosis line and the copy button too.
        const diagnosis =
          key === "cantConnect"
            ? Object.entries(words)
                .filter(([name]) => name.startsWith("diagnosis"))
                .map(([, text]) => text)
                .reduce((a, b) => (b.length > a.length ? b : a), "")
            : "";
        const fit = await start.page.evaluate(
          ([title, body, tryAgain, restart, line, copy]) => {
            document.getElementById("recovery-title").textContent = title;
            document.getElementById("recovery-body").textContent = body;
            document.getElementById("retry").textContent = tryAgain;
            document.getElementById("restart").textContent = restart;
            const diagnosisLine = document.getElementById("recovery-diagnosis");
            const copyDetails = document.getElementById("copy-details");
            diagnosisLine.textContent = line;
            diagnosisLine.hidden = line === "";
            copyDetails.textContent = copy;
            copyDetails.hidden = line === "";
            const panel = document.getElementById("recovery").getBoundingClientRect();
            const buttons = [...document.querySelectorAll("#recovery button")]
              .filter((b) => !b.hidden)
              .map((b) => b.getBoundingClientRect());
            return {
              inside: panel.top >= 0 && panel.left >= 0 && panel.bottom <= innerHeight && panel.right <= innerWidth,
              width: panel.width,
              buttonsInside: buttons.every((b) => b.left >= panel.left && b.right <= panel.right && b.bottom <= panel.bottom),
              scrolls: document.documentElement.scrollHeight > innerHeight,
            };
          },
          [words[`${key}Title`], words[`${key}Body`], words.tryAgain, words.restart, diagnosis, words.copyDetails],
        );
        assert.ok(fit.inside && fit.buttonsInside && !fit.scrolls, `${tag} ${key}: ${JSON.stringify(fit)}`);
        assert.ok(fit.width <= 420, `${tag} ${key}: the column is at most 420 px wide`);
      }
    }
  } finally {
    await start.close();
  }
});

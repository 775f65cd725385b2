// Language choice from the user's language list, and how the catalog's words fill the page.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launchBrowser, loadGeneratedCatalog, openStartPage } = require("./support.cjs");

const catalog = loadGeneratedCatalog();

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function pageState(options) {
  const start = await openStartPage(browser, { health: "hang", ...options });
  try {
    const state = await start.state();
    assert.deepEqual(start.errors, []);
    return state;
  } finally {
    await start.close();
  }
}

// [language list, single language (used when the list is empty), expected catalog tag]
const choices = [
  [["pt-PT"], "pt-PT", "pt-PT"],
  [["pt-BR"], "pt-BR", "pt"],
  [["PT-pt"], "PT-pt", "pt-PT"],
  [["zh-TW"], "zh-TW", "en"],
  [["zh-Hant-CN"], "zh-Hant-CN", "en"],
  [["zh-HK", "zh"], "zh-HK", "zh"],
  [["zh-Hans-TW"], "zh-Hans-TW", "zh"],
  [["zh-CN"], "zh-CN", "zh"],
  [["zh-TW", "ja"], "zh-TW", "ja"],
  [["  DE  "], "  DE  ", "de"],
  [["de-AT", "fr"], "de-AT", "de"],
  [["", "  ", "ko-KR"], "", "ko"],
  [["tlh", "sv-FI"], "tlh", "sv"],
  [["tlh"], "tlh", "en"],
  [[], "fr-CA", "fr"],
  [[], "", "en"],
];

for (const [list, single, expected] of choices) {
  test(`language ${JSON.stringify(list)} / ${JSON.stringify(single)} → ${expected}`, async () => {
    const state = await pageState({ languages: { list, single } });
    const words = catalog[expected];
    assert.equal(state.lang, expected);
    assert.equal(state.opening, words.opening);
    assert.equal(state.title, words.cantConnectTitle);
    assert.equal(state.body, words.cantConnectBody);
    assert.equal(state.tryAgain, words.tryAgain);
    assert.equal(state.restartLabel, words.restart);
  });
}

test("the chosen language's words reach every recovery mode", async () => {
  const languages = { list: ["de-DE"], single: "de-DE" };
  for (const [query, key] of [["?recover=slow&attempt=3", "slow"], ["?recover=webkit-crash", "displayProblem"]]) {
    const state = await pageState({ query, languages });
    assert.equal(state.title, catalog.de[`${key}Title`], query);
    assert.equal(state.body, catalog.de[`${key}Body`], query);
  }
});

// Gaps in a catalog are filled by its English entry, then by the page's own words; an entry
// that is not a record, or values that are not text, are passed over.
const english = {
  opening: "Opening qel",
  cantConnectTitle: "qel can’t connect",
  cantConnectBody:
    "Check your internet connection and try again. Your worlds are safe and will be here when the connection returns.",
  tryAgain: "Try again",
  restart: "Restart qel",
};
const overlays = [
  { name: "no catalog at all", catalog: null, expect: english },
  { name: "an empty catalog", catalog: {}, expect: english },
  {
    name: "a language entry with gaps",
    catalog: { en: { tryAgain: "Retry" }, de: { opening: "qel wird geöffnet", restart: 7 } },
    expect: { ...english, opening: "qel wird geöffnet", tryAgain: "Retry" },
  },
  {
    name: "no English entry",
    catalog: { de: { cantConnectTitle: "Keine Verbindung", tryAgain: "" } },
    expect: { ...english, cantConnectTitle: "Keine Verbindung" },
  },
  { name: "a language entry that is not a record", catalog: { en: "x", de: null }, expect: english },
];

for (const overlay of overlays) {
  test(`words from ${overlay.name}`, async () => {
    const state = await pageState({ languages: { list: ["de"], single: "de" }, catalog: overlay.catalog });
    assert.equal(state.lang, overlay.catalog && "de" in overlay.catalog ? "de" : "en");
    assert.deepEqual(
      {
        opening: state.opening,
        cantConnectTitle: state.title,
        cantConnectBody: state.body,
        tryAgain: state.tryAgain,
        restart: state.restartLabel,
      },
      overlay.expect,
    );
  });
}

test("recovery modes without catalog words keep the page's own", async () => {
  const state = await pageState({ query: "?recover=webkit-crash", catalog: null });
  assert.equal(state.title, english.cantConnectTitle);
  assert.equal(state.body, english.cantConnectBody);
  assert.equal(state.restart, true);
});

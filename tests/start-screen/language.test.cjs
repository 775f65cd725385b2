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

// Where lines of the panel's text break, measured in the page at panel widths from narrow to
// wide (from the width of a long word with its dash to past the panel's own): for each width,
// the text's index of every character that starts a new line.
function lineStarts(page, key) {
  return page.evaluate(
    ({ key }) => {
      document.getElementById("loading").hidden = true;
      document.getElementById("recovery").hidden = false;
      const body = document.getElementById("recovery-body");
      body.textContent = window.__QEL_START_WORDS__[document.documentElement.lang][key];
      const text = body.firstChild;
      const found = [];
      for (let width = 16; width <= 40; width += 1) {
        body.style.maxWidth = `${width}ch`;
        const starts = [];
        let lineTop = null;
        for (let i = 0; i < text.length; i += 1) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const rect = range.getClientRects()[0];
          if (!rect || rect.width === 0) continue;
          if (lineTop !== null && rect.top > lineTop + rect.height / 2) starts.push(i);
          if (lineTop === null || rect.top > lineTop + rect.height / 2) lineTop = rect.top;
        }
        found.push({ width, starts });
      }
      return { text: text.data, found };
    },
    { key },
  );
}

// [language, the panel's words to lay out, rule every line start must keep]
const DASHES = ["\u2014", "\u2013"];
const lineBreaks = [
  ["ko", "cantConnectBody", "words stay whole", (text, i) => /\s/.test(text[i - 1])],
  ["ko", "slowTitle", "words stay whole", (text, i) => /\s/.test(text[i - 1])],
  ["ko", "slowBody", "words stay whole", (text, i) => /\s/.test(text[i - 1])],
  ["ru", "displayProblemBody", "no line starts with a dash", (text, i) => !DASHES.includes(text[i])],
  ["id", "displayProblemBody", "no line starts with a dash", (text, i) => !DASHES.includes(text[i])],
  ["ja", "cantConnectBody", "no line starts with closing punctuation", (text, i) => !"、。」）".includes(text[i])],
  ["zh", "cantConnectBody", "no line starts with closing punctuation", (text, i) => !"，。」）".includes(text[i])],
];

for (const [language, key, rule, keeps] of lineBreaks) {
  test(`line breaks in ${language} ${key}: ${rule}`, async () => {
    const start = await openStartPage(browser, { health: "hang", languages: { list: [language], single: language } });
    try {
      const { text, found } = await lineStarts(start.page, key);
      assert.ok(found.some(({ starts }) => starts.length > 0), "the text wraps at some width");
      for (const { width, starts } of found) {
        for (const i of starts) {
          assert.ok(keeps(text, i), `${width}ch: a line starts at ${JSON.stringify(text.slice(i - 3, i) + "|" + text.slice(i, i + 3))}`);
        }
      }
    } finally {
      await start.close();
    }
  });
}

// A catalog for a language written right to left turns the page's direction with it.
const directions = [
  ["ar", "rtl"],
  ["he-IL", "rtl"],
  ["fa", "rtl"],
  ["ur-PK", "rtl"],
  ["de", "ltr"],
  ["ja", "ltr"],
];

test("the text direction follows the chosen language", async () => {
  const withRightToLeft = {
    ...catalog,
    ar: { cantConnectTitle: "تعذر على qel الاتصال" },
    he: { cantConnectTitle: "qel לא מצליח להתחבר" },
    fa: { cantConnectTitle: "qel نمی‌تواند وصل شود" },
    ur: { cantConnectTitle: "qel سے رابطہ نہیں ہو سکا" },
  };
  for (const [language, direction] of directions) {
    const start = await openStartPage(browser, { health: "hang", catalog: withRightToLeft, languages: { list: [language], single: language } });
    try {
      const seen = await start.page.evaluate(() => ({
        dir: document.documentElement.dir,
        computed: getComputedStyle(document.getElementById("recovery-title")).direction,
      }));
      assert.deepEqual(seen, { dir: direction, computed: direction }, language);
    } finally {
      await start.close();
    }
  }
});

// The recovery panel's diagnosis line and "Copy details" button: what the shell's
// diagnose_connection answers, in the chosen language (a right-to-left one included); and the
// page without the shell, exactly as before.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launchBrowser, loadGeneratedCatalog, openStartPage, SETTLE_MS, sleep, until } = require("./support.cjs");

const catalog = loadGeneratedCatalog();

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const DIAGNOSIS = {
  kind: "tls",
  detail: "the certificate has expired, or this computer's clock is far ahead",
  proxy: "through proxy http://proxy.corp:3128, then direct (from desktop settings)",
  origin: "https://app.qel.example",
  version: "1.4.2",
};

async function withPage(options, body) {
  const start = await openStartPage(browser, { health: "fail", ...options });
  try {
    await body(start);
    assert.deepEqual(start.errors, [], "the page raised no errors");
  } finally {
    await start.close();
  }
}

async function panel(start) {
  await start.advanceTo(2980);
  return until(async () => {
    const s = await start.state();
    return s.recovery && s;
  }, "the recovery panel");
}

async function panelWithDiagnosis(start) {
  await start.advanceTo(2980);
  return until(async () => {
    const s = await start.state();
    return s.recovery && s.diagnosis !== null && s;
  }, "the diagnosis line");
}

// A right-to-left language the shipped catalog does not carry, given by the test.
const arabic = {
  ...catalog.en,
  cantConnectTitle: "لا يستطيع qel الاتصال",
  cantConnectBody: "تحقق من اتصالك بالإنترنت ثم حاول مرة أخرى.",
  tryAgain: "حاول مرة أخرى",
  diagnosisTls: "فشل الاتصال الآمن. تحقق من التاريخ والوقت.",
  copyDetails: "نسخ التفاصيل",
  detailsCopied: "تم نسخ التفاصيل",
};

const languages = [
  ["de", catalog, "ltr"],
  ["ja", catalog, "ltr"],
  ["en", catalog, "ltr"],
  ["ar", { ...catalog, ar: arabic }, "rtl"],
];

for (const [tag, words, dir] of languages) {
  test(`${tag}: one line for the diagnosed kind under the unchanged words, and Copy details`, async () => {
    const options = {
      languages: { list: [tag], single: tag },
      catalog: words === catalog ? undefined : words,
      bridge: { answers: { diagnose_connection: { resolve: DIAGNOSIS } } },
    };
    await withPage(options, async (start) => {
      const state = await panelWithDiagnosis(start);
      const entry = words[tag];
      assert.equal(state.lang, tag);
      assert.equal(state.dir, dir);
      assert.equal(state.title, entry.cantConnectTitle);
      assert.equal(state.body, entry.cantConnectBody);
      assert.equal(state.diagnosis, entry.diagnosisTls);
      assert.equal(state.copyDetails, entry.copyDetails);
      assert.equal(state.focus, "retry", "the focus stays on Try again");
      assert.deepEqual(await start.bridgeCalls(), ["invoke diagnose_connection {}"]);

      await start.page.click("#copy-details");
      const copied = await until(async () => {
        const s = await start.state();
        return s.clipboard.length > 0 && s;
      }, "the copied report");
      assert.equal(copied.copyDetails, entry.detailsCopied);
      const report = copied.clipboard[0];
      const lines = report.trimEnd().split("\n");
      assert.equal(lines[0], "qel connection report");
      assert.match(lines[1], /^Time: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      assert.deepEqual(lines.slice(2), [
        "qel version: 1.4.2",
        "Hosted origin: https://app.qel.example",
        `Diagnosis: tls (${DIAGNOSIS.detail})`,
        `Proxy: ${DIAGNOSIS.proxy}`,
      ]);
    });
  });
}

test("every kind the shell answers has its line; an unknown kind shows none", async () => {
  const kinds = {
    offline: "diagnosisOffline",
    name: "diagnosisName",
    refused: "diagnosisRefused",
    timeout: "diagnosisTimeout",
    proxy: "diagnosisProxy",
    tls: "diagnosisTls",
    portal: "diagnosisPortal",
    server: "diagnosisServer",
    reachable: "diagnosisReachable",
  };
  for (const [kind, key] of Object.entries(kinds)) {
    const options = {
      languages: { list: ["fr"], single: "fr" },
      bridge: { answers: { diagnose_connection: { resolve: { ...DIAGNOSIS, kind } } } },
    };
    await withPage(options, async (start) => {
      const state = await panelWithDiagnosis(start);
      assert.equal(state.diagnosis, catalog.fr[key], kind);
    });
  }
  const unknown = { bridge: { answers: { diagnose_connection: { resolve: { ...DIAGNOSIS, kind: "gremlins" } } } } };
  await withPage(unknown, async (start) => {
    await panel(start);
    await sleep(SETTLE_MS);
    const state = await start.state();
    assert.equal(state.diagnosis, null);
    assert.equal(state.copyDetails, null);
  });
});

// Without the shell (an ordinary browser), or a shell that refuses the command, the panel is
// the one it always was.
for (const [what, bridge] of [
  ["no bridge", undefined],
  ["the command refused", { answers: { diagnose_connection: { reject: "diagnose_connection not allowed" } } }],
  ["invoke throwing", { throws: true }],
]) {
  test(`${what}: the panel shows its words alone`, async () => {
    await withPage({ bridge }, async (start) => {
      await panel(start);
      await sleep(SETTLE_MS);
      const state = await start.state();
      assert.equal(state.title, "qel can’t connect");
      assert.equal(state.diagnosis, null);
      assert.equal(state.copyDetails, null);
      assert.equal(state.focus, "retry");
    });
  });
}

test("Try again clears the line; an answer that arrives for an earlier launch is dropped", async () => {
  const bridge = { answers: { diagnose_connection: { resolve: DIAGNOSIS } } };
  await withPage({ bridge }, async (start) => {
    await panelWithDiagnosis(start);
    // The next diagnosis never settles: the line must not come back with the old answer.
    await start.page.evaluate(() => {
      const invoke = window.qelDesktop.invoke;
      window.qelDesktop.invoke = (command, args) =>
        command === "diagnose_connection" ? new Promise(() => {}) : invoke(command, args);
    });
    start.health.mode = "hang";
    await start.page.click("#retry");
    await start.health.waitFor(3);
    let state = await start.state();
    assert.equal(state.recovery, false);
    assert.equal(state.diagnosis, null);
    assert.equal(state.copyDetails, null);

    start.health.mode = "fail";
    await start.health.requests[2].route.abort("internetdisconnected");
    await start.health.waitFor(4);
    state = await until(async () => {
      const s = await start.state();
      return s.recovery && s;
    }, "the recovery panel again");
    await sleep(SETTLE_MS);
    state = await start.state();
    assert.equal(state.diagnosis, null, "no line until the new diagnosis answers");
    assert.equal(state.copyDetails, null);
  });
});

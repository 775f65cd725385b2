// The start-up moment, the reachability probe and the hand-over, on the page's controlled clock.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launchBrowser, openStartPage, settings, until } = require("./support.cjs");

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function withPage(options, body) {
  const start = await openStartPage(browser, options);
  try {
    await body(start);
    assert.deepEqual(start.errors, [], "the page raised no errors");
  } finally {
    await start.close();
  }
}

test("the moment starts after the lead-in: backdrop first, then sound and mark", async () => {
  await withPage({ media: "accept" }, async (start) => {
    let state = await start.state();
    assert.equal(state.revealing, true, "backdrop fades in from the start");
    assert.equal(state.starting, false);
    await start.advanceTo(99);
    state = await start.state();
    assert.equal(state.starting, false, "mark waits for the lead-in");
    assert.ok(!state.plays.includes("startup-sound"), "sound waits for the lead-in");

    await start.advanceTo(100);
    state = await until(async () => {
      const s = await start.state();
      return s.plays.includes("startup-sound") && s;
    }, "the start-up sound");
    assert.equal(state.starting, true, "mark reveal starts with the sound");
    assert.equal(state.soundVolume, 0.3);
    assert.ok(state.plays.includes("startup-background"), "the background loop plays");
    assert.match(state.videoSrc, /^blob:/, "media play from blobs (the asset scheme cannot stream)");
  });
});

// When the hosted origin answers at once, the hand-over waits for the end of the start-up
// moment, which depends on what the sound does. Times are fake ms since the page started.
const handOverCases = [
  { name: "sound refused: the minimum moment", media: "refuse", handOverAt: 2980 },
  { name: "sound missing: the minimum moment", media: "real", missing: ["startup-sound.mp3"], handOverAt: 2980 },
  { name: "sound plays and never ends: the fallback", media: "accept", handOverAt: 3980 },
  { name: "sound ends early: still the minimum moment", media: "accept", endedAt: 1500, handOverAt: 2980 },
  { name: "sound ends after the minimum: its end", media: "accept", endedAt: 3500, handOverAt: 3500 },
  { name: "empty recover counts as absent", query: "?recover=", media: "refuse", handOverAt: 2980 },
  { name: "slow-load recovery: as soon as the probe answers", query: "?recover=slow&attempt=1", handOverAt: 0 },
];

function soundSettled(page, missing) {
  return page.evaluate((soundMissing) => {
    const sound = document.getElementById("startup-sound");
    if (soundMissing) return sound.error !== null;
    return window.__plays.some((play) => play.id === "startup-sound");
  }, Boolean(missing));
}

function endSound(page) {
  return page.evaluate(() => document.getElementById("startup-sound").dispatchEvent(new Event("ended")));
}

for (const c of handOverCases) {
  test(`hand-over: ${c.name}`, async () => {
    await withPage({ query: c.query, media: c.media, missing: c.missing }, async (start) => {
      await start.health.waitFor(1);
      if (c.handOverAt > 0) {
        // Once the lead-in is over, let the sound reach its outcome before time moves on.
        await start.advanceTo(100);
        await until(() => soundSettled(start.page, c.missing), "the start-up sound's outcome");
        if (c.endedAt !== undefined && c.endedAt < c.handOverAt) {
          await start.advanceTo(c.endedAt);
          await endSound(start.page);
        }
        if (c.endedAt === c.handOverAt) {
          await start.advanceTo(c.handOverAt);
          await start.expectNoHandOver();
          await endSound(start.page);
        } else {
          await start.advanceTo(c.handOverAt - 1);
          await start.expectNoHandOver();
          await start.advanceTo(c.handOverAt);
        }
      }
      await start.waitForHandOver();
      assert.equal(start.health.count, 1);
    });
  });
}

test("probe: any answer will do, whatever its status and CORS policy", async () => {
  await withPage({ health: "server-error", query: "?recover=slow&attempt=2" }, async (start) => {
    await start.waitForHandOver();
    const probe = start.health.requests[0];
    assert.equal(probe.method, "GET");
    assert.equal(probe.route.request().url(), `${settings.hostedOrigin}/api/health`);
    assert.equal(start.health.count, 1);
  });
});

test("probe: a first attempt that times out after 10 s is retried and the second succeeds", async () => {
  await withPage({ health: "hang" }, async (start) => {
    await start.health.waitFor(1);
    await start.advanceTo(9999);
    await start.expectNoHandOver();
    assert.equal(start.health.count, 1, "no second attempt before the time limit");
    await start.advanceTo(10000);
    await start.health.waitFor(2);
    assert.equal((await start.state()).recovery, false, "no panel between the attempts");
    await start.health.answer(1);
    await start.waitForHandOver();
  });
});

test("probe: two attempts timing out show the panel at 20 s", async () => {
  await withPage({ health: "hang" }, async (start) => {
    await start.advanceTo(10000);
    await start.health.waitFor(2);
    await start.advanceTo(19999);
    assert.equal((await start.state()).recovery, false);
    await start.advanceTo(20000);
    const state = await until(async () => {
      const s = await start.state();
      return s.recovery && s;
    }, "the recovery panel");
    assert.equal(state.focus, "retry");
    assert.equal(start.health.count, 2);
  });
});

test("both attempts failing show the panel only once the moment has ended", async () => {
  await withPage({ health: "fail" }, async (start) => {
    await start.health.waitFor(2);
    await start.advanceTo(2979);
    await start.expectNoHandOver();
    let state = await start.state();
    assert.equal(state.recovery, false, "no panel during the moment");
    assert.equal(state.loading, true);
    assert.equal(state.retryDisabled, true);

    await start.advanceTo(2980);
    state = await until(async () => {
      const s = await start.state();
      return s.recovery && s;
    }, "the recovery panel");
    assert.equal(state.loading, false);
    assert.equal(state.title, "qel can’t connect");
    assert.equal(
      state.body,
      "Check your internet connection and try again. Your worlds are safe and will be here when the connection returns.",
    );
    assert.equal(state.restart, false);
    assert.equal(state.focus, "retry");
    assert.equal(state.retryDisabled, false);
    assert.equal(start.health.count, 2);
  });
});

// From the panel, Try again and the system coming online both start a new launch.
for (const trigger of ["Try again", "online event"]) {
  test(`recovery: ${trigger} probes again and hands over`, async () => {
    await withPage({ health: "fail" }, async (start) => {
      await start.advanceTo(2980);
      await until(async () => (await start.state()).recovery, "the recovery panel");

      start.health.mode = "hang";
      if (trigger === "Try again") await start.page.click("#retry");
      else await start.page.evaluate(() => window.dispatchEvent(new Event("online")));
      await start.health.waitFor(3);
      const state = await start.state();
      assert.equal(state.recovery, false, "panel hidden while probing");
      assert.equal(state.loading, true);
      assert.equal(state.retryDisabled, true);

      await start.health.answer(2);
      await start.waitForHandOver();
    });
  });
}

test("recovery: a retry that fails again shows the panel again with the focus on Try again", async () => {
  await withPage({ health: "fail" }, async (start) => {
    await start.advanceTo(2980);
    await until(async () => (await start.state()).recovery, "the recovery panel");
    await start.page.evaluate(() => document.activeElement.blur());
    await start.page.click("#retry");
    await start.health.waitFor(4);
    const state = await until(async () => {
      const s = await start.state();
      return s.recovery && s;
    }, "the recovery panel again");
    assert.equal(state.focus, "retry");
    assert.equal(state.retryDisabled, false);
    await start.expectNoHandOver();
  });
});

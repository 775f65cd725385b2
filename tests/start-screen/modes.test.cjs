// The page's modes, chosen by the `recover` and `attempt` parameters of its address, and the
// reduced-motion variant of the start-up moment.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launchBrowser, loadGeneratedCatalog, openStartPage, until, SETTLE_MS, sleep } = require("./support.cjs");

const en = loadGeneratedCatalog().en;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Every row starts with the hosted origin unreachable, so that the page stays to be looked at.
//   moment     the full start-up moment (video, sound, mark) runs
//   launches   a launch starts by itself (two probes, then the panel)
//   backdrop   the backdrop is revealed
//   words      the panel's title and text
//   online     an `online` event starts a launch
const modes = [
  { query: "", moment: true, launches: true, backdrop: true, words: "cantConnect", online: true },
  { query: "?recover=slow&attempt=1", launches: true, backdrop: true, words: "cantConnect", online: true },
  { query: "?recover=slow&attempt=2", launches: true, backdrop: true, words: "cantConnect", online: true },
  { query: "?recover=slow", launches: true, backdrop: true, words: "cantConnect", online: true },
  { query: "?recover=slow&attempt=3rd", launches: true, backdrop: true, words: "cantConnect", online: true },
  { query: "?recover=slow&attempt=3", launches: false, backdrop: true, words: "slow", online: true },
  { query: "?recover=slow&attempt=17", launches: false, backdrop: true, words: "slow", online: true },
  { query: "?recover=webkit-crash", launches: false, backdrop: true, words: "displayProblem", restart: true, online: false },
  { query: "?recover=webkit-crash&attempt=5", launches: false, backdrop: true, words: "displayProblem", restart: true, online: false },
  { query: "?recover=unknown-reason&attempt=9", launches: true, backdrop: false, words: "cantConnect", online: true },
];

for (const mode of modes) {
  test(`mode ${mode.query || "(normal)"}`, async () => {
    const start = await openStartPage(browser, { query: mode.query, health: "fail", media: "accept" });
    try {
      if (mode.launches) await start.health.waitFor(2);
      if (mode.moment) await start.advanceTo(3980);
      let state = await until(async () => {
        const s = await start.state();
        return s.recovery && s;
      }, "the recovery panel");
      await sleep(SETTLE_MS);
      assert.equal(start.health.count, mode.launches ? 2 : 0, "probes");

      assert.equal(state.title, en[`${mode.words}Title`]);
      assert.equal(state.body, en[`${mode.words}Body`]);
      assert.equal(state.restart, Boolean(mode.restart), "restart button");
      assert.equal(state.focus, "retry");
      assert.equal(state.loading, false);
      assert.equal(state.revealing, mode.backdrop, "backdrop revealed");

      // Recovery modes stay quiet: no sound, no loop (not even loaded), and no mark.
      assert.equal(state.starting, Boolean(mode.moment), "mark revealed");
      assert.equal(state.videoSrc !== null, Boolean(mode.moment), "loop given a source");
      assert.equal(state.plays.includes("startup-sound"), Boolean(mode.moment), "sound played");
      const mediaLoaded = start.requested.filter((name) => /\.(mp3|mp4)$/.test(name));
      assert.equal(mediaLoaded.length > 0, Boolean(mode.moment), `media loaded: ${mediaLoaded}`);

      // The system coming online tries again, except in the display-problem mode.
      const before = start.health.count;
      start.health.mode = "hang";
      await start.page.evaluate(() => window.dispatchEvent(new Event("online")));
      if (mode.online) {
        await start.health.waitFor(before + 1);
        assert.equal((await start.state()).recovery, false, "probing again");
        await start.health.answer(before);
        await start.waitForHandOver();
      } else {
        await sleep(SETTLE_MS);
        assert.equal(start.health.count, before, "no probe after online");
        state = await start.state();
        assert.equal(state.recovery, true);

        // Try again still launches.
        start.health.mode = "ok";
        await start.page.click("#retry");
        await start.waitForHandOver();
      }
      assert.deepEqual(start.errors, []);
    } finally {
      await start.close();
    }
  });
}

test("the slow-load message stays after a retry fails again", async () => {
  const start = await openStartPage(browser, { query: "?recover=slow&attempt=3", health: "fail" });
  try {
    await start.page.click("#retry");
    await start.health.waitFor(2);
    const state = await until(async () => {
      const s = await start.state();
      return s.recovery && s;
    }, "the recovery panel");
    assert.equal(state.title, en.slowTitle);
    assert.equal(state.body, en.slowBody);
    assert.equal(state.focus, "retry");
  } finally {
    await start.close();
  }
});

// Reduced motion, read when the page loads: no loop, the mark fades in briefly and its arc
// stands still, the backdrop appears at once.
const motions = [
  {
    reducedMotion: "no-preference",
    videoPlays: true,
    videoDisplay: "block",
    mark: "qel-mark-reveal 2.88s",
    arc: "qel-rotate 11.52s",
    backdrop: "qel-backdrop-reveal 0.1s",
  },
  {
    reducedMotion: "reduce",
    videoPlays: false,
    videoDisplay: "none",
    mark: "qel-mark-fade 0.12s",
    arc: "none 0s",
    backdrop: "none 0s",
  },
];

for (const motion of motions) {
  test(`motion: ${motion.reducedMotion}`, async () => {
    const start = await openStartPage(browser, { reducedMotion: motion.reducedMotion, media: "accept", health: "hang" });
    try {
      await start.advanceTo(100);
      await until(async () => (await start.state()).videoSrc !== null, "the loop's source");
      await sleep(SETTLE_MS);
      const styles = await start.page.evaluate(() => {
        const animation = (el) => {
          const style = getComputedStyle(el);
          return `${style.animationName} ${style.animationDuration}`;
        };
        return {
          video: getComputedStyle(document.getElementById("startup-background")).display,
          mark: animation(document.querySelector(".mark")),
          arc: animation(document.querySelector(".mark__arc")),
          backdrop: animation(document.getElementById("backdrop")),
          autoplay: document.getElementById("startup-background").autoplay,
        };
      });
      const state = await start.state();
      assert.equal(state.plays.includes("startup-background"), motion.videoPlays, "loop started");
      assert.equal(styles.autoplay, motion.videoPlays, "loop starts by itself");
      assert.equal(state.plays.includes("startup-sound"), true, "the sound plays either way");
      assert.equal(styles.video, motion.videoDisplay);
      assert.equal(styles.mark, motion.mark);
      assert.equal(styles.arc, motion.arc);
      assert.equal(styles.backdrop, motion.backdrop);
    } finally {
      await start.close();
    }
  });
}

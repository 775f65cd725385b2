// Shared harness of the start-page tests: headless Chromium through playwright-core, the built
// page served under the asset origin by request routing, the hosted origin's health probe and
// hand-over answered by the test, a fake page script interface, and the page's clock under the
// test's control.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { chromium } = require("playwright-core");

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run the tests through ctest)`);
  return value;
}

const settings = {
  // The built pages: index.html with the hosted origin stamped in, and the generated catalog.
  pageDir: required("QEL_STAMPED_FRONTEND_DIR"),
  // The posters, loops and sound, as the build embeds them.
  mediaDir: required("QEL_FRONTEND_SOURCE_DIR"),
  hostedOrigin: process.env.QEL_HOSTED_ORIGIN || "https://localhost",
  chromium: process.env.QEL_CHROMIUM || "/usr/bin/chromium",
  screenshotDir: process.env.QEL_SCREENSHOT_DIR || path.join(process.cwd(), "screenshots"),
};

// The page is served from the http form of the shell's asset origin, so that its probe of the
// hosted origin is a cross-origin request exactly as in the shell.
const ASSET_ORIGIN = "http://qel-shell.localhost";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mp3": "audio/mpeg",
  ".mp4": "video/mp4",
  ".jpg": "image/jpeg",
};

// Playwright gives every launched browser a fresh, empty profile directory of its own.
function launchBrowser() {
  return chromium.launch({ executablePath: settings.chromium, headless: true, args: CHROMIUM_ARGS });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls a condition from the test side, in real time: the page's own timers are fake.
async function until(condition, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Real time for anything already set in motion (a navigation, a fetch) to show; used before
// asserting that something did NOT happen.
const SETTLE_MS = 300;

function loadGeneratedCatalog() {
  const source = fs.readFileSync(path.join(settings.pageDir, "start-screen-words.js"), "utf8");
  const sandbox = { window: {} };
  vm.runInNewContext(source, sandbox);
  return sandbox.window.__QEL_START_WORDS__;
}

// A short silent WAV that stands in for the start-up sound: it loads without error in any
// browser, so the tests decide through play() alone whether the sound plays, ends or fails.
function silentSound() {
  const rate = 8000;
  const samples = rate / 4;
  const wav = Buffer.alloc(44 + samples);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + samples, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(samples, 40);
  wav.fill(128, 44);
  return wav;
}

function assetFile(pathname) {
  const name = pathname.replace(/^\//, "");
  if (name.includes("/") || name === "") return null;
  for (const dir of [settings.pageDir, settings.mediaDir]) {
    const file = path.join(dir, name);
    if ((name.endsWith(".html") || name.endsWith(".js")) && dir !== settings.pageDir) continue;
    if (fs.existsSync(file)) return file;
  }
  return null;
}

// Answers the page's probes of /api/health: "ok" at once (204), "server-error" at once (503),
// "fail" with a network error, or "hang" until the test answers (or the page gives up). Its
// CORS policy admits only the hosted origin's own pages, never the asset origin: the probe must
// be content with an opaque answer. (Without a policy of its own, Playwright would admit any.)
class Health {
  constructor(mode) {
    this.mode = mode;
    this.requests = [];
  }

  async handle(route) {
    const request = { route, headers: await route.request().allHeaders(), method: route.request().method() };
    this.requests.push(request);
    if (this.mode === "ok") await this.reply(route, 204);
    else if (this.mode === "server-error") await this.reply(route, 503);
    else if (this.mode === "fail") await route.abort("internetdisconnected").catch(() => {});
    // "hang": left pending
  }

  reply(route, status) {
    const headers = { "access-control-allow-origin": settings.hostedOrigin };
    return route.fulfill({ status, headers }).catch(() => {});
  }

  get count() {
    return this.requests.length;
  }

  // Answers a pending probe; the page may have abandoned it already.
  async answer(index) {
    await this.reply(this.requests[index].route, 204);
  }

  waitFor(count) {
    return until(() => this.requests.length >= count, `${count} health probe(s)`);
  }
}

function initScript(options) {
  const { languages, maxTouchPoints, media, bridge, background } = options;
  const parts = [];
  if (background !== undefined) {
    // The page draws its background row from Math.random(); pin it for a reproducible look.
    parts.push(`Math.random = () => ${(background + 0.5) / 4};`);
  }
  if (languages) {
    parts.push(`
      Object.defineProperty(Navigator.prototype, "languages", { get: () => Object.freeze(${JSON.stringify(languages.list)}) });
      Object.defineProperty(Navigator.prototype, "language", { get: () => ${JSON.stringify(languages.single)} });`);
  }
  if (maxTouchPoints !== undefined) {
    parts.push(`Object.defineProperty(Navigator.prototype, "maxTouchPoints", { get: () => ${maxTouchPoints} });`);
  }
  // The clipboard: what the page writes is recorded instead of reaching the system's.
  parts.push(`
    window.__clipboard = [];
    Object.defineProperty(Navigator.prototype, "clipboard", {
      get: () => ({ writeText: (text) => { window.__clipboard.push(text); return Promise.resolve(); } }),
    });`);
  // Media: record every play() and decide its outcome, so that the start-up moment does not
  // depend on the headless browser's audio device. "real" leaves playback to the browser.
  parts.push(`
    window.__plays = [];
    {
      const realPlay = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        window.__plays.push({ id: this.id, src: this.currentSrc || this.src, volume: this.volume });
        const mode = ${JSON.stringify(media)};
        if (mode === "refuse") return Promise.reject(new DOMException("refused", "NotAllowedError"));
        if (mode === "accept") return Promise.resolve();
        return realPlay.call(this);
      };
    }`);
  if (bridge) {
    parts.push(`
      window.__bridgeCalls = [];
      {
        const options = ${JSON.stringify(bridge)};
        const record = (name, args) => {
          window.__bridgeCalls.push(args === undefined ? name : name + " " + JSON.stringify(args));
          if (options.throws) throw new Error("bridge failure");
          return options.rejects ? Promise.reject(new Error("denied")) : Promise.resolve();
        };
        const handle = {
          startDragging: () => record("startDragging"),
          close: () => record("close"),
          minimize: () => record("minimize"),
          toggleMaximize: () => record("toggleMaximize"),
          setFullscreen: (on) => record("setFullscreen", on),
        };
        window.qelDesktop = {
          window: {
            getCurrent: () => {
              if (options.getCurrentThrows) throw new Error("no window API");
              return options.window === false ? null : handle;
            },
          },
          invoke: (command, args) => {
            const answer = record("invoke " + command, args);
            // Commands with a scripted answer: {resolve: value} or {reject: text}.
            const scripted = (options.answers || {})[command];
            if (!scripted) return answer;
            if ("reject" in scripted) return Promise.reject(scripted.reject);
            return Promise.resolve(scripted.resolve);
          },
        };
      }`);
  }
  return parts.join("\n");
}

// Opens the start page in a fresh context.
//   query          the page address's query ("?recover=slow&attempt=1")
//   health         "ok" | "fail" | "hang"
//   languages      { list, single } for navigator.languages / navigator.language
//   catalog        replaces the generated catalog: an object, or null for no catalog (404)
//   media          "refuse" (default) | "accept" | "real"
//   missing        asset names answered with 404 ("startup-sound.mp3")
//   bridge         options of the fake page script interface, or undefined for none; its
//                  `answers` script what invoke() gives per command ({resolve} or {reject})
//   background     the background row to draw (0 to 3), instead of a random one
//   userAgent, maxTouchPoints, reducedMotion, viewport
//   clock          false to leave the page's time alone (screenshots); otherwise it is paused
//                  when the page starts and only moves by advance()
async function openStartPage(browser, options = {}) {
  const given = Object.fromEntries(Object.entries(options).filter(([, value]) => value !== undefined));
  const opts = { query: "", health: "ok", media: "refuse", missing: [], clock: true, ...given };
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1280, height: 720 },
    userAgent: opts.userAgent,
    reducedMotion: opts.reducedMotion || "no-preference",
  });
  const health = new Health(opts.health);
  const requested = [];
  let handedOver = false;
  const errors = [];

  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin === ASSET_ORIGIN) {
      const name = url.pathname.replace(/^\//, "");
      requested.push(name);
      if (opts.missing.includes(name)) return route.fulfill({ status: 404, body: "" });
      if (name === "start-screen-words.js" && opts.catalog !== undefined) {
        if (opts.catalog === null) return route.fulfill({ status: 404, body: "" });
        return route.fulfill({
          contentType: CONTENT_TYPES[".js"],
          body: `window.__QEL_START_WORDS__ = ${JSON.stringify(opts.catalog)};`,
        });
      }
      if (name === "startup-sound.mp3" && opts.media !== "real") {
        return route.fulfill({ contentType: "audio/wav", body: silentSound() });
      }
      const file = assetFile(url.pathname);
      if (!file) return route.fulfill({ status: 404, body: "" });
      return route.fulfill({ path: file, contentType: CONTENT_TYPES[path.extname(file)] });
    }
    if (url.origin === settings.hostedOrigin) {
      if (url.pathname === "/api/health") return health.handle(route);
      if (url.pathname === "/") {
        handedOver = true;
        return route.fulfill({ contentType: CONTENT_TYPES[".html"], body: "<!doctype html><title>hosted</title>" });
      }
    }
    return route.abort();
  });
  await context.addInitScript({ content: initScript(opts) });

  const page = await context.newPage();
  page.on("pageerror", (error) => errors.push(error));
  if (opts.clock) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(`${ASSET_ORIGIN}/index.html${opts.query}`);

  return {
    page,
    context,
    health,
    requested,
    errors,
    get handedOver() {
      return handedOver;
    },
    // Fake milliseconds since the page started.
    elapsed: 0,
    async advanceTo(ms) {
      if (ms > this.elapsed) await page.clock.runFor(ms - this.elapsed);
      this.elapsed = Math.max(this.elapsed, ms);
    },
    waitForHandOver() {
      return until(() => handedOver, "the hand-over to the hosted origin");
    },
    async expectNoHandOver() {
      await sleep(SETTLE_MS);
      if (handedOver) throw new Error("handed over too early");
    },
    state() {
      return page.evaluate(() => {
        const visible = (id) => {
          const el = document.getElementById(id);
          return !el.hidden && getComputedStyle(el).display !== "none";
        };
        return {
          lang: document.documentElement.lang,
          opening: document.getElementById("loading").getAttribute("aria-label"),
          loading: visible("loading"),
          recovery: visible("recovery"),
          restart: visible("restart"),
          lights: visible("lights"),
          title: document.getElementById("recovery-title").textContent,
          body: document.getElementById("recovery-body").textContent,
          tryAgain: document.getElementById("retry").textContent,
          restartLabel: document.getElementById("restart").textContent,
          dir: document.documentElement.dir,
          diagnosis: visible("recovery-diagnosis") ? document.getElementById("recovery-diagnosis").textContent : null,
          copyDetails: visible("copy-details") ? document.getElementById("copy-details").textContent : null,
          clipboard: window.__clipboard.slice(),
          retryDisabled: document.getElementById("retry").disabled,
          focus: document.activeElement ? document.activeElement.id : null,
          revealing: document.getElementById("backdrop").classList.contains("is-revealing"),
          starting: document.getElementById("loading").classList.contains("is-starting"),
          videoSrc: document.getElementById("startup-background").getAttribute("src"),
          plays: window.__plays.map((play) => play.id),
          soundVolume: document.getElementById("startup-sound").volume,
        };
      });
    },
    bridgeCalls() {
      return page.evaluate(() => window.__bridgeCalls.slice());
    },
    close() {
      return context.close();
    },
  };
}

module.exports = {
  ASSET_ORIGIN,
  SETTLE_MS,
  settings,
  launchBrowser,
  loadGeneratedCatalog,
  openStartPage,
  sleep,
  until,
};

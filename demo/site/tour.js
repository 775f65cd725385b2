// The demo tour: each panel of index.html puts one capability of qel Desktop to work through
// the page script interface, window.qelDesktop. In an ordinary browser there is no interface:
// the page says so and leaves the panels that need it switched off.
"use strict";
(() => {
  const shell = window.qelDesktop;
  const $ = (id) => document.getElementById(id);
  const say = (id, text) => { $(id).textContent = text; };
  // The demo origin writes what a page tells it to its log, which the end-to-end tests read.
  const report = (finding) =>
    fetch("/api/demo/report", { method: "POST", body: JSON.stringify(finding) }).catch(() => {});
  const settle = (promise) =>
    promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  const timeOf = (date) => {
    const time = document.createElement("time");
    time.dateTime = date.toISOString();
    time.textContent = date.toLocaleString([], { dateStyle: "medium", timeStyle: "short" });
    return time;
  };

  say("origin", location.origin);
  // A page under /print/ opens in a print window (in a browser: a new tab).
  $("tour-print").addEventListener("click", () => {
    if (!window.open("/print/tour", "_blank")) say("links-status", "The print window was refused.");
  });
  if (!shell) {
    say("shell", "This tour needs qel Desktop: in an ordinary browser its panels cannot reach the desktop.");
    for (const control of document.querySelectorAll("[data-needs-shell]")) control.disabled = true;
    say("notes-status", "Open this page in qel Desktop to keep notes.");
    say("update-status", "Updates are qel Desktop's: open this page in it.");
    return;
  }
  say("shell", "Running inside qel Desktop.");
  const current = shell.window.getCurrent();
  const failed = (id, what) => (error) => say(id, `${what}: ${error}`);

  // 1. Links of qel's own scheme. The first "deep-link-ready" of a run also brings the link
  // qel was started with; later ones (after a reload) bring nothing.
  const panels = new Map([...document.querySelectorAll("[data-panel]")].map((p) => [p.dataset.panel, p]));
  const showCurrentLink = () =>
    shell.deepLink.getCurrent().then((links) => {
      say("deep-link-current", links ? `qel's current link: ${links.join(" ")}` : "");
    }, () => {});
  // A link "qel://tour/<panel>" points at a panel of this tour; what a link means is the page's
  // own business.
  const follow = (address) => {
    let url;
    try {
      url = new URL(address);
    } catch {
      return;
    }
    const panel = url.host === "tour" ? panels.get(url.pathname.slice(1)) : undefined;
    if (!panel) return;
    panel.scrollIntoView({ block: "nearest", behavior: "smooth" });
    panel.classList.add("is-called");
    setTimeout(() => panel.classList.remove("is-called"), 3000);
  };
  shell.event
    .listen("deep-link", ({ payload }) => {
      report({ step: "deep-link", ok: true, value: payload });
      const item = document.createElement("li");
      const address = document.createElement("code");
      address.className = "deep-link-address";
      address.textContent = payload;
      item.append(address, " ", timeOf(new Date()));
      $("deep-links").append(item);
      $("deep-links-empty").hidden = true;
      showCurrentLink();
      follow(payload);
    })
    .then(() => shell.event.emit("deep-link-ready", null))
    .catch(failed("deep-link-hint", "Links cannot reach this page"));
  showCurrentLink();
  // Inside its own window qel follows no link of its own scheme: say where it works instead.
  $("deep-link-sample").addEventListener("click", (event) => {
    event.preventDefault();
    say("deep-link-hint", "qel does not follow its own links from inside its window: open this one " +
      "from your browser, or run one of the commands above.");
  });

  // 2. Notes in the row cache: a SQLite file in the user's data folder, kept across launches.
  const db = "sqlite:tour-notes.sqlite";
  const notes = $("notes");
  const cache = shell.invoke("open_row_cache", { db }).then(() => shell.sql.execute(db,
    "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL, created TEXT NOT NULL)"));
  // The native objects of the note menu shown last; they are closed when the next one opens.
  const noteMenu = [];
  const noteItem = ({ id, text, created }) => {
    const item = document.createElement("li");
    const words = document.createElement("span");
    words.className = "note-text";
    words.textContent = text;
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "quiet";
    remove.textContent = "Delete";
    remove.setAttribute("aria-label", `Delete the note “${text}”`);
    remove.addEventListener("click", () => {
      remove.disabled = true;
      shell.sql.execute(db, "DELETE FROM notes WHERE id = $1", [id])
        .then(listNotes)
        .catch(failed("notes-status", "The note could not be deleted"));
    });
    item.append(words, timeOf(new Date(created)), remove);
    // A right click on a note offers the native context menu: copy its text, or delete it.
    item.addEventListener("contextmenu", async (event) => {
      event.preventDefault();
      const made = [
        await shell.menu.item({ id: "copy", text: "Copy text",
          action: () => navigator.clipboard.writeText(text).catch(() => {}) }),
        await shell.menu.separator(),
        await shell.menu.item({ id: "delete", text: "Delete note", action: () => remove.click() }),
      ];
      const menu = await shell.menu.new({ items: made });
      made.push(menu);
      noteMenu.splice(0).forEach((old) => old.close().catch(() => {}));
      noteMenu.push(...made);
      menu.popup({ x: event.clientX, y: event.clientY })
        .catch(failed("notes-status", "The note's menu could not be shown"));
    });
    return item;
  };
  const listNotes = async () => {
    await cache;
    const rows = await shell.sql.select(db, "SELECT id, text, created FROM notes ORDER BY id");
    notes.replaceChildren(...rows.map(noteItem));
    $("notes-empty").hidden = rows.length > 0;
    notes.dataset.state = "ready";
  };
  listNotes().catch(failed("notes-status", "The notes could not be read"));
  shell.path.appDataDir().then((folder) => shell.path.join(folder, db.slice("sqlite:".length)))
    .then((file) => say("notes-place", `The file: ${file}`), () => {});
  $("note-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const input = $("note-text");
    const text = input.value.trim();
    if (!text) return;
    $("note-add").disabled = true;
    try {
      await cache;
      await shell.sql.execute(db, "INSERT INTO notes (text, created) VALUES ($1, $2)",
        [text, new Date().toISOString()]);
      input.value = "";
      say("notes-status", "Saved on this computer.");
      await listNotes();
    } catch (error) {
      say("notes-status", `The note could not be saved: ${error}`);
    } finally {
      $("note-add").disabled = false;
    }
  });

  // Export: the notes as a CSV file in the user's download folder. The shell tells this page
  // how the download goes; the bar follows it, and the finished file can be shown.
  let exportId = null;
  const exportBar = $("export-progress");
  shell.event.listen("qel://download-started", ({ payload: { id, name, total } }) => {
    exportId = id;
    $("export-download").hidden = false;
    $("export-show").hidden = true;
    if (total) exportBar.max = total;
    else exportBar.removeAttribute("value");
    say("export-name", name);
  }).catch(() => {});
  shell.event.listen("qel://download-progress", ({ payload: { id, bytes, total } }) => {
    if (id !== exportId) return;
    if (total) {
      exportBar.max = total;
      exportBar.value = bytes;
    }
  }).catch(() => {});
  shell.event.listen("qel://download-finished", ({ payload: { id, name } }) => {
    if (id !== exportId) return;
    exportBar.max = 1;
    exportBar.value = 1;
    say("export-name", `Saved as ${name} in your download folder.`);
    $("export-show").hidden = false;
  }).catch(() => {});
  shell.event.listen("qel://download-failed", ({ payload: { id, reason } }) => {
    if (id !== exportId) return;
    $("export-download").hidden = true;
    say("notes-status", `The export was not saved: ${reason}`);
  }).catch(() => {});
  $("export-show").addEventListener("click", () => {
    if (exportId !== null) shell.download.show(exportId).catch(failed("notes-status", "The file cannot be shown"));
  });
  const csvField = (text) => `"${String(text).replaceAll('"', '""')}"`;
  $("notes-export").addEventListener("click", async () => {
    try {
      await cache;
      const rows = await shell.sql.select(db, "SELECT id, text, created FROM notes ORDER BY id");
      const lines = ["id,text,created", ...rows.map((r) => [r.id, csvField(r.text), r.created].join(","))];
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([lines.join("\n") + "\n"], { type: "text/csv" }));
      link.download = "qel-notes.csv";
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    } catch (error) {
      say("notes-status", `The notes could not be exported: ${error}`);
    }
  });

  // 3. Another site goes to the browser: the link needs nothing of the page, a script asks the
  // opener.
  $("tour-open-url").addEventListener("click", () => {
    shell.opener.openUrl($("tour-external-link").href).then(
      () => say("links-status", "Handed to your browser."),
      failed("links-status", "The browser could not be asked"));
  });

  // 4. The window: the title bar is this page's, so are its buttons.
  $("window-controls").hidden = false;
  $("titlebar").addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 1 || event.target.closest("button, a")) return;
    current.startDragging().catch(() => {});
  });
  $("titlebar").addEventListener("dblclick", (event) => {
    if (!event.target.closest("button, a")) current.toggleMaximize().catch(() => {});
  });
  const windowFailed = failed("window-state", "The window did not answer");
  $("window-minimize").addEventListener("click", () => current.minimize().catch(windowFailed));
  $("window-maximize").addEventListener("click", () => current.toggleMaximize().catch(windowFailed));
  $("window-close").addEventListener("click", () => current.close().catch(windowFailed));
  const showWindow = async () => {
    const [maximized, fullscreen, size, scale] = await Promise.all(
      [current.isMaximized(), current.isFullscreen(), current.innerSize(), current.scaleFactor()]);
    const state = fullscreen ? "full screen" : maximized ? "maximised" : "normal";
    say("window-state", `${size.width} × ${size.height} pixels at scale ${scale}, ${state}.`);
    const toggle = maximized ? "Restore" : "Maximise";
    $("window-maximize").setAttribute("aria-label", toggle);
    $("window-maximize").title = toggle;
    $("window-fullscreen").setAttribute("aria-pressed", String(fullscreen));
  };
  let resized = 0;
  window.addEventListener("resize", () => {
    clearTimeout(resized);
    resized = setTimeout(() => showWindow().catch(windowFailed), 150);
  });
  showWindow().catch(windowFailed);
  $("window-fullscreen").addEventListener("click", async () => {
    const fullscreen = $("window-fullscreen").getAttribute("aria-pressed") === "true";
    await current.setFullscreen(!fullscreen).catch(windowFailed);
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && $("window-fullscreen").getAttribute("aria-pressed") === "true") {
      current.setFullscreen(false).catch(windowFailed);
    }
  });

  // The tray icon: qel's mark in the notification area, with a menu to bring the window
  // back or to end qel. A desktop without a notification area just has none.
  (async () => {
    const size = 32;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = size;
    const draw = canvas.getContext("2d");
    draw.fillStyle = "#4f7cff";
    draw.beginPath();
    draw.arc(size / 2, size / 2, size / 2 - 2, 0, Math.PI * 2);
    draw.fill();
    const icon = await shell.image.new(draw.getImageData(0, 0, size, size).data, size, size);
    const show = await shell.menu.item({ id: "show", text: "Show qel", action: async () => {
      // A minimised window comes back maximised: the shell grants no other way up.
      if (await current.isMinimized()) await current.toggleMaximize();
      window.focus();
    } });
    const quit = await shell.menu.item({ id: "quit", text: "Quit qel", action: () => current.close() });
    const menu = await shell.menu.new({ items: [show, await shell.menu.separator(), quit] });
    await shell.tray.new({ id: "qel-tour", icon, tooltip: "qel Desktop tour", menu });
  })().catch((error) => console.info(`No tray icon: ${error}`));

  // 5. Updates: a banner once a newer version is staged, "update now", and its download.
  const staged = (version) => {
    say("update-version", version);
    $("update").hidden = false;
    say("update-status", `qel ${version} is downloaded and installs the next time you start qel.`);
  };
  Promise.all([shell.app.getVersion(), shell.invoke("update_state")]).then(([running, version]) => {
    if (version) staged(version);
    else if ($("update").hidden) say("update-status", `This is qel ${running}. No update has been downloaded since it started.`);
  }, failed("update-status", "The update state is unknown"));
  shell.event.listen("qel://update-ready", async ({ payload }) => {
    staged(payload);
    const state = await settle(shell.invoke("update_state"));
    report({ step: "update-ready", ok: true, value: payload, state: state.value });
  }).catch(() => {});
  // While "update now" downloads: a bar, indeterminate until the size is known.
  shell.event.listen("qel://update-progress", ({ payload: { bytes, total } }) => {
    const bar = $("update-progress");
    $("update-download").hidden = false;
    if (total) {
      bar.max = total;
      bar.value = bytes;
    } else {
      bar.removeAttribute("value");
    }
    const mib = (n) => (n / 1048576).toFixed(1);
    say("update-progress-text", total ? `${mib(bytes)} of ${mib(total)} MiB` : `${mib(bytes)} MiB`);
  }).catch(() => {});
  // Asks the update service afresh. When it offers a newer version, qel installs it and ends,
  // and the call never answers.
  const updateNow = async () => {
    const buttons = [$("update-check"), $("install-now")];
    for (const button of buttons) button.disabled = true;
    say("install-error", "Asking the update service…");
    try {
      await shell.invoke("install_update_now");
      say("install-error", "The update service offers no newer version: this qel is up to date.");
    } catch (error) {
      say("install-error", `No update was installed: ${error}`);
    } finally {
      for (const button of buttons) button.disabled = false;
      $("update-download").hidden = true;
    }
  };
  $("update-check").addEventListener("click", updateNow);
  $("install-now").addEventListener("click", updateNow);
})();

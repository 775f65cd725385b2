"""Resizing from an edge, a context menu and a tray icon, in the real shell on a real display."""

import os
import subprocess
import sys
import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None
WATCHER = None


class NativeObjects(unittest.TestCase):
    def test_the_frameless_window_resizes_from_its_right_edge_and_corner(self):
        session = Session(BINARY, PROBE)
        self.addCleanup(session.close)
        session.start_shell()
        window = session.visible_windows()[0]
        session.wait_for_load("qel-shell://localhost/index.html")
        x, y, width, height = session.geometry(window)
        self.assertEqual(session.frame_extents(window), (0, 0, 0, 0), "no window-manager frame")

        def drag(start, by):
            session.x("xdotool", "mousemove", str(start[0]), str(start[1]))
            time.sleep(0.3)
            session.x("xdotool", "mousedown", "1")
            time.sleep(0.3)
            for step in range(1, 6):
                session.x("xdotool", "mousemove", str(start[0] + by[0] * step // 5),
                          str(start[1] + by[1] * step // 5))
                time.sleep(0.1)
            session.x("xdotool", "mouseup", "1")
            time.sleep(0.5)

        # 2 pixels inside the right edge, halfway down: the band resizes to the right.
        drag((x + width - 2, y + height // 2), (120, 0))
        _, _, new_width, new_height = session.geometry(window)
        self.assertEqual((new_width, new_height), (width + 120, height))
        # The bottom-right corner resizes both ways.
        drag((x + new_width - 2, y + new_height - 2), (-40, 60))
        self.assertEqual(session.geometry(window)[2:], (new_width - 40, new_height + 60))
        # Well inside the page, a drag resizes nothing.
        drag((x + 200, y + 300), (50, 50))
        self.assertEqual(session.geometry(window)[2:], (new_width - 40, new_height + 60))

    def start_bus(self, session):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, env=session.env)
        self.addCleanup(bus.kill)
        session.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def gdbus(self, session, *args):
        return session.x("gdbus", "call", "--session", *args)

    def test_a_context_menu_chosen_with_the_keyboard_and_a_tray_icon_on_the_session_bus(self):
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", "native"))
        self.addCleanup(session.close)
        self.start_bus(session)
        watcher = subprocess.Popen([WATCHER], stdout=subprocess.PIPE, text=True, env=session.env)
        self.addCleanup(watcher.kill)
        self.assertEqual(watcher.stdout.readline().strip(), "ready")
        session.start_shell()
        window = session.visible_windows()[0]
        findings = session.wait_for_findings("tray")
        self.assertTrue(findings["cursor"]["ok"], findings["cursor"])
        self.assertEqual(set(findings["cursor"]["value"]), {"x", "y"})
        self.assertEqual(findings["menu-ready"]["value"], ["off", "open"])
        self.assertEqual(findings["tray"], {"step": "tray", "ok": True, "value": "demo-tray"})

        # The watcher saw the item register (the tour's own icon may come first); the item
        # shows the page's tooltip and menu.
        item = None
        while item is None:
            registered = watcher.stdout.readline().split()
            self.assertEqual(registered[0], "registered")
            name = self.gdbus(session, "--dest", registered[1], "--object-path", "/StatusNotifierItem", "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Id")
            if "demo-tray" in name:
                item = registered[1]
        tooltip = self.gdbus(session, "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
                             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip")
        self.assertIn("qel demo", tooltip)
        layout = self.gdbus(session, "--dest", item, "--object-path", "/StatusNotifierItem/Menu", "--method",
                            "com.canonical.dbusmenu.GetLayout", "0", "10", "[]")
        self.assertIn("'Open'", layout)
        self.assertIn("'Unavailable'", layout)

        # A right click on the page pops the menu up; the keyboard chooses "Open" (the first
        # item is disabled, so Down skips it).
        x, y, width, height = session.geometry(window)
        session.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2))
        time.sleep(0.3)
        session.x("xdotool", "click", "3")
        session.wait_for_findings("popup")
        time.sleep(0.5)
        session.x("xdotool", "key", "Down")
        time.sleep(0.2)
        session.x("xdotool", "key", "Return")
        chosen = session.wait_for_findings("chosen")["chosen"]["value"]
        self.assertEqual(chosen["id"], "open")

        # A click on the icon, as the notification area reports it, reaches the page.
        self.gdbus(session, "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
                   "org.kde.StatusNotifierItem.Activate", "5", "6")
        click = session.wait_for_findings("tray-click")["tray-click"]["value"]
        self.assertEqual({k: click[k] for k in ("id", "type", "button", "position")},
                         {"id": "demo-tray", "type": "Click", "button": "Left", "position": {"x": 5, "y": 6}})

        # The icon goes with the window.
        session.close_window(window)
        self.assertEqual(session.wait_shell(), 0)
        owner = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", item],
                               env=session.env, capture_output=True, text=True, timeout=20).stdout
        self.assertIn("false", owner)

    def test_without_a_notification_area_the_tray_icon_is_refused_with_a_reason(self):
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", "native"))
        self.addCleanup(session.close)
        self.start_bus(session)  # a session bus, and no watcher on it
        session.start_shell()
        tray = session.wait_for_findings("tray")["tray"]
        self.assertEqual(tray, {"step": "tray", "ok": False,
                                "error": "the desktop has no notification area: no StatusNotifierWatcher "
                                         "runs on the session bus"})
        self.assertIsNone(session.shell.poll(), "the shell runs on")


if __name__ == "__main__":
    if "--watcher" in sys.argv:
        at = sys.argv.index("--watcher")
        WATCHER = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    e2e_main.run(globals())

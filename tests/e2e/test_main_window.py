"""The main window as the user first sees it, on a real display."""

import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None


class MainWindow(unittest.TestCase):
    def launch(self, width, height):
        session = Session(BINARY, PROBE, width, height)
        self.addCleanup(session.close)
        session.start_shell()
        windows = session.visible_windows()
        self.assertEqual(len(windows), 1, "exactly one visible window titled qel")
        return session, windows[0]

    def test_full_hd_monitor(self):
        session, window = self.launch(1920, 1080)
        self.assertEqual(session.title(window), "qel")
        self.assertEqual(session.geometry(window), (192, 108, 1536, 864))
        self.assertEqual(session.frame_extents(window), (0, 0, 0, 0), "no window-manager frame")
        session.wait_for_load("qel-shell://localhost/index.html")
        # The start page is dark; an empty webview or an error page is white. The first frame
        # may take a moment to reach the screen after the load.
        deadline = time.monotonic() + 10
        while session.mean_brightness(window) >= 0.25 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertLess(session.mean_brightness(window), 0.25, "the start page is showing")

        session.close_window(window)
        self.assertEqual(session.wait_shell(), 0)
        self.assertEqual(session.shell_stderr.count("error while running"), 0)

    def test_ultra_wide_monitor(self):
        session, window = self.launch(3440, 1440)
        self.assertEqual(session.geometry(window), ((3440 - 2176) // 2, (1440 - 1224) // 2, 2176, 1224))
        session.close_window(window)
        self.assertEqual(session.wait_shell(), 0)

    def test_size_raised_to_the_minimum_is_centred_as_raised(self):
        # 1024 x 768: the 16:9 rule asks for 819.2 x 460.8; the window gets 600 high.
        session, window = self.launch(1024, 768)
        x, y, width, height = session.geometry(window)
        self.assertEqual(height, 600)
        self.assertIn(width, (819, 820))
        self.assertLessEqual(abs(2 * x + width - 1024), 1, "centred across")
        self.assertLessEqual(abs(2 * y + height - 768), 1, "centred top to bottom")

    def test_window_cannot_be_made_smaller_than_800_by_600(self):
        session, window = self.launch(1920, 1080)
        session.x("xdotool", "windowsize", str(window), "300", "200")
        time.sleep(0.5)
        _, _, width, height = session.geometry(window)
        self.assertGreaterEqual((width, height), (800, 600))
        self.assertGreaterEqual(width, 800)
        self.assertGreaterEqual(height, 600)


if __name__ == "__main__":
    e2e_main.run(globals())

"""Frames of other origins and pop-ups inside a granted hosted page get nothing from the bridge."""

import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None


class BridgeRefusal(unittest.TestCase):
    def session(self, scenario):
        session = Session(BINARY, PROBE, demo=True, demo_args=("--scenario", scenario))
        self.addCleanup(session.close)
        session.start_shell()
        return session

    def test_frames_of_opaque_origins_cannot_reach_the_bridge(self):
        findings = self.session("frame-refusal").wait_for_findings("done")
        self.assertEqual(findings["page"], {"step": "page", "ok": True, "value": None})
        frames = {step.removeprefix("frame:"): f["value"] for step, f in findings.items()
                  if step.startswith("frame:")}
        # A frame of the page's own origin is the same principal: it may use its parent's interface.
        self.assertEqual(frames["same-origin"]["parentInterface"], {"ok": True, "value": None})
        # The sandboxed frame is loaded from the hosted origin but has an opaque origin. Frames the
        # navigation policy lets through (srcdoc, data:) must meet the same walls if they run.
        self.assertIn("sandboxed", frames)
        for name, found in frames.items():
            with self.subTest(frame=name):
                self.assertEqual(found["ownInterface"], "undefined")
                self.assertEqual(found["ownHandler"], "undefined")
                self.assertEqual(found["ownDocument"], {"ok": True, "value": "no answer"})
                if name == "same-origin":
                    continue
                self.assertEqual(found["origin"], "null")
                for reach in ("parentInterface", "parentDocument"):
                    self.assertFalse(found[reach]["ok"], reach)
                    self.assertIn("SecurityError", found[reach]["error"], reach)

    def test_a_call_from_a_sign_in_popup_is_refused(self):
        session = self.session("popup-refusal")
        session.wait_for_load("https://localhost/refusal-popup.html")
        x, y, width, height = session.geometry(session.visible_windows()[0])
        time.sleep(0.5)
        # The page opens the pop-up on a click, as windows need a user gesture.
        session.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        findings = session.wait_for_findings("page")
        self.assertEqual(findings["popup"]["href"], "about:blank")
        # The pop-up's about:blank document is of its opener's origin, and is refused by that name.
        self.assertEqual(findings["popup"]["error"],
                         'update_state not allowed on window "popup-0" for https://localhost')
        self.assertEqual(findings["page"], {"step": "page", "ok": True, "value": None})
        # The pop-up's interface from its first document, called after the second committed.
        self.assertEqual(findings["stale"], {"step": "stale", "replaced": True, "ok": False,
                                             "error": "the document that made the call went away"})


if __name__ == "__main__":
    e2e_main.run(globals())

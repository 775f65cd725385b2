"""The demo origin's tour, clicked through in the real shell: a note added in the row-cache panel
is still listed after the shell was closed from the page's own title bar and started again,
and the deep-link panel lists an address a second launch handed over."""

import json
import subprocess
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None

HOSTED = "https://localhost/"
# What the tour shows, read from its own elements once its notes are listed: the notes, the
# links received, and where the controls the test clicks are (their centre, and whether that
# lies inside the viewport).
TOUR_STATE = """(() => {
  const notes = document.getElementById("notes");
  if (!notes || notes.dataset.state !== "ready") return null;
  const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
  const at = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2),
            r.top >= 0 && r.bottom <= innerHeight];
  };
  return JSON.stringify({notes: texts("#notes .note-text"), links: texts("#deep-links .deep-link-address"),
                         input: at("note-text"), add: at("note-add"), close: at("window-close")});
})()"""


class DemoTour(unittest.TestCase):
    def tour_state(self, session, what, predicate=lambda state: True):
        """Waits until the hosted page's tour shows a state that satisfies the predicate."""
        seen = []

        def shows(event):
            if event[0] != "query" or event[1] != HOSTED or event[2] == "null":
                return False
            seen.append(json.loads(" ".join(event[2:])))
            return predicate(seen[-1])

        try:
            session.wait_for_probe(shows, what, timeout=120)
        except TimeoutError:
            self.fail(f"the tour never showed {what}; last seen: {seen[-1:]}")
        return seen[-1]

    def click(self, session, window, point):
        x, y, _, _ = session.geometry(window)
        self.assertTrue(point[2], "the control is inside the window")
        session.x("xdotool", "mousemove", str(x + point[0]), str(y + point[1]), "click", "1")

    def test_a_note_survives_a_restart_and_a_second_launch_hands_over_a_link(self):
        session = Session(BINARY, PROBE, demo=True)
        self.addCleanup(session.close)
        session.env["QEL_PROBE_QUERY"] = TOUR_STATE
        note = "Bring the lantern to the old harbour"

        session.start_shell()
        state = self.tour_state(session, "its notes")
        self.assertEqual(state["notes"], [])
        window = session.visible_windows()[0]
        self.click(session, window, state["input"])
        session.x("xdotool", "type", "--delay", "20", note)
        self.click(session, window, state["add"])
        state = self.tour_state(session, "the note added", lambda s: s["notes"])
        self.assertEqual(state["notes"], [note])

        # The title bar's close button ends the shell, as the last window closes.
        self.click(session, window, state["close"])
        self.assertEqual(session.wait_shell(), 0)

        session.start_shell()
        state = self.tour_state(session, "its notes after the restart")
        self.assertEqual(state["notes"], [note])
        self.assertEqual(state["links"], [])

        second = subprocess.run([BINARY, "qel://tour/notes"], env=session.env, timeout=30,
                                capture_output=True)
        self.assertEqual(second.returncode, 0)
        state = self.tour_state(session, "the handed-over link", lambda s: s["links"])
        self.assertEqual(state["links"], ["qel://tour/notes"])
        self.assertEqual(len(session.visible_windows()), 1, "the second launch opened no window")


if __name__ == "__main__":
    e2e_main.run(globals())

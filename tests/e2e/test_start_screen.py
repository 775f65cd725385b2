"""The start page in the real shell: its start-up sound plays without any user gesture, and
it hands the window over to the hosted origin."""

import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None

START_PAGE = "qel-shell://localhost/index.html"


class StartScreenInTheShell(unittest.TestCase):
    def test_sound_plays_by_itself_then_hands_over(self):
        session = Session(BINARY, PROBE, demo=True)
        self.addCleanup(session.close)
        session.start_shell()
        session.wait_for_probe(lambda e: e[:2] == ["audio", "1"] and e[-1] == START_PAGE,
                               "the start page playing its sound")
        session.wait_for_load("https://localhost/")
        events = session.probe_events()
        first_sound = next(i for i, e in enumerate(events) if e[:2] == ["audio", "1"])
        hosted = next(i for i, e in enumerate(events) if e[0] == "finished" and e[-1] == "https://localhost/")
        self.assertLess(first_sound, hosted, "the sound plays on the start page, before the hand-over")


if __name__ == "__main__":
    e2e_main.run(globals())

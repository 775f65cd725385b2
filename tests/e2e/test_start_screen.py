"""The start page in the real shell: its start-up sound plays without any user gesture, and
it hands the window over to the hosted origin."""

import json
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

    def test_the_page_gets_all_of_the_users_languages(self):
        session = Session(BINARY, PROBE, demo=False)
        self.addCleanup(session.close)
        session.env.update(LANGUAGE="zh_TW:ja", LANG="C.UTF-8",
                           QEL_PROBE_QUERY="JSON.stringify([navigator.languages, document.documentElement.lang])")
        session.start_shell()
        seen = []

        def chosen(event):
            if event[0] == "query" and event[1] == START_PAGE:
                seen.append(json.loads(" ".join(event[2:])))
                # The document says "en" until the page's script has chosen.
                return seen[-1][1] == "ja"
            return False

        try:
            session.wait_for_probe(chosen, "the start page choosing Japanese")
        except TimeoutError:
            self.fail(f"the page saw (languages, chosen language): {seen}")
        # No Traditional Chinese catalog: the next language of the user's list, not English.
        self.assertEqual(seen[-1][0], ["zh-TW", "ja"])

if __name__ == "__main__":
    e2e_main.run(globals())

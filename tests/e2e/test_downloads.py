"""Downloads in the real shell: every one the page, its frames and the user start is decided by
the shell; the allowed ones arrive in the user's download folder under safe, unique names, and
nothing else there changes."""

import hashlib
import time
import unittest

import e2e_main
from harness import Session

BINARY = None
PROBE = None

SECOND_PORT = "8443"
PAGE = "https://localhost/downloads.html"

# The user's own files, there before the shell starts.
USER_FILES = {
    "report.pdf": b"the user's report\n",
    "notes.txt": b"the user's notes\n",
    "big.bin": b"the user's big file\n",
    "slow.bin.part": b"the user's own partial file\n",
    "thesis.odt": b"the user's thesis\n",
}


def served(name, size=64):
    """The bytes the demo origin serves for a file of that name and size."""
    line = name.encode("utf-8", "replace") + b"\n"
    return (line * (size // len(line) + 1))[:size]


class Downloads(unittest.TestCase):
    maxDiff = None

    def test_the_shell_decides_every_download_and_touches_no_file_of_the_user(self):
        session = Session(BINARY, PROBE, demo=True,
                          demo_args=("--scenario", "downloads", "--second-port", SECOND_PORT))
        self.addCleanup(session.close)
        folder = session.home / "Downloads"
        folder.mkdir()
        for name, data in USER_FILES.items():
            (folder / name).write_bytes(data)
        before = {name: hashlib.sha256(data).hexdigest() for name, data in USER_FILES.items()}
        # "Show" reaches the file manager through the opener: here, a recorder of folders.
        opened = session.install_recording_opener("http", "https")
        apps = session.home / ".local/share/applications"
        entry = (apps / "qel-test-opener.desktop").read_text().replace(
            "MimeType=", "MimeType=inode/directory;")
        (apps / "qel-test-opener.desktop").write_text(entry)
        with open(session.home / ".config/mimeapps.list", "a") as mime:
            mime.write("inode/directory=qel-test-opener.desktop\n")
        session.start_shell()

        # Where a step asks for the user, the user clicks the middle of the window.
        window = session.visible_windows()[0]
        for target in ("from-sandboxed-click.bin", "link-clicked", "clicked-in-frame.txt"):
            try:
                session._wait_for(lambda: session.findings().get("click", {}).get("value") == target,
                                  f"the page to ask for a click on {target}", timeout=120)
            except TimeoutError:
                self.fail(f"no click asked for on {target}; the steps so far: {session.findings()}")
            time.sleep(0.5)
            x, y, width, height = session.geometry(window)
            session.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        found = session.wait_for_findings("done", timeout=120)

        # The download folder: the user's files byte for byte, and only the allowed downloads.
        files = {p.name: p.read_bytes() for p in folder.iterdir()}
        for name, digest in before.items():
            self.assertEqual(hashlib.sha256(files[name]).hexdigest(), digest, name)
        added = {name: data for name, data in files.items() if name not in USER_FILES}
        self.assertEqual(added, {
            "report (1).pdf": served("report.pdf"),
            "report (2).pdf": served("report.pdf"),
            "export.csv": b"id,name\n1,harbour\n",
            "bashrc": served("../../.bashrc"),
            # The engine turns the backslashes into "_" itself; what is left is one name.
            "notes_.._evil.txt": served("..\\..\\notes\\..\\evil.txt"),
            "bad_na_me_.txt": served("bad\u0001na\u0007me\u2028.txt"),
            "clicked.txt": served("ignored.txt"),
            "clicked-in-frame.txt": served("clicked-in-frame.txt"),
        })
        for path in folder.iterdir():
            self.assertEqual(path.stat().st_mode & 0o111, 0, f"{path.name} is not executable")
        # Nothing went beside the folder: not into the home folder, not as a hidden file.
        self.assertEqual(sorted(p.name for p in session.home.iterdir() if not p.name.startswith(".")),
                         ["Downloads"])
        self.assertFalse((session.home / ".bashrc").exists())

        # The page heard of its own downloads, and of no refused one; it stayed where it was.
        def events(step):
            return [(h["event"].removeprefix("qel://download-"), h["payload"])
                    for h in found[step]["value"]["heard"] if h["event"] != "qel://download-progress"]
        for step in ("main-frame", "main-frame-again", "blob", "path-parts", "link-clicked"):
            kinds = [kind for kind, _ in events(step)]
            self.assertEqual(kinds, ["started", "finished"], step)
            self.assertEqual(found[step]["value"]["page"], PAGE, step)
        self.assertEqual(events("main-frame")[1][1]["name"], "report (1).pdf")
        self.assertEqual(events("main-frame-again")[1][1]["name"], "report (2).pdf")
        self.assertEqual(events("main-frame")[0][1]["total"], 64)
        cut = events("cut-off")
        self.assertEqual([kind for kind, _ in cut], ["started", "failed"])
        self.assertNotEqual(cut[1][1]["reason"], "cancelled")
        self.assertEqual(found["cancel"]["value"], True)
        self.assertEqual(events("cancelled")[-1], ("failed", {"id": events("cancelled")[0][1]["id"],
                                                             "reason": "cancelled"}))
        for step in ("embed-without-click", "sandboxed-embed", "sandboxed-embed-clicked"):
            self.assertEqual(events(step), [], f"{step}: refused, and the page is told nothing")
        # An embed's download belongs to no document of the shell's: the page hears nothing of it.
        self.assertEqual(events("embed-clicked"), [])
        self.assertEqual(found["done"]["value"], PAGE)

        # Show: the folder reaches the file manager; a download of no one's is refused.
        self.assertTrue(found["show"]["ok"], found["show"])
        session._wait_for(lambda: opened(), "the file manager to be asked")
        self.assertEqual(opened(), [str(folder)])
        self.assertEqual(found["show-unknown"], {"step": "show-unknown", "ok": False,
                                                 "error": "no such download"})
        # The page stayed; no load was taken for slow.
        loads = [e[-1] for e in session.probe_events() if e[0] == "finished"]
        self.assertEqual(loads[-1], PAGE)


if __name__ == "__main__":
    e2e_main.run(globals())

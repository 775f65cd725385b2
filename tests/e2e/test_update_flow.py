"""An update from the demo origin's update service: downloaded and staged while the hosted
page runs, announced to the page, and installed at the next launch."""

import json
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

import e2e_main
from harness import REPO, Session

BINARY = None
PROBE = None
SIGNER = REPO / "demo" / "update-signing" / "sign-update.sh"


class UpdateFlow(unittest.TestCase):
    def offer(self, folder: pathlib.Path, record: pathlib.Path) -> None:
        """Offers 0.1.25, whose installer records how it was started."""
        folder.mkdir()
        installer = folder / "qel-0.1.25-installer"
        installer.write_text(
            "#!/bin/sh\n"
            f"{{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }} > '{record}.partial'\n"
            f"mv '{record}.partial' '{record}'\n")
        signature = subprocess.run([str(SIGNER), str(installer), "0.1.25"], check=True,
                                   capture_output=True, text=True).stdout.strip()
        (folder / "manifest.json").write_text(json.dumps({
            "version": "0.1.25",
            "notes": "Demo update",
            "pub_date": "2026-12-01T12:00:00Z",
            "url": "https://localhost/updates/qel-0.1.25-installer",
            "signature": signature,
        }))

    def test_an_update_is_staged_announced_and_installed_at_the_next_launch(self):
        work = pathlib.Path(tempfile.mkdtemp(prefix="qel-e2e-updates-"))
        self.addCleanup(shutil.rmtree, work, True)
        record = work / "installer-ran"
        updates = work / "updates"
        self.offer(updates, record)

        session = Session(BINARY, PROBE, demo=True, demo_args=("--updates", str(updates)))
        self.addCleanup(session.close)
        session.start_shell()
        # The worker waits 20 s after the launch step, then asks once the page has loaded.
        findings = session.wait_for_findings("update-ready", timeout=120)
        self.assertEqual(findings["update-ready"]["value"], "0.1.25")
        self.assertEqual(findings["update-ready"]["state"], "0.1.25")
        staging = session.home / ".local/state/app.qel.desktop"
        self.assertTrue((staging / "pending-update-0.1.25.exe").is_file())
        session.shell.terminate()
        session.wait_shell()
        self.assertIn("qel 0.1.25 downloaded; it installs at the next launch\n", session.shell_stderr)

        session.start_shell()
        self.assertEqual(session.wait_shell(timeout=60), 0)
        self.assertIn("qel 0.1.25 was downloaded earlier; installing it now\n", session.shell_stderr)
        deadline = time.monotonic() + 30
        while not record.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(record.read_text().splitlines(), ["/P", "/R", "/UPDATE", "/ARGS"])


if __name__ == "__main__":
    e2e_main.run(globals())

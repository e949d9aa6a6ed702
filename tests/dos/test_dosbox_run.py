# SPDX-License-Identifier: MIT
"""scripts/dosbox-run: the user's folder on C:, the built programs on the PATH, and what a
script that calls it sees: the command's errorlevel, its output, typed keys, and clear ends."""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "scripts",
                                       "dosbox-run"))
SAMPLE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "samples",
                                       "HARBOUR.pcx"))
# The shell of a user without a display.
HEADLESS = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}


def run(*args, timeout=120):
    return subprocess.run([SCRIPT, *args], env=HEADLESS, capture_output=True, timeout=timeout)


class DosboxRun(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kra dosbox run ")  # a blank in the path, too
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_runs_a_program_from_the_path_in_the_users_folder(self):
        # A batch file of the user's as the command: DOSBox must come back from it to close.
        with open(os.path.join(self.folder, "CONVERT.BAT"), "wb") as f:
            f.write(b"KRACONV >U.TXT\r\n")
        done = run("--machine", "ega", "--keys", "", "--exit", self.folder, "--", "CONVERT")
        self.assertEqual(done.returncode, 1, done.stderr)
        with open(os.path.join(self.folder, "U.TXT"), "rb") as f:
            self.assertTrue(f.read().startswith(b"Syntax error...\r\n"))
        # Nothing of the run's own is left in the user's folder.
        self.assertEqual(sorted(os.listdir(self.folder)), ["CONVERT.BAT", "U.TXT"])

    def test_a_headless_conversion_with_typed_keys_passes_on_status_and_output(self):
        shutil.copy(SAMPLE, os.path.join(self.folder, "HARBOUR.PCX"))
        done = run("--keys", "  ", self.folder, "--", "KRACONV HARBOUR")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Image file: HARBOUR.kra\n", done.stdout)
        self.assertNotIn(b"\r", done.stdout)
        self.assertTrue(os.path.exists(os.path.join(self.folder, "HARBOUR.KRA")))
        # The errorlevel of a failing command and its output: the fatal error report.
        done = run("--keys", "", self.folder, "--", "KRACONV NOSUCH")
        self.assertEqual(done.returncode, 255, done.stderr)
        self.assertRegex(done.stdout, rb"^\nError 53 occurred in module KRACONV  at address ")

    def test_only_the_programs_are_on_d(self):
        done = run("--keys", "", self.folder, "--", "dir D:\\ /b")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), [b"KRACONV.COM", b"KRAGRAB.COM", b"KROGRAB.COM"])

    def test_wrong_command_lines_end_at_once_with_a_message(self):
        cases = [
            (["--exit", "/nonexistent/folder"], b"no such folder"),
            (["--machine"], b"--machine needs a value"),
            (["--keys"], b"--keys needs a value"),
            (["--machine", "cga", "--keys", "", ".", "--", "KRACONV"], b"ega or vgaonly"),
            (["--keys", "x" * 16, ".", "--", "KRACONV"], b"at most 15 keys"),
            # Headless, nothing could ever type the keys that the command waits for.
            ([self.folder, "--", "KRACONV HARBOUR"], b"--keys"),
            (["--keys", "", self.folder], b"give the command"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                start = time.monotonic()
                done = run(*args, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)
                self.assertLess(time.monotonic() - start, 5)

    def test_ctrl_c_ends_dosbox(self):
        shutil.copy(SAMPLE, os.path.join(self.folder, "HARBOUR.PCX"))
        # No keys for the two waits: only Ctrl+C on the terminal ends the run.
        pid, fd = pty.fork()
        if pid == 0:
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.execve(SCRIPT, [SCRIPT, "--keys", "", self.folder, "--", "KRACONV HARBOUR"],
                      HEADLESS)
        try:
            time.sleep(4)
            os.write(fd, b"\x03")
            start = time.monotonic()
            out = b""
            while time.monotonic() - start < 20:
                if not select.select([fd], [], [], 1)[0]:
                    continue
                try:
                    chunk = os.read(fd, 1024)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
            else:
                os.kill(pid, signal.SIGKILL)
            _, status = os.waitpid(pid, 0)
        finally:
            os.close(fd)
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(os.waitstatus_to_exitcode(status), 130, out)
        self.assertIn(b"interrupted", out)


if __name__ == "__main__":
    unittest.main()

"""scripts/dosbox-run: the user's folder on C:, the built programs on the PATH."""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "scripts",
                                       "dosbox-run"))


class DosboxRun(unittest.TestCase):
    def test_runs_a_program_from_the_path_in_the_users_folder(self):
        folder = tempfile.mkdtemp(prefix="kra dosbox run ")  # a blank in the path, too
        self.addCleanup(shutil.rmtree, folder, True)
        # A batch file of the user's as the command: DOSBox must come back from it to close.
        with open(os.path.join(folder, "CONVERT.BAT"), "wb") as f:
            f.write(b"KRACONV >U.TXT\r\n")
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        subprocess.run([SCRIPT, "--machine", "ega", "--exit", folder, "--", "CONVERT"],
                       env=env, check=True, timeout=120)
        with open(os.path.join(folder, "U.TXT"), "rb") as f:
            self.assertTrue(f.read().startswith(b"Syntax error...\r\n"))

    def test_refuses_a_missing_folder(self):
        done = subprocess.run([SCRIPT, "--exit", "/nonexistent/folder"], capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"no such folder", done.stderr)


if __name__ == "__main__":
    unittest.main()

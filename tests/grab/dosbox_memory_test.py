# SPDX-License-Identifier: MIT
"""The grabbers' start-up in DOSBox when the capture buffers cannot be had: a clear message, a
non-zero exit status, and no resident copy left behind (a second start does not find one).
Memory is used up first by the DOS tests' EATMEM.COM, which stays resident with all free memory
but the paragraphs it is told to leave.

Usage: dosbox_memory_test.py GRAB_BUILD_DIR DOS_BUILD_DIR
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dos"))
import dosbox

GRAB_BUILD, DOS_BUILD = sys.argv[1], sys.argv[2]
NO_MEMORY = b"Not enough free memory for the capture buffers: not installed.\r\n"
FIRST_LINE = {
    "KRAGRAB.COM": b"KRAGRAB 1.0   --   HotKey is \xaf\xaf CTRL/ENTER \xae\xae",
    "KROGRAB.COM": b"KROGRAB 1.1   --   HotKey is \xaf\xaf CTRL/ENTER \xae\xae",
}


def paragraphs(path):
    """What the loaded program occupies: its PSP and its file, in paragraphs."""
    return (os.path.getsize(path) + 256 + 15) // 16


class GrabberMemory(unittest.TestCase):
    def check_refused(self, name, machine):
        program = os.path.join(GRAB_BUILD, name)
        # The program and its environment fit, its plane buffer does not.
        leave = paragraphs(program) + 1000
        r = dosbox.run(["EATMEM.COM %d" % leave, name + " >A.TXT", name + " >B.TXT"],
                       files=[program, os.path.join(DOS_BUILD, "EATMEM.COM")], machine=machine)
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [0, 1, 1], r.log)
        for out in ("A.TXT", "B.TXT"):
            text = r.read(out)
            self.assertTrue(text.startswith(FIRST_LINE[name] + b"\r\n"), text)
            self.assertTrue(text.endswith(b"\r\n\r\n" + NO_MEMORY), text)

    def test_kragrab_does_not_stay_without_its_buffers(self):
        self.check_refused("KRAGRAB.COM", "ega")

    def test_krograb_does_not_stay_without_its_buffers(self):
        self.check_refused("KROGRAB.COM", "vgaonly")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

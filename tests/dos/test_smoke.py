# SPDX-License-Identifier: MIT
"""The start-up code and the real platform layer, run in DOSBox by SMOKE.COM."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dosbox

BUILD = os.environ["KRA_DOS_BUILD"]


class Smoke(unittest.TestCase):
    def test_platform_checks_pass_and_status_and_tail_arrive(self):
        r = dosbox.run(["SMOKE.COM  hello World >OUT.TXT"],
                       files=[os.path.join(BUILD, "SMOKE.COM")])
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [7], r.log)
        out = r.text("OUT.TXT")
        self.assertNotIn("FAIL", out)
        self.assertEqual(out.count("ok "), 14, out)
        # The command tail as DOS hands it over: leading blanks and letter case kept.
        self.assertIn("tail=[  hello World]", out)


if __name__ == "__main__":
    unittest.main()

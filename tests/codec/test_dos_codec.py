# SPDX-License-Identifier: MIT
"""The codec in the DOS build, over planes in DOS memory blocks: CODECCHK.COM in DOSBox must
pass its own checks and print the same streams as the host build of the same program."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dos"))
import dosbox

DOS_BUILD = os.environ["KRA_DOS_BUILD"]
HOST_BUILD = os.environ["KRA_HOST_BUILD"]


class DosCodec(unittest.TestCase):
    def test_same_streams_and_planes_as_the_host(self):
        host = subprocess.run([os.path.join(HOST_BUILD, "tests", "codec", "codec_check_host")],
                              stdout=subprocess.PIPE, check=True).stdout.decode("ascii")
        r = dosbox.run(["CODECCHK.COM >OUT.TXT"], files=[os.path.join(DOS_BUILD, "CODECCHK.COM")])
        self.addCleanup(r.cleanup)
        out = r.text("OUT.TXT")
        self.assertEqual(r.statuses, [0], out + r.log)
        self.assertEqual(out.splitlines(), host.splitlines())
        # Eleven plane shapes at the two sizes, three checks each.
        self.assertEqual(out.count("=ok"), 11 * 2 * 3, out)


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""Benchmark, not a test: how long KRACONV.COM takes in DOSBox at fixed emulated speeds, in BIOS
timer ticks (18.2 a second) from start to end of a run whose two key waits end at once. The
whole run reads the picture, saves it, draws the strip, clears and loads the file back.

    KRA_DOS_BUILD=build/dos python3 tests/dos/bench_kraconv.py [cycles ...]

DOSBox's `cycles=fixed N` is N emulated instructions a millisecond; a 386SX at 16 MHz does about
3000 of DOSBox's, a 486DX2 at 66 MHz about 25000.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import dosbox

BUILD = os.environ.get("KRA_DOS_BUILD", os.path.join(os.path.dirname(__file__), "..", "..",
                                                     "build", "dos"))
SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "HARBOUR.pcx")


def main():
    speeds = [int(a) for a in sys.argv[1:]] or [3000, 25000]
    programs = [os.path.join(BUILD, p) for p in ("KRACONV.COM", "TYPEKEYS.COM", "TICKS.COM")]
    work = tempfile.mkdtemp(prefix="kra-bench-")
    try:
        picture = os.path.join(work, "HARBOUR.PCX")
        shutil.copy(SAMPLE, picture)
        print("cycles  ticks  seconds")
        for cycles in speeds:
            r = dosbox.run(["TYPEKEYS.COM ENTER ENTER", "TICKS.COM", "KRACONV.COM harbour >NUL",
                            "TICKS.COM"], files=programs + [picture], machine="vgaonly",
                           timeout=600, cycles="fixed %d" % cycles)
            start, end = [int(line) for line in r.text("TICKS.TXT").split()]
            print("%6d  %5d  %7.2f" % (cycles, end - start, (end - start) / 18.2))
            r.cleanup()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

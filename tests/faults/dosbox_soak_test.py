# SPDX-License-Identifier: MIT
"""Soak of a resident grabber in DOSBox with the real hot key.

The grabber goes resident, then SOAK.COM (tests/faults/soak_foreground.S) draws a known picture
and keeps checking its own registers, stack and screen while Ctrl+Enter is pressed again and
again on a virtual X display (Xvfb, xdotool). Every capture file must be complete and must hold
exactly the picture and the mode's palette; the foreground program must never see a change;
and after the run a second start of SOAK.COM must still be captured.

Usage: dosbox_soak_test.py GRAB_BUILD_DIR SOAK_BUILD_DIR [--captures N] [--cycles C]
                           [--grabber KRAGRAB|KROGRAB] [--json FILE]

--json writes the figures the benchmarks use (the timer ticks that each capture froze the
foreground for). Every Xvfb and DOSBox started here is ended by its process id.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dos"))
from dosbox_x import Session, missing_tool
from image_file import decode_planes, substituted

GRABBERS = {
    # name: (mode, lines, machine, file name pattern)
    "KRAGRAB": (0x10, 350, "vgaonly", "KRA%d.KRA"),
    "KROGRAB": (0x12, 480, "vgaonly", "KRO%d.KRO"),
}

# What mode 10h leaves in the palette registers and the overscan register, which the EGA grabber
# saves as bytes 0 to 16 of the palette block.
MODE_10_PALETTE = bytes([0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                         0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00])


def picture_planes(lines):
    """The four planes SOAK.COM draws, as lists of 16-bit words (see soak_foreground.S)."""
    planes = []
    for k in range(4):
        data = bytearray(80 * lines)
        for y in range(lines):
            for x in range(80):
                o = 80 * y + x
                if (y >> (k + 2)) & 1 == 0:
                    data[o] = 0xFF if k & 1 else 0x00
                else:
                    data[o] = (o * (2 * k + 3) + y) & 0xFF
        planes.append([data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)])
    return planes


def decode(data, plane_words):
    """Palette block and four planes of an image file, or None when the file is not complete
    and well-formed (not yet written in full, or damaged)."""
    if len(data) < 48:
        return None
    try:
        return data[:48], decode_planes(data[48:], plane_words)
    except ValueError:
        return None


def parse_report(line):
    """CAPTURES n REGS r STACK s SCREEN c GAPS g... (hexadecimal) as a dictionary."""
    fields = line.split()
    report = {}
    i = 0
    while i < len(fields):
        if fields[i] == "GAPS":
            report["GAPS"] = [int(v, 16) for v in fields[i + 1:]]
            break
        report[fields[i]] = int(fields[i + 1], 16)
        i += 2
    return report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("grab_build")
    ap.add_argument("soak_build")
    ap.add_argument("--captures", type=int, default=50)
    ap.add_argument("--cycles", type=int, default=30000)
    ap.add_argument("--grabber", default="KRAGRAB", choices=sorted(GRABBERS))
    ap.add_argument("--json")
    args = ap.parse_args()
    tool = missing_tool()
    if tool:
        print("skipped: %s is not installed" % tool)
        return 0

    mode, lines, machine, pattern = GRABBERS[args.grabber]
    soak = "SOAK%X.COM" % mode
    plane_words = 40 * lines
    expected = [[substituted(w) for w in plane] for plane in picture_planes(lines)]
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAIL " + message)

    session = Session("kra-soak-", machine,
                      [args.grabber + ".COM > GRAB.TXT", soak, soak + " 2", "exit"],
                      files=[(os.path.join(args.grab_build, args.grabber + ".COM"),
                              args.grabber + ".COM"),
                             (os.path.join(args.soak_build, soak), soak)],
                      cycles=args.cycles)
    def read(name):
        return session.read(name, missing_ok=True)

    palette = None
    pressed = 0
    reports = []
    try:
        if not session.poll(lambda: os.path.exists(session.path("READY.TXT")), "READY.TXT",
                            quiet=True):
            raise AssertionError("SOAK.COM did not start")

        def capture(number):
            """Presses the hot key until capture `number` is complete; a key pressed while the
            previous capture still beeps is dropped, by design, and pressed again."""
            nonlocal pressed
            for _ in range(4):
                session.keys("ctrl+Return", check=False)
                pressed += 1
                got = session.poll(lambda: decode(read(pattern % number) or b"", plane_words),
                                   pattern % number, timeout=15, quiet=True)
                if got:
                    return got
                if read(pattern % number) is not None:
                    # The file is there but not (yet) whole: give it the rest of a minute.
                    return session.poll(
                        lambda: decode(read(pattern % number) or b"", plane_words),
                        pattern % number, timeout=60, quiet=True)
            return None

        for number in range(1, args.captures + 2):
            if number == args.captures + 1:
                # The second SOAK.COM: the grabber must still work after the whole run.
                session.keys("Escape", check=False)
                if not session.poll(lambda: os.path.exists(session.path("READY2.TXT")), "READY2.TXT",
                                    quiet=True):
                    raise AssertionError("the second SOAK.COM did not start")
            got = capture(number)
            check(got is not None, "%s is complete" % (pattern % number))
            if got is None:
                break
            block, planes = got
            if palette is None:
                palette = block
            check(block == palette, "%s has the palette block of the first capture" % (pattern % number))
            check(planes == expected, "%s holds the picture" % (pattern % number))
            time.sleep(0.3)  # past the beep, so that the next key is not dropped
        session.keys("Escape", check=False)
        text = session.poll(lambda: (lambda t: t if t and t.count(b"\n") >= 2 else None)(read("SOAK.TXT")),
                            "two lines of SOAK.TXT", timeout=30, quiet=True)
        check(text is not None, "both SOAK.COM runs reported")
        reports = [parse_report(l) for l in (text or b"").decode("ascii", "replace").splitlines() if l.strip()]
        if args.grabber == "KRAGRAB" and palette is not None:
            check(palette[:17] == MODE_10_PALETTE and palette[17:] == bytes(31),
                  "the palette block holds mode 10h's palette registers and zeros")
        for run, report in enumerate(reports, 1):
            for field in ("REGS", "STACK", "SCREEN"):
                check(report.get(field) == 0, "SOAK.COM run %d saw no change of its %s (%s)"
                      % (run, field.lower(), report.get(field)))
        if len(reports) == 2:
            check(reports[0].get("CAPTURES") == args.captures,
                  "SOAK.COM saw %d captures (%s)" % (args.captures, reports[0].get("CAPTURES")))
            check(reports[1].get("CAPTURES") == 1, "the second SOAK.COM saw its one capture")
        session.poll(session.dosbox_ended, "DOSBox to end", 20, quiet=True, dosbox_may_end=True)
    finally:
        session.close()
        session.cleanup()

    # SOAK.COM measures in 1/256 timer ticks.
    gaps = [round(g / 256, 2) for r in reports for g in r.get("GAPS", [])]
    print("%d captures, %d key presses; frozen ticks per capture: %s"
          % (args.captures + 1, pressed, " ".join(map(str, gaps))))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"captures": args.captures + 1, "presses": pressed, "gaps": gaps,
                       "cycles": args.cycles, "grabber": args.grabber,
                       "failures": failures}, f)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("soak passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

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
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ZERO_RUN_MARK, ONES_RUN_MARK, PLANE_END_MARK = 16009, 16008, 9999
RUN_MARK_SUBSTITUTE, PLANE_END_SUBSTITUTE = 16007, 9998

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


def substituted(w):
    if w in (ZERO_RUN_MARK, ONES_RUN_MARK):
        return RUN_MARK_SUBSTITUTE
    return PLANE_END_SUBSTITUTE if w == PLANE_END_MARK else w


def decode(data, plane_words):
    """Palette block and four planes of an image file, or None when the file is not complete
    and well-formed (not yet written in full, or damaged)."""
    if len(data) < 48 or len(data) % 2:
        return None
    words = [data[i] | data[i + 1] << 8 for i in range(48, len(data), 2)]
    planes, i = [], 0
    for _ in range(4):
        plane = []
        while True:
            if i >= len(words):
                return None
            w = words[i]
            i += 1
            if w == PLANE_END_MARK:
                break
            if w in (ZERO_RUN_MARK, ONES_RUN_MARK):
                if i >= len(words):
                    return None
                plane.extend([0 if w == ZERO_RUN_MARK else 0xFFFF] * words[i])
                i += 1
            else:
                plane.append(w)
        if len(plane) > plane_words:
            return None
        planes.append(plane + [0] * (plane_words - len(plane)))
    if i != len(words):
        return None  # a capture file ends at its fourth end mark
    return data[:48], planes


class Session:
    def __init__(self, files, autoexec, machine, cycles):
        self.folder = tempfile.mkdtemp(prefix="kra-soak-")
        self.procs = []
        for source, name in files:
            shutil.copy(source, os.path.join(self.folder, name))
        conf = os.path.join(self.folder, "dosbox.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\nfullscreen=false\noutput=surface\n"
                    "[dosbox]\nmachine=%s\nmemsize=16\n"
                    "[cpu]\ncore=normal\ncycles=fixed %d\n"
                    "[mixer]\nnosound=true\n"
                    "[autoexec]\nmount c \"%s\"\nc:\n%s\nexit\n"
                    % (machine, cycles, self.folder, "\n".join(autoexec)))
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                 "-screen", "0", "800x600x24"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise RuntimeError("Xvfb gave no display")
        self.env = dict(os.environ, DISPLAY=":" + number, SDL_AUDIODRIVER="dummy")
        self.env.pop("SDL_VIDEODRIVER", None)
        self.procs.append(subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], env=self.env,
                                           cwd=self.folder, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        self.window = self.poll(self.find_window, "the DOSBox window")

    def find_window(self):
        r = subprocess.run(["xdotool", "search", "--pid", str(self.procs[-1].pid)],
                           env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ids = r.stdout.split()
        return ids[-1].decode() if ids else None

    def poll(self, probe, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = probe()
            if value:
                return value
            if self.procs[-1].poll() is not None and what != "DOSBox to end":
                raise AssertionError("DOSBox ended while waiting for " + what)
            time.sleep(0.05)
        return None

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except OSError:
            return None

    def key(self, key):
        subprocess.run(["xdotool", "key", "--window", self.window, key], env=self.env,
                       check=False, stderr=subprocess.DEVNULL)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if not os.environ.get("KRA_KEEP_DOSBOX"):
            shutil.rmtree(self.folder, ignore_errors=True)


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
    for tool in ("dosbox", "Xvfb", "xdotool"):
        if not shutil.which(tool):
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

    session = Session([(os.path.join(args.grab_build, args.grabber + ".COM"), args.grabber + ".COM"),
                       (os.path.join(args.soak_build, soak), soak)],
                      [args.grabber + ".COM > GRAB.TXT", soak, soak + " 2"], machine, args.cycles)
    palette = None
    pressed = 0
    reports = []
    try:
        if not session.poll(lambda: os.path.exists(session.path("READY.TXT")), "READY.TXT"):
            raise AssertionError("SOAK.COM did not start")

        def capture(number):
            """Presses the hot key until capture `number` is complete; a key pressed while the
            previous capture still beeps is dropped, by design, and pressed again."""
            nonlocal pressed
            for _ in range(4):
                session.key("ctrl+Return")
                pressed += 1
                got = session.poll(lambda: decode(session.read(pattern % number) or b"", plane_words),
                                   pattern % number, timeout=15)
                if got:
                    return got
                if session.read(pattern % number) is not None:
                    # The file is there but not (yet) whole: give it the rest of a minute.
                    return session.poll(
                        lambda: decode(session.read(pattern % number) or b"", plane_words),
                        pattern % number, timeout=60)
            return None

        for number in range(1, args.captures + 2):
            if number == args.captures + 1:
                # The second SOAK.COM: the grabber must still work after the whole run.
                session.key("Escape")
                if not session.poll(lambda: os.path.exists(session.path("READY2.TXT")), "READY2.TXT"):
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
        session.key("Escape")
        text = session.poll(lambda: (lambda t: t if t and t.count(b"\n") >= 2 else None)(session.read("SOAK.TXT")),
                            "two lines of SOAK.TXT", timeout=30)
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
        session.poll(lambda: session.procs[-1].poll() is not None or None, "DOSBox to end", 20)
    finally:
        session.close()

    gaps = [g for r in reports for g in r.get("GAPS", [])]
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

"""The grabbers end to end in DOSBox, with the real hot key.

DOSBox runs on a virtual X display (Xvfb) so that xdotool can press the real Ctrl+Enter: the
key reaches the emulated keyboard controller, and the grabber's keyboard interrupt takes it from
port 60h. Each scenario starts the grabbers from a batch at the DOS prompt, captures at the
prompt and inside a drawing program of ours (tests/grab/dosbox_draw.S) whose picture and colours
are known, and compares the files with what the image format gives for that picture. Every wait
polls for a file; every Xvfb and DOSBox started here is ended by its process id.

Usage: dosbox_hot_key_test.py BUILD_DIR   (BUILD_DIR holds KRAGRAB.COM, KROGRAB.COM, DRAW*.COM)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ZERO_RUN_MARK, ONES_RUN_MARK, PLANE_END_MARK = 16009, 16008, 9999
RUN_MARK_SUBSTITUTE, PLANE_END_SUBSTITUTE = 16007, 9998


# --- the image format, written from its description, independently of the grabber's codec ---

def encode_plane(words):
    """Plane stream of one plane (list of 16-bit words)."""
    out = []
    prev = None
    zeros = ones = 0
    for j, w in enumerate(words):
        if w in (ZERO_RUN_MARK, ONES_RUN_MARK):
            w = RUN_MARK_SUBSTITUTE
        elif w == PLANE_END_MARK:
            w = PLANE_END_SUBSTITUTE
        if j == 0:
            prev = w
        if w == prev:
            if w == 0:
                zeros += 1
            elif w == 0xFFFF:
                ones += 1
            else:
                out.append(w)
        elif prev in (0, 0xFFFF):
            count, fill, mark = (zeros, 0, ZERO_RUN_MARK) if prev == 0 else (ones, 0xFFFF, ONES_RUN_MARK)
            out.extend([mark, count] if count > 2 else [fill] * count)
            out.append(w)
            zeros = ones = 0
        else:
            if w == 0xFFFF:
                ones += 1
            elif w == 0:
                zeros += 1
            else:
                out.append(w)
        prev = w
    if prev == 0xFFFF:
        out.extend([ONES_RUN_MARK, ones] if ones >= 2 else [0xFFFF] * ones)
    out.append(PLANE_END_MARK)
    return b"".join(v.to_bytes(2, "little") for v in out)


def decode_planes(data, plane_words):
    """The four planes of a file's plane streams; raises ValueError on a malformed file."""
    words = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data) - 1, 2)]
    if len(data) % 2:
        raise ValueError("odd length")
    planes, i = [], 0
    for _ in range(4):
        plane = []
        while True:
            if i >= len(words):
                raise ValueError("stream ends before plane %d is closed" % len(planes))
            w = words[i]
            i += 1
            if w == PLANE_END_MARK:
                break
            if w in (ZERO_RUN_MARK, ONES_RUN_MARK):
                plane.extend([0 if w == ZERO_RUN_MARK else 0xFFFF] * words[i])
                i += 1
            else:
                plane.append(w)
        if len(plane) > plane_words:
            raise ValueError("plane %d has %d words" % (len(planes), len(plane)))
        planes.append(plane + [0] * (plane_words - len(plane)))
    if i != len(words):
        raise ValueError("%d words after the fourth end mark" % (len(words) - i))
    return planes


def drawn_planes(lines):
    """The planes of dosbox_draw.S's picture, as lists of words."""
    planes = []
    for p in range(4):
        data = bytearray()
        for y in range(lines):
            for b in range(80):
                colour = (b + y // 8) % 16 if y < 200 else (15 if b < 40 else 0)
                data.append(0xFF if (colour >> p) & 1 else 0)
        planes.append([data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)])
    return planes


EGA_PALETTE_SET = bytes([0x00, 0x09, 0x12, 0x1B, 0x24, 0x2D, 0x36, 0x3F,
                         0x01, 0x0A, 0x13, 0x1C, 0x25, 0x2E, 0x37, 0x38, 0x05])
DAC_SET = bytes([0, 63, 5, 4, 59, 10, 8, 55, 15, 12, 51, 20,
                 16, 47, 25, 20, 43, 30, 24, 39, 35, 28, 35, 40,
                 32, 31, 45, 36, 27, 50, 40, 23, 55, 44, 19, 60,
                 48, 15, 1, 52, 11, 6, 56, 7, 11, 60, 3, 16])
# The palette registers and overscan that a BIOS text-mode set loads.
TEXT_MODE_PALETTE = bytes([0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                           0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00])


def expected_file(palette_block, lines):
    return palette_block + b"".join(encode_plane(p) for p in drawn_planes(lines))


EGA_ID = b"KRAGRAB 1.0   --   HotKey is \xaf\xaf CTRL/ENTER \xae\xae"
VGA_ID = b"KROGRAB 1.1   --   HotKey is \xaf\xaf CTRL/ENTER \xae\xae"
EGA_USAGE = b"When viewing a EGA 640x350 image hit CTRL/ENTER to save as KRAxx.KRA"
VGA_USAGE = b"When viewing a VGA 640x480 image hit CTRL/ENTER to save as KROxx.KRO"


def start_lines(program_id, usage):
    return [program_id, None, b"", usage, b""]


# --- one DOSBox on its own X display ---

class StartFailed(Exception):
    pass


class Session:
    def __init__(self, build, machine, batches, directories=()):
        self.folder = tempfile.mkdtemp(prefix="kra-grab-dosbox-")
        self.procs = []
        for name in directories:
            os.mkdir(os.path.join(self.folder, name))
        for name in ("KRAGRAB.COM", "KROGRAB.COM", "DRAW10.COM", "DRAW12.COM", "REGS.COM"):
            shutil.copy(os.path.join(build, name), os.path.join(self.folder, name))
        for name, lines in batches.items():
            with open(os.path.join(self.folder, name), "w", newline="\r\n") as f:
                f.write("@echo off\n" + "\n".join(lines) + "\n")
        try:
            self.start(machine)
        except BaseException:
            self.close()
            self.cleanup()
            raise

    def start(self, machine):
        conf = os.path.join(self.folder, "dosbox.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\nfullscreen=false\noutput=surface\n"
                    "[dosbox]\nmachine=%s\nmemsize=16\n"
                    "[cpu]\ncore=normal\ncycles=fixed 30000\n"
                    "[mixer]\nnosound=true\n"
                    "[autoexec]\nmount c \"%s\"\nc:\ncall S1.BAT\n" % (machine, self.folder))
        # On a loaded machine DOSBox now and then ends before its window appears, before any
        # program of ours has run; such a start says nothing about the grabbers, so it is
        # tried again on a fresh X server. Once the window is there, nothing is retried.
        for attempt in range(3):
            try:
                self.launch(conf)
                return
            except StartFailed as failure:
                print("DOSBox did not start (%s); starting again" % failure)
                self.close()
                self.procs = []
        raise AssertionError("DOSBox did not start in three tries")

    def launch(self, conf):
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
            raise StartFailed("Xvfb gave no display")
        self.env = dict(os.environ, DISPLAY=":" + number, SDL_AUDIODRIVER="dummy")
        self.env.pop("SDL_VIDEODRIVER", None)
        dosbox = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], env=self.env,
                                  cwd=self.folder, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.procs.append(dosbox)
        try:
            self.window = self.poll(self.find_window, "the DOSBox window")
        except AssertionError as failure:
            raise StartFailed(str(failure))

    def find_window(self):
        r = subprocess.run(["xdotool", "search", "--pid", str(self.procs[-1].pid)],
                           env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ids = r.stdout.split()
        return ids[-1].decode() if ids else None

    def poll(self, probe, what, timeout=60, quiet=False, dosbox_may_end=False):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = probe()
            if value:
                return value
            if not dosbox_may_end and self.procs[-1].poll() is not None:
                raise AssertionError("DOSBox ended while waiting for " + what)
            time.sleep(0.05)
        if quiet:
            return None
        raise AssertionError("timed out waiting for " + what)

    def path(self, name):
        return os.path.join(self.folder, name)

    def wait_for(self, name, timeout=60):
        self.poll(lambda: os.path.exists(self.path(name)), name, timeout)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def keys(self, *keys, check=True):
        for key in keys:
            subprocess.run(["xdotool", "key", "--window", self.window, key], env=self.env,
                           check=check, stderr=subprocess.DEVNULL)

    def command(self, text):
        """Types a command line (letters, digits, blanks) at the DOS prompt."""
        self.keys(*[("space" if c == " " else c) for c in text.lower()], "Return")

    def quit(self):
        """Ends DOSBox from its prompt, so that it closes every file, the redirected outputs
        that a resident grabber keeps open among them."""
        # The window goes away with the Return, possibly before xdotool's key release.
        self.keys("e", "x", "i", "t")
        self.keys("Return", check=False)
        self.poll(lambda: self.procs[-1].poll() is not None, "DOSBox to end", 20,
                  dosbox_may_end=True)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def cleanup(self):
        if not os.environ.get("KRA_KEEP_DOSBOX"):
            shutil.rmtree(self.folder, ignore_errors=True)


# --- checks ---

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)


def check_start_output(session, name, program_id, usage, already):
    lines = session.read(name).split(b"\r\n")
    expected = start_lines(program_id, usage) + ([b"Already Installed!"] if already else [])
    got = lines[:len(expected)]
    same = len(got) == len(expected) and all(e is None or e == g for e, g in zip(expected, got))
    check(same and lines[len(expected):] == [b""], "%s: five start-up lines%s" %
          (name, " and Already Installed!" if already else ""))


def check_capture(session, name, palette_block, lines):
    data = session.read(name)
    want = expected_file(palette_block, lines)
    check(data == want, "%s is the picture's image file (%d bytes, expected %d)" %
          (name, len(data), len(want)))


def check_key(session, name, ascii_char):
    check(session.read(name)[0:1] == ascii_char,
          "%s: the drawing program got its own key, not the hot key" % name)


def scenario_vga_machine(build):
    session = Session(build, "vgaonly", {
        "S1.BAT": ["KRAGRAB > START1.TXT", "KRAGRAB > START2.TXT", "echo x > R1.TXT"],
        "S2.BAT": ["DRAW10", "echo x > R2.TXT"],
        "S3.BAT": ["KROGRAB > START3.TXT", "KROGRAB > START4.TXT", "DRAW12", "echo x > R3.TXT"],
        "S4.BAT": ["REGS", "echo x > R4.TXT"],
    })
    try:
        session.wait_for("R1.TXT")

        # At the DOS prompt, in text mode.
        session.keys("ctrl+Return")
        session.wait_for("KRA1.KRA")
        session.command("s2")
        session.wait_for("D10.TXT")
        prompt = session.read("KRA1.KRA")
        check(prompt[:48] == TEXT_MODE_PALETTE + bytes(31),
              "KRA1.KRA (at the prompt): the text mode's palette block")
        try:
            decode_planes(prompt[48:], 14000)
            check(True, "KRA1.KRA (at the prompt): four complete plane streams")
        except ValueError as e:
            check(False, "KRA1.KRA (at the prompt): " + str(e))

        # Inside the mode 10h program; the capture number goes on.
        session.keys("ctrl+Return")
        session.wait_for("KRA2.KRA")
        session.keys("x")
        session.wait_for("R2.TXT")
        check_capture(session, "KRA2.KRA", EGA_PALETTE_SET + bytes(31), 350)
        check_key(session, "K10.BIN", b"x")

        # Both grabbers resident: the one loaded last takes the key.
        session.command("s3")
        session.wait_for("D12.TXT")
        session.keys("ctrl+Return")
        session.wait_for("KRO1.KRO")
        session.keys("x")
        session.wait_for("R3.TXT")
        check_capture(session, "KRO1.KRO", DAC_SET, 480)
        check_key(session, "K12.BIN", b"x")
        check(not os.path.exists(session.path("KRA3.KRA")),
              "with both resident, KRAGRAB (loaded first) did not capture")

        # A program that keeps values in all its registers gets every one of them back.
        session.command("s4")
        session.wait_for("REGREADY.TXT")
        session.keys("ctrl+Return")
        session.wait_for("KRO2.KRO")
        session.keys("Scroll_Lock")
        session.wait_for("R4.TXT")
        check(session.read("REGS.TXT") == b"\0",
              "the interrupted program kept its 32-bit registers, FS, GS, ES, stack and "
              "direction flag (failed check: %r)" % session.read("REGS.TXT"))
        session.quit()
        check_start_output(session, "START1.TXT", EGA_ID, EGA_USAGE, False)
        check_start_output(session, "START2.TXT", EGA_ID, EGA_USAGE, True)
        check_start_output(session, "START3.TXT", VGA_ID, VGA_USAGE, False)
        check_start_output(session, "START4.TXT", VGA_ID, VGA_USAGE, True)
    finally:
        session.close()
        session.cleanup()


def scenario_ega_machine(build):
    session = Session(build, "ega", {
        "S1.BAT": ["KRAGRAB > START1.TXT", "DRAW10", "echo x > R1.TXT"],
    }, directories=["KRA1.KRA"])
    try:
        session.wait_for("D10.TXT")
        # KRA1.KRA is a directory: not a taken name to find-first, but neither create nor open
        # succeeds on it. That capture fails and uses its number up. A hot key pressed while a
        # capture runs is dropped, so the key is pressed again until the next file is there.
        session.keys("ctrl+Return")
        deadline = time.monotonic() + 60
        while not os.path.exists(session.path("KRA2.KRA")) and time.monotonic() < deadline:
            session.keys("ctrl+Return")
            session.poll(lambda: os.path.exists(session.path("KRA2.KRA")), "KRA2.KRA", 1.0,
                         quiet=True)
        session.wait_for("KRA2.KRA")
        session.keys("x")
        session.wait_for("R1.TXT")
        check(os.path.isdir(session.path("KRA1.KRA")),
              "the capture that could not create KRA1.KRA (a directory) left it alone")
        # An EGA's palette registers cannot be read: the colour read stores nothing and the
        # block stays as zero-filled at start-up.
        check_capture(session, "KRA2.KRA", bytes(48), 350)
        check_key(session, "K10.BIN", b"x")
    finally:
        session.close()
        session.cleanup()


def main():
    build = sys.argv[1]
    for tool in ("dosbox", "Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print("missing " + tool)
            return 1
    scenario_vga_machine(build)
    scenario_ega_machine(build)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: MIT
"""The DOS programs under a real DOS kernel: FreeDOS booted in QEMU.

Unlike DOSBox's built-in DOS, FreeDOS raises the InDOS byte during its calls and issues int 28h
while it waits for a key, at the prompt and inside functions 01h and 08h, so the grabbers' idle
path and their "DOS busy" branches run here for real. Each session boots one machine
(freedos_machine.py) and runs a group of cases; the sessions run side by side.

- vga: KRAGRAB and then KROGRAB resident (the one loaded last takes the key), a second start of
  KROGRAB; captures at the prompt, inside DOS functions 08h and 01h, in a loop that calls
  nothing (the timer path) and in a program busy with back-to-back file calls.
- ega: KRAGRAB alone, with hidden, system and read-only files of the first numbers present;
  the same captures.
- kraconv: KRACONV.COM converts the sample, its screens at both key waits, its file against the
  host kraconv's.

The foreground program (probe.S) reports over the serial port whether its registers, stack,
PSP, DTA, graphics controller state and picture came back unchanged; the resident observer
(watch.S) reports each pop-up's trigger and each file created. The screen is compared before
and after each capture as QEMU shows it.

Usage: freedos_test.py [SESSION ...]   (environment: KRA_FREEDOS_IMAGE, KRA_DOS_BUILD,
KRA_HOST_BUILD, KRA_FREEDOS_KEEP=1 keeps each session's folder)
Exit status 77 (a skip to CTest) when KRA_FREEDOS_IMAGE is not set.
"""
import functools
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "dos"))
from freedos_machine import Machine, missing_tool  # noqa: E402
from grabber_facts import (EGA_ID, EGA_USAGE, PICTURE_EGA_PALETTE,  # noqa: E402
                           STANDARD_COLOURS, VGA_ID, VGA_USAGE, expected_file, start_lines,
                           striped_planes)
from image_file import decode_planes  # noqa: E402

SKIP = 77
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))


# --- pictures, files and screens as they must be ---

def eight_bit(v6):
    """A 6-bit DAC level as QEMU's display shows it: shifted up, its lowest bit repeated in
    the two new ones (2Ah gives A8h, 15h gives 57h)."""
    return (v6 << 2) | (v6 & 1) * 3


def ega_rgb(value):
    """The colour of a palette register value (bits 0-2 blue, green, red at two thirds; bits
    3-5 the same at one third) through the DAC that a mode set loads."""
    def level(primary, secondary):
        return eight_bit(0x2A * primary + 0x15 * secondary)
    return (level(value >> 2 & 1, value >> 5 & 1), level(value >> 1 & 1, value >> 4 & 1),
            level(value & 1, value >> 3 & 1))


def render(planes, colours, lines):
    """RGB bytes of a 640-pixel screen of `lines` lines; `colours`: 16 (r, g, b)."""
    table = [bytes(c) for c in colours]
    planes_bytes = [b"".join(w.to_bytes(2, "little") for w in p) for p in planes]
    out = bytearray()
    for y in range(lines):
        for b in range(80):
            bits = [planes_bytes[p][y * 80 + b] for p in range(4)]
            for bit in range(7, -1, -1):
                colour = sum(((bits[p] >> bit) & 1) << p for p in range(4))
                out += table[colour]
    return bytes(out)


@functools.lru_cache(maxsize=None)
def probe_screen(lines, colours):
    return render(striped_planes(lines), colours, lines)


# --- checks ---

class Checks:
    def __init__(self, session):
        self.session = session
        self.lines = []
        self.failures = 0

    def __call__(self, condition, message):
        self.lines.append(("ok   " if condition else "FAIL ") + self.session + ": " + message)
        if not condition:
            self.failures += 1
        return condition

    def note(self, message):
        self.lines.append("     %s: %s" % (self.session, message))


def check_start_output(check, data, name, program_id, usage, already):
    lines = (data or b"").split(b"\r\n")
    want = start_lines(program_id, usage, already)
    got = lines[:len(want)]
    same = len(got) == len(want) and all(w is None or w == g for w, g in zip(want, got))
    check(same and lines[len(want):] == [b""], "%s holds the five start-up lines%s (%r)" %
          (name, " and Already Installed!" if already else "", data))


def text_rows(screen):
    """The text screen (720x400, cells of 9x16) as its 25 rows of pixels."""
    width, height, rgb = screen
    row = width * 3 * 16
    return [rgb[r * row:(r + 1) * row] for r in range(height // 16)]


def blank(row):
    return row.count(0) == len(row)


def prompt_cells(row, cells=4):
    """The pixels of a text row's first `cells` character cells (the prompt "C:\\>")."""
    line = len(row) // 16
    return [row[y * line:y * line + cells * 9 * 3] for y in range(16)]


class Session:
    """One machine and the steps of its cases."""

    def __init__(self, machine, check, first_line):
        self.m = machine
        self.check = check
        self.next = first_line  # the next serial line to look at
        self.shot = 0

    def wait(self, pattern, timeout=30):
        i, match = self.m.wait_line(pattern, self.next, timeout)
        self.next = i + 1
        return match

    def screen(self, label):
        s = self.m.screen()
        self.shot += 1
        self.m.save_png(s, "%02d-%s.png" % (self.shot, label))
        return s

    def pop_up(self, timeout=10):
        """Waits for a pop-up's two process switches (in, then back); gives the two P lines
        and the files created in between."""
        start = self.next
        first = self.wait(r"P ([0-9A-F]{4}) (\d)(\d) ([0-9A-F]{4})$", timeout)
        second = self.wait(r"P ([0-9A-F]{4}) (\d)(\d) ([0-9A-F]{4})$", timeout)
        created = [line[2:] for line in self.m.lines()[start:self.next] if line.startswith("C ")]
        return first, second, created

    def until_pop_up_ends(self, start, seconds):
        """The serial lines from line `start` on until a pop-up has come and gone, or until
        `seconds` have passed with none begun."""
        deadline = time.monotonic() + seconds
        while True:
            got = self.m.lines()[start:]
            pops = [line for line in got if line.startswith("P ")]
            if len(pops) >= 2 or not pops and time.monotonic() > deadline:
                return got
            if time.monotonic() > deadline + 10:
                raise AssertionError("a pop-up did not end: %r" % got)
            time.sleep(0.05)

    def prompt_capture(self):
        """The hot key at the prompt, in text mode: the pop-up comes from DOS idle, writes no
        file, and the text screen goes on showing what is written to it."""
        c = self.check
        self.m.run("echo zqx7")

        def echoed(rows):
            # ..., the command, its output, the prompt with the cursor, last. Until the shell
            # has written its prompt again, the last row is the cursor alone under the command.
            used = [r for r, row in enumerate(rows) if not blank(row)]
            if len(used) < 3 or rows[used[-2]] == rows[used[-1]]:
                return None
            command, output, prompt = used[-3:]
            shown = prompt_cells(rows[command]) == prompt_cells(rows[prompt])
            return (command, output, prompt) if shown else None

        before = self.poll_text(lambda rows: echoed(rows) is not None, "prompt-before")
        if not c(before is not None, "the prompt shows the command and its output"):
            return
        command, output, prompt = echoed(before)
        moved = prompt - command
        self.m.key("ctrl-ret")
        try:
            first, second, created = self.pop_up()
        except AssertionError as e:
            c(False, "a pop-up at the prompt: %s" % e)
            return
        c((first.group(2), first.group(3)) == ("0", "1"),
          "at the prompt the pop-up ran from DOS idle (int 28h) (timer depth %s, idle depth %s)"
          % (first.group(2), first.group(3)))
        c(created == [], "a capture in text mode created no file (%r)" % created)
        self.m.run("echo zqx7")
        after = self.poll_text(lambda rows: rows[output + moved] == before[output]
                               and rows[command + moved] == before[command], "prompt-after")
        c(after is not None, "after the capture the text screen shows new output: the command "
          "and its echo again, %d rows lower" % moved)
        if after is not None:
            c(all(after[r] == before[r] for r in range(prompt)),
              "after the capture the text screen kept what it showed")

    def poll_text(self, good, label, timeout=10):
        """The rows of the first text screen for which `good(rows)` holds, or None; the last
        screen looked at is kept as `label`."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.m.screen()
            rows = text_rows(screen) if screen[:2] == (720, 400) else None
            if rows and good(rows) or time.monotonic() > deadline:
                self.shot += 1
                self.m.save_png(screen, "%02d-%s.png" % (self.shot, label))
                return rows if rows and good(rows) else None
            time.sleep(0.2)

    def probe(self, screen_kind, wait, expect_path, busy=False, hot_key="ctrl-ret"):
        """One run of probe.S with the hot key pressed while it waits. `expect_path`: "01"
        (DOS idle) or "10" (timer tick). Gives the name created, or None."""
        c = self.check
        label = "%s-%s" % (screen_kind, wait)
        self.m.run("probe %s %s" % (screen_kind, wait))
        self.wait(r"READY$")
        time.sleep(0.3 if not busy else 1.0)
        before = self.screen(label + "-before")
        lines = 350 if screen_kind == "e" else 480
        if screen_kind == "e":
            colours = [ega_rgb(v) for v in PICTURE_EGA_PALETTE[:16]]
        else:
            colours = [tuple(eight_bit(v) for v in STANDARD_COLOURS[3 * k:3 * k + 3])
                       for k in range(16)]
        c(before == (640, lines, probe_screen(lines, tuple(colours))),
          "%s: the screen shows the probe's picture in its colours" % label)
        mark = len(self.m.lines())
        self.m.key(hot_key)
        created = None
        if busy:
            # Served at a tick between two file calls, or lapsed after 18 ticks of DOS busy.
            # Ticks inside the disk BIOS do not count, so the request may live for several
            # seconds; eight without a pop-up mean that it lapsed.
            got = self.until_pop_up_ends(mark, 8)
            pops = [i for i, line in enumerate(got) if line.startswith("P ")]
            inside = got[pops[0]:pops[-1]] if pops else got
            files = [line[2:] for line in inside if line.startswith("C ")
                     and (pops or line != "C BUSY.DAT")]
            pops = [got[i] for i in pops]
            self.next = len(self.m.lines())
            if pops:
                c(len(pops) == 2 and pops[0].split()[2] == "10" and pops[0].split()[3] == "0000",
                  "%s: the request was served from the timer tick while DOS was free (%r)"
                  % (label, pops))
                c(len(files) == 1, "%s: the served capture created one file (%r)" % (label, files))
                created = files[0] if files else None
                self.check.note("%s: the request was served" % label)
            else:
                c(files == [], "%s: a lapsed request created no file" % label)
                self.check.note("%s: the request lapsed" % label)
        else:
            try:
                first, second, files = self.pop_up()
            except AssertionError as e:
                c(False, "%s: a pop-up: %s" % (label, e))
                return None
            path = first.group(2) + first.group(3)
            c(path == expect_path, "%s: the pop-up ran from %s (depths %s)" %
              (label, {"01": "DOS idle", "10": "the timer tick"}[expect_path], path))
            if expect_path == "10":
                c(first.group(4) == "0000", "%s: the tick that served it found DOS free" % label)
            c(second.group(1) != first.group(1),
              "%s: the pop-up ran under a process of its own" % label)
            c(len(files) == 1, "%s: the capture created one file (%r)" % (label, files))
            created = files[0] if files else None
        after = self.screen(label + "-after")
        c(after == before, "%s: the screen is as it was before the capture" % label)
        self.m.key("x")
        result = self.wait(r"RESULT(.*) (ok|bad) key=(\w+) rounds=(\w+)$")
        c(result.group(2) == "ok",
          "%s: the probe got back its registers, stack, PSP, DTA, graphics controller state, "
          "picture and key (failed checks:%s)" % (label, result.group(1)))
        if busy:
            rounds = int(result.group(4), 16)
            c(rounds > 0, "%s: the probe did %d rounds of file calls" % (label, rounds))
            self.busy_rounds = rounds
            # A request that neither was served nor lapsed would now be served at the prompt.
            time.sleep(1.0)
            late = [line for line in self.m.lines()[self.next:] if line.startswith("P ")]
            c(late == [], "%s: no request was left pending (%r)" % (label, late))
        return created

    def probe_dos_busy(self, screen_kind, ticks, lapses):
        """The hot key while DOS is busy outside its character functions (probe.S raises the
        InDOS byte and calls nothing) until `ticks` ticks after the hot key's Ctrl went down.
        Fewer than 18: the request waits and is served from the timer tick once DOS is free
        again. More: it lapses, nothing is captured, and the next hot key makes a new request.
        Gives the name created."""
        c = self.check
        label = "%s-b%d" % (screen_kind, ticks)
        self.m.run("probe %s b %d" % (screen_kind, ticks))
        self.wait(r"READY$")
        mark = len(self.m.lines())
        self.m.key("ctrl-ret")
        self.wait(r"LOWERED$")
        busy = [line for line in self.m.lines()[mark:self.next] if line.startswith("P ")]
        c(busy == [], "%s: no pop-up while DOS was busy (%r)" % (label, busy))
        mark = self.next
        if lapses:
            time.sleep(1.0)
            late = [line for line in self.m.lines()[mark:] if line.startswith("P ")]
            c(late == [], "%s: the request lapsed: no pop-up once DOS was free (%r)"
              % (label, late))
            mark = len(self.m.lines())
            self.m.key("ctrl-ret")
        got = self.until_pop_up_ends(mark, 5)
        pops = [line.split() for line in got if line.startswith("P ")]
        c(len(pops) == 2 and pops[0][2:] == ["10", "0000"],
          "%s: %s was served from the timer tick with DOS free (%r)"
          % (label, "the next hot key" if lapses else "the waiting request", pops))
        files = [line[2:] for line in got if line.startswith("C ")]
        c(len(files) == 1, "%s: the capture created one file (%r)" % (label, files))
        self.next = len(self.m.lines())
        self.m.key("x")
        result = self.wait(r"RESULT(.*) (ok|bad) key=(\w+) rounds=(\w+)$")
        c(result.group(2) == "ok", "%s: the probe got back its stack, PSP, DTA, graphics "
          "controller state, picture and key (failed checks:%s)" % (label, result.group(1)))
        return files[0] if len(files) == 1 else None

    def check_resident_memory(self, resident_outputs, ended_outputs):
        """What the resident grabbers hold of DOS's: none of the files that their start-up
        output was redirected to stays open (nor that of a start that ended), and between a
        grabber's program block and the last of its own blocks after it there is no free
        block."""
        c = self.check
        start = self.next
        self.m.run("probe m")
        self.wait(r"RESULT")
        mcbs, open_files = [], {}
        for line in self.m.lines()[start:self.next]:
            part = line.split()
            if part[0] == "MCB":
                mcbs.append((int(part[1], 16), int(part[2], 16), part[4]))
            elif part[0] == "SFT":
                open_files[" ".join(part[1:-1])] = int(part[-1], 16)
        for name in ended_outputs:
            c(name.replace(".", " ") not in open_files, "%s, the output of a start that ended, "
              "is closed (open files: %r)" % (name, open_files))
        for name in resident_outputs:
            c(name.replace(".", " ") not in open_files,
              "%s, where a resident grabber's start-up output went, is not held open "
              "(open files: %r)" % (name, open_files))
        for grabber in ("KRAGRAB", "KROGRAB"):
            own = [i for i, (seg, owner, name) in enumerate(mcbs)
                   if name.startswith(grabber) and owner == seg + 1]
            if not own:
                continue
            psp = mcbs[own[0]][1]
            after = [i for i in range(own[0], len(mcbs)) if mcbs[i][1] == psp]
            holes = ["%04X" % mcbs[i][0] for i in range(own[0], after[-1]) if mcbs[i][1] == 0]
            c(holes == [], "%s resident: no free block between its program and its "
              "buffers (free blocks at %r)" % (grabber, holes))

    def check_busy_file(self):
        rounds = getattr(self, "busy_rounds", 0)
        data = self.m.read("BUSY.DAT")
        last = rounds - 1
        want = bytes((o * 13 + (o >> 8) + last * 7) & 0xFF for o in range(4096))
        self.check(data == want, "BUSY.DAT holds the last round's bytes, whole (%s bytes)"
                   % (len(data) if data is not None else "no file"))


def boot(image, autoexec, files, check):
    """A machine at the prompt after `autoexec` (which ends with PROBE C). A boot that shows
    nothing on the serial port in 20 seconds, before any program of ours ran, says nothing
    about the programs: it is tried once more on fresh disks."""
    for attempt in (1, 2):
        m = Machine(image, autoexec, files)
        try:
            i, _ = m.wait_line(r"RESULT", 0, 20)
            return m, i + 1
        except AssertionError as e:
            if attempt == 2 or m.lines():
                finish(m)
                raise
            check.note("no boot in 20 s (%s); booting again" % e)
            finish(m)


def programs(build):
    return {
        "KRAGRAB.COM": os.path.join(build, "grab", "KRAGRAB.COM"),
        "KROGRAB.COM": os.path.join(build, "grab", "KROGRAB.COM"),
        "KRACONV.COM": os.path.join(build, "KRACONV.COM"),
        "PROBE.COM": os.path.join(build, "tests", "freedos", "PROBE.COM"),
        "WATCH.COM": os.path.join(build, "tests", "freedos", "WATCH.COM"),
    }


def grabber_cases(s, screen_kind, block, numbers, prefix, extension):
    """The captures of one grabber: at the prompt, in 08h, 01h, the loop, DOS busy for a
    short and a long while, and the busy program. `numbers`: the file numbers the captures
    must get."""
    c = s.check
    s.prompt_capture()
    created = []
    # The loop's hot key is the keypad's Enter (E0h 1Ch), which counts as Enter.
    for wait, path, key in (("8", "01", "ctrl-ret"), ("1", "01", "ctrl-ret"),
                            ("l", "10", "ctrl-kp_enter")):
        created.append(s.probe(screen_kind, wait, path, hot_key=key))
    created.append(s.probe_dos_busy(screen_kind, 12, lapses=False))
    created.append(s.probe_dos_busy(screen_kind, 24, lapses=True))
    busy = s.probe(screen_kind, "f", None, busy=True)
    want = ["%s%d%s" % (prefix, n, extension) for n in numbers]
    c(created == want, "the captures were named %r (%r)" % (want, created))
    if busy is not None:
        c(busy == "%s%d%s" % (prefix, numbers[-1] + 1, extension),
          "the busy program's capture took the next number (%r)" % busy)
        created.append(busy)
    return [n for n in created if n]


def check_captures(s, names, block, lines):
    want = expected_file(block, lines)
    for name in names:
        data = s.m.read(name)
        s.check(data == want, "%s is the probe's picture with its colours (%s bytes, expected %d)"
                % (name, len(data) if data is not None else "no file", len(want)))


def session_vga(image, build, check):
    p = programs(build)
    m, first = boot(image, ["KRAGRAB > A1.TXT", "KROGRAB > O1.TXT", "KROGRAB > O2.TXT", "WATCH",
                            "PROBE C"],
                    [(p[n], n) for n in ("KRAGRAB.COM", "KROGRAB.COM", "PROBE.COM", "WATCH.COM")],
                    check)
    s = Session(m, check, first)
    try:
        s.check_resident_memory(["A1.TXT", "O1.TXT"], ["O2.TXT"])
        names = grabber_cases(s, "v", STANDARD_COLOURS, (1, 2, 3, 4, 5), "KRO", ".kro")
        m.quit()
        files = m.files()
        check_start_output(check, m.read("A1.TXT"), "A1.TXT", EGA_ID, EGA_USAGE, False)
        check_start_output(check, m.read("O1.TXT"), "O1.TXT", VGA_ID, VGA_USAGE, False)
        check_start_output(check, m.read("O2.TXT"), "O2.TXT", VGA_ID, VGA_USAGE, True)
        check(not any(n.endswith(".KRA") for n in files),
              "with both grabbers resident, KRAGRAB (loaded first) wrote nothing (%r)"
              % sorted(files))
        check_captures(s, names, STANDARD_COLOURS, 480)
        s.check_busy_file()
    finally:
        finish(m)


def session_ega(image, build, check):
    p = programs(build)
    taken = [(b"hidden", "KRA1.KRA", "+h"), (b"system", "KRA2.KRA", "+s"),
             (b"read-only", "KRA3.KRA", "+r")]
    m, first = boot(image, ["KRAGRAB > A1.TXT", "KRAGRAB > A2.TXT", "WATCH", "PROBE C"],
                    [(p[n], n) for n in ("KRAGRAB.COM", "PROBE.COM", "WATCH.COM")] + taken, check)
    s = Session(m, check, first)
    try:
        names = grabber_cases(s, "e", PICTURE_EGA_PALETTE, (4, 5, 6, 7, 8), "KRA", ".KRA")
        m.quit()
        files = m.files()
        check_start_output(check, m.read("A1.TXT"), "A1.TXT", EGA_ID, EGA_USAGE, False)
        check_start_output(check, m.read("A2.TXT"), "A2.TXT", EGA_ID, EGA_USAGE, True)
        for data, name, attribute in taken:
            check(m.read(name) == data and attribute[1].upper() in files.get(name, ""),
                  "%s (%s) was skipped and left as it was" % (name, attribute))
        check_captures(s, names, PICTURE_EGA_PALETTE + bytes(31), 350)
        s.check_busy_file()
    finally:
        finish(m)


def host_kraconv_file(folder):
    host = os.environ.get("KRA_HOST_BUILD", os.path.join(SOURCE, "build", "host"))
    exe = [p for p in glob.glob(os.path.join(host, "**", "kraconv"), recursive=True)
           if os.path.isfile(p) and os.access(p, os.X_OK)]
    if not exe:
        raise AssertionError("the host kraconv is not built in %s" % host)
    shutil.copy(os.path.join(SOURCE, "samples", "HARBOUR.pcx"), os.path.join(folder, "HARBOUR.pcx"))
    subprocess.run([exe[0], "harbour"], cwd=folder, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, SDL_VIDEODRIVER="dummy"),
                   check=True, timeout=60)
    with open(os.path.join(folder, "HARBOUR.kra"), "rb") as f:
        return f.read()


def session_kraconv(image, build, check):
    p = programs(build)
    folder = tempfile.mkdtemp(prefix="kra-freedos-host-")
    try:
        want = host_kraconv_file(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    planes = decode_planes(want[48:], 14000)
    picture = render(planes, [ega_rgb(v) for v in want[:16]], 350)
    m, first = boot(image, ["PROBE C"],
                    [(p["KRACONV.COM"], "KRACONV.COM"), (p["PROBE.COM"], "PROBE.COM"),
                     (os.path.join(SOURCE, "samples", "HARBOUR.pcx"), "HARBOUR.PCX")], check)
    s = Session(m, check, first)
    try:
        m.run("kraconv harbour")
        row = 640 * 3

        def strip_shown(screen):
            w, h, rgb = screen
            return (w, h) == (640, 350) and all(
                rgb[15 * row + (40 * k + 15) * 3:15 * row + (40 * k + 16) * 3]
                == bytes(ega_rgb(want[k])) for k in range(16))

        first = poll_screen(s, strip_shown, "kraconv-first-wait")
        if check(first is not None, "KRACONV shows the colour strip at its first wait"):
            time.sleep(0.5)
            first = s.screen("kraconv-first-wait")
            rgb = first[2]
            # Below the strip, and the prompt's text row (4, lines 42-55) left out.
            same = (rgb[31 * row:42 * row] == picture[31 * row:42 * row]
                    and rgb[56 * row:] == picture[56 * row:])
            check(same, "at the first wait the picture stands under the strip and the prompt")
            check(rgb[42 * row:56 * row] != picture[42 * row:56 * row],
                  "at the first wait the prompt is drawn on row 4")
        m.key("x")
        second = poll_screen(s, lambda sc: sc[:2] == (640, 350) and sc[2] == picture,
                             "kraconv-second-wait")
        check(second is not None, "at the second wait the screen is the picture loaded back "
              "from the file, strip and prompt gone")
        m.key("x")
        m.run("probe c")
        s.wait(r"RESULT")
        m.quit()
        got = m.read("HARBOUR.KRA")
        check(got == want, "HARBOUR.KRA is the host kraconv's file byte for byte (%s bytes, "
              "expected %d)" % (len(got) if got is not None else "no file", len(want)))
    finally:
        finish(m)


def poll_screen(s, good, label, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        screen = s.m.screen()
        if good(screen):
            return screen
        time.sleep(0.2)
    s.m.save_png(s.m.screen(), "timeout-" + label + ".png")
    return None


def finish(m):
    m.quit()
    if os.environ.get("KRA_FREEDOS_KEEP"):
        print("kept " + m.folder)
    else:
        m.cleanup()


SESSIONS = {"vga": session_vga, "ega": session_ega, "kraconv": session_kraconv}


def main():
    image = os.environ.get("KRA_FREEDOS_IMAGE")
    if not image:
        print("skipped: KRA_FREEDOS_IMAGE is not set (the path of a FreeDOS 1.44 MB boot "
              "floppy image; .ci/run sets it)")
        return SKIP
    if not os.path.isfile(image):
        print("skipped: KRA_FREEDOS_IMAGE=%s is not a file" % image)
        return SKIP
    tool = missing_tool()
    if tool:
        print("%s is not installed (scripts/deps installs it)" % tool)
        return 1
    build = os.environ.get("KRA_DOS_BUILD", os.path.join(SOURCE, "build", "dos"))
    for name, path in programs(build).items():
        if not os.path.isfile(path):
            print("missing %s (build the dos preset first)" % path)
            return 1
    chosen = sys.argv[1:] or list(SESSIONS)
    results = {}

    def run(name):
        check = Checks(name)
        results[name] = check
        started = time.monotonic()
        try:
            SESSIONS[name](image, build, check)
        except Exception:
            check(False, "the session ended early:\n" + traceback.format_exc())
        check.note("%.1f s" % (time.monotonic() - started))

    threads = [threading.Thread(target=run, args=(n,)) for n in chosen]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    failures = 0
    for name in chosen:
        print("\n".join(results[name].lines))
        failures += results[name].failures
    if failures:
        print("%d check(s) failed" % failures)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: MIT
"""The grabbers end to end in DOSBox, with the real hot key.

DOSBox runs on a virtual X display (Xvfb) so that xdotool can press the real Ctrl+Enter: the
key reaches the emulated keyboard controller, and the grabber's keyboard interrupt takes it from
port 60h. Each scenario starts the grabbers from a batch at the DOS prompt, captures at the
prompt and inside a drawing program of ours (tests/grab/dosbox_draw.S) whose picture and colours
are known, and compares the files with what the image format gives for that picture. Every wait
polls for a file; every Xvfb and DOSBox started here is ended by its process id.

Usage: dosbox_hot_key_test.py BUILD_DIR...   (together they hold KRAGRAB.COM, KROGRAB.COM, DRAW*.COM
                                            and REGS.COM; the first that holds a program gives it)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "dos"))
from dosbox_x import Session, missing_tool
from grabber_facts import (EGA_ID, EGA_USAGE, PICTURE_EGA_PALETTE, STANDARD_COLOURS,
                           VGA_ID, VGA_USAGE, expected_file, start_lines)

PROGRAMS = ("KRAGRAB.COM", "KROGRAB.COM", "DRAW10.COM", "DRAW12.COM", "DRAW10R1.COM",
            "DRAW12D.COM", "REGS.COM")


# --- the pictures and what their files must hold ---

DAC_SET = bytes([0, 63, 5, 4, 59, 10, 8, 55, 15, 12, 51, 20,
                 16, 47, 25, 20, 43, 30, 24, 39, 35, 28, 35, 40,
                 32, 31, 45, 36, 27, 50, 40, 23, 55, 44, 19, 60,
                 48, 15, 1, 52, 11, 6, 56, 7, 11, 60, 3, 16])

# What a BIOS mode set loads: the palette registers 00 01 02 03 04 05 14 07 38-3F, overscan 0,
# and in DAC register i (i < 64) the EGA colour of value i (primary bits 2Ah, secondary 15h).
DEFAULT_PALETTE = bytes([0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                         0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00])
# DRAW10R1 sets palette register 1 to 3Fh with AX = 1000h and leaves the rest as the mode set.
ONE_REGISTER_PALETTE = DEFAULT_PALETTE[:1] + bytes([0x3F]) + DEFAULT_PALETTE[2:]
# DRAW12 loads DAC 0-15 but keeps the default palette registers: colours 0-5 and 7 show its
# DAC registers, colour 6 DAC 14h and colours 8-15 DAC 38h-3Fh, which keep their EGA colours.
DAC_SET_SHOWN = (DAC_SET[0:18] + STANDARD_COLOURS[18:21] + DAC_SET[21:24] +
                 STANDARD_COLOURS[24:48])


def program_path(build, name):
    for folder in build:
        if os.path.exists(os.path.join(folder, name)):
            return os.path.join(folder, name)
    return os.path.join(build[0], name)


def grab_session(build, machine, batches, directories=()):
    """DOSBox with the grabbers and the drawing programs on C:, running batch S1.BAT."""
    return Session("kra-grab-dosbox-", machine, ["call S1.BAT"],
                   files=[(program_path(build, name), name) for name in PROGRAMS],
                   batches=batches, directories=directories)


# --- checks ---

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)


def check_start_output(session, name, program_id, usage, already):
    lines = session.read(name).split(b"\r\n")
    expected = start_lines(program_id, usage, already)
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
    session = grab_session(build, "vgaonly", {
        "S1.BAT": ["KRAGRAB > START1.TXT", "KRAGRAB > START2.TXT", "echo x > R1.TXT"],
        "S2.BAT": ["DRAW10", "echo x > R2.TXT"],
        "S3.BAT": ["KROGRAB > START3.TXT", "KROGRAB > START4.TXT", "DRAW12", "echo x > R3.TXT"],
        "S4.BAT": ["REGS", "echo x > R4.TXT"],
        "S5.BAT": ["DRAW12D", "echo x > R5.TXT"],
    })
    try:
        session.wait_for("R1.TXT")

        # At the DOS prompt, in text mode: a text screen is not captured, and its number is
        # kept for the next picture. The request is served at the next tick, well within the
        # wait below.
        session.keys("ctrl+Return")
        time.sleep(2.0)
        check(not os.path.exists(session.path("KRA1.KRA")),
              "at the prompt (text mode) nothing was captured")
        session.command("s2")
        session.wait_for("D10.TXT")

        # Inside the mode 10h program: the first number.
        session.keys("ctrl+Return")
        session.wait_for("KRA1.KRA")
        session.keys("x")
        session.wait_for("R2.TXT")
        check_capture(session, "KRA1.KRA", PICTURE_EGA_PALETTE + bytes(31), 350)
        check_key(session, "K10.BIN", b"x")

        # Both grabbers resident: the one loaded last takes the key.
        session.command("s3")
        session.wait_for("D12.TXT")
        session.keys("ctrl+Return")
        session.wait_for("KRO1.KRO")
        session.keys("x")
        session.wait_for("R3.TXT")
        # The colours that the screen shows, not DAC registers 0-15.
        check_capture(session, "KRO1.KRO", DAC_SET_SHOWN, 480)
        check_key(session, "K12.BIN", b"x")
        check(not os.path.exists(session.path("KRA2.KRA")),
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

        # A mode 12h program that never touches the colours: the 16 standard colours.
        os.remove(session.path("D12.TXT"))
        session.command("s5")
        session.wait_for("D12.TXT")
        session.keys("ctrl+Return")
        session.wait_for("KRO3.KRO")
        session.keys("x")
        session.wait_for("R5.TXT")
        check_capture(session, "KRO3.KRO", STANDARD_COLOURS, 480)
        session.quit()
        check_start_output(session, "START1.TXT", EGA_ID, EGA_USAGE, False)
        check_start_output(session, "START2.TXT", EGA_ID, EGA_USAGE, True)
        check_start_output(session, "START3.TXT", VGA_ID, VGA_USAGE, False)
        check_start_output(session, "START4.TXT", VGA_ID, VGA_USAGE, True)
    finally:
        session.close()
        session.cleanup()


def scenario_ega_machine(build):
    session = grab_session(build, "ega", {
        "S1.BAT": ["KRAGRAB > START1.TXT", "DRAW10", "echo x > R1.TXT"],
        "S2.BAT": ["DRAW10R1", "echo x > R2.TXT"],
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
        # An EGA's palette registers cannot be read: the colour read stores nothing, and the
        # block holds what the program set through the BIOS (AX = 1002h).
        check_capture(session, "KRA2.KRA", PICTURE_EGA_PALETTE + bytes(31), 350)
        check_key(session, "K10.BIN", b"x")

        # The next program's mode set loads the default palette again; it sets register 1
        # alone (AX = 1000h).
        os.remove(session.path("D10.TXT"))
        session.command("s2")
        session.wait_for("D10.TXT")
        session.keys("ctrl+Return")
        session.wait_for("KRA3.KRA")
        session.keys("x")
        session.wait_for("R2.TXT")
        check_capture(session, "KRA3.KRA", ONE_REGISTER_PALETTE + bytes(31), 350)
    finally:
        session.close()
        session.cleanup()


def main():
    build = sys.argv[1:]
    tool = missing_tool()
    if tool:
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

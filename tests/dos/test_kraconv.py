# SPDX-License-Identifier: MIT
"""KRACONV.COM in DOSBox: the image files it writes against the host kraconv's, the screen at
its key waits against the picture, its usage lines and its fatal error reports."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dosbox
import pictures

BUILD = os.environ["KRA_DOS_BUILD"]
HOST_BUILD = os.environ["KRA_HOST_BUILD"]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))

KRACONV = os.path.join(BUILD, "KRACONV.COM")
TYPEKEYS = os.path.join(BUILD, "TYPEKEYS.COM")
SNAPSHOT = os.path.join(BUILD, "SNAPSHOT.COM")
EATMEM = os.path.join(BUILD, "EATMEM.COM")
LATEKEY = os.path.join(BUILD, "LATEKEY.COM")
TEXTSCR = os.path.join(BUILD, "TEXTSCR.COM")

USAGE = "Syntax error...\r\nType KRACONV filename       <- NO extension\r\n"
PROMPT_ROW_PIXELS = range(3 * 14, 4 * 14)  # text row 4 of 8x14 cells
PROMPT_CHARS = len("HIT ANY KEY TO TEST KRA LOAD...")
LEVELS = pictures.LEVELS


def host_kraconv():
    for p in glob.glob(os.path.join(HOST_BUILD, "**", "kraconv"), recursive=True):
        if os.access(p, os.X_OK) and os.path.isfile(p):
            return p
    raise AssertionError("the host kraconv is not built in %s (scripts/test builds it first)"
                         % HOST_BUILD)


def make_pictures(folder):
    """name -> PCX path. The same kinds of picture as the host converter's tests: a plane
    pattern with a colour per plane bit so that a plane swap shows, runs of 0000h and FFFFh
    words across line ends, a short picture, and the bundled sample."""
    shuffled = pictures.palette_of("shuffled")
    made = {}

    def pattern(x, y):
        if y < 100:
            return (x // 8 + y // 5 * 3) % 16        # every colour, byte-aligned stripes
        if y < 200:
            return 15 if x >= 600 or x < 24 else 0   # FFFFh runs across the line end
        if y < 280:
            return (x * 7 + y * 13) % 16              # no runs at all
        return 9 if (x // 80 + y // 10) % 2 else 6    # large blocks

    path = os.path.join(folder, "PLANES.PCX")
    pictures.write_pcx(path, pictures.colour_planes(640, 350, pattern), shuffled)
    made["PLANES"] = path

    # The host main-flow tests' picture: a colour per 40-pixel column and a diagonal, nothing
    # of it 0 under the strip and the prompt, and a palette of its own.
    path = os.path.join(folder, "FLOW.PCX")
    flow_palette = [(LEVELS[(c * 3) & 3], LEVELS[(c >> 1) & 3], LEVELS[(c >> 2) & 3])
                    for c in range(16)]
    pictures.write_pcx(path, pictures.colour_planes(
        640, 350, lambda x, y: ((x // 40) + (x + y) // 97) % 15 + 1), flow_palette)
    made["FLOW"] = path

    path = os.path.join(folder, "SHORT.PCX")
    pictures.write_pcx(path, pictures.colour_planes(640, 120, lambda x, y: (x // 40) % 16),
                       pictures.palette_of("standard"))
    made["SHORT"] = path

    path = os.path.join(folder, "HARBOUR.PCX")
    shutil.copy(os.path.join(SOURCE, "samples", "HARBOUR.pcx"), path)
    made["HARBOUR"] = path
    return made


def split_snapshot(data):
    planes = [data[p * pictures.PLANE_BYTES:(p + 1) * pictures.PLANE_BYTES] for p in range(4)]
    return planes, data[4 * pictures.PLANE_BYTES:]


def colour_at(planes, x, y):
    offset, bit = y * 80 + x // 8, 0x80 >> (x % 8)
    return sum(1 << p for p in range(4) if planes[p][offset] & bit)


class Converter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kra-dos-pictures-")
        cls.pcx = make_pictures(cls.work)
        # The host converter's files for the same pictures: headless, end of input ends every
        # key wait.
        cls.host_files = {}
        kraconv = host_kraconv()
        for name, path in cls.pcx.items():
            folder = os.path.join(cls.work, "host-" + name)
            os.makedirs(folder)
            shutil.copy(path, os.path.join(folder, name + ".pcx"))
            done = subprocess.run([kraconv, name], cwd=folder, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60,
                                  env=dict(os.environ, SDL_VIDEODRIVER="dummy"))
            assert done.returncode == 0, done.stdout
            written = [f for f in os.listdir(folder) if f.lower() == name.lower() + ".kra"]
            assert len(written) == 1, os.listdir(folder)
            with open(os.path.join(folder, written[0]), "rb") as f:
                cls.host_files[name] = f.read()
        cls.runs = {machine: cls.run_each(machine) for machine in ("vgaonly", "ega")}

    @classmethod
    def run_each(cls, machine):
        # Both key waits end on keys typed before the program starts; F1 has an extended code.
        runs = {}
        for name, path in cls.pcx.items():
            r = dosbox.run(["SNAPSHOT.COM", "TYPEKEYS.COM ENTER F1",
                            "KRACONV.COM %s >OUT.TXT" % name.lower()],
                           files=[KRACONV, TYPEKEYS, SNAPSHOT, path], machine=machine)
            runs[name] = r
        return runs

    @classmethod
    def tearDownClass(cls):
        for runs in cls.runs.values():
            for r in runs.values():
                r.cleanup()
        shutil.rmtree(cls.work, ignore_errors=True)

    def file_of(self, r, name):
        self.assertEqual(r.statuses, [0, 0, 0], r.log)
        self.assertTrue(r.exists(name + ".KRA"), os.listdir(r.folder))
        return r.read(name + ".KRA")

    def test_vga_file_is_the_host_converters_byte_for_byte(self):
        for name in self.pcx:
            with self.subTest(picture=name):
                r = self.runs["vgaonly"][name]
                self.assertEqual(self.file_of(r, name), self.host_files[name])

    def test_ega_file_has_the_same_planes_and_a_zero_palette_block(self):
        # An EGA cannot report its palette registers: int 10h AX=1009h stores nothing.
        for name in self.pcx:
            with self.subTest(picture=name):
                data = self.file_of(self.runs["ega"][name], name)
                self.assertEqual(data[:48], bytes(48))
                self.assertEqual(data[48:], self.host_files[name][48:])

    def test_first_wait_shows_picture_strip_and_prompt(self):
        for machine in ("vgaonly", "ega"):
            for name, path in self.pcx.items():
                with self.subTest(machine=machine, picture=name):
                    r = self.runs[machine][name]
                    self.assertTrue(r.exists("SNAP1.BIN"), r.log)
                    planes, palette = split_snapshot(r.read("SNAP1.BIN"))
                    pixels, header_palette = pictures.read_pcx_pixels(path)
                    expected = pictures.screen_planes(pixels)
                    for k in range(16):
                        pictures.put_box(expected, 40 * k, 0, 40 * k + 30, 30, k)
                    prompt_cells = [(x, y) for y in PROMPT_ROW_PIXELS
                                    for x in range(8 * PROMPT_CHARS)]
                    prompt_colours = {colour_at(planes, x, y) for x, y in prompt_cells}
                    # The prompt, in the BIOS's own font: colour 15 on the cleared cells.
                    self.assertEqual(prompt_colours, {0, 15})
                    for x, y in prompt_cells:
                        for p in range(4):
                            expected[p][y * 80 + x // 8] &= ~(0x80 >> (x % 8)) & 0xFF
                            if colour_at(planes, x, y) >> p & 1:
                                expected[p][y * 80 + x // 8] |= 0x80 >> (x % 8)
                    for p in range(4):
                        self.assertEqual(planes[p], bytes(expected[p]), "plane %d" % p)
                    if machine == "vgaonly":
                        values = [pictures.egapalette_value(c) for c in header_palette]
                        self.assertEqual(list(palette[:16]), values)

    def test_second_wait_shows_the_picture_loaded_from_the_file(self):
        for machine in ("vgaonly", "ega"):
            for name, path in self.pcx.items():
                with self.subTest(machine=machine, picture=name):
                    r = self.runs[machine][name]
                    self.assertTrue(r.exists("SNAP2.BIN"), r.log)
                    planes, palette = split_snapshot(r.read("SNAP2.BIN"))
                    pixels, header_palette = pictures.read_pcx_pixels(path)
                    expected = pictures.screen_planes(pixels)
                    for p in range(4):
                        self.assertEqual(planes[p], bytes(pictures.substituted(expected[p])),
                                         "plane %d" % p)
                    if machine == "vgaonly":
                        self.assertEqual(palette, self.host_files[name][:17])
                    self.assertFalse(r.exists("SNAP3.BIN"))

    def test_banner_and_exit_status(self):
        r = self.runs["vgaonly"]["PLANES"]
        out = r.text("OUT.TXT")
        self.assertEqual(r.statuses[2], 0)
        lines = out.split("\r\n")
        # Title, three lines, closing line, empty line; nothing after the last line end.
        self.assertEqual(len(lines), 7, out)
        self.assertEqual(lines[5:], ["", ""])

    def test_banner_lines_in_their_colours_on_the_text_screen(self):
        r = dosbox.run(["TYPEKEYS.COM ENTER ESC", "KRACONV.COM harbour", "TEXTSCR.COM"],
                       files=[KRACONV, TYPEKEYS, TEXTSCR, self.pcx["HARBOUR"]])
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [0, 0, 0], r.log)
        screen = r.read("SCREEN.BIN")
        # Text mode came back with a cleared screen: the banner stands at the top. Title in
        # light red (0Ch), three lines in brown (06h), the closing line in light grey (07h).
        for row, attribute in enumerate([0x0C, 0x06, 0x06, 0x06, 0x07]):
            cells = screen[160 * row:160 * (row + 1)]
            text = bytes(cells[0::2]).decode("cp437").rstrip()
            self.assertTrue(text, "row %d is empty" % row)
            self.assertEqual(set(cells[1:2 * len(text):2]), {attribute}, "row %d" % row)
        self.assertEqual(bytes(screen[160 * 5:4000:2]).strip(b" \0"), b"")


class Messages(unittest.TestCase):
    def test_usage_lines_for_empty_and_dotted_names(self):
        cases = ["", "   ", "pic.pcx", ".\\pic", "..\\pic"]
        r = dosbox.run(["KRACONV.COM %s >U%d.TXT" % (c, i) for i, c in enumerate(cases)],
                       files=[KRACONV])
        self.addCleanup(r.cleanup)
        # Errorlevel 1: a batch file sees that nothing was converted.
        self.assertEqual(r.statuses, [1] * len(cases), r.log)
        for i, case in enumerate(cases):
            with self.subTest(argument=case):
                self.assertEqual(r.text("U%d.TXT" % i), USAGE)
        # No picture was looked for and nothing was written.
        self.assertEqual(sorted(f for f in os.listdir(r.folder) if f.endswith(("KRA", "kra"))),
                         [])

    def test_a_picture_the_reader_would_turn_into_noise_is_refused(self):
        folder = tempfile.mkdtemp(prefix="kra-refused-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(SOURCE, "samples", "HARBOUR.pcx"), "rb") as f:
            pcx = bytearray(f.read())
        pcx[3], pcx[65] = 8, 1  # 8 bits per pixel in one plane
        wrong = os.path.join(folder, "WRONG.PCX")
        with open(wrong, "wb") as f:
            f.write(pcx)
        empty = os.path.join(folder, "EMPTY.PCX")
        open(empty, "wb").close()
        r = dosbox.run(["KRACONV.COM wrong >R0.TXT", "KRACONV.COM empty >R1.TXT"],
                       files=[KRACONV, wrong, empty])
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [2, 2], r.log)
        for i, name in enumerate(["WRONG", "EMPTY"]):
            self.assertEqual(r.text("R%d.TXT" % i), "%s.pcx: not a 16-colour PCX picture of "
                             "four planes, 640 pixels wide\r\n" % name)
        self.assertEqual([f for f in os.listdir(r.folder) if f.upper().endswith(".KRA")], [])

    def test_fatal_error_report_for_a_picture_that_cannot_be_read(self):
        cases = [("NOSUCH", 53), ("NODIR\\PIC", 76), ("DIRPIC", 75)]
        commands = ["md DIRPIC.PCX"]
        commands += ["KRACONV.COM %s >E%d.TXT" % (c, i) for i, (c, _) in enumerate(cases)]
        # Standard input redirected alone also skips the "Hit any key" wait, which would
        # otherwise hold the run until its time-out.
        commands.append("KRACONV.COM NOSUCH <E0.TXT")
        r = dosbox.run(commands, files=[KRACONV])
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [0] + [255] * (len(cases) + 1), r.log)
        for i, (case, error) in enumerate(cases):
            with self.subTest(argument=case):
                report = r.text("E%d.TXT" % i)
                # Standard output is redirected: no "Hit any key" step.
                self.assertRegex(report, r"^\r\nError %d occurred in module KRACONV  at "
                                         r"address [0-9A-F]{4}:[0-9A-F]{4}\r\n$" % error)
                # The report names a statement in the converter's own segment.
                segment, offset = re.search(r"([0-9A-F]{4}):([0-9A-F]{4})", report).groups()
                self.assertNotEqual(segment, "0000")
                self.assertGreaterEqual(int(offset, 16), 0x100)
        # Neither a picture nor an image file was made.
        self.assertEqual([f for f in os.listdir(r.folder) if f.upper().endswith((".KRA", ".PCX"))
                          and not os.path.isdir(r.path(f))], [])

    def test_fatal_error_report_on_the_console_waits_for_a_key(self):
        # Nothing redirected: the report stays on the screen until a key comes. LATEKEY types
        # Enter well after the keys typed before the report have been dropped.
        r = dosbox.run(["LATEKEY.COM 50", "TYPEKEYS.COM a b c", "KRACONV.COM NOSUCH",
                        "TEXTSCR.COM"], files=[KRACONV, LATEKEY, TYPEKEYS, TEXTSCR])
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [0, 0, 255, 0], r.log)
        screen = r.read("SCREEN.BIN")
        rows = [bytes(screen[160 * i:160 * (i + 1):2]).decode("cp437").rstrip()
                for i in range(25)]
        report = [i for i, row in enumerate(rows) if row.startswith("Error 53 occurred")]
        self.assertEqual(len(report), 1, rows)
        self.assertRegex(rows[report[0]], r"^Error 53 occurred in module KRACONV  at address "
                                          r"[0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertEqual(rows[report[0] + 1:report[0] + 3],
                         ["", "Hit any key to return to system"])


def program_paragraphs(com):
    """What a program keeps of its memory block, from the linker's map."""
    with open(com + ".map") as f:
        m = re.search(r"0x([0-9a-f]+)\s+__program_paragraphs = ", f.read())
    return int(m.group(1), 16)


class Memory(unittest.TestCase):
    def test_arrays_that_cannot_be_had_end_with_error_7_in_the_saver(self):
        # About 16 KB above the program: the reader's file buffer fits, the saver's 56 KB of
        # plane and coded buffer do not.
        work = tempfile.mkdtemp(prefix="kra-dos-memory-")
        self.addCleanup(shutil.rmtree, work, True)
        pcx = os.path.join(work, "PIC.PCX")
        pictures.write_pcx(pcx, pictures.colour_planes(640, 350, lambda x, y: x // 40),
                           pictures.palette_of("standard"))
        old_image = os.path.join(work, "PIC.KRA")
        with open(old_image, "wb") as f:
            f.write(bytes([1, 2, 3, 4, 5]))
        leave = program_paragraphs(KRACONV) + 1000
        r = dosbox.run(["EATMEM.COM %d" % leave, "KRACONV.COM pic >E.TXT"],
                       files=[KRACONV, EATMEM, pcx, old_image])
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [0, 255], r.log)
        self.assertRegex(r.text("E.TXT"), r"^\r\nError 07 occurred in module KRASAVE  at "
                                          r"address [0-9A-F]{4}:[0-9A-F]{4}\r\n$")
        # The image file of an earlier run is not lost to the failed save.
        self.assertEqual(r.read("PIC.KRA"), bytes([1, 2, 3, 4, 5]))

    def test_the_saver_gives_its_arrays_back_before_the_loader_makes_its_own(self):
        # Room for the saver's 3505 paragraphs and a little more, not for the loader's 2779
        # besides: the load goes through only if the saver released its blocks.
        work = tempfile.mkdtemp(prefix="kra-dos-memory-")
        self.addCleanup(shutil.rmtree, work, True)
        pcx = os.path.join(work, "PIC.PCX")
        pictures.write_pcx(pcx, pictures.colour_planes(640, 350, lambda x, y: x // 40),
                           pictures.palette_of("standard"))
        leave = program_paragraphs(KRACONV) + 4000
        r = dosbox.run(["EATMEM.COM %d" % leave, "TYPEKEYS.COM ENTER ENTER",
                        "KRACONV.COM pic >OUT.TXT"], files=[KRACONV, EATMEM, TYPEKEYS, pcx])
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [0, 0, 0], r.text("OUT.TXT"))
        self.assertNotIn("Error", r.text("OUT.TXT"))

    def test_too_little_memory_for_the_program_itself_is_refused(self):
        leave = program_paragraphs(KRACONV) - 200
        r = dosbox.run(["EATMEM.COM %d" % leave, "KRACONV.COM pic >E.TXT"],
                       files=[KRACONV, EATMEM])
        self.addCleanup(r.cleanup)
        self.assertEqual(r.statuses, [0, 255], r.log)
        self.assertEqual(r.text("E.TXT"), "Not enough memory to run this program.\r\n")

if __name__ == "__main__":
    unittest.main()

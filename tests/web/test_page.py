#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page in headless Chromium against the kra tool: what the page draws, says and makes is
what kra draws, says and makes for the same files.

Environment: KRA_PAGE_DIR (the built page), KRA_TOOL (the host build's kra), KRA_ARTIFACTS (where
the screenshot of each step is kept), KRA_SOURCE_DIR (the tree, for scripts/picture).
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PAGE_DIR = os.environ["KRA_PAGE_DIR"]
KRA = os.environ["KRA_TOOL"]
ARTIFACTS = os.environ["KRA_ARTIFACTS"]
SOURCE = os.environ["KRA_SOURCE_DIR"]


def kra(*args, cwd):
    return subprocess.run([KRA, *args], cwd=cwd, capture_output=True, text=True)


def png_rgb(path):
    """A PNG's pixels through netpbm (a decoder independent of kra and of the page)."""
    ppm = subprocess.run(["pngtopam", path], check=True, capture_output=True).stdout
    # P6, width, height, maxval 255, then the pixels: a header of four white-space separated
    # fields with one white-space byte after the last.
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        start = at
        while not ppm[at:at + 1].isspace():
            at += 1
        fields.append(ppm[start:at])
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), ppm[at + 1:]


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kra-web-test-")
        cls.downloads = os.path.join(cls.dir, "downloads")
        os.makedirs(cls.downloads)
        shutil.rmtree(ARTIFACTS, ignore_errors=True)
        os.makedirs(ARTIFACTS)
        cls.step = 0
        cls.make_fixtures()
        cls.browser = browser.page(PAGE_DIR, cls.downloads)
        cls.driver = cls.browser.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    @classmethod
    def make_fixtures(cls):
        """The test drawing as an EGA and a VGA file, their palette blocks given bytes that no
        colour can carry (EGA: overscan and bits 6-7 of a register; VGA: bits 6-7 of a DAC
        byte), so that only the private chunk brings them back."""
        for lines, name, tweak in ((350, "PICTURE.KRA", {16: 0x15, 3: 0x43}),
                                   (480, "picture.Kro", {5: 0x7F})):
            ppm = cls.path(f"draw{lines}.ppm")
            subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "picture"), ppm,
                            str(lines)], check=True)
            subprocess.run(f"pamtopng {ppm} > {cls.path(f'draw{lines}.png')}", shell=True,
                           check=True)
            made = kra("from-png", f"draw{lines}.png", name, cwd=cls.dir)
            assert made.returncode == 0, made.stderr
            with open(cls.path(name), "r+b") as f:
                data = bytearray(f.read())
                for at, value in tweak.items():
                    data[at] = value
                f.seek(0)
                f.write(data)
        # A capture on an adapter whose palette cannot be read back: the block is all zero.
        with open(cls.path("PICTURE.KRA"), "rb") as f:
            with open(cls.path("ZERO.KRA"), "wb") as out:
                out.write(bytes(48) + f.read()[48:])
        # Damaged: cut inside the third plane's stream; cut where the last one starts, with one
        # lone byte more.
        with open(cls.path("PICTURE.KRA"), "rb") as f:
            whole = f.read()
        info = json.loads(kra("info", "--json", "PICTURE.KRA", cwd=cls.dir).stdout)
        with open(cls.path("cut.kra"), "wb") as f:
            f.write(whole[:info["planes"][2]["offset"] + 100])
        with open(cls.path("ODD.KRA"), "wb") as f:
            f.write(whole[:info["planes"][3]["offset"]] + b"\x0f")

    def shot(self, what):
        type(self).step += 1
        self.driver.save_screenshot(os.path.join(ARTIFACTS, f"{self.step:02d}-{what}.png"))

    def clear(self):
        self.driver.find_element(By.ID, "clear").click()

    def messages(self):
        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#messages li")]

    def test_1_files_draw_what_kra_draws(self):
        self.clear()
        asked = browser.requests(self.driver)
        browser.open_files(self.driver, "open", [self.path("PICTURE.KRA"),
                                                 self.path("picture.Kro")])
        for name, lines in (("PICTURE.KRA", 350), ("picture.Kro", 480)):
            with self.subTest(name):
                section = browser.view(self.driver, name)
                self.assertEqual(kra("to-png", name, name + ".png", cwd=self.dir).returncode, 0)
                want = png_rgb(self.path(name + ".png"))
                self.assertEqual(want[:2], (640, lines))
                self.assertTrue(browser.canvas_rgb(self.driver, section) == want,
                                "the canvas differs from kra to-png's pixels")

                info = json.loads(kra("info", "--json", name, cwd=self.dir).stdout)
                status = section.find_element(By.CSS_SELECTOR, ".status").text
                self.assertEqual(status, "well-formed")
                rows = section.find_elements(By.CSS_SELECTOR, "table.planes tbody tr")
                for row, plane in zip(rows, info["planes"]):
                    cells = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
                    self.assertEqual(cells, [str(plane["plane"]), str(plane["offset"]),
                                             str(plane["stream_words"]), str(plane["literals"]),
                                             str(plane["zero_runs"]), str(plane["ones_runs"]),
                                             f"{plane['plane_words_given']} of "
                                             f"{info['plane_words']}", "found"])
                codes = [c.text for c in section.find_elements(By.CSS_SELECTOR, ".swatches code")]
                block = info["palette_block"]
                if lines == 350:
                    self.assertEqual(codes, [f"{b:02X}" for b in block[:16]])
                    self.assertIn("overscan register: 15", section.text)
                else:
                    self.assertEqual(codes, [" ".join(f"{b:02X}" for b in block[3 * k:3 * k + 3])
                                             for k in range(16)])
        self.shot("opened")
        # Everything the page asked for came from its own folder, or from within itself.
        page_url = "file://" + os.path.abspath(PAGE_DIR) + "/"
        asked += browser.requests(self.driver)
        self.assertTrue(asked and all(u.startswith((page_url, "data:", "blob:")) for u in asked),
                        asked)

        # The EGA screen fills a 4:3 frame; the toggle shows its 350 lines one to one.
        ega = browser.view(self.driver, "PICTURE.KRA")
        canvas = ega.find_element(By.TAG_NAME, "canvas")
        self.assertEqual((canvas.size["width"], canvas.size["height"]), (640, 480))
        self.assertEqual(canvas.value_of_css_property("image-rendering"), "pixelated")
        ega.find_element(By.CSS_SELECTOR, ".one-to-one").click()
        self.assertEqual((canvas.size["width"], canvas.size["height"]), (640, 350))
        self.shot("one-to-one")

    def test_2_damage_is_told_as_kra_tells_it(self):
        self.clear()
        names = ["cut.kra", "ODD.KRA"]
        browser.open_files(self.driver, "open", [self.path(n) for n in names] +
                           [self.path("draw350.ppm")])
        for name in names:
            with self.subTest(name):
                section = browser.view(self.driver, name)
                info = json.loads(kra("info", "--json", name, cwd=self.dir).stdout)
                self.assertIsNotNone(info["damage"])
                self.assertEqual(section.find_element(By.CSS_SELECTOR, ".status").text,
                                 f"damaged: {info['damage']['message']}; "
                                 "shown as far as it decodes")
                # Drawn as far as it decodes: the pixels kra's warning-giving to-png draws.
                self.assertEqual(kra("to-png", name, name + ".png", cwd=self.dir).returncode, 1)
                self.assertTrue(browser.canvas_rgb(self.driver, section) ==
                                png_rgb(self.path(name + ".png")))
        refused = kra("info", "draw350.ppm", cwd=self.dir).stderr.strip()
        self.assertIn(refused.removeprefix("kra: "), self.messages())
        self.shot("damaged")

    def test_3_saved_png_gives_the_file_back(self):
        self.clear()
        for name in ("PICTURE.KRA", "picture.Kro"):
            with self.subTest(name):
                browser.open_files(self.driver, "open", [self.path(name)])
                section = browser.view(self.driver, name)
                section.find_element(By.CSS_SELECTOR, ".save-png").click()
                png_name = name.rsplit(".", 1)[0] + ".png"
                browser.wait_for_download(self.downloads, png_name)
                saved = os.path.join(self.downloads, png_name)
                kra("to-png", name, name + ".png", cwd=self.dir)
                self.assertTrue(png_rgb(saved) == png_rgb(self.path(name + ".png")))
                back = "back." + name.rsplit(".", 1)[1]
                made = kra("from-png", saved, back, cwd=self.dir)
                self.assertEqual(made.returncode, 0, made.stderr)
                with open(self.path(name), "rb") as a, open(self.path(back), "rb") as b:
                    self.assertTrue(a.read() == b.read(), "not the file back byte for byte")
                os.remove(saved)
        self.shot("saved-png")

    def make_pngs(self):
        """PNG pictures of every kind kra takes or refuses, each with the variant to make."""
        d = self.dir
        sh = lambda command: subprocess.run(command, shell=True, check=True, cwd=d)  # noqa: E731
        kra("to-png", "PICTURE.KRA", "indexed.png", cwd=d)
        sh("pamdepth 65535 draw350.ppm | pamtopng -interlace > deep.png")
        # A grey picture of four levels, which PNG stores with 2 bits a pixel.
        sh("ppmtopgm draw350.ppm | pamdepth 3 | pamtopng > grey.png")
        sh("cp draw480.png vga.png; cp draw480.png tall.png")
        sh("pamtopng -transparent=rgb:00/00/aa draw350.ppm > clear.png")
        # A 17th colour in one pixel.
        with open(self.path("draw350.ppm"), "rb") as f:
            ppm = bytearray(f.read())
        ppm[-3:] = b"\x12\x34\x56"
        with open(self.path("many.ppm"), "wb") as f:
            f.write(ppm)
        sh("pamtopng many.ppm > many.png")
        with open(self.path("text.png"), "wb") as f:
            f.write(b"not a picture\n")
        # Indexed with a 17th palette entry in use.
        sh("pnmtopng many.ppm > index16.png")
        # kra's own picture with one palette entry changed (its chunk no longer to be trusted),
        # and with one byte of its image data damaged.
        with open(self.path("indexed.png"), "rb") as f:
            png = bytearray(f.read())
        plte = png.index(b"PLTE")
        edited = bytearray(png)
        edited[plte + 4 + 3] ^= 0xFF
        edited[plte + 4 + 48:plte + 4 + 52] = struct.pack(">I", zlib.crc32(edited[plte:plte + 52]))
        with open(self.path("edited.png"), "wb") as f:
            f.write(edited)
        damaged = bytearray(png)
        damaged[png.index(b"IDAT") + 40] ^= 0x01
        with open(self.path("damaged.png"), "wb") as f:
            f.write(damaged)
        # A tRNS chunk that makes a used entry partly transparent; a palette one entry short.
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + \
                struct.pack(">I", zlib.crc32(kind + data))
        after_plte = plte + 4 + 48 + 4
        with open(self.path("seethrough.png"), "wb") as f:
            f.write(png[:after_plte] + chunk(b"tRNS", b"\xff\x80") + png[after_plte:])
        with open(self.path("short.png"), "wb") as f:
            f.write(png[:plte - 4] + chunk(b"PLTE", png[plte + 4:plte + 4 + 45]) + png[after_plte:])
        # The last field: whether the refusal must be in kra's words. Damaged PNG data is
        # refused by both, in the words of the decoder that found it (libpng's for kra).
        return [("indexed.png", ".kra", True), ("deep.png", ".kra", True),
                ("grey.png", ".kra", True), ("vga.png", "auto", True),
                ("tall.png", ".kra", True), ("clear.png", ".kra", True),
                ("many.png", ".kra", True), ("text.png", ".kra", True),
                ("index16.png", ".kra", True), ("edited.png", ".kra", True),
                ("seethrough.png", ".kra", True), ("short.png", ".kra", True),
                ("damaged.png", ".kra", False)]

    def test_4_png_becomes_the_file_kra_makes(self):
        self.clear()
        for png, target, same_words in self.make_pngs():
            with self.subTest(png):
                extension = ".kro" if target == "auto" else target
                out = png.rsplit(".", 1)[0] + extension
                made = kra("from-png", png, "kra-" + out, cwd=self.dir)
                self.driver.execute_script(
                    "document.getElementById('png-target').value = arguments[0]", target)
                before = len(self.messages())
                browser.open_files(self.driver, "open-png", [self.path(png)])
                browser.WebDriverWait(self.driver, 20).until(
                    lambda d: len(self.messages()) > before)
                said = self.messages()[before]
                if made.returncode == 0:
                    self.assertEqual(said, f"{png} made into {out} "
                                     f"({os.path.getsize(self.path('kra-' + out))} bytes) "
                                     f"download {out} again")
                    page_file = browser.wait_for_download(self.downloads, out)
                    with open(self.path("kra-" + out), "rb") as f:
                        self.assertTrue(page_file == f.read(), "not the file kra makes")
                else:
                    self.assertEqual(made.returncode, 1)
                    self.assertTrue(said.startswith(f"{png}: "), said)
                    if same_words:
                        self.assertEqual(said, made.stderr.strip().removeprefix("kra: "))
                    self.assertFalse(os.path.exists(os.path.join(self.downloads, out)))
        self.shot("from-png")

    def test_6_zero_palette_is_drawn_in_the_default_colours(self):
        self.clear()
        browser.open_files(self.driver, "open", [self.path("ZERO.KRA")])
        section = browser.view(self.driver, "ZERO.KRA")
        drawn = kra("to-png", "ZERO.KRA", "zero.png", cwd=self.dir)
        self.assertEqual(drawn.returncode, 0, drawn.stderr)
        self.assertTrue(browser.canvas_rgb(self.driver, section) == png_rgb(self.path("zero.png")))
        self.assertEqual(section.find_element(By.CSS_SELECTOR, ".palette .note").text,
                         drawn.stderr.strip().removeprefix("kra: warning: "))
        # Its PNG, in the default colours, still makes the file with its zero block.
        section.find_element(By.CSS_SELECTOR, ".save-png").click()
        saved = os.path.join(self.downloads, "ZERO.png")
        browser.wait_for_download(self.downloads, "ZERO.png")
        self.assertEqual(kra("from-png", saved, "zero-back.kra", cwd=self.dir).returncode, 0)
        with open(self.path("ZERO.KRA"), "rb") as a, open(self.path("zero-back.kra"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "not the file back byte for byte")
        self.shot("zero-palette")

    def test_5_dropped_files_open_too(self):
        self.clear()
        browser.drop_files(self.driver, [self.path("picture.Kro"), self.path("draw350.png")])
        section = browser.view(self.driver, "picture.Kro")
        kra("to-png", "picture.Kro", "dropped.png", cwd=self.dir)
        self.assertTrue(browser.canvas_rgb(self.driver, section) ==
                        png_rgb(self.path("dropped.png")))
        # A dropped PNG becomes an image file, as through its own button.
        browser.view(self.driver, "draw350.kra")
        self.shot("dropped")

    def test_7_a_static_web_server_serves_it_as_well(self):
        server = subprocess.Popen(["/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                                   "127.0.0.1", "--directory", PAGE_DIR],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = server.stdout.readline().split(" port ")[1].split()[0]
            self.driver.get(f"http://127.0.0.1:{port}/")
            browser.WebDriverWait(self.driver, 30).until(
                lambda d: d.execute_script("return window.kraPage && window.kraPage.ready"))
            browser.open_files(self.driver, "open", [self.path("picture.Kro")])
            section = browser.view(self.driver, "picture.Kro")
            kra("to-png", "picture.Kro", "served.png", cwd=self.dir)
            self.assertTrue(browser.canvas_rgb(self.driver, section) ==
                            png_rgb(self.path("served.png")))
            self.shot("served")
        finally:
            server.kill()
            server.wait()

    def test_9_nothing_went_wrong_in_the_page(self):
        # Script errors and refused requests (the page's content policy) land in the console.
        severe = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)

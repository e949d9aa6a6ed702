# SPDX-License-Identifier: MIT
"""Test pictures for the converter, written as 16-colour four-plane PCX files by netpbm's
ppmtopcx (an independent writer), and the planes that a picture puts on the 640x350 screen,
worked out from netpbm's pcxtoppm (an independent reader) and the header palette."""
import os
import subprocess

import image_file

WIDTH = 640
HEIGHT = 350
PLANE_BYTES = 28000

LEVELS = (0, 85, 170, 255)


def palette_of(kind):
    if kind == "shuffled":
        # Sixteen distinct colours, none in its standard place, so that a palette that is not
        # carried over shows.
        return [(LEVELS[(k * 3 + 1) % 4], LEVELS[(k // 4 + k) % 4], LEVELS[(k * 7) % 4 ^ 1])
                for k in range(16)]
    return [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
            (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
            (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]


def colour_planes(width, height, colour):
    """A picture as colour numbers by pixel: `colour(x, y)`."""
    return [[colour(x, y) for x in range(width)] for y in range(height)]


def write_pcx(path, pixels, palette):
    height, width = len(pixels), len(pixels[0])
    tmp = path + ".tmp"
    os.makedirs(tmp, exist_ok=True)
    with open(os.path.join(tmp, "pal.ppm"), "wb") as f:
        f.write(b"P6 16 1 255\n" + bytes(c for rgb in palette for c in rgb))
    with open(os.path.join(tmp, "pic.ppm"), "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(bytes(c for row in pixels for i in row for c in palette[i]))
    with open(path, "wb") as out:
        subprocess.run(["ppmtopcx", "-planes=4", "-palette=" + os.path.join(tmp, "pal.ppm"),
                        os.path.join(tmp, "pic.ppm")], stdout=out, stderr=subprocess.DEVNULL,
                       check=True)
    for name in ("pal.ppm", "pic.ppm"):
        os.remove(os.path.join(tmp, name))
    os.rmdir(tmp)


def read_pcx_pixels(path):
    """Colour numbers by pixel, from pcxtoppm's RGB output and the file's header palette."""
    with open(path, "rb") as f:
        header = f.read(128)
    palette = [tuple(header[16 + 3 * k:19 + 3 * k]) for k in range(16)]
    index = {}
    for k, rgb in enumerate(palette):
        index.setdefault(rgb, k)
    ppm = subprocess.run(["pcxtoppm", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         check=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    data = ppm[pos:]
    return [[index[tuple(data[3 * (y * width + x):3 * (y * width + x) + 3])]
             for x in range(width)] for y in range(height)], palette


def screen_planes(pixels):
    """The four planes' 28000 visible bytes for a picture drawn from the top left corner of a
    cleared 640x350 screen (lines beyond 350 are not visible)."""
    planes = [bytearray(PLANE_BYTES) for _ in range(4)]
    for y, row in enumerate(pixels[:HEIGHT]):
        for x, c in enumerate(row[:WIDTH]):
            for p in range(4):
                if c >> p & 1:
                    planes[p][y * 80 + x // 8] |= 0x80 >> (x % 8)
    return planes


def put_box(planes, x1, y1, x2, y2, colour):
    for y in range(y1, y2 + 1):
        for x in range(x1, x2 + 1):
            for p in range(4):
                bit = 0x80 >> (x % 8)
                if colour >> p & 1:
                    planes[p][y * 80 + x // 8] |= bit
                else:
                    planes[p][y * 80 + x // 8] &= ~bit & 0xFF


def egapalette_value(rgb):
    """The 6-bit palette register value of a header colour: each byte's level (byte div 64)
    sets the secondary bit (level 1), the primary bit (level 2) or both (level 3)."""
    bits = {"r": (0x20, 0x04), "g": (0x10, 0x02), "b": (0x08, 0x01)}
    value = 0
    for name, byte in zip("rgb", rgb):
        level = byte // 64
        secondary, primary = bits[name]
        if level & 1:
            value |= secondary
        if level & 2:
            value |= primary
    return value


def substituted(plane):
    """A plane (bytes) as it comes back from an image file."""
    words = [image_file.substituted(plane[i] | plane[i + 1] << 8) for i in range(0, len(plane), 2)]
    return b"".join(w.to_bytes(2, "little") for w in words)

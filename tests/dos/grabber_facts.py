# SPDX-License-Identifier: MIT
"""What the grabbers must show and save, shared by the DOSBox and the FreeDOS tests: their
start-up lines, the colours of mode 12h after a BIOS mode set, and the striped picture that the
tests' drawing programs (tests/grab/dosbox_draw.S, tests/freedos/probe.S) put on the screen."""
from image_file import encode_plane

EGA_ID = b"KRAGRAB 1.0   --   HotKey is \xaf\xaf CTRL/ENTER \xae\xae"
VGA_ID = b"KROGRAB 1.1   --   HotKey is \xaf\xaf CTRL/ENTER \xae\xae"
EGA_USAGE = b"When viewing a EGA 640x350 image hit CTRL/ENTER to save as KRAxx.KRA"
VGA_USAGE = b"When viewing a VGA 640x480 image hit CTRL/ENTER to save as KROxx.KRO"


def start_lines(program_id, usage, already=False):
    """The lines a grabber prints at start-up (None: any line), and "Already Installed!" for a
    second start."""
    return [program_id, None, b"", usage, b""] + ([b"Already Installed!"] if already else [])


# The colours that numbers 0-15 show in mode 12h after a BIOS mode set, as 6-bit DAC values:
# the attribute controller sends 6 to DAC register 14h and 8-15 to 38h-3Fh, which hold the
# EGA colours (primary bits 2Ah, secondary bits 15h).
STANDARD_COLOURS = bytes([0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x00, 0x00, 0x2A, 0x2A,
                          0x2A, 0x00, 0x00, 0x2A, 0x00, 0x2A, 0x2A, 0x15, 0x00, 0x2A, 0x2A, 0x2A,
                          0x15, 0x15, 0x15, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x15, 0x15, 0x3F, 0x3F,
                          0x3F, 0x15, 0x15, 0x3F, 0x15, 0x3F, 0x3F, 0x3F, 0x15, 0x3F, 0x3F, 0x3F])


# What the drawing programs load into the palette registers and the overscan register in mode
# 10h (AX = 1002h).
PICTURE_EGA_PALETTE = bytes([0x00, 0x09, 0x12, 0x1B, 0x24, 0x2D, 0x36, 0x3F,
                             0x01, 0x0A, 0x13, 0x1C, 0x25, 0x2E, 0x37, 0x38, 0x05])


def striped_planes(lines):
    """The planes of the drawing programs' picture, as lists of words. One colour per 8-pixel
    byte column b of line y: (b + y / 8) mod 16 above line 200, so that every plane has
    literals; below it 15 on the left half and 0 on the right, long runs of both marks."""
    planes = []
    for p in range(4):
        data = bytearray()
        for y in range(lines):
            for b in range(80):
                colour = (b + y // 8) % 16 if y < 200 else (15 if b < 40 else 0)
                data.append(0xFF if (colour >> p) & 1 else 0)
        planes.append([data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)])
    return planes


def expected_file(palette_block, lines):
    """The file a capture of the striped picture of `lines` lines must be."""
    return palette_block + b"".join(encode_plane(p) for p in striped_planes(lines))

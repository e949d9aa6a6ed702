# SPDX-License-Identifier: MIT
"""Real pictures for the codec benchmark, as image files of both variants.

The repository's own sample (samples/HARBOUR.pcx) and a few pictures of the kinds that people
keep as screens, drawn with netpbm and brought to 16 colours by `kra import`: a photograph-like
planet and sky of clouds (dithered, few runs), a starry night (almost all zeros), a woven
pattern (long runs, few marks) and a page of text (short runs on every line). Every picture is
made from a fixed seed, so the same run gives the same files.
"""

import os
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name, variant extension, netpbm command writing a PPM or PBM to standard output (None: the
# sample), and kra import options.
PICTURES = [
    ("harbour", ".kra", None, []),
    ("planet", ".kro", ["ppmforge", "-width", "640", "-height", "480", "-seed", "11"], []),
    ("clouds", ".kro", ["ppmforge", "-clouds", "-width", "640", "-height", "480", "-seed", "7"], []),
    ("night", ".kra", ["ppmforge", "-night", "-width", "640", "-height", "350", "-seed", "3"], []),
    ("tartan", ".kro", ["ppmpat", "-tartan", "-randomseed=5", "640", "480"], []),
    ("text", ".kra", "text", ["--fit", "pad"]),
]

TEXT = "".join(f"Line {i}: The quick brown fox jumps over the lazy dog; 0123456789 ABCDEF\n"
               for i in range(1, 25))


def make(work, kra):
    """Writes the pictures into `work` and returns their image files, or (None, why)."""
    for tool in ("ppmforge", "ppmpat", "pbmtext"):
        if not shutil.which(tool):
            return None, f"{tool} is not installed (netpbm; scripts/deps installs it)"
    files = []
    for name, ext, command, options in PICTURES:
        if command is None:
            picture = os.path.join(ROOT, "samples", "HARBOUR.pcx")
        else:
            picture = os.path.join(work, name + (".pbm" if command == "text" else ".ppm"))
            with open(picture, "wb") as f:
                if command == "text":
                    subprocess.run(["pbmtext", "-builtin", "fixed"], input=TEXT.encode(), stdout=f,
                                   stderr=subprocess.DEVNULL, check=True)
                else:
                    subprocess.run(command, stdout=f, stderr=subprocess.DEVNULL, check=True)
        out = os.path.join(work, name + ext)
        subprocess.run([kra, "import", *options, picture, out], check=True, capture_output=True)
        files.append(out)
    return files, None

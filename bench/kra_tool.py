# SPDX-License-Identifier: MIT
"""The kra tool's figures for scripts/bench: one to-png against netpbm's pnmtopng, a folder of
1000 captures in one kra call against a shell loop and xargs -P of single calls, kra's start
against a program linked with libpng alone, and the zlib levels of --compression.

Each function returns (rows, None), or (None, why) when the figure cannot be taken here.
"""
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

EGA_COLOURS = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
               (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
               (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]

CAPTURES = 1000


def _run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def _missing(tools):
    for tool in tools:
        if not shutil.which(tool):
            return f"{tool} is not installed (scripts/deps installs it)"
    return None


def make_captures(work, kra, kraconv):
    """A folder of CAPTURES numbered captures, KRA1.KRA ..., as a grabber session leaves them,
    made from pictures of 40 kinds: netpbm's fractal clouds, night skies and planets (seeds
    1-13) reduced to the 16 EGA colours (clouds and planets dithered), and the sample harbour
    converted by kraconv. Returns the folder and one capture's source picture as a PPM."""
    src = os.path.join(work, "src")
    caps = os.path.join(work, "captures")
    os.makedirs(src)
    os.makedirs(caps)
    palette = os.path.join(src, "ega.ppm")
    with open(palette, "wb") as f:
        f.write(b"P6 16 1 255\n" + bytes(c for rgb in EGA_COLOURS for c in rgb))
    kinds = [("clouds", ["-clouds"], "-floyd"), ("night", ["-night"], "-nofloyd"),
             ("planet", [], "-floyd")]
    made = []
    for seed in range(1, 14):
        for name, forge, dither in kinds:
            stem = os.path.join(src, f"{name}{seed}")
            forged = _run(["ppmforge", *forge, "-seed", str(seed), "-width", "640", "-height",
                           "350"]).stdout
            reduced = _run(["pnmremap", dither, f"-mapfile={palette}"], input=forged).stdout
            with open(stem + ".png", "wb") as f:
                f.write(_run(["pnmtopng"], input=reduced).stdout)
            _run([kra, "from-png", stem + ".png", stem + ".kra"])
            made.append(stem + ".kra")
    shutil.copy(os.path.join(ROOT, "samples", "HARBOUR.pcx"), src)
    _run([kraconv, "harbour"], cwd=src, stdin=subprocess.DEVNULL,
         env=dict(os.environ, SDL_VIDEODRIVER="dummy"))
    made.append(os.path.join(src, "HARBOUR.kra"))
    for n in range(CAPTURES):
        shutil.copy(made[n % len(made)], os.path.join(caps, f"KRA{n + 1}.KRA"))
    # The picture of the single-file race: a dithered planet, a capture of the busy kind.
    one = os.path.join(src, "planet1.kra")
    _run([kra, "to-png", one, os.path.join(src, "one.png")])
    with open(os.path.join(src, "one.ppm"), "wb") as f:
        f.write(_run(["pngtopam", os.path.join(src, "one.png")]).stdout)
    return caps, one, os.path.join(src, "one.ppm")


def _hyperfine(work, runs, commands, options=("--warmup", "3")):
    """Mean seconds of each (name, command) pair, whole processes without a shell."""
    export = os.path.join(work, "times.json")
    args = ["hyperfine", "-N", *options, "--runs", str(runs), "--export-json", export]
    for name, command in commands:
        args += ["--command-name", name, command]
    _run(args, cwd=work)
    with open(export) as f:
        return {r["command"]: r["mean"] for r in json.load(f)["results"]}


def _timed(runs, prepare, command, **kw):
    """Median wall seconds of `command` (a list, or a shell string), `prepare` run before each."""
    times = []
    for _ in range(runs):
        prepare()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, **kw)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def single(kra, captures, quick):
    """One to-png against pnmtopng on the same picture."""
    caps, one, ppm = captures
    work = os.path.dirname(one)
    # An output on a RAM file system, where the sync that makes kra's output durable is free.
    shm = tempfile.mkdtemp(prefix="kra-bench-", dir="/dev/shm") if os.path.isdir("/dev/shm") \
        else None
    try:
        commands = [("kra", f"{kra} to-png {one} {os.path.join(work, 'single.png')}"),
                    ("pnmtopng", f"pnmtopng {ppm}")]
        if shm:
            commands.append(("kra on tmpfs", f"{kra} to-png {one} {os.path.join(shm, 'o.png')}"))
        t = _hyperfine(work, 15 if quick else 60, commands)
    finally:
        if shm:
            shutil.rmtree(shm, ignore_errors=True)
    p = t["pnmtopng"]
    rows = [["kra to-png, output on the disk (synced)", f"{t['kra'] * 1000:.2f}",
             f"{p * 1000:.2f}", f"{t['kra'] / p:.2f}", "met" if t["kra"] / p <= 0.4 else "not met"]]
    if shm:
        k = t["kra on tmpfs"]
        rows.append(["kra to-png, output on tmpfs", f"{k * 1000:.2f}", f"{p * 1000:.2f}",
                     f"{k / p:.2f}", "met" if k / p <= 0.4 else "not met"])
    return rows


def start(kra, work, quick):
    """kra's start against a program that links libpng and does nothing else: --version, and
    to-png, from-png and info up to their work (each given an input that does not exist, so
    that it stops at its first read, with its parser built and its arguments checked)."""
    exe = os.path.join(work, "libpng-only")
    source = "#include <png.h>\nint main(void) { return png_access_version_number() == 0; }\n"
    _run(["cc", "-O2", "-x", "c", "-", "-o", exe, "-lpng"], input=source.encode())
    missing = os.path.join(work, "missing")
    runs = [("kra --version", [kra, "--version"], 0),
            ("kra to-png FILE OUT", [kra, "to-png", missing + ".kra", missing + ".png"], 2),
            ("kra from-png IN OUT", [kra, "from-png", missing + ".png", missing + ".kra"], 1),
            ("kra info FILE", [kra, "info", missing + ".kra"], 2)]
    # Each run ends as it should (the commands at their missing input) before it is timed, so
    # that hyperfine may be told to accept their statuses.
    for name, command, status in runs:
        done = subprocess.run(command, capture_output=True)
        if done.returncode != status or (status and b"cannot read" not in done.stderr):
            raise subprocess.CalledProcessError(done.returncode, command, done.stdout,
                                                done.stderr)
    # Other work on the machine drifts over a run, and hyperfine times one command after
    # another, the first of them a little slower: rounds of every command, each round starting
    # one command further on, taken by their medians, keep both out of the ratio.
    commands = [(name, " ".join(command)) for name, command, _ in runs] + [("libpng only", exe)]
    options = ("--warmup", "10", "--ignore-failure")
    rounds = [_hyperfine(work, 20 if quick else 40, commands[k:] + commands[:k], options)
              for k in list(range(len(commands))) * (1 if quick else 3)]
    p = statistics.median(t["libpng only"] for t in rounds)
    rows = []
    for name, _, _ in runs:
        mean = statistics.median(t[name] for t in rounds)
        ratio = statistics.median(t[name] / t["libpng only"] for t in rounds)
        rows.append([name, f"{mean * 1000:.2f}", f"{p * 1000:.2f}", f"{ratio:.2f}",
                     "met" if ratio <= 1.1 else "not met"])
    return rows


def start_only(kra, quick):
    """The start figure alone, for remaking its section without the others."""
    if not kra:
        return None, "kra was not built"
    why = _missing(["hyperfine", "cc"])
    if why:
        return None, why
    work = tempfile.mkdtemp(prefix="kra-bench-")
    try:
        return start(kra, work, quick), None
    except subprocess.CalledProcessError as e:
        err = (e.stderr or b"").decode(errors="replace").strip()[-200:]
        return None, f"the run failed: {err}"
    finally:
        shutil.rmtree(work, ignore_errors=True)


def batch(kra, captures, quick):
    """1000 captures: one kra call, a shell loop of single calls, xargs -P of single calls."""
    caps = captures[0]
    out = os.path.join(os.path.dirname(caps), "png")
    cores = os.cpu_count() or 1
    runs = 1 if quick else 3

    def fresh():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    one = _timed(runs, fresh, [kra, "to-png", *sorted(os.listdir(caps)), "--out-dir", out],
                 cwd=caps)
    loop = _timed(runs, fresh, f'for f in *.KRA; do "{kra}" to-png "$f" "{out}/${{f%.KRA}}.png"; '
                  "done", shell=True, cwd=caps)
    xargs = _timed(runs, fresh, f"ls | sed 's/[.]KRA$//' | xargs -P {cores} -I{{}} "
                   f"'{kra}' to-png {{}}.KRA '{out}/{{}}.png'", shell=True, cwd=caps)
    return [["shell loop of single calls", f"{one:.3f}", f"{loop:.3f}", f"{one / loop:.3f}",
             "met" if one / loop <= 0.15 else "not met"],
            [f"xargs -P {cores} of single calls", f"{one:.3f}", f"{xargs:.3f}",
             f"{one / xargs:.3f}", "-"]]


def levels(kra, captures, quick):
    """--compression N on the 1000 captures: one kra call each, against level 6, zlib's usual."""
    caps = captures[0]
    out = os.path.join(os.path.dirname(caps), "levels")
    names = sorted(os.listdir(caps))
    figures = {}
    for level in (0, 1, 2, 4, 6, 9):
        def fresh():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
        # One worker: the figure is the work itself, not how the machine shares it out.
        seconds = _timed(1, fresh,
                         [kra, "to-png", *names, "--out-dir", out, "-j", "1", "--compression",
                          str(level)], cwd=caps)
        size = sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out))
        figures[level] = (seconds, size)
    s6, b6 = figures[6]
    return [[str(level) + (" (default)" if level == 1 else ""), f"{s:.3f}", f"{s / s6:.2f}",
             f"{b / len(names) / 1024:.1f}", f"{b / b6:.2f}"]
            for level, (s, b) in figures.items()]


def import_picture(kra, work, quick):
    """kra import of a photograph-like picture against netpbm's 16-colour quantiser."""
    forged = _run(["ppmforge", "-clouds", "-seed", "7", "-width", "640", "-height", "480"]).stdout
    ppm = os.path.join(work, "photo.ppm")
    with open(ppm, "wb") as f:
        f.write(forged)
    png = os.path.join(work, "photo.png")
    with open(png, "wb") as f:
        f.write(_run(["pnmtopng"], input=forged).stdout)
    t = _hyperfine(work, 10 if quick else 30, [
        ("vga fs", f"{kra} import {png} {os.path.join(work, 'p.kro')}"),
        ("ega fs", f"{kra} import --fit crop {png} {os.path.join(work, 'p.kra')}"),
        ("ega none", f"{kra} import --fit crop --dither none {png} {os.path.join(work, 'q.kra')}"),
        ("pnmquant", f"pnmquant -fs 16 {ppm}")])
    q = t["pnmquant"]
    rows = []
    for name, what in (("vga fs", "640x480 PNG to .kro, dithered"),
                       ("ega fs", "the same to .kra (--fit crop), dithered"),
                       ("ega none", "the same to .kra (--fit crop), --dither none")):
        rows.append([what, f"{t[name] * 1000:.1f}", f"{q * 1000:.1f}", f"{t[name] / q:.2f}"])
    return rows


def figures(kra, kraconv, quick):
    """Every figure of the tool, as {name: (rows, why)}."""
    names = ("single", "start", "batch", "levels", "import")
    if not kra or not kraconv:
        return {n: (None, "kra or kraconv was not built") for n in names}
    why = _missing(["hyperfine", "ppmforge", "pnmremap", "pnmtopng", "pngtopam", "cc",
                    "pnmquant"])
    if why:
        return {n: (None, why) for n in names}
    work = tempfile.mkdtemp(prefix="kra-bench-")
    try:
        captures = make_captures(work, kra, kraconv)
        result = {}
        for name, measure in (("single", lambda: single(kra, captures, quick)),
                              ("start", lambda: start(kra, work, quick)),
                              ("batch", lambda: batch(kra, captures, quick)),
                              ("levels", lambda: levels(kra, captures, quick)),
                              ("import", lambda: import_picture(kra, work, quick))):
            try:
                result[name] = (measure(), None)
            except subprocess.CalledProcessError as e:
                err = (e.stderr or b"").decode(errors="replace").strip()[-200:]
                result[name] = (None, f"the run failed: {err}")
        return result
    finally:
        shutil.rmtree(work, ignore_errors=True)

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times the page opening a 640x480 file in headless Chromium, once the module is ready.

    tests/web/bench_page.py --page build/web/page --kra build/host/tools/kra [--runs N] [--json]

The file is the test drawing (scripts/picture) made into a .kro by kra; it is handed to the
page's file input again and again, and the page's own clock gives the milliseconds from the
moment the file was handed over to its picture being on the canvas with its description beside
it, and to the next frame. The reference, measured in the same run, is a .kro whose planes are
all zero (56 bytes): the same canvas to fill and the same page to build, nothing to decode.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GOAL_MS = 100


def make_files(work, kra):
    ppm = os.path.join(work, "draw.ppm")
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "picture"), ppm, "480"],
                   check=True)
    subprocess.run(f"pamtopng {ppm} > {work}/draw.png", shell=True, check=True)
    subprocess.run([kra, "from-png", "draw.png", "DRAW.KRO"], cwd=work, check=True)
    with open(os.path.join(work, "ZERO.KRO"), "wb") as f:
        f.write(bytes(48) + b"\x0f\x27" * 4)
    return os.path.join(work, "DRAW.KRO"), os.path.join(work, "ZERO.KRO")


def time_opens(driver, path, runs):
    """Milliseconds to the canvas and to the next frame for each of `runs` opens of `path`."""
    drawn, shown = [], []
    for _ in range(runs):
        before = driver.execute_script("return kraPage.timings.length")
        browser.open_files(driver, "open", [path])
        WebDriverWait(driver, 20).until(
            lambda d: d.execute_script("return kraPage.timings.length") > before)
        t = driver.execute_script("return kraPage.timings[kraPage.timings.length - 1]")
        drawn.append(t["drawn"])
        shown.append(t["shown"])
    return drawn, shown


def measure(page_dir, kra, runs):
    work = tempfile.mkdtemp(prefix="kra-web-bench-")
    try:
        busy, zero = make_files(work, kra)
        with browser.page(page_dir, work) as driver:
            drawn, shown = time_opens(driver, busy, runs)
            ref_drawn, _ = time_opens(driver, zero, runs)
            version = driver.capabilities.get("browserVersion", "?")
        return {
            "browser": f"headless Chromium {version}",
            "file_bytes": os.path.getsize(busy),
            "first_ms": drawn[0],
            "median_ms": statistics.median(drawn[1:]),
            "median_frame_ms": statistics.median(shown[1:]),
            "reference_median_ms": statistics.median(ref_drawn[1:]),
            "runs": runs,
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--page", default=os.path.join(ROOT, "build", "web", "page"))
    ap.add_argument("--kra", default=os.path.join(ROOT, "build", "host", "tools", "kra"))
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args()
    result = measure(args.page, args.kra, max(args.runs, 2))
    if args.json:
        print(json.dumps(result))
    else:
        for k, v in result.items():
            print(f"{k}: {v:.1f}" if isinstance(v, float) else f"{k}: {v}")
        met = max(result["first_ms"], result["median_ms"]) < GOAL_MS
        print(f"goal (under {GOAL_MS} ms): {'met' if met else 'not met'}")


if __name__ == "__main__":
    main()

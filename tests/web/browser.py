# SPDX-License-Identifier: MIT
"""Headless Chromium with the page loaded, for the browser tests and the benchmark.

The system's own chromium and chromedriver (Debian's), driven by Selenium; the page is opened
from file://, as a user who saved it would, so nothing can be fetched from anywhere.
"""
import base64
import contextlib
import json
import os
import shutil
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


@contextlib.contextmanager
def page(page_dir, downloads):
    """A browser showing build/web/page/index.html, with downloads going to `downloads`."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    options.add_argument("--headless=new")
    # Chromium's sandbox cannot start for root; any other user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_argument("--window-size=1500,1100")
    options.add_argument("--disable-gpu")
    options.add_argument("--disable-dev-shm-usage")
    profile = tempfile.mkdtemp(prefix="kra-web-profile-")
    options.add_argument(f"--user-data-dir={profile}")
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads,
        "download.prompt_for_download": False,
    })
    # The performance log holds the browser's network events: every request the page makes.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    try:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
        driver.get("file://" + os.path.join(os.path.abspath(page_dir), "index.html"))
        WebDriverWait(driver, 30).until(
            lambda d: d.execute_script("return window.kraPage && window.kraPage.ready"))
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def requests(driver):
    """The addresses of the requests made since the last call, apart from those of the
    browser's own pages (chrome://)."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            url = message["params"]["request"]["url"]
            if not url.startswith("chrome://"):
                urls.append(url[:120])
    return urls


def open_files(driver, input_id, paths):
    """Hands `paths` to the file input `input_id` as a user picking them would."""
    driver.find_element(By.ID, input_id).send_keys("\n".join(os.path.abspath(p) for p in paths))


def drop_files(driver, paths):
    """Drops `paths` on the page as a user dragging them from a file manager would; the files
    are made in the page from their bytes, since a driven browser has no file manager."""
    files = []
    for p in paths:
        with open(p, "rb") as f:
            files.append([os.path.basename(p), base64.b64encode(f.read()).decode()])
    driver.execute_script("""
        const transfer = new DataTransfer();
        for (const [name, data] of arguments[0]) {
          const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
          transfer.items.add(new File([bytes], name));
        }
        for (const type of ['dragover', 'drop']) {
          document.body.dispatchEvent(new DragEvent(type, {
            dataTransfer: transfer, bubbles: true, cancelable: true }));
        }
    """, files)


def view(driver, name, timeout=20):
    """The section that shows the file `name`, once it is there."""
    selector = f'section.image[data-name="{name}"]'
    WebDriverWait(driver, timeout).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, selector))
    return driver.find_element(By.CSS_SELECTOR, selector)


def canvas_rgb(driver, section):
    """The canvas's pixels as read back from it: (width, height, bytes red, green, blue)."""
    encoded = driver.execute_script("""
        const c = arguments[0].querySelector('canvas');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const rgb = new Uint8Array(c.width * c.height * 3);
        for (let i = 0, o = 0; i < d.length; i += 4) {
          rgb[o++] = d[i]; rgb[o++] = d[i + 1]; rgb[o++] = d[i + 2];
        }
        let s = '';
        for (let i = 0; i < rgb.length; i += 0x8000) {
          s += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
        }
        return [c.width, c.height, btoa(s)];
    """, section)
    return encoded[0], encoded[1], base64.b64decode(encoded[2])


def wait_for_download(folder, name, timeout=20):
    """The bytes of the download `name` once Chromium has finished writing it."""
    path = os.path.join(folder, name)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
            with open(path, "rb") as f:
                return f.read()
        time.sleep(0.05)
    raise AssertionError(f"no download {name} in {folder}: {os.listdir(folder)}")

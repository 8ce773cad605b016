#!/usr/bin/python3
# Drives the qmgrab viewer page in headless Chromium (chromedriver, Selenium) against a viewer of
# the simulated 8-bit camera "Grey8" (128x64) with default settings:
#   the page loads with no console error and shows live frames (the frame number changes);
#   the snapshot button writes a PNG and offers it for download (printed as "SNAPSHOT <file>" for
#   the calling test, which compares it with the camera's frame);
#   setting shutter to 5000 in the panel shows the value read back, the module reads 5000, and the
#   histogram of the later frames has nothing between 129 and 253 (the pattern at half exposure);
#   inverse_enable = enable moves it: nothing between 1 and 126;
#   a gain the module refuses shows its error 5326 with its text.
# Screenshots of each step go to the output folder.
# Usage: viewer_browser_test.py URL OUTDIR
import json
import os
import sys
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

TIMEOUT = 30


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=TIMEOUT):
    """Polls probe until it returns a true value; fails naming what was awaited."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
        except Exception as e:  # the element may not exist yet
            last = e
        if last and not isinstance(last, Exception):
            return last
        time.sleep(0.05)
    raise Failure("timed out waiting for %s (last: %r)" % (what, last))


def main():
    url, out = sys.argv[1], sys.argv[2]
    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--window-size=1400,900"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    console = []

    def text(element_id):
        return driver.find_element(By.ID, element_id).text

    def frame_number():
        value = text("frame-number")
        return int(value) if value.isdigit() else None

    def histogram_after(frame):
        """The histogram bins shown for a frame later than `frame`."""
        def probe():
            shown = driver.execute_script("return document.getElementById('histogram').dataset.frame || null")
            if shown is None or int(shown) <= frame:
                return None
            return json.loads(driver.execute_script("return document.getElementById('histogram').dataset.bins"))
        return wait_for("a histogram of a frame after %d" % frame, probe)

    def set_number(name, value):
        field = driver.find_element(By.ID, "param-%s-number" % name)
        field.clear()
        field.send_keys(str(value) + Keys.ENTER)

    def status_of(name, expected):
        return wait_for("the %s status to show %r" % (name, expected),
                        lambda: expected in text("param-%s-status" % name) and text("param-%s-status" % name))

    def api(path):
        with urllib.request.urlopen(url.rstrip("/") + path, timeout=10) as answer:
            return json.loads(answer.read())

    def shot(name):
        driver.save_screenshot(os.path.join(out, name))

    try:
        driver.get(url)
        first = wait_for("a first frame", frame_number)
        wait_for("the frame number to change", lambda: (frame_number() or 0) > first)
        wait_for("the parameter panel", lambda: driver.find_elements(By.ID, "param-shutter-number"))
        wait_for("the camera list", lambda: len(Select(driver.find_element(By.ID, "camera-select")).options) == 3)
        if "Grey8" not in text("device-name"):
            raise Failure("the panel names %r, not Grey8" % text("device-name"))
        if text("image-size") != "128 x 64" or text("image-type") != "grey 8-bit":
            raise Failure("size/type shown: %r %r" % (text("image-size"), text("image-type")))
        shot("loaded.png")
        console = [entry for entry in driver.get_log("browser") if entry.get("level") == "SEVERE"]
        if console:
            raise Failure("console errors after loading: %r" % console)

        # Snapshot with the default settings (the calling test renders the camera's frames so).
        driver.find_element(By.ID, "snapshot-button").click()
        link = wait_for("the snapshot link", lambda: driver.find_element(By.ID, "snapshot-link").is_displayed()
                        and driver.find_element(By.ID, "snapshot-link"))
        snapshot_file = link.get_attribute("data-file")
        with urllib.request.urlopen(link.get_attribute("href"), timeout=10) as answer:
            downloaded = answer.read()
        with open(snapshot_file, "rb") as f:
            if f.read() != downloaded:
                raise Failure("the download differs from the snapshot file")
        print("SNAPSHOT " + snapshot_file, flush=True)
        shot("snapshot.png")

        # Half the default exposure: the pattern's levels are halved, only the frame number's
        # white strokes stay at the top (254).
        set_number("shutter", 5000)
        status_of("shutter", "= 5000")
        reported = api("/api/param?name=shutter")
        if reported["value"] != 5000:
            raise Failure("the camera reports %r, not the exposure set in the panel" % reported)
        if driver.find_element(By.ID, "param-shutter-number").get_attribute("value") != "5000":
            raise Failure("the shutter field does not show 5000")
        bins = histogram_after((frame_number() or 0) + 2)[0]
        if sum(bins[129:254]) != 0 or sum(bins[:129]) == 0:
            raise Failure("histogram at half exposure: %r" % bins)
        shot("shutter.png")

        Select(driver.find_element(By.ID, "param-inverse_enable-select")).select_by_value("enable")
        status_of("inverse_enable", "= enable")
        bins = histogram_after((frame_number() or 0) + 2)[0]
        if sum(bins[1:127]) != 0 or sum(bins[127:]) == 0:
            raise Failure("histogram of the inverse image: %r" % bins)
        shot("inverse.png")

        set_number("gain", "1e12")
        shown = status_of("gain", "error 5326")
        if "value not accepted" not in shown:
            raise Failure("the gain refusal shows %r" % shown)
        shot("error.png")

        # Frames still come; the status line and the code pane follow the setup.
        now = frame_number()
        wait_for("more frames", lambda: (frame_number() or 0) > now)
        code = text("code")
        for line in ("open_framegrabber ('Quelmar'", "'Grey8'", "set_framegrabber_param (AcqHandle, 'shutter', 5000)",
                     "set_framegrabber_param (AcqHandle, 'inverse_enable', 'enable')"):
            if line not in code:
                raise Failure("the code pane lacks %r:\n%s" % (line, code))
        if "'gain'" in code:
            raise Failure("the refused gain appears in the code pane:\n" + code)

        # The refused gain's answer (422) is the only error the browser may have logged since.
        console = [entry for entry in driver.get_log("browser") if entry.get("level") == "SEVERE"
                   and not ("/api/param" in entry.get("message", "") and "422" in entry.get("message", ""))]
        if console:
            raise Failure("console errors: %r" % console)
    except Failure as e:
        shot("failure.png")
        print("FAILED: %s" % e, file=sys.stderr)
        for entry in driver.get_log("browser"):
            print("console: %r" % entry, file=sys.stderr)
        return 1
    finally:
        driver.quit()
    print("browser checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

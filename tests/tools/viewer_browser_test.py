#!/usr/bin/python3
# Drives the qmgrab viewer page in headless Chromium (chromedriver, Selenium) against a viewer of
# the simulated 8-bit camera "Grey8" (128x64) with default settings:
#   the page loads with no console error and shows live frames (the frame number changes);
#   the snapshot button writes a PNG and offers it for download (printed as "SNAPSHOT <file>" for
#   the calling test, which compares it with the camera's frame);
#   setting shutter to 5000 in the panel shows the value read back, the module reads 5000, and the
#   histogram of the later frames has nothing between 129 and 253 (the pattern at half exposure);
#   inverse_enable = enable moves it: nothing between 1 and 126;
#   a gain the module refuses shows its error 5326 with its text;
#   the exposure slider is logarithmic, its number field shows the value the camera holds;
#   1:1 and zoom show the frame's pixels, the value under the pointer is the full-resolution sample;
#   a region drawn with shift+drag is previewed before it is applied;
#   the Record button records and stops, showing frames written;
#   at 1440, 1024, 800 and 390 px wide the image is shown at a usable size and the image, the
#   status line and the panel do not overlap (screenshots width-N.png).
# Screenshots of each step go to the output folder.
# Usage: viewer_browser_test.py URL OUTDIR
import json
import os
import sys
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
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
        wait_for("the code pane with the sets", lambda: "'inverse_enable'" in text("code"))
        code = text("code")
        for line in ("open_framegrabber ('Quelmar'", "'Grey8'", "set_framegrabber_param (AcqHandle, 'shutter', 5000)",
                     "set_framegrabber_param (AcqHandle, 'inverse_enable', 'enable')"):
            if line not in code:
                raise Failure("the code pane lacks %r:\n%s" % (line, code))
        if "'gain'" in code:
            raise Failure("the refused gain appears in the code pane:\n" + code)

        # The exposure slider spans 1 µs to 5 s logarithmically: its middle is about 2.2 ms, not 2.5 s.
        slider = driver.find_element(By.ID, "param-shutter-range")
        if slider.get_attribute("data-scale") != "log":
            raise Failure("the shutter slider is not logarithmic")
        driver.execute_script("const r = arguments[0]; r.value = 500; r.dispatchEvent(new Event('input'));"
                              "r.dispatchEvent(new Event('change'));", slider)
        held = wait_for("the slider's set", lambda: api("/api/param?name=shutter")["value"] != 5000
                        and api("/api/param?name=shutter")["value"])
        if not 1000 <= held <= 5000:
            raise Failure("the middle of the shutter slider set %r" % held)
        wait_for("the number field to show the value held",
                 lambda: driver.find_element(By.ID, "param-shutter-number").get_attribute("value") == str(held))

        # 1:1, then the value under the pointer from the full-resolution frame.
        driver.find_element(By.ID, "zoom-1").click()
        wait_for("zoom 100 %", lambda: text("zoom-level") == "100 %")
        driver.find_element(By.ID, "live-check").click()  # the frame under the pointer stays
        wait_for("live off", lambda: api("/api/status")["live"] is False)
        image = driver.find_element(By.ID, "image")
        ActionChains(driver).move_to_element_with_offset(image, 5, 7).perform()
        ActionChains(driver).move_to_element_with_offset(image, 6, 7).perform()
        shown = wait_for("a pixel value", lambda: "=" in text("pixel-value") and text("pixel-value"))
        pv = driver.find_element(By.ID, "pixel-value")
        x, y = int(pv.get_attribute("data-x")), int(pv.get_attribute("data-y"))
        if api("/api/pixel?x=%d&y=%d" % (x, y))["values"] != [int(v) for v in shown.split("=")[1].split()]:
            raise Failure("the pixel value shown %r differs from the frame's" % shown)
        shot("zoom-1to1.png")
        driver.find_element(By.ID, "zoom-in").click()
        driver.find_element(By.ID, "zoom-in").click()
        wait_for("zoom 225 %", lambda: text("zoom-level") == "225 %")
        shot("zoom-in.png")
        driver.find_element(By.ID, "zoom-fit").click()
        driver.find_element(By.ID, "live-check").click()
        wait_for("live on", lambda: api("/api/status")["live"] is True)

        # A region drawn with shift+drag: previewed, then cancelled (the camera keeps its window).
        ActionChains(driver).move_to_element_with_offset(image, -100, -50).key_down(Keys.SHIFT).click_and_hold() \
            .move_by_offset(120, 60).release().key_up(Keys.SHIFT).perform()
        wait_for("the region preview", lambda: driver.find_element(By.ID, "region-preview").is_displayed())
        if not driver.find_element(By.ID, "region-box").is_displayed():
            raise Failure("the drawn region is not shown on the image")
        preview = text("region-text")
        shot("region.png")
        if not preview or " x " not in preview:
            raise Failure("region preview %r" % preview)
        if api("/api/param?name=width")["value"] != 128:
            raise Failure("the preview changed the camera's window")
        driver.find_element(By.ID, "region-cancel").click()
        if driver.find_element(By.ID, "region-box").is_displayed():
            raise Failure("the cancelled region is still drawn")
        # Drawn again and applied: the camera's window (width, height, offsetX, offsetY) and the frames
        # follow it.
        ActionChains(driver).move_to_element_with_offset(image, -100, -50).key_down(Keys.SHIFT).click_and_hold() \
            .move_by_offset(120, 60).release().key_up(Keys.SHIFT).perform()
        wait_for("the region preview", lambda: driver.find_element(By.ID, "region-preview").is_displayed())
        driver.find_element(By.ID, "region-apply").click()
        wait_for("frames of the window", lambda: text("image-size") == "%d x %d" % (
            api("/api/param?name=width")["value"], api("/api/param?name=height")["value"])
            and text("image-size") != "128 x 64")
        shot("region-applied.png")
        for name, value in (("offsetX", 0), ("offsetY", 0), ("width", 128), ("height", 64)):
            request = urllib.request.Request(url.rstrip("/") + "/api/param", method="POST",
                                             data=json.dumps({"name": name, "value": value}).encode(),
                                             headers={"Content-Type": "application/json"})
            urllib.request.urlopen(request, timeout=10).read()
        wait_for("the whole frame again", lambda: text("image-size") == "128 x 64")

        # The histogram: linear and logarithmic, clipped counts; the parameters grouped, changed
        # values marked.
        if "clipped at 0:" not in text("histogram-clipped"):
            raise Failure("no clipped counts: %r" % text("histogram-clipped"))
        driver.find_element(By.ID, "histogram-log").click()
        shot("histogram-linear.png")
        driver.find_element(By.ID, "histogram-log").click()
        if not driver.find_elements(By.CSS_SELECTOR, "#group-exposure #param-shutter"):
            raise Failure("shutter is not in the exposure group")
        wait_for("shutter marked changed",
                 lambda: "changed" in driver.find_element(By.ID, "param-shutter").get_attribute("class"))
        if "changed" in driver.find_element(By.ID, "param-gamma").get_attribute("class"):
            raise Failure("gamma, never set, is marked changed")
        driver.find_element(By.ID, "changed-only").click()
        if driver.find_element(By.ID, "param-gamma").is_displayed() or \
                not driver.find_element(By.ID, "param-shutter").is_displayed():
            raise Failure("the changed switch does not show only the changed values")
        shot("changed-only.png")
        driver.find_element(By.ID, "changed-only").click()
        driver.find_element(By.CSS_SELECTOR, "#group-trigger > summary").click()
        if driver.find_element(By.ID, "param-trigger_mode").is_displayed():
            raise Failure("the trigger group does not collapse")
        driver.find_element(By.CSS_SELECTOR, "#group-trigger > summary").click()

        # Recording from the page.
        driver.find_element(By.ID, "record-button").click()
        wait_for("files written", lambda: api("/api/status")["record"]["written"] >= 3)
        wait_for("the record status", lambda: "written" in text("record-status"))
        shot("recording.png")
        driver.find_element(By.ID, "record-button").click()
        wait_for("the recording's end", lambda: api("/api/status")["record"]["active"] is False)
        wait_for("the Record button back", lambda: text("record-button") == "Record")

        # Narrow windows: the image stays usable, nothing overlaps.
        for width, height in ((1440, 900), (1024, 800), (800, 700), (390, 844)):
            driver.set_window_size(width, height)
            inner = driver.execute_script("return window.innerWidth")
            now = frame_number() or 0
            wait_for("a frame at %d px" % width, lambda: (frame_number() or 0) > now + 1)
            time.sleep(0.3)  # the stream restarts for the new size after a calm of 150 ms
            now = frame_number() or 0
            wait_for("a frame at %d px after the resize" % width, lambda: (frame_number() or 0) > now + 1)
            shown = json.loads(driver.find_element(By.ID, "image").get_attribute("data-shown"))
            rects = driver.execute_script(
                "const r = (id) => { const b = document.getElementById(id).getBoundingClientRect();"
                " return [b.left, b.top, b.right, b.bottom]; };"
                " return {box: r('image-box'), status: r('status-line'), side: r('side'), params: r('params-box')};")
            # 128x64 frames, fitted: at least 90 % of the width the page gives the image box.
            box_w = rects["box"][2] - rects["box"][0]
            if shown["w"] < 0.9 * min(box_w, 2 * (rects["box"][3] - rects["box"][1])) or shown["w"] < min(300, inner - 40):
                raise Failure("at %d px the image is shown %r in a box of %r" % (width, shown, rects["box"]))

            def overlap(a, b):
                return a[0] < b[2] - 1 and b[0] < a[2] - 1 and a[1] < b[3] - 1 and b[1] < a[3] - 1
            for one, other in (("box", "side"), ("box", "status"), ("status", "side")):
                if overlap(rects[one], rects[other]):
                    raise Failure("at %d px %s %r overlaps %s %r" % (width, one, rects[one], other, rects[other]))
            if rects["status"][2] - rects["status"][0] < min(300, inner - 40):
                raise Failure("at %d px the status line is squeezed: %r" % (width, rects["status"]))
            if inner < 1000 and rects["side"][1] < rects["box"][3]:
                raise Failure("at %d px the panel is not under the image" % width)
            if rects["params"][3] - rects["params"][1] < 150:
                raise Failure("at %d px the parameter list is %r" % (width, rects["params"]))
            shot("width-%d.png" % width)
            print("WIDTH %d image %dx%d box %r" % (width, shown["w"], shown["h"], rects["box"]), flush=True)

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

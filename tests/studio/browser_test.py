"""Vortell Studio in a real browser (headless Chromium through Selenium): the page draws the shape,
a slider changes its one line of the file and the picture, reset removes the key, undo restores it, a
change made on disk shows up, and the time from a change to the new shape drawn is measured. The
controls show the values the plug-in uses, also where the file's text lies outside a control's range,
at a phone's width too, and every control can be reached with the keyboard.

Usage: browser_test.py VORTELL_TOOL OUTPUT_FOLDER
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

TOOL = sys.argv[1] if len(sys.argv) > 1 else "vortell"
OUTPUT = sys.argv[2] if len(sys.argv) > 2 else tempfile.gettempdir()
CONTENT = b"[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=40\r\n"
# Values outside the controls' ranges or between their steps, and a default the plug-in clamps.
OUT_OF_RANGE = b"[Setup]\r\nShapeNum=9\r\nVortellAR=7\r\nClockwize=2\r\nTotalVortells=40.5\r\nZPosBtm=-5\r\n"

# Pixels of the 3-D view that are not its background, and a checksum of the picture.
PICTURE = """
const gl = document.querySelector('#view canvas');
const c = document.createElement('canvas');
c.width = gl.width; c.height = gl.height;
const g = c.getContext('2d');
g.drawImage(gl, 0, 0);
const d = g.getImageData(0, 0, c.width, c.height).data;
let shape = 0, sum = 0;
for (let i = 0; i < d.length; i += 4) {
  if (Math.abs(d[i] - 0xe9) + Math.abs(d[i + 1] - 0xed) + Math.abs(d[i + 2] - 0xf2) > 24) shape++;
  sum = (sum * 31 + d[i] + 7 * d[i + 1] + 13 * d[i + 2]) % 1000000007;
}
return [shape, sum];
"""


class StudioInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vortell_studio_")
        cls.settings = os.path.join(cls.folder, "spring.ini")
        with open(cls.settings, "wb") as f:
            f.write(CONTENT)
        cls.server, cls.url = cls.start(cls.settings)
        options = webdriver.ChromeOptions()
        for flag in ["--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                     "--window-size=1280,800", "--disable-gpu-sandbox", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + os.path.join(cls.folder, "profile")]:
            options.add_argument(flag)
        options.binary_location = "/usr/bin/chromium"
        try:
            cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        except Exception:
            cls.server.kill()
            cls.server.wait()
            raise

    @classmethod
    def start(cls, settings):
        server = subprocess.Popen([TOOL, "studio", settings, "--no-open"], stdout=subprocess.PIPE, text=True)
        return server, server.stdout.readline().strip()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.terminate()
        cls.server.wait(timeout=10)
        cls.server.stdout.close()

    def drawn(self):
        return self.driver.execute_script("return window.vortellStudio ? window.vortellStudio.drawn : 0")

    def wait_for(self, condition, what, seconds=10):
        end = time.time() + seconds
        while time.time() < end:
            if condition():
                return
            time.sleep(0.05)
        self.fail("waited in vain for " + what)

    def file(self, path=None):
        with open(path or self.settings, "rb") as f:
            return f.read()

    def change(self, act, expected_file, path=None):
        """Does something on the page; waits for the file to hold `expected_file` and a new shape."""
        drawn = self.drawn()
        act()
        file = lambda: self.file(path)
        self.wait_for(lambda: file() == expected_file, "the file %r (it is %r)" % (expected_file, file()))
        self.wait_for(lambda: self.drawn() > drawn and self.idle(), "the new shape")

    def idle(self):
        return self.driver.execute_script("return document.getElementById('status').textContent === ''")

    def slider(self, key):
        return self.driver.find_element(By.ID, "input-" + key)

    def test_tuning_a_spring(self):
        d = self.driver
        d.get(self.url)
        self.wait_for(lambda: self.drawn() >= 1, "the first shape")
        shape, picture = d.execute_script(PICTURE)
        self.assertGreater(shape, 5000, "the view shows a shape")

        # A slider step changes its one line of the file, and the picture.
        self.change(lambda: self.slider("WidthTop").send_keys(Keys.ARROW_RIGHT), CONTENT.replace(b"=40", b"=41"))
        shape_after, picture_after = d.execute_script(PICTURE)
        self.assertNotEqual(picture_after, picture)

        # Reset removes the key; undo puts it back.
        reset = d.find_element(By.CSS_SELECTOR, '.control[data-key="WidthTop"] .reset')
        self.change(reset.click, b"[Host]\r\nData=keep\r\n[Setup]\r\n")
        self.change(d.find_element(By.ID, "undo").click, CONTENT.replace(b"=40", b"=41"))
        self.change(d.find_element(By.ID, "redo").click, b"[Host]\r\nData=keep\r\n[Setup]\r\n")
        self.change(d.find_element(By.ID, "undo").click, CONTENT.replace(b"=40", b"=41"))

        # A change made on disk shows within a second.
        drawn = self.drawn()
        subprocess.run([TOOL, "set", self.settings, "ShapeNum=2", "--quiet"], check=True)
        self.wait_for(lambda: self.drawn() > drawn, "the shape saved on disk", seconds=2)
        self.assertEqual(d.find_element(By.ID, "input-ShapeNum").get_attribute("value"), "2")
        self.assertIn("vertices", d.find_element(By.ID, "info").text)

        d.save_screenshot(os.path.join(OUTPUT, "studio.png"))

        # From a control's change to the new shape drawn, at 33 x 33 and at 5 x 257.
        for resolution, label in (("0", "33x33"), ("6", "5x257")):
            if self.slider("VortellAR").get_attribute("value") != resolution:
                drawn = self.drawn()
                d.execute_script(
                    "const s = document.getElementById('input-VortellAR'); s.value = arguments[0];"
                    "s.dispatchEvent(new Event('change'));", resolution)
                self.wait_for(lambda: self.drawn() > drawn and self.idle(), "resolution " + label)
            d.execute_script("window.vortellStudio.timings.length = 0")
            for step in range(15):
                drawn = self.drawn()
                self.slider("WidthBtm").send_keys(Keys.ARROW_RIGHT if step % 2 == 0 else Keys.ARROW_LEFT)
                self.wait_for(lambda: self.drawn() > drawn and self.idle(), "step %d" % step)
            timings = d.execute_script("return window.vortellStudio.timings")
            print("studio %s: change to shape drawn, median %.1f ms over %d changes"
                  % (label, statistics.median(timings), len(timings)))

        self.assertEqual([e for e in d.get_log("browser") if e["level"] == "SEVERE"], [])

    def test_controls_show_what_the_plugin_uses(self):
        settings = os.path.join(self.folder, "out_of_range.ini")
        with open(settings, "wb") as f:
            f.write(OUT_OF_RANGE)
        server, url = self.start(settings)
        d = self.driver
        try:
            d.get(url)
            self.wait_for(lambda: self.drawn() >= 1, "the first shape")
            value = lambda key: self.slider(key).get_attribute("value")
            number = lambda key: d.find_element(By.CSS_SELECTOR, '.control[data-key="%s"] input.number' % key)
            meaning = lambda key: d.find_element(By.CSS_SELECTOR, '.control[data-key="%s"] .meaning' % key).text
            chosen = lambda key: d.execute_script(
                "const s = document.getElementById(arguments[0]); return s.options[s.selectedIndex].text;",
                "input-" + key)
            self.assertEqual((value("ShapeNum"), chosen("ShapeNum")), ("6", "octagon"))
            self.assertEqual((value("VortellAR"), chosen("VortellAR")), ("0", "33 × 33"))
            # Outside its usual range the slider widens to stand on the value.
            self.assertEqual((value("Clockwize"), number("Clockwize").get_attribute("value")), ("2", "2"))
            self.assertEqual(self.slider("Clockwize").get_attribute("max"), "2")
            self.assertEqual(number("TotalVortells").get_attribute("value"), "40.5")
            self.assertEqual(meaning("TotalVortells"), "4.05 turns")
            for key in ("ZPosBtm", "ZPosTop"):  # clamped up to half the tube's width, 20
                self.assertEqual((value(key), number(key).get_attribute("value")), ("10", "10"), key)
                self.assertEqual(meaning(key), "z = 0.9219")
            self.assertIn("clamped", d.find_element(By.ID, "state-ZPosBtm").text)

            # A number typed beside a slider goes to the file as written.
            box = number("TotalVortells")
            self.change(lambda: box.send_keys(Keys.CONTROL, "a", Keys.NULL, "52.5", Keys.ENTER), OUT_OF_RANGE.replace(b"=40.5", b"=52.5"),
                        settings)
            self.assertEqual(meaning("TotalVortells"), "5.25 turns")

            # By keyboard alone: from a freshly opened page, Tab reaches every control in the list's order.
            d.get(url)
            self.wait_for(lambda: self.drawn() >= 1, "the shape again")
            reached = []
            for _ in range(120):
                d.switch_to.active_element.send_keys(Keys.TAB)
                reached.append(d.switch_to.active_element.get_attribute("id"))
            keys = d.execute_script("return [...document.querySelectorAll('.control')].map(c => c.dataset.key)")
            self.assertEqual(len(keys), 14)
            self.assertEqual([r for r in reached if r.startswith("input-")][:14], ["input-" + k for k in keys])

            d.save_screenshot(os.path.join(OUTPUT, "studio_out_of_range.png"))
            # At a phone's width nothing runs off the side, and the controls are below the shape.
            d.set_window_size(390, 844)
            self.wait_for(lambda: d.execute_script("return window.innerWidth") <= 390, "the phone's width")
            self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"),
                                 d.execute_script("return window.innerWidth"))
            d.save_screenshot(os.path.join(OUTPUT, "studio_phone.png"))
            d.execute_script("document.getElementById('controls').scrollIntoView()")
            d.save_screenshot(os.path.join(OUTPUT, "studio_phone_controls.png"))
            self.assertEqual([e for e in d.get_log("browser") if e["level"] == "SEVERE"], [])
        finally:
            d.set_window_size(1280, 800)
            server.terminate()
            server.wait(timeout=10)
            server.stdout.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)

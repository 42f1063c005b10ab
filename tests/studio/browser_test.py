"""Vortell Studio in a real browser (headless Chromium through Selenium): the page draws the shape,
a slider changes its one line of the file and the picture with one request, reset removes the key, undo
restores it, a change made on disk shows up, and the time from a change to the new shape drawn is
measured, for changes one at a time and back to back. The controls show the values the plug-in uses,
also where the file's text lies outside a control's range, at a phone's width too (where the 3-D view
is as wide as the screen), every control can be reached with the keyboard and has a name a screen
reader can say, and text has enough contrast. Failures are shown as they are: a file that cannot be
written, a file that cannot be read, a studio that stopped answering, a download that failed. A settings
file of any name downloads under that name.

Usage: browser_test.py VORTELL_TOOL OUTPUT_FOLDER
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import PageWaits, chromium_options, start_chromium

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


# Records the page's PUT requests: when each started and ended.
COUNT_PUTS = """
if (!window.puts) {
  window.puts = [];
  const fetch0 = window.fetch;
  window.fetch = (url, options) => {
    const put = { start: performance.now(), end: null };
    if (options && options.method === 'PUT') window.puts.push(put);
    return fetch0(url, options).finally(() => { put.end = performance.now(); });
  };
}
window.puts.length = 0;
"""

# The lowest contrast of any visible text on the page against what lies behind it (WCAG 2's ratio), with
# the text that has it. Disabled controls are exempt, as WCAG exempts inactive components.
LOWEST_CONTRAST = """
const rgba = (text) => { const m = text.match(/[\\d.]+/g).map(Number); return m.length === 3 ? [...m, 1] : m; };
const over = (top, below) => top.slice(0, 3).map((c, i) => c * top[3] + below[i] * (1 - top[3]));
const luminance = (c) => {
  const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const background = (e) => {
  const layers = [];
  for (let n = e; n; n = n.parentElement) layers.push(rgba(getComputedStyle(n).backgroundColor));
  let color = [255, 255, 255];
  for (const layer of layers.reverse()) color = over(layer, color);
  return color;
};
let lowest = [99, ''];
for (const e of document.querySelectorAll('body *')) {
  if (e.disabled || e.closest('[disabled]')) continue;
  const text = [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim()
    || (e.matches('input[type=text]') ? e.value : '');
  const r = e.getBoundingClientRect();
  if (!text || r.width === 0 || r.height === 0 || getComputedStyle(e).visibility === 'hidden') continue;
  let opacity = 1;
  for (let n = e; n; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
  const bg = background(e);
  const fg = rgba(getComputedStyle(e).color);
  const color = over([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
  const [a, b] = [luminance(color), luminance(bg)].sort((x, y) => y - x);
  const ratio = (a + 0.05) / (b + 0.05);
  if (ratio < lowest[0]) lowest = [ratio, e.tagName + '#' + e.id + '.' + e.className + ': ' + text.slice(0, 40)];
}
return lowest;
"""


class StudioInBrowser(PageWaits, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vortell_studio_")
        cls.settings = os.path.join(cls.folder, "spring.ini")
        with open(cls.settings, "wb") as f:
            f.write(CONTENT)
        cls.server, cls.url = cls.start(cls.settings)
        options = chromium_options(os.path.join(cls.folder, "profile"))
        cls.downloads = os.path.join(cls.folder, "downloads")
        os.makedirs(cls.downloads)
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        try:
            cls.driver = start_chromium(options)
        except Exception:
            cls.server.kill()
            cls.server.wait()
            raise
        cls.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": cls.downloads})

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

    def tearDown(self):
        # The next test starts from no page, and with no messages of this one's page in the log.
        self.driver.get("about:blank")
        self.driver.get_log("browser")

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

    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def serve(self, name, content):
        """A studio of its own over a file `name` holding `content`: (server, url, path)."""
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(content)
        server, url = self.start(path)
        self.addCleanup(lambda: (server.poll() is None and server.terminate(), server.wait(timeout=10),
                                 server.stdout.close()))
        return server, url, path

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

        # One change, one request: a slider's step (an `input` and a `change` event) is one PUT.
        d.execute_script(COUNT_PUTS)
        drawn = self.drawn()
        self.slider("WidthBtm").send_keys(Keys.ARROW_RIGHT)
        self.wait_for(lambda: b"WidthBtm=21" in self.file(), "WidthBtm=21 in the file")
        self.wait_for(lambda: self.drawn() > drawn and self.idle(), "the step drawn")
        time.sleep(0.3)  # a second request would have started by now
        self.assertEqual(len(d.execute_script("return window.puts")), 1, "PUTs for one step")

        # From a control's change to the new shape drawn, at 33 x 33 and at 5 x 257, with the page idle
        # before each change and with changes back to back (each key press as soon as the last was sent).
        for resolution, label in (("0", "33x33"), ("6", "5x257")):
            if self.slider("VortellAR").get_attribute("value") != resolution:
                drawn = self.drawn()
                d.execute_script(
                    "const s = document.getElementById('input-VortellAR'); s.value = arguments[0];"
                    "s.dispatchEvent(new Event('change'));", resolution)
                self.wait_for(lambda: self.drawn() > drawn and self.idle(), "resolution " + label)
            for pace in ("idle", "back to back"):
                d.execute_script("window.vortellStudio.timings.length = 0")
                d.execute_script(COUNT_PUTS)
                for step in range(16):
                    drawn = self.drawn()
                    self.slider("WidthBtm").send_keys(Keys.ARROW_RIGHT if step % 2 == 0 else Keys.ARROW_LEFT)
                    if pace == "idle":
                        self.wait_for(lambda: self.drawn() > drawn and self.idle()
                                      and d.execute_script("return window.puts.every((p) => p.end !== null)"),
                                      "step %d" % step)
                self.wait_for(lambda: b"WidthBtm=21" in self.file() and self.idle()
                              and d.execute_script("return window.puts.every((p) => p.end !== null)"),
                              "the last step written (file %r, status %r)" % (self.file(), self.status()))
                time.sleep(0.5)
                self.wait_for(lambda: d.execute_script("return window.vortellStudio.timings.length") > 0, "a drawn shape")
                timings = d.execute_script("return window.vortellStudio.timings")
                puts = d.execute_script("return window.puts.length")
                print("studio %s, %s: change to shape drawn, median %.1f ms over %d draws; %d PUTs for 16 changes"
                      % (label, pace, statistics.median(timings), len(timings), puts))
                self.assertLessEqual(puts, 16)
                self.assertEqual(self.slider("WidthBtm").get_attribute("value"), "21")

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
            # The value chosen is marked as clamped; the plug-in's own default, clamped alike, is not.
            marked = lambda key: d.find_element(By.ID, "state-" + key).get_attribute("class").split()
            self.assertIn("clamped", marked("ZPosBtm"))
            self.assertNotIn("clamped", marked("ZPosTop"))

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

    def view_size(self):
        return self.driver.execute_script(
            "const r = document.querySelector('#view canvas').getBoundingClientRect(); return [r.width, r.height];")

    def test_the_shape_at_a_phone_size(self):
        d = self.driver
        _, url, _ = self.serve("phone.ini", CONTENT)
        try:
            # Opened at a phone's size: the view is as wide as the screen, tall enough, and shows the shape.
            d.set_window_size(390, 844)
            self.wait_for(lambda: d.execute_script("return window.innerWidth") <= 390, "the phone's width")
            d.get(url)
            self.wait_for(lambda: self.drawn() >= 1, "the first shape")
            # The page's width less a scroll bar, where it has one; the view must fill it and not run over it.
            inner = d.execute_script("return document.documentElement.clientWidth")
            self.assertGreater(inner, 300)
            self.wait_for(lambda: abs(self.view_size()[0] - inner) < 2,
                          "the view as wide as the page, %d px (it is %r)" % (inner, self.view_size()))
            self.assertGreaterEqual(self.view_size()[1], 250)
            self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"), inner)
            self.assertGreater(d.execute_script(PICTURE)[0], 3000, "the view shows a shape")
            # Reachable: the page scrolls to it, and it lies within the screen's width.
            d.execute_script("document.getElementById('view').scrollIntoView()")
            top, left = d.execute_script(
                "const r = document.getElementById('view').getBoundingClientRect(); return [r.top, r.left];")
            self.assertGreaterEqual(left, 0)
            self.assertLess(top, 844)
            d.save_screenshot(os.path.join(OUTPUT, "studio_phone_opened.png"))
            # From the desktop's width to the phone's and back, the view follows.
            fits = """const v = document.getElementById('view'), c = v.querySelector('canvas').getBoundingClientRect();
                      return [c.width, c.height, v.clientWidth, v.clientHeight,
                              document.documentElement.scrollWidth, document.documentElement.clientWidth];"""
            for size in ((1280, 800), (390, 844), (800, 600), (390, 844)):
                d.set_window_size(*size)
                self.wait_for(lambda: (lambda w, h, vw, vh, sw, cw: abs(w - vw) < 2 and abs(h - vh) < 2 and vw > 200
                                       and sw <= cw)(*d.execute_script(fits)),
                              "the view filling its place at %d x %d (canvas, view, page: %r)"
                              % (size + (d.execute_script(fits),)))
        finally:
            d.set_window_size(1280, 800)

    def test_failures_are_shown_as_they_are(self):
        d = self.driver
        server, url, path = self.serve("failing.ini", CONTENT)
        d.get(url)
        self.wait_for(lambda: self.drawn() >= 1, "the first shape")
        undo = d.find_element(By.ID, "undo")

        # A file that cannot be written: the server's reason, nothing on the undo stack, the value shown
        # again as the file has it.
        os.chmod(path, 0o444)
        try:
            self.slider("WidthTop").send_keys(Keys.ARROW_RIGHT)
            self.wait_for(lambda: "read-only" in self.status(), "the refusal (status %r)" % self.status())
            self.assertIn(path, self.status())
            time.sleep(1)  # polls meanwhile keep it
            self.assertIn("read-only", self.status())
        finally:
            os.chmod(path, 0o644)
        self.assertNotIn("changed on disk", self.status())
        # Writable again, the message goes.
        self.wait_for(self.idle, "the refusal cleared once the file is writable (status %r)" % self.status(), 3)
        self.assertEqual(self.file(path), CONTENT)
        self.wait_for(lambda: self.slider("WidthTop").get_attribute("value") == "40", "the file's value again")
        self.assertFalse(undo.is_enabled(), "undo after a change that was not written")

        # A written change goes on the undo stack and clears the message.
        self.change(lambda: self.slider("WidthTop").send_keys(Keys.ARROW_RIGHT), CONTENT.replace(b"=40", b"=41"), path)
        self.assertTrue(undo.is_enabled())

        # A file that cannot be read (a folder in its place) is said while it lasts.
        os.rename(path, path + ".aside")
        os.mkdir(path)
        try:
            self.wait_for(lambda: "not a regular file" in self.status(), "the polling error (status %r)" % self.status())
            self.assertIn(path, self.status())
        finally:
            os.rmdir(path)
            os.rename(path + ".aside", path)
        self.wait_for(self.idle, "the message gone once the file is back (status %r)" % self.status())

        # A download the shape cannot have is greyed, with the reason: 3MF of an open tube; it comes back
        # with the caps.
        threemf = d.find_element(By.CSS_SELECTOR, '#downloads button[data-ext="3mf"]')
        self.assertTrue(threemf.is_enabled())
        self.change(lambda: d.find_element(By.ID, "input-isCylinder").click(), CONTENT.replace(b"=40", b"=41") + b"isCylinder=1\r\n", path)
        self.assertFalse(threemf.is_enabled())
        self.assertIn("holds solids for printing", threemf.get_attribute("title"))
        self.assertTrue(d.find_element(By.CSS_SELECTOR, '#downloads button[data-ext="stl"]').is_enabled())
        self.change(lambda: d.find_element(By.ID, "input-isCylinder").click(), CONTENT.replace(b"=40", b"=41") + b"isCylinder=0\r\n", path)
        self.assertTrue(threemf.is_enabled())
        self.change(lambda: d.find_element(By.ID, "input-isCylinder").click(), CONTENT.replace(b"=40", b"=41") + b"isCylinder=1\r\n", path)
        note = lambda: d.find_element(By.ID, "download-status").text
        # The open tube's STL downloads with the warning the tool gives when it writes one.
        stl = d.find_element(By.CSS_SELECTOR, '#downloads button[data-ext="stl"]')
        self.assertIn("warning: an open tube (isCylinder) is a surface", stl.get_attribute("title"))
        stl.click()
        self.wait_for(lambda: ".stl: warning: an open tube (isCylinder) is a surface" in note(),
                      "the STL's warning (%r)" % note())

        # The studio stopped: its polls fail, and the page says when it stopped answering; a download fails.
        server.terminate()
        server.wait(timeout=10)
        self.wait_for(lambda: "stopped answering" in self.status(), "the stopped studio (status %r)" % self.status(), 3)
        d.find_element(By.CSS_SELECTOR, '#downloads button[data-ext="stl"]').click()
        self.wait_for(lambda: note().startswith("The download failed") and "answer" in note(), "the failed download (%r)" % note())
        d.save_screenshot(os.path.join(OUTPUT, "studio_stopped.png"))

    def test_undo_two_tabs_and_a_restart(self):
        d = self.driver
        server, url, path = self.serve("pace.ini", CONTENT)
        d.get(url)
        self.wait_for(lambda: self.drawn() >= 1, "the first shape")
        width = lambda: self.file(path).split(b"WidthTop=")[1].split(b"\r\n")[0]

        # Keys faster than the answers (each key as soon as the last was pressed, its change still on
        # its way): each Undo steps back exactly one of them.
        d.execute_script("const s = document.getElementById('input-WidthTop');"
                         "for (let i = 0; i < 20; i++) { s.stepUp(); s.dispatchEvent(new Event('input'));"
                         " s.dispatchEvent(new Event('change')); }")
        self.wait_for(lambda: width() == b"60" and self.idle(), "all 20 steps written (%r)" % width())
        for expected in (b"59", b"58", b"57"):
            d.find_element(By.ID, "undo").click()
            self.wait_for(lambda: width() == expected and self.idle(), "undo to %r (%r)" % (expected, width()))

        # Two tabs change different settings at nearly the same moment: both changes are made.
        first = d.current_window_handle
        d.switch_to.new_window("tab")
        d.get(url)
        self.wait_for(lambda: self.drawn() >= 1, "the second tab's shape")
        second = d.current_window_handle
        for k in range(5):
            d.switch_to.window(first)
            self.slider("WidthTop").send_keys(Keys.ARROW_RIGHT)
            d.switch_to.window(second)
            self.slider("WidthBtm").send_keys(Keys.ARROW_RIGHT)
            self.wait_for(lambda: b"WidthTop=%d\r\n" % (58 + k) in self.file(path)
                          and b"WidthBtm=%d\r\n" % (21 + k) in self.file(path), "both tabs' changes %d (%r, %r)"
                          % (k, self.file(path), self.status()))
            self.assertNotIn("changed", self.status())
        d.close()
        d.switch_to.window(first)

        # Restarted on the same port, the studio has a new token: the open page says so, and a reload of
        # the old address says what to do, as a page.
        port = url.split(":")[2].split("/")[0]
        server.terminate()
        server.wait(timeout=10)
        again = subprocess.Popen([TOOL, "studio", path, "--no-open", "--port", port], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (again.terminate(), again.wait(timeout=10), again.stdout.close()))
        self.assertIn(":" + port + "/", again.stdout.readline())
        self.wait_for(lambda: "restarted" in self.status(), "the restart noticed (status %r)" % self.status(), 3)
        self.assertFalse(self.slider("WidthTop").is_enabled())
        d.get(url)
        self.assertIn("open the address", d.find_element(By.TAG_NAME, "body").text.lower())

    def test_a_file_of_any_name_downloads(self):
        d = self.driver
        stem = "ressort été pour le jardin, version finale (avec les bonnes mesures) " + "x" * 60
        _, url, _ = self.serve(stem + ".ini", CONTENT)
        d.get(url)
        self.wait_for(lambda: self.drawn() >= 1, "the first shape")
        for ext in ("stl", "png"):
            target = os.path.join(self.downloads, stem + "." + ext)
            d.find_element(By.CSS_SELECTOR, '#downloads button[data-ext="%s"]' % ext).click()
            self.wait_for(lambda: os.path.exists(target) and os.path.getsize(target) > 0,
                          "%s (downloads: %r, status %r)" % (target, os.listdir(self.downloads),
                                                            d.find_element(By.ID, "download-status").text))

    def test_ctrl_s_says_how_the_file_stands(self):
        # The studio writes the file at each change: Ctrl+S saves nothing more, nor the page, and says
        # so; with the studio gone it says the file is not saved. The studio's page is no app to install:
        # no manifest, no service worker.
        d = self.driver
        server, url, path = self.serve("saved.ini", CONTENT)
        d.get(url)
        self.wait_for(lambda: self.drawn() >= 1, "the first shape")
        d.execute_script("window.addEventListener('keydown', (e) => { window.kept = e.defaultPrevented; });")
        self.change(lambda: self.slider("WidthTop").send_keys(Keys.ARROW_RIGHT), CONTENT.replace(b"=40", b"=41"), path)
        save = lambda: ActionChains(d).key_down(Keys.CONTROL).send_keys("s").key_up(Keys.CONTROL).perform()
        save()
        self.assertTrue(d.execute_script("return window.kept"), "the browser's own Ctrl+S is kept from the page")
        self.assertEqual(self.status(), path + " is saved: the studio writes it at each change.")
        self.assertEqual(self.file(path), CONTENT.replace(b"=40", b"=41"))
        self.assertEqual(d.execute_script("return navigator.serviceWorker.getRegistrations().then((r) => r.length)"), 0)
        self.assertIsNone(d.execute_script("return document.querySelector('link[rel=manifest]')"))
        server.terminate()
        server.wait(timeout=10)
        self.wait_for(lambda: "stopped answering" in self.status(), "the studio missed")
        save()
        self.assertIn(path + ": the studio is not answering", self.status())

    def test_controls_have_names_and_contrast(self):
        d = self.driver
        _, url, _ = self.serve("named.ini", CONTENT)
        d.get(url)
        self.wait_for(lambda: self.drawn() >= 1, "the first shape")
        schema = d.execute_script(
            "return fetch('/api/schema', {headers: {Authorization: 'Bearer ' + "
            "document.querySelector('meta[name=vortell-token]').content}}).then((r) => r.json())")
        for s in schema["settings"]:
            control = d.find_element(By.ID, "input-" + s["key"])
            reset = d.find_element(By.CSS_SELECTOR, '.control[data-key="%s"] .reset' % s["key"])
            self.assertEqual(control.accessible_name, s["label"], s["key"])
            self.assertEqual(reset.accessible_name, "Reset " + s["label"], s["key"])
            if s["kind"] in ("decimal", "integer"):
                number = d.find_element(By.CSS_SELECTOR, '.control[data-key="%s"] input.number' % s["key"])
                self.assertTrue(number.accessible_name.startswith(s["label"]), number.accessible_name)
        # A slider says its value with what it means in units.
        self.assertEqual(self.slider("WidthTop").get_attribute("aria-valuetext"), "40: 0.1562 object units")
        self.assertEqual(self.slider("TotalVortells").get_attribute("aria-valuetext"), "40: 4 turns")
        # The picture is the canvas the keyboard reaches; the messages and buttons over it are not in it.
        view = d.find_element(By.CSS_SELECTOR, "#view canvas")
        self.assertIn(view.aria_role, ("img", "image"))
        self.assertTrue(view.accessible_name)
        for size in ((1280, 800), (390, 844)):
            d.set_window_size(*size)
            time.sleep(0.3)
            ratio, where = d.execute_script(LOWEST_CONTRAST)
            self.assertGreaterEqual(ratio, 4.5, "%s at %r" % (where, size))
        d.set_window_size(1280, 800)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

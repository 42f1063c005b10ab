"""The static site (the studio's page over the WebAssembly module) in headless Chromium, served by a
plain static server on loopback and opened from disk: every settings fixture opened through the file
input gives the native plug-in's grid record and the tool's PLY; each download, its options set in the
page, is the tool's file byte for byte; a slider step then Save gives the file
with that one line changed; a link's fragment shows its settings and a malformed one the tool's words; a
file dropped on the page opens, and one opened in place (File System Access API) is written back after
each edit and followed when it changes on disk; at a phone's width nothing runs off the side and the
keyboard reaches the file's buttons; the examples open as presets, as the tool reads them; a published
copy installs (its manifest as the browser reads it) and reloads offline from its service worker's
cache, which a new build replaces; and no request leaves the page's origin. It prints the time to the
first shape, the change-to-drawn median and the site's sizes (measured, never asserted).

Usage: site_test.py VORTELL_TOOL SITE_FOLDER TEST_DATA_FOLDER OUTPUT_FOLDER
"""
import base64
import functools
import glob
import http.server
import json
import math
import os
import re
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from selenium import webdriver
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import PageWaits, chromium_options, start_chromium

TOOL, SITE, DATA, OUTPUT = (sys.argv[1:5] + [None] * 4)[:4]
OUTPUT = OUTPUT or tempfile.gettempdir()

# The file input's path for a fixture; the module's record and PLY for the file the page holds.
RECORD = "return Array.from(window.vortellStudio.vortell.record())"
PLY = """const bytes = window.vortellStudio.vortell.exportFile('ply').bytes;
let text = ''; for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
return btoa(text);"""

# A file held through the File System Access API, in memory: showOpenFilePicker hands its handle.
FAKE_DISK = """
window.fakeDisk = { bytes: new TextEncoder().encode(arguments[0]), lastModified: 1, writes: 0 };
const disk = window.fakeDisk;
const handle = {
  kind: 'file', name: arguments[1],
  async getFile() { return new File([disk.bytes], handle.name, { lastModified: disk.lastModified }); },
  async createWritable() {
    let parts = [];
    return {
      async write(data) {
        parts.push(new Uint8Array(data));
        // Another program saves while the page writes.
        if (disk.meddle) { disk.bytes = new TextEncoder().encode(disk.meddle); disk.lastModified++; disk.meddle = null; }
      },
      async close() { disk.bytes = new Uint8Array(await new Blob(parts).arrayBuffer()); disk.lastModified++; disk.writes++; },
      async abort() { parts = []; },
    };
  },
};
window.showOpenFilePicker = async () => [handle];
window.showSaveFilePicker = async () => handle;
"""
# The view's pixels: its corner's colour (the background, out of the shape's way in every view) and
# how many are the shape's blue.
PIXELS = """const view = document.querySelector('#view canvas');
const copy = Object.assign(document.createElement('canvas'), { width: view.width, height: view.height });
const g = copy.getContext('2d');
g.drawImage(view, 0, 0);
const data = g.getImageData(0, 0, copy.width, copy.height).data;
let shape = 0;
for (let k = 0; k < data.length; k += 4) if (data[k + 2] > data[k] + 40) shape++;
return { corner: Array.from(data.slice(4 * (4 * copy.width + 4), 4 * (4 * copy.width + 4) + 3)), shape };"""
# A browser without the File System Access API's save picker: Save downloads.
NO_SAVE_PICKER = "window.showSaveFilePicker = undefined;"


def fixtures():
    return sorted(glob.glob(os.path.join(DATA, "*.ini")) + glob.glob(os.path.join(DATA, "profile", "*.ini")))


@functools.lru_cache(maxsize=None)
def native(path):
    """The native plug-in's record for the settings file, through `vortell grid` (shortest decimals), and
    the tool's PLY of it: (record, ply bytes)."""
    with tempfile.TemporaryDirectory() as folder:
        grid, ply = os.path.join(folder, "grid.csv"), os.path.join(folder, "tool.ply")
        subprocess.run([TOOL, "grid", path, "-o", grid, "--quiet"], check=True)
        subprocess.run([TOOL, "mesh", path, "--scale", "1", "-o", ply, "--quiet"], check=True)
        with open(grid) as f:
            rows = f.read().split("\n")[1:]
        with open(ply, "rb") as f:
            return [float(v) for row in rows if row for v in row.split(",")[2:]], f.read()


def read_ply(data):
    """(points, faces) of a binary little-endian PLY: each vertex's x, y, z, each face's indices."""
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").split("\n")
    assert "format binary_little_endian 1.0" in header, header
    sizes = {"char": "b", "uchar": "B", "short": "h", "ushort": "H", "int": "i", "uint": "I",
             "float": "f", "double": "d", "int8": "b", "uint8": "B", "int32": "i", "uint32": "I",
             "float32": "f", "float64": "d"}
    elements, at = [], end
    for line in header:
        words = line.split()
        if words[:1] == ["element"]:
            elements.append((words[1], int(words[2]), []))
        elif words[:1] == ["property"]:
            elements[-1][2].append(words[1:])
    points, faces = [], []
    for name, count, props in elements:
        for _ in range(count):
            row = []
            for prop in props:
                if prop[0] == "list":
                    (n,) = struct.unpack_from("<" + sizes[prop[1]], data, at)
                    at += struct.calcsize(sizes[prop[1]])
                    fmt = "<%d%s" % (n, sizes[prop[2]])
                    row.append(list(struct.unpack_from(fmt, data, at)))
                    at += struct.calcsize(fmt)
                else:
                    (v,) = struct.unpack_from("<" + sizes[prop[0]], data, at)
                    at += struct.calcsize(sizes[prop[0]])
                    row.append(v)
            (points if name == "vertex" else faces).append(row[:3] if name == "vertex" else row[0])
    assert at == len(data), "bytes after the PLY's elements"
    return points, faces


def extent(values):
    return max(max(values[axis::3]) - min(values[axis::3]) for axis in range(3)) if values else 0.0


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Site(PageWaits, unittest.TestCase):
    """One browser for the tests of a class, its language the class's."""
    LANGUAGE = "en-US"

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vortell_site_")
        handler = functools.partial(QuietHandler, directory=SITE)
        cls.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.httpd.serve_forever, daemon=True).start()
        cls.origins = {"served": "http://127.0.0.1:%d/" % cls.httpd.server_address[1],
                       "from disk": "file://" + os.path.abspath(SITE) + "/index.html"}
        cls.served = cls.origins["served"] + "index.html"
        options = chromium_options(os.path.join(cls.folder, "profile"), "--disable-quic", "--lang=" + cls.LANGUAGE)
        # Headless, the language the page sees (navigator.language) is the one the profile accepts.
        options.add_experimental_option("prefs", {"intl.accept_languages": cls.LANGUAGE})
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        # A page holding unsaved changes asks before it goes; the tests that leave one on purpose agree.
        options.set_capability("unhandledPromptBehavior", "accept")
        try:
            cls.driver = start_chromium(options)
        except Exception:
            cls.httpd.shutdown()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.httpd.shutdown()
        cls.httpd.server_close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        # Downloads of this test alone, so that a name is never taken by an earlier one.
        self.downloads = tempfile.mkdtemp(dir=self.folder, prefix="downloads_")
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})

    def tearDown(self):
        # Every request the site's pages made went to its own origin (or to no network at all: data:,
        # blob:). The browser's own pages (its new tab) are not the site's.
        ours = (self.origins["served"], "file://" + os.path.abspath(SITE) + "/")
        requests = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent" and message["params"].get("documentURL", "").startswith(ours):
                requests.append(message["params"]["request"]["url"])
        self.assertTrue(any("vortell_web.js" in r for r in requests), "the log holds the page's own requests")
        allowed = ours + ("data:", "blob:", "about:blank")
        self.assertEqual([r for r in requests if not r.startswith(allowed)], [], "requests that left the origin")
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.driver.get("about:blank")
        self.assertEqual(severe, [])

    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def load(self, url):
        self.driver.get(url)
        self.wait_for(lambda: self.drawn() >= 1, "the first shape (status %r)" % self.driver.execute_script(
            "const s = document.getElementById('status'); return s && s.textContent"))
        self.assertEqual(self.driver.execute_script("return window.vortellStudio.backend"), "module")

    def open_file(self, path):
        drawn = self.drawn()
        self.driver.find_element(By.ID, "open-input").send_keys(os.path.abspath(path))
        name = os.path.basename(path)
        self.wait_for(lambda: self.drawn() > drawn and self.driver.find_element(By.ID, "file").text.startswith(name),
                      "%s opened (status %r)" % (name, self.status()))

    def step(self, key, keys=Keys.ARROW_RIGHT):
        drawn = self.drawn()
        self.driver.find_element(By.ID, "input-" + key).send_keys(keys)
        self.wait_for(lambda: self.drawn() > drawn, "the step drawn")

    def value(self, key):
        return self.driver.find_element(By.ID, "input-" + key).get_attribute("value")

    def downloaded(self, name):
        path = os.path.join(self.downloads, name)
        self.wait_for(lambda: os.path.exists(path) and not glob.glob(path + ".crdownload"),
                      "%s downloaded (downloads: %r)" % (name, os.listdir(self.downloads)))
        with open(path, "rb") as f:
            return f.read()

    def symbol(self):
        return self.driver.find_element(By.ID, "decimal-symbol").get_attribute("value")

    def choose_symbol(self, symbol):
        drawn = self.drawn()
        Select(self.driver.find_element(By.ID, "decimal-symbol")).select_by_value(symbol)
        self.wait_for(lambda: self.drawn() > drawn, "the file read with %r" % symbol)

    def type_number(self, key, text):
        """Types `text` into the setting's number box as a user does, and waits for it to be drawn."""
        drawn = self.drawn()
        box = self.driver.find_element(By.CSS_SELECTOR, '.control[data-key="%s"] input.number' % key)
        box.send_keys(Keys.CONTROL, "a", Keys.NULL, text, Keys.ENTER)
        self.wait_for(lambda: self.drawn() > drawn, "%s=%s drawn" % (key, text))

    def number(self, key):
        return self.driver.find_element(By.CSS_SELECTOR, '.control[data-key="%s"] input.number' % key).get_attribute("value")

    def held(self):
        return self.driver.execute_script("return new TextDecoder().decode(window.vortellStudio.vortell.fileBytes())")

    def forget_symbol(self):
        self.driver.execute_script("localStorage.removeItem('vortell.decimalSymbol')")


class SiteInBrowser(Site):
    def test_fixtures_give_the_native_record_and_the_tools_ply(self):
        self.assertGreater(len(fixtures()), 30, "the fixtures in " + DATA)
        for where, url in self.origins.items():
            with self.subTest(where):
                self.load(url)
                for path in fixtures():
                    name = os.path.relpath(path, DATA)
                    self.open_file(path)
                    got = self.driver.execute_script(RECORD)
                    want, ply = native(path)
                    self.assertEqual(len(got), len(want), name)
                    tolerance = 1e-12 * extent(want)
                    worst = max((abs(a - b) for a, b in zip(got, want)), default=0.0)
                    self.assertLessEqual(worst, tolerance, name)

                    want_points, want_faces = read_ply(ply)
                    got_points, got_faces = read_ply(base64.b64decode(self.driver.execute_script(PLY)))
                    self.assertEqual(got_faces, want_faces, name)
                    self.assertEqual(len(got_points), len(want_points), name)
                    flat = [v for p in want_points for v in p]
                    tolerance = 1e-12 * extent(flat)
                    worst = max((abs(a - b) for p, q in zip(got_points, want_points) for a, b in zip(p, q)), default=0.0)
                    self.assertLessEqual(worst, tolerance, name)

    def test_edit_save_and_export(self):
        fixture = os.path.join(DATA, "widthtop_only.ini")
        with open(fixture, "rb") as f:
            original = f.read()
        for where, url in self.origins.items():
            with self.subTest(where):
                self.setUp()
                self.load(url)
                self.driver.execute_script(NO_SAVE_PICKER)
                self.open_file(fixture)
                before = int(self.value("WidthTop"))
                self.step("WidthTop")
                self.driver.find_element(By.ID, "save").click()
                saved = self.downloaded("widthtop_only.ini")
                old, new = original.splitlines(keepends=True), saved.splitlines(keepends=True)
                self.assertEqual(len(old), len(new))
                changed = [(a, b) for a, b in zip(old, new) if a != b]
                self.assertEqual(len(changed), 1, changed)
                self.assertIn(b"WidthTop=%d" % (before + 1), changed[0][1])

                # Each download button gives the module's file, named after the opened file.
                for ext in ("stl", "obj", "ply", "glb", "3mf", "png"):
                    self.driver.find_element(By.CSS_SELECTOR, '#downloads button[data-ext="%s"]' % ext).click()
                    data = self.downloaded("widthtop_only." + ext)
                    self.assertGreater(len(data), 0, ext)
                self.assertTrue(self.downloaded("widthtop_only.png").startswith(b"\x89PNG\r\n\x1a\n"))
                # The 3MF: an OPC package of stored entries, dated as the tool dates them.
                with zipfile.ZipFile(os.path.join(self.downloads, "widthtop_only.3mf")) as package:
                    self.assertIn("3D/3dmodel.model", package.namelist())
                    self.assertEqual({i.compress_type for i in package.infolist()}, {zipfile.ZIP_STORED})
                    self.assertEqual({i.date_time for i in package.infolist()}, {(1980, 1, 1, 0, 0, 0)})
                with open(os.path.join(self.downloads, "widthtop_only.ply"), "rb") as f:
                    self.assertEqual(read_ply(f.read()), read_ply(base64.b64decode(self.driver.execute_script(PLY))))

    # Each download with its options set in the page, against the tool with the same options:
    # (extension, {option: text}, the tool's command and options).
    DOWNLOADS = [
        ("stl", {}, ["mesh"]),
        ("stl", {"scale": "2.5"}, ["mesh", "--scale", "2.5"]),
        ("obj", {}, ["mesh"]),
        ("ply", {}, ["mesh"]),
        ("glb", {}, ["mesh"]),
        ("3mf", {}, ["mesh"]),
        ("3mf", {"scale": "0.1", "unit": "inch"}, ["mesh", "--scale", "0.1", "--unit", "inch"]),
        ("png", {}, ["preview"]),
        ("png", {"size": "300x200", "view": "top"}, ["preview", "--size", "300x200", "--view", "top"]),
    ]
    OPTION_DEFAULTS = {"scale": "", "unit": "millimeter", "size": "", "view": "iso"}

    def set_options(self, options):
        for option, default in self.OPTION_DEFAULTS.items():
            control = self.driver.find_element(By.ID, "option-" + option)
            text = options.get(option, default)
            if control.tag_name == "select":
                Select(control).select_by_value(text)
            else:
                control.send_keys(Keys.CONTROL, "a", Keys.NULL, Keys.DELETE, text)

    def test_downloads_are_the_tools_files(self):
        # A fixture whose record is the native one to the bit: where the two C libraries' sine and
        # cosine differ, a last bit of the record's doubles differs and so do the numbers of OBJ, PLY
        # and 3MF (the module's test holds those to a tolerance).
        fixture = os.path.join(DATA, "out_of_range.ini")
        for where, url in self.origins.items():
            with self.subTest(where):
                self.load(url)
                self.open_file(fixture)
                self.assertEqual(self.driver.execute_script(RECORD), native(fixture)[0], "the record to the bit")
                for extension, options, (command, *args) in self.DOWNLOADS:
                    self.setUp()
                    self.set_options(options)
                    self.driver.find_element(By.CSS_SELECTOR, '#downloads button[data-ext="%s"]' % extension).click()
                    got = self.downloaded("out_of_range." + extension)
                    want = os.path.join(self.downloads, "tool." + extension)
                    subprocess.run([TOOL, command, fixture, "-o", want, "--quiet"] + args, check=True)
                    with open(want, "rb") as f:
                        self.assertTrue(got == f.read(), "%s %s: %d bytes, the tool's %d" % (extension, options, len(got), os.path.getsize(want)))
                # An option the tool refuses is refused in the tool's words, and nothing downloads.
                self.setUp()
                self.set_options({"scale": "0"})
                self.driver.find_element(By.CSS_SELECTOR, '#downloads button[data-ext="stl"]').click()
                self.wait_for(lambda: self.driver.find_element(By.ID, "download-status").text != "", "the refusal")
                self.assertEqual(self.driver.find_element(By.ID, "download-status").text,
                                 'The download failed: the scale "0" is not a positive number')
                self.assertEqual(os.listdir(self.downloads), [])
                self.set_options({})

    def test_links(self):
        probe = os.path.join(self.folder, "words.ini")
        for where, url in self.origins.items():
            with self.subTest(where):
                # A link shows its settings, as a new file holding them.
                self.load(url + "#WidthTop=55&ShapeNum=2")
                self.assertEqual((self.value("WidthTop"), self.value("ShapeNum")), ("55", "2"))
                held = self.driver.execute_script("return new TextDecoder().decode(window.vortellStudio.vortell.fileBytes())")
                self.assertIn("WidthTop=55", held)
                self.assertIn("ShapeNum=2", held)
                self.assertEqual(self.status(), "")

                # Copy link makes the link of what the page shows: a step on, the same settings. From disk
                # it gives text instead (test_copy_link_from_disk); the address bar has the link.
                self.step("WidthTop")
                self.driver.find_element(By.ID, "copy-link").click()
                link = self.driver.find_element(By.ID, "link").get_attribute("value")
                if where == "from disk":
                    link = self.driver.current_url
                self.assertTrue(link.startswith(url + "#"), link)
                self.assertEqual(link.split("#")[1].split("&"), ["ShapeNum=2", "WidthTop=56"]
                                 if link.split("#")[1].startswith("ShapeNum") else ["WidthTop=56", "ShapeNum=2"])
                # Followed after a further step, the link asks before the page's change goes, then shows
                # its own settings. The question is answered here, not left to the driver: a dialog that
                # opens while a command runs fails that command whatever the session's prompt behaviour.
                self.step("WidthTop")
                drawn = self.drawn()
                self.driver.execute_script("location.href = arguments[0]", link)
                question = WebDriverWait(self.driver, 10).until(expected_conditions.alert_is_present())
                self.assertIn("are not saved. Discard them?", question.text)
                question.accept()
                self.wait_for(lambda: self.drawn() > drawn, "the link's settings drawn")
                self.assertEqual((self.value("WidthTop"), self.value("ShapeNum")), ("56", "2"))

                # Malformed pairs are refused in the tool's words; the others apply. The tool's hints
                # ("vortell help set", "--unset") are for its users: the page gives its own.
                self.load(url + "#WidthTop=abc&Nope=1&ShapeNum=3&Clockwize")
                self.assertEqual(self.value("ShapeNum"), "3")
                for pair in ("WidthTop=abc", "Nope=1", "Clockwize"):
                    with open(probe, "wb") as f:
                        f.write(b"[Setup]\n")
                    run = subprocess.run([TOOL, "set", probe, pair], capture_output=True, text=True)
                    self.assertNotEqual(run.returncode, 0)
                    words = run.stderr.strip().split(": ", 1)[1].split(" (")[0]
                    self.assertIn(words, self.status(), pair)
                self.assertIn("Nope: not a setting (the page has a control for each one)", self.status())
                self.assertNotIn("vortell", self.status())
                self.assertNotIn("--unset", self.status())

    def test_long_message_scrolls_and_closes(self):
        # A link of 300 wrong pairs: one message naming them all, in a box that leaves the view in sight,
        # scrolls, and closes.
        d = self.driver
        rect = lambda id_: d.execute_script("return document.getElementById(arguments[0]).getBoundingClientRect().toJSON()", id_)
        self.load(self.served + "#" + "&".join("Wrong%d=%d" % (k, k) for k in range(300)))
        self.assertIn("Wrong299: not a setting", self.status())
        box, view = rect("status-box"), rect("view")
        self.assertLessEqual(box["height"], 0.5 * view["height"])
        self.assertGreater(d.execute_script("const s = document.getElementById('status'); return s.scrollHeight - s.clientHeight"), 0)
        d.save_screenshot(os.path.join(OUTPUT, "site_long_message.png"))
        # Closed by keyboard: the close button is reachable and takes the message away.
        close = d.find_element(By.ID, "status-close")
        self.assertEqual(close.accessible_name, "Close the message")
        d.execute_script("arguments[0].focus()", close)
        d.switch_to.active_element.send_keys(Keys.ENTER)
        self.assertEqual(self.status(), "")
        self.assertFalse(close.is_displayed())
        self.assertEqual(rect("status-box")["height"], 0)

    def test_address_follows_edits(self):
        d = self.driver
        hash_ = lambda: d.execute_script("return location.hash")
        for where, url in self.origins.items():
            with self.subTest(where):
                self.load(url + "#WidthTop=55")
                length = d.execute_script("return history.length")
                self.step("WidthTop")
                self.assertEqual(hash_(), "#WidthTop=56")
                self.assertEqual(d.execute_script("return history.length"), length, "replaced, not added")
                # A link followed and its question declined: the address is that of the settings shown.
                d.execute_script("location.href = arguments[0]", url + "#WidthTop=99")
                WebDriverWait(d, 10).until(expected_conditions.alert_is_present()).dismiss()
                self.wait_for(lambda: hash_() == "#WidthTop=56", "the address of the settings shown (%r)" % hash_())
                self.assertEqual(self.value("WidthTop"), "56")
                # Reloaded, the page shows what it showed.
                d.refresh()
                self.wait_for(lambda: self.drawn() >= 1, "the reloaded page drawn")
                self.assertEqual(self.value("WidthTop"), "56")
                # A file opened: the address gives its settings, a new file none.
                self.open_file(os.path.join(DATA, "widthtop_only.ini"))
                self.assertEqual(hash_(), "#WidthTop=40")
                drawn = self.drawn()
                d.find_element(By.ID, "new").click()
                self.wait_for(lambda: self.drawn() > drawn, "the new file drawn")
                self.assertEqual(d.current_url, url)

    def test_copy_link_from_disk(self):
        d = self.driver
        # No public address known: a file: link opens only on this computer, so the settings come as text.
        self.load(self.origins["from disk"] + "#WidthTop=55&ShapeNum=2")
        d.find_element(By.ID, "copy-link").click()
        # The note follows the clipboard's answer, which comes when it comes.
        self.wait_for(lambda: "a link to it opens only here" in d.find_element(By.ID, "share-note").text,
                      "the note that the link opens only here")
        self.assertFalse(d.find_element(By.ID, "link").is_displayed())
        text = d.find_element(By.ID, "settings-text")
        self.assertTrue(text.is_displayed())
        self.assertEqual(text.accessible_name, "These settings as text")
        lines = text.get_attribute("value").splitlines()
        self.assertEqual((lines[0], sorted(lines[1:])), ("[Setup]", ["ShapeNum=2", "WidthTop=55"]))

        # The site built with its public address (the build's own step makes its index.html): the link
        # names that address, also from disk.
        published = "https://example.org/vortell/?lang=en&v=\"1\""
        site = os.path.join(self.folder, "published_site")
        shutil.copytree(SITE, site)
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        subprocess.run(["cmake", "-DPAGE=" + os.path.join(source, "ui", "index.html"),
                        "-DOUT=" + os.path.join(site, "index.html"), "-DPUBLIC_PAGE_URL=" + published,
                        "-P", os.path.join(source, "ui", "site", "index_html.cmake")], check=True)
        self.load("file://" + site + "/index.html#WidthTop=55")
        self.step("WidthTop")
        d.find_element(By.ID, "copy-link").click()
        self.assertEqual(d.find_element(By.ID, "link").get_attribute("value"), published + "#WidthTop=56")
        self.assertFalse(d.find_element(By.ID, "settings-text").is_displayed())

    def test_unsaved_changes_and_long_warnings(self):
        fixture = os.path.join(DATA, "widthtop_only.ini")
        d = self.driver
        self.load(self.served)
        self.open_file(fixture)
        self.assertEqual(d.find_element(By.ID, "file-state").text, "")

        # A change only the page holds is marked, and copying a link of the old settings goes with it.
        d.find_element(By.ID, "copy-link").click()
        self.assertTrue(d.find_element(By.ID, "share").is_displayed())
        self.step("WidthTop")
        self.assertFalse(d.find_element(By.ID, "share").is_displayed())
        self.assertEqual(d.find_element(By.ID, "file-state").text, "changes not saved")
        self.assertTrue(d.title.startswith("• widthtop_only.ini"))

        # New asks first; declined, the file and its change stay.
        d.find_element(By.ID, "new").click()
        WebDriverWait(d, 5).until(expected_conditions.alert_is_present()).dismiss()
        self.assertTrue(d.find_element(By.ID, "file").text.startswith("widthtop_only.ini"))
        # Downloaded, and the user says the browser saved it: nothing is asked any more.
        d.execute_script(NO_SAVE_PICKER)
        d.find_element(By.ID, "save").click()
        self.downloaded("widthtop_only.ini")
        self.assertEqual(d.find_element(By.ID, "file-state").text, "changes not saved")
        d.find_element(By.ID, "saved-it").click()
        self.assertEqual(d.find_element(By.ID, "file-state").text, "")
        self.assertFalse(d.find_element(By.ID, "save-check").is_displayed())
        drawn = self.drawn()
        d.find_element(By.ID, "new").click()
        self.wait_for(lambda: self.drawn() > drawn, "the new file drawn")
        self.assertTrue(d.find_element(By.ID, "file").text.startswith("spring.ini (new)"))

        # Thousands of mistyped keys: the page stays whole, the first ten named and the rest counted.
        many = os.path.join(self.folder, "many_keys.ini")
        with open(many, "w") as f:
            f.write("[Setup]\nWidthTop=30\n" + "".join("Key%d=%d\n" % (k, k) for k in range(3000)))
        self.open_file(many)
        items = [li.text for li in d.find_elements(By.CSS_SELECTOR, "#warnings li")]
        self.assertEqual(len(items), 11)
        self.assertEqual(items[0], "Key0: unknown key")
        self.assertEqual(items[-1], "and 2990 more entries the plug-in ignores (unknown keys or second entries)")
        self.assertEqual(self.value("WidthTop"), "30")

    def test_drop_and_in_place(self):
        d = self.driver
        self.load(self.served)
        # Dragging a file over the page says where it goes; dropping it opens it.
        drawn = self.drawn()
        d.execute_script("""
            const dt = new DataTransfer();
            dt.items.add(new File(['[Setup]\\r\\nWidthTop=61\\r\\n'], 'dropped.ini'));
            document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }));
            window.dropped = dt;""")
        self.assertTrue(d.find_element(By.ID, "drop").is_displayed())
        self.assertIn("Drop", d.find_element(By.ID, "drop-note").text)
        d.execute_script("document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: window.dropped, bubbles: true }))")
        self.wait_for(lambda: self.drawn() > drawn, "the dropped file drawn")
        self.assertFalse(d.find_element(By.ID, "drop").is_displayed())
        self.assertTrue(d.find_element(By.ID, "file").text.startswith("dropped.ini"))
        self.assertEqual(self.value("WidthTop"), "61")

        # Opened in place: each edit is written back (its one line), Save is not needed, and a change
        # made on disk shows up.
        d.execute_script(FAKE_DISK, "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=40\r\n", "spring.ini")
        drawn = self.drawn()
        d.find_element(By.ID, "open").click()
        self.wait_for(lambda: self.drawn() > drawn, "the file opened in place")
        self.assertFalse(d.find_element(By.ID, "save").is_displayed())
        self.step("WidthTop")
        disk = lambda: d.execute_script("return new TextDecoder().decode(window.fakeDisk.bytes)")
        self.wait_for(lambda: disk() == "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=41\r\n", "the edit on disk (%r)" % disk())
        drawn = self.drawn()
        d.execute_script("const disk = window.fakeDisk; disk.bytes = new TextEncoder().encode('[Setup]\\r\\nWidthTop=70\\r\\n');"
                         "disk.lastModified++;")
        self.wait_for(lambda: self.drawn() > drawn, "the change on disk shown", seconds=3)
        self.assertEqual(self.value("WidthTop"), "70")
        # Undo still works on the file as it now is.
        d.find_element(By.ID, "undo").click()
        self.wait_for(lambda: "WidthTop=40" in disk(), "the undo written (%r)" % disk())
        # Another program saves between the page's read of the file and its write: neither that save
        # nor the page's edit is lost, and the page shows both.
        self.wait_for(lambda: d.execute_script("return window.fakeDisk.writes") >= 2, "the undo written")
        drawn = self.drawn()
        d.execute_script("window.fakeDisk.meddle = '[Setup]\\r\\nWidthTop=40\\r\\nShapeNum=2\\r\\n';")
        self.step("WidthTop")
        both = "[Setup]\r\nWidthTop=41\r\nShapeNum=2\r\n"
        self.wait_for(lambda: disk() == both, "both saves on disk (%r)" % disk())
        self.wait_for(lambda: self.value("ShapeNum") == "2", "the other save shown")
        self.assertEqual(self.value("WidthTop"), "41")
        self.assertIn("changed by another program", d.find_element(By.ID, "status").text)
        self.assertEqual(d.execute_script("return window.fakeDisk.meddle"), None, "the other save happened")
        # Changed on disk with the same size and time as before: the content tells, and the next edit
        # is made on it.
        d.execute_script("const disk = window.fakeDisk; disk.bytes = new TextEncoder().encode("
                         "'[Setup]\\r\\nWidthTop=41\\r\\nShapeNum=3\\r\\n');")
        self.step("WidthTop")
        self.wait_for(lambda: disk() == "[Setup]\r\nWidthTop=42\r\nShapeNum=3\r\n", "the edit on the other save (%r)" % disk())

    def test_outside_saves_between_key_and_write_back_are_never_lost(self):
        # Fifty edits of a file opened in place, each with another program's save of another line
        # made either just before the key or while the page writes: every save and every edit stays.
        d = self.driver
        self.load(self.served)
        d.execute_script(FAKE_DISK, "[Host]\r\nData=start\r\n[Setup]\r\nWidthTop=40\r\n", "spring.ini")
        drawn = self.drawn()
        d.find_element(By.ID, "open").click()
        self.wait_for(lambda: self.drawn() > drawn, "the file opened in place")
        disk = lambda: d.execute_script("return new TextDecoder().decode(window.fakeDisk.bytes)")
        lost = []
        for trial in range(50):
            other = re.sub(r"Data=\w+", "Data=%d" % trial, disk())
            if trial % 2:
                d.execute_script("window.fakeDisk.meddle = arguments[0];", other)
            else:
                d.execute_script("const disk = window.fakeDisk; disk.bytes = new TextEncoder().encode(arguments[0]);"
                                 "disk.lastModified++;", other)
            self.step("WidthTop", Keys.ARROW_RIGHT if trial % 4 < 2 else Keys.ARROW_LEFT)
            width = self.value("WidthTop")
            want = ["Data=%d\r\n" % trial, "WidthTop=%s\r\n" % width]
            end = time.time() + 3
            while time.time() < end and not all(line in disk() for line in want):
                time.sleep(0.02)
            if not all(line in disk() for line in want):
                lost.append((trial, disk()))
        print("outside saves during in-place edits: %d of 50 trials lost something" % len(lost), file=sys.stderr)
        self.assertEqual(lost, [])

    def test_save_says_saved_only_when_saved(self):
        d = self.driver
        fixture = os.path.join(DATA, "widthtop_only.ini")
        marked = lambda: d.find_element(By.ID, "file-state").text == "changes not saved"

        def asks_before_new():
            d.find_element(By.ID, "new").click()
            WebDriverWait(d, 5).until(expected_conditions.alert_is_present()).dismiss()
            return d.find_element(By.ID, "file").text.startswith("widthtop_only.ini")

        self.load(self.served)
        d.execute_script(NO_SAVE_PICKER)
        self.open_file(fixture)
        self.step("WidthTop")
        # Downloads refused: the page cannot know, so the change stays marked and New still asks.
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "deny"})
        try:
            d.find_element(By.ID, "save").click()
            time.sleep(0.5)
            self.assertEqual(os.listdir(self.downloads), [])
            self.assertTrue(marked())
            self.assertTrue(d.title.startswith("• "))
            self.assertTrue(d.find_element(By.ID, "save-check").is_displayed())
            self.assertTrue(asks_before_new())
            # A change after the download: that download does not hold it, and is no longer asked about.
            self.step("WidthTop")
            self.assertFalse(d.find_element(By.ID, "save-check").is_displayed())
            self.assertTrue(marked())
        finally:
            self.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "default"})
            self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})

        # The save picker cancelled: nothing saved, still marked.
        d.execute_script("window.showSaveFilePicker = async () => { throw new DOMException('cancelled', 'AbortError'); };")
        d.find_element(By.ID, "save").click()
        time.sleep(0.2)
        self.assertTrue(marked())
        self.assertEqual(self.status(), "")
        # A file picked: written, the mark goes, and later edits are written there.
        d.execute_script(FAKE_DISK, "", "picked.ini")
        d.find_element(By.ID, "save").click()
        disk = lambda: d.execute_script("return new TextDecoder().decode(window.fakeDisk.bytes)")
        self.wait_for(lambda: not marked(), "the mark gone")
        self.assertEqual(disk(), "[Setup]\nWidthTop=42\n")  # the fixture's 40, two steps on
        self.assertTrue(d.find_element(By.ID, "file").text.startswith("picked.ini"))
        self.assertFalse(d.find_element(By.ID, "save").is_displayed())
        self.step("WidthTop")
        self.wait_for(lambda: disk() == "[Setup]\nWidthTop=43\n", "the edit written to the picked file (%r)" % disk())

    def test_page_without_its_folder_says_so(self):
        # index.html alone, as a browser opens it from inside a ZIP or a copy without its folder: words,
        # not a page of dead buttons.
        alone = tempfile.mkdtemp(dir=self.folder, prefix="alone_")
        shutil.copy(os.path.join(SITE, "index.html"), alone)
        d = self.driver
        d.get("file://" + os.path.join(alone, "index.html"))
        message = d.find_element(By.ID, "no-static")
        self.assertTrue(message.is_displayed())
        self.assertIn('the folder named "static"', " ".join(message.text.split()))
        d.get_log("browser")  # the scripts it could not load, which are the point here
        # With its folder the page starts and says nothing of the kind.
        self.load(self.served)
        self.assertFalse(d.find_element(By.ID, "no-static").is_displayed())

    def test_help_moves_nothing(self):
        # A row's help shows on hover and on focus without moving the rows below, and clicks where it
        # lies reach the row under it.
        d = self.driver
        rect = lambda e: d.execute_script("return arguments[0].getBoundingClientRect().toJSON()", e)
        try:
            for width, height in ((1280, 800), (390, 844)):
                with self.subTest(width=width):
                    d.set_window_size(width, height)
                    self.wait_for(lambda: d.execute_script("return window.innerWidth") <= width, "the width")
                    self.load(self.served)
                    rows = d.find_elements(By.CSS_SELECTOR, "#controls .control")
                    for row, below in ((rows[0], rows[1]), (rows[5], rows[6])):
                        # The label in the middle: at a phone's width the shape above covers the top half.
                        d.execute_script("arguments[0].scrollIntoView({block: 'center'})", row.find_element(By.CSS_SELECTOR, ".name label"))
                        help_ = row.find_element(By.CSS_SELECTOR, ".help")
                        before = rect(below)
                        webdriver.ActionChains(d).move_to_element(row.find_element(By.CSS_SELECTOR, ".name label")).perform()
                        self.assertTrue(help_.is_displayed(), row.get_attribute("data-key"))
                        self.assertEqual(rect(below), before, row.get_attribute("data-key"))
                        box = rect(help_)
                        under = d.execute_script("return document.elementFromPoint(arguments[0], arguments[1])",
                                                 box["x"] + box["width"] / 2, box["bottom"] - 2)
                        self.assertFalse(d.execute_script("return arguments[0].closest('.help') !== null", under))
                        webdriver.ActionChains(d).move_to_element(d.find_element(By.ID, "view")).perform()
                        self.assertFalse(help_.is_displayed())
                        # By keyboard: the focus on its control shows it too, and nothing moves.
                        d.execute_script("arguments[0].focus()", row.find_element(By.CSS_SELECTOR, "input, select"))
                        self.assertTrue(help_.is_displayed())
                        self.assertEqual(rect(below), before)
                        d.save_screenshot(os.path.join(OUTPUT, "site_help_%d.png" % width))
                        d.execute_script("document.activeElement.blur()")
        finally:
            d.set_window_size(1280, 800)

    def test_phone_and_keyboard(self):
        d = self.driver
        try:
            d.set_window_size(390, 844)
            self.wait_for(lambda: d.execute_script("return window.innerWidth") <= 390, "the phone's width")
            self.load(self.served)
            self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"),
                                 d.execute_script("return document.documentElement.clientWidth"))
            d.save_screenshot(os.path.join(OUTPUT, "site_phone.png"))
            # Every button, list, number box and slider a finger may hit is 44 px each way at least.
            small = d.execute_script("""return [...document.querySelectorAll('button, select, input.number, input[type=range]')]
                .filter((e) => e.offsetParent !== null).map((e) => [e.id || e.textContent || e.className, e.getBoundingClientRect()])
                .filter(([, r]) => r.width < 44 || r.height < 44).map(([name, r]) => name + ' ' + r.width + 'x' + r.height);""")
            self.assertEqual(small, [])
            # Down at the last slider, the shape is still in sight above it.
            last = d.find_elements(By.CSS_SELECTOR, ".control input[type=range]")[-1]
            d.execute_script("arguments[0].scrollIntoView({block: 'end'})", last)
            view, slider = (d.execute_script("return arguments[0].getBoundingClientRect().toJSON()", e)
                            for e in (d.find_element(By.ID, "view"), last))
            self.assertGreater(d.execute_script("return window.scrollY"), 0)
            self.assertEqual(view["top"], 0)
            self.assertGreater(view["height"], 200)
            self.assertGreaterEqual(slider["top"], view["bottom"])
            d.execute_script("window.scrollTo(0, 0)")
            # From a fresh page, Tab reaches the file's buttons, then the settings' controls in order.
            reached = []
            for _ in range(60):
                d.switch_to.active_element.send_keys(Keys.TAB)
                reached.append(d.switch_to.active_element.get_attribute("id"))
            reached = reached[:reached.index("new", 1)] if "new" in reached[1:] else reached  # once round
            self.assertEqual([r for r in reached if r in ("new", "open", "save", "copy-link")],
                             ["new", "open", "save", "copy-link"])
            self.assertNotIn("open-input", reached)
            self.assertLess(reached.index("copy-link"), reached.index("input-" + d.execute_script(
                "return document.querySelector('.control').dataset.key")))
            for button in ("new", "open", "save", "copy-link"):
                self.assertTrue(d.find_element(By.ID, button).accessible_name, button)
        finally:
            d.set_window_size(1280, 800)

    def test_measurements(self):
        d = self.driver
        for where, url in self.origins.items():
            self.load(url)
            first = d.execute_script("return window.vortellStudio.firstDrawn")
            d.execute_script("window.vortellStudio.timings.length = 0")
            for step in range(16):
                self.step("WidthBtm", Keys.ARROW_RIGHT if step % 2 == 0 else Keys.ARROW_LEFT)
            timings = d.execute_script("return window.vortellStudio.timings")
            print("site %s: navigation to first shape drawn %.0f ms; change to shape drawn, median %.1f ms over %d"
                  % (where, first, statistics.median(timings), len(timings)))
        total = sum(os.path.getsize(os.path.join(root, f)) for root, _, files in os.walk(SITE) for f in files)
        with open(os.path.join(SITE, "static", "vortell_web.js"), "rb") as f:
            script = f.read()
        embedded = re.search(rb"data:application/octet-stream;base64,([A-Za-z0-9+/=]+)", script)
        wasm = len(base64.b64decode(embedded.group(1))) if embedded else 0
        print("site: %.0f KB in all (goal < 1536 KB); the module's script %.0f KB, its .wasm %.0f KB (goal < 300 KB)"
              % (total / 1024, len(script) / 1024, wasm / 1024))
        self.assertGreater(wasm, 0, "the .wasm inside the module's script")

    def test_turns_follow_the_hosts_decimal_symbol(self):
        d = self.driver
        self.load(self.served + "#TotalVortells=57.5")
        try:
            # The browser's language writes a point: the file is written with one.
            self.assertEqual(self.symbol(), ".")
            self.assertIn("TotalVortells=57.5", self.held())
            self.assertEqual(self.number("TotalVortells"), "57.5")
            # Told that the host reads a comma, the page reads the file as that host would: 57.5 is
            # malformed there. Typed with a comma, the turns are written so; the address keeps a point.
            self.choose_symbol(",")
            self.assertIn('"57.5" is malformed', d.find_element(By.ID, "state-TotalVortells").text)
            self.type_number("TotalVortells", "40,5")
            self.assertIn("TotalVortells=40,5", self.held())
            self.assertEqual(self.number("TotalVortells"), "40,5")
            self.assertEqual(d.execute_script("return location.hash"), "#TotalVortells=40.5")
            # The choice is remembered: reloaded, the link's 40.5 is written with the comma again.
            d.refresh()
            self.wait_for(lambda: self.drawn() >= 1, "the reloaded page drawn")
            self.assertEqual(self.symbol(), ",")
            self.assertIn("TotalVortells=40,5", self.held())
            self.assertEqual(d.find_element(By.ID, "state-TotalVortells").text, "set in the file as 40,5")
        finally:
            self.forget_symbol()

    def pose(self):
        return self.driver.execute_script("return window.vortellStudio.view.pose()")

    def test_view_by_keyboard(self):
        d = self.driver
        distance = lambda p: math.dist(p["position"], p["target"])
        try:
            for width, height in ((1280, 800), (390, 844)):
                with self.subTest(width=width):
                    d.set_window_size(width, height)
                    self.wait_for(lambda: d.execute_script("return window.innerWidth") <= width, "the width")
                    self.load(self.served)
                    start = self.pose()
                    # Reached by the keyboard (from the first view button, back): its ring lies inside
                    # the view, which clips what lies outside it, at 3:1 or more against the view.
                    reset = d.find_element(By.CSS_SELECTOR, "#view-buttons button")
                    self.assertEqual(reset.text, "Reset view")
                    d.execute_script("arguments[0].focus()", reset)
                    d.switch_to.active_element.send_keys(Keys.SHIFT, Keys.TAB)
                    canvas = d.switch_to.active_element
                    self.assertEqual(canvas.tag_name, "canvas")
                    ring = d.execute_script("""const s = getComputedStyle(arguments[0]);
                        return [s.outlineStyle, parseFloat(s.outlineWidth), parseFloat(s.outlineOffset), s.outlineColor];""", canvas)
                    self.assertEqual(ring[0], "solid")
                    self.assertGreaterEqual(ring[1], 2)
                    self.assertLessEqual(ring[2], -ring[1], "drawn inside the canvas")
                    background = d.execute_script(PIXELS)["corner"]
                    self.assertGreaterEqual(contrast(rgb(ring[3]), background), 3.0, (ring[3], background))
                    d.save_screenshot(os.path.join(OUTPUT, "site_view_focus_%d.png" % width))

                    # Arrows turn about the centre, + and - zoom; Home and Reset view go back.
                    for keys, turned, nearer in ((Keys.ARROW_LEFT, True, None), (Keys.ARROW_UP, True, None),
                                                 ("+", False, True), ("-", False, False)):
                        before = self.pose()
                        canvas.send_keys(keys)
                        after = self.pose()
                        self.assertEqual(after["target"], before["target"], keys)
                        if turned:
                            self.assertNotEqual(after["position"], before["position"], keys)
                            self.assertAlmostEqual(distance(after), distance(before), 9, keys)
                        else:
                            self.assertEqual(distance(after) < distance(before), nearer, keys)
                    self.assertEqual(d.execute_script("return window.scrollY"), 0, "the keys do not scroll the page")
                    # However far it is zoomed, by keys or by the wheel (a pinch zooms as the wheel
                    # does), the camera stays outside the shape's bounding sphere.
                    for _ in range(40):
                        canvas.send_keys("+")
                    d.execute_script("""for (let k = 0; k < 60; ++k) arguments[0].dispatchEvent(
                        new WheelEvent('wheel', { deltaY: -500, bubbles: true, cancelable: true }));""", canvas)
                    near = self.pose()
                    self.assertGreaterEqual(math.dist(near["position"], near["bounds"][:3]), near["bounds"][3])
                    self.assertLess(distance(near), distance(start))
                    canvas.send_keys(Keys.HOME)
                    self.assertEqual(self.pose(), start)
                    canvas.send_keys(Keys.ARROW_RIGHT)
                    # Reset view brings the starting view back, the focus staying on it; the named views
                    # are the preview's.
                    d.execute_script("arguments[0].focus()", reset)
                    d.switch_to.active_element.send_keys(Keys.ENTER)
                    self.assertEqual(self.pose(), start)
                    self.assertEqual(d.switch_to.active_element, reset)
                    names = [b.text for b in d.find_elements(By.CSS_SELECTOR, "#view-buttons button")][1:]
                    self.assertEqual(names, ["iso", "front", "side", "top", "bottom"])
                    d.find_element(By.XPATH, "//div[@id='view-buttons']/button[text()='top']").click()
                    top = self.pose()
                    self.assertGreater(top["position"][1], 0.99 * distance(top), "above the shape")
                    d.find_element(By.XPATH, "//div[@id='view-buttons']/button[text()='iso']").click()
                    self.assertEqual(self.pose(), start)
        finally:
            d.set_window_size(1280, 800)

    def test_size_in_millimetres_as_the_tool_says(self):
        fixture = os.path.join(DATA, "widthtop_only.ini")
        self.load(self.served)
        self.open_file(fixture)
        terms = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#info dt, #info dd")]
        shown = dict(zip(terms[::2], terms[1::2]))["size"]
        info = subprocess.run([TOOL, "info", fixture], capture_output=True, text=True, check=True).stdout
        said = re.search(r"^size +(\S+) x (\S+) x (\S+) mm in the printing formats", info, re.M)
        self.assertTrue(said, info)
        self.assertTrue(shown.endswith(" mm as STL and 3MF"), shown)
        self.assertEqual([float(v) for v in shown.split(" mm")[0].split(" × ")], [float(v) for v in said.groups()])
        # At a scale typed beside the downloads, the size the tool's STL has at that scale.
        stl = os.path.join(self.downloads, "scaled.stl")
        subprocess.run([TOOL, "mesh", fixture, "--scale", "2.5", "-o", stl, "-q"], check=True)
        with open(stl, "rb") as f:
            data = f.read()
        (count,) = struct.unpack_from("<I", data, 80)
        points = [struct.unpack_from("<3f", data, 84 + 50 * t + 12 * (1 + v)) for t in range(count) for v in range(3)]
        extents = [max(p[k] for p in points) - min(p[k] for p in points) for k in range(3)]
        scale = self.driver.find_element(By.ID, "option-scale")
        scale.send_keys("2.5")
        shown = self.driver.find_element(By.ID, "print-size").text
        self.assertTrue(shown.endswith(" as STL (mm) and 3MF (millimeter) at scale 2.5"), shown)
        for got, want in zip([float(v) for v in shown.split(" as ")[0].split(" × ")], extents):
            self.assertAlmostEqual(got, want, delta=1e-3 * want)
        scale.clear()
        scale.send_keys("0")
        self.assertTrue(self.driver.find_element(By.ID, "print-size").text.endswith(" mm as STL and 3MF"))

    def test_ctrl_s_saves_the_file(self):
        d = self.driver
        self.load(self.served)
        d.execute_script(NO_SAVE_PICKER)
        self.step("WidthTop")
        webdriver.ActionChains(d).key_down(Keys.CONTROL).send_keys("s").key_up(Keys.CONTROL).perform()
        self.assertIn(b"WidthTop=21", self.downloaded("spring.ini"))
        self.assertTrue(d.find_element(By.ID, "save-check").is_displayed())

    def test_shape_without_surface_clears_the_view(self):
        d = self.driver
        self.load(self.served)
        shown = d.execute_script(PIXELS)["shape"]
        self.assertGreater(shown, 1000)
        # No width anywhere: no surface, and the view shows nothing rather than the shape before.
        # Clockwize 0 keeps every ring on the axis: flat, but a surface, which is shown.
        for fragment, surface in (("#WidthTop=0&WidthBtm=0", False), ("#Clockwize=0", True), ("#WidthTop=0&WidthBtm=0", False)):
            with self.subTest(fragment):
                drawn = self.drawn()
                d.execute_script("location.hash = arguments[0]", fragment)
                if surface:
                    self.wait_for(lambda: self.drawn() > drawn, "the flat shape drawn")
                    self.assertGreater(self.pose()["triangles"], 0)
                    self.assertEqual(self.status(), "")
                else:
                    self.wait_for(lambda: "No shape to show" in self.status(), "the message (%r)" % self.status())
                    self.assertIn("no surface", self.status())
                    self.assertEqual(self.pose()["triangles"], 0)
                    self.assertEqual(d.execute_script(PIXELS)["shape"], 0)
        d.save_screenshot(os.path.join(OUTPUT, "site_no_surface.png"))
        # A width again (a thin one): drawn again.
        self.step("WidthTop")
        self.assertGreater(d.execute_script(PIXELS)["shape"], 100)

    def test_installs_and_works_offline(self):
        # A copy of the site served on an origin of its own, which its service worker then holds.
        d = self.driver
        copy = os.path.join(self.folder, "published")
        shutil.copytree(SITE, copy)
        handler = functools.partial(QuietHandler, directory=copy)
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        port = httpd.server_address[1]
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        origin = "http://127.0.0.1:%d/" % port
        self.origins = dict(self.origins, published=origin)
        caches = "return caches.keys().then((names) => names.filter((n) => n.startsWith('vortell-site-')))"
        cached = """return caches.open(arguments[0]).then((c) => c.keys())
            .then((requests) => requests.map((r) => new URL(r.url).pathname.slice(1)))"""
        try:
            self.load(origin + "index.html")
            self.assertEqual(d.execute_script("return navigator.serviceWorker.ready.then((r) => r.scope)"), origin)
            self.wait_for(lambda: d.execute_script(caches), "the site's cache")
            # Every file of the site is kept (the worker itself is the browser's to keep).
            site_files = sorted(os.path.relpath(os.path.join(root, f), copy) for root, _, files in os.walk(copy) for f in files)
            (cache,) = d.execute_script(caches)
            self.assertEqual(sorted(d.execute_script(cached, cache)), [f for f in site_files if f != "service_worker.js"])

            # The manifest as the browser reads it: no errors, installable, its icons and start the site's.
            manifest = d.execute_cdp_cmd("Page.getAppManifest", {})
            self.assertEqual(manifest["url"], origin + "static/app.webmanifest")
            self.assertEqual(manifest["errors"], [])
            self.assertEqual(d.execute_cdp_cmd("Page.getInstallabilityErrors", {})["installabilityErrors"], [])
            app = manifest["manifest"]
            self.assertEqual((app["name"], app["startUrl"], app["scope"], app["display"]),
                             ("Vortell Studio", origin + "index.html", origin, "kStandalone"))
            for icon in app["icons"]:
                with open(os.path.join(copy, icon["url"][len(origin):]), "rb") as f:
                    head = f.read(24)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n", icon)
                self.assertEqual("%dx%d" % struct.unpack(">II", head[16:24]), icon["sizes"])
            with open(os.path.join(copy, "static", "app.webmanifest")) as f:
                handlers = json.load(f)["file_handlers"]
            self.assertEqual([h["accept"] for h in handlers], [{"text/plain": [".ini"]}])

            # The server gone and the browser offline: the page reloads and draws the shape.
            httpd.shutdown()
            httpd.server_close()
            d.execute_cdp_cmd("Network.enable", {})
            d.execute_cdp_cmd("Network.emulateNetworkConditions",
                              {"offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
            try:
                d.refresh()
                self.wait_for(lambda: self.drawn() >= 1, "the shape drawn offline (status %r)" % self.status())
                self.assertTrue(d.execute_script("return navigator.serviceWorker.controller !== null"))
                self.step("WidthTop")
                # The address a site is published at names its folder, which is its index.html.
                d.get(origin + "#WidthTop=61")
                self.wait_for(lambda: self.drawn() >= 1, "the folder's page drawn offline (status %r)" % self.status())
                self.assertEqual(self.value("WidthTop"), "61")
            finally:
                d.execute_cdp_cmd("Network.emulateNetworkConditions",
                                  {"offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
            d.get_log("browser")  # what the browser says of a network it cannot reach

            # A new build (a changed stylesheet, its worker made by the build's own step) replaces the old
            # cache once no page uses the old one.
            with open(os.path.join(copy, "static", "studio.css"), "a") as f:
                f.write("/* the next build */\n")
            with open(os.path.join(copy, "service_worker.js")) as f:
                files = re.search(r"const FILES = \[(.*)\];", f.read()).group(1).replace("'", "").split(", ")
            source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "site")
            subprocess.run(["cmake", "-DSITE=" + copy, "-DFILES=" + ";".join(files),
                            "-DWORKER=" + os.path.join(source, "service_worker.js"),
                            "-DOUT=" + os.path.join(copy, "service_worker.js"),
                            "-P", os.path.join(source, "service_worker.cmake")], check=True)
            httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
            threading.Thread(target=httpd.serve_forever, daemon=True).start()
            # The browser looks for a new worker a while after a visit; here it is asked to at once.
            self.load(origin + "index.html")
            d.execute_script("return navigator.serviceWorker.getRegistration().then((r) => r.update())")
            self.wait_for(lambda: d.execute_script("return navigator.serviceWorker.getRegistration().then((r) => r.waiting !== null)"),
                          "the new worker installed")
            # Its files beside the old ones, which this page, made of them, still gets.
            self.assertEqual(len(d.execute_script(caches)), 2)
            self.assertNotIn("the next build", d.execute_script("return fetch('static/studio.css').then((r) => r.text())"))
            d.get("about:blank")
            self.load(origin + "index.html")
            (new,) = d.execute_script(caches)
            self.assertNotEqual(new, cache)
            self.assertIn("the next build", d.execute_script("return fetch('static/studio.css').then((r) => r.text())"))
        finally:
            d.execute_script("return navigator.serviceWorker && navigator.serviceWorker.getRegistrations()"
                             ".then((all) => Promise.all(all.map((r) => r.unregister())))")
            httpd.shutdown()
            httpd.server_close()
        self.load(self.served)  # the site's own origin, whose requests tearDown looks at

    def test_opens_the_file_the_app_is_launched_with(self):
        # An installed app asked to open a settings file gets it through the launch queue.
        d = self.driver
        stub = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FAKE_DISK.replace(
            "arguments[0]", "'[Setup]\\r\\nWidthTop=77\\r\\n'").replace("arguments[1]", "'launched.ini'") +
            "Object.defineProperty(window, 'launchQueue', { value: { setConsumer(consumer) { consumer({ files: [handle] }); } } });"})
        try:
            self.load(self.served)
            self.wait_for(lambda: d.find_element(By.ID, "file").text.startswith("launched.ini"), "the launched file")
            self.wait_for(lambda: self.value("WidthTop") == "77", "its settings")
            # Held in place: an edit is written to it.
            self.step("WidthTop")
            self.wait_for(lambda: d.execute_script("return new TextDecoder().decode(window.fakeDisk.bytes)")
                          == "[Setup]\r\nWidthTop=78\r\n", "the edit written to the launched file")
        finally:
            d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", stub)

    def test_presets_are_the_examples(self):
        d = self.driver
        examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
        names = sorted(os.listdir(examples))
        for where, url in self.origins.items():
            with self.subTest(where):
                self.load(url)
                chooser = Select(d.find_element(By.ID, "preset"))
                self.assertEqual([o.text for o in chooser.options][1:], [n[:-4].replace("_", " ") for n in names])
                # The first chosen from the list, the others by the keyboard's arrow from the one shown.
                for name in names:
                    drawn = self.drawn()
                    if name == names[0]:
                        chooser.select_by_value(name)
                    else:
                        d.find_element(By.ID, "preset").send_keys(Keys.ARROW_DOWN)
                    self.wait_for(lambda: self.drawn() > drawn, name + " drawn")
                    # Its file as it is, read as the tool reads the example.
                    path = os.path.join(examples, name)
                    with open(path) as f:
                        self.assertEqual(self.held(), f.read())
                    self.assertEqual(d.find_element(By.ID, "file").text, name)
                    self.assertEqual(d.find_element(By.ID, "file-state").text, "")
                    got, want = d.execute_script(RECORD), native(path)[0]
                    self.assertEqual(len(got), len(want), name)
                    self.assertLessEqual(max((abs(a - b) for a, b in zip(got, want)), default=0.0), 1e-12 * extent(want), name)
                    self.assertEqual(chooser.first_selected_option.get_attribute("value"), name)
                # Changes not saved: asked first; declined, they stay.
                self.step("WidthTop")
                changed = self.value("WidthTop")
                chooser.select_by_value(names[0])
                question = WebDriverWait(d, 5).until(expected_conditions.alert_is_present())
                self.assertIn("are not saved. Discard them?", question.text)
                question.dismiss()
                self.assertEqual((d.find_element(By.ID, "file").text, self.value("WidthTop")), (names[-1], changed))
                self.assertEqual(chooser.first_selected_option.get_attribute("value"), names[-1])
                # Another file opened: the chooser names no example.
                self.open_file(os.path.join(DATA, "widthtop_only.ini"))
                self.assertEqual(chooser.first_selected_option.get_attribute("value"), "")
        for width, height in ((1280, 800), (390, 844)):
            d.set_window_size(width, height)
            self.wait_for(lambda: d.execute_script("return window.innerWidth") <= width, "the width")
            d.save_screenshot(os.path.join(OUTPUT, "site_presets_%d.png" % width))
        d.set_window_size(1280, 800)

    def test_undo_across_a_decimal_symbol_switch(self):
        # Undo puts back the number of turns the step had, written with the symbol chosen since.
        d = self.driver
        self.load(self.served)
        undo, redo = (lambda: d.find_element(By.ID, "undo").click()), (lambda: d.find_element(By.ID, "redo").click())
        turns = lambda: re.search(r"TotalVortells=(.*)", self.held()).group(1).strip() if "TotalVortells" in self.held() else None
        try:
            self.choose_symbol(",")
            self.type_number("TotalVortells", "40,5")
            self.type_number("TotalVortells", "57,5")
            for act, symbol, want in ((None, ".", "57,5"), (undo, None, "40.5"), (redo, None, "57.5"),
                                      (None, ",", "57.5"), (undo, None, "40,5"), (undo, None, None), (redo, None, "40,5")):
                if symbol:
                    self.choose_symbol(symbol)
                else:
                    drawn = self.drawn()
                    act()
                    self.wait_for(lambda: self.drawn() > drawn, "the step drawn (status %r)" % self.status())
                self.assertEqual((turns(), self.status()), (want, ""), (symbol, want))
            self.assertEqual(self.number("TotalVortells"), "40,5")
        finally:
            self.forget_symbol()


def rgb(css):
    return [int(v) for v in re.findall(r"\d+", css)[:3]]


def contrast(a, b):
    """The contrast ratio of two sRGB colours, as the accessibility guidelines define it."""
    def luminance(c):
        c = [v / 255 for v in c]
        c = [v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4 for v in c]
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def wine_records(files):
    """The records the Windows DLL fills for the files under Wine in the German locale, through the
    Windows stage's test host (VORTELL_WINE_RUN, VORTELL_WIN_DLL), or None without that stage."""
    if not os.environ.get("VORTELL_WINE_RUN"):
        return None
    win = lambda path: "Z:" + os.path.abspath(path).replace("/", "\\")
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run(shlex.split(os.environ["VORTELL_WINE_RUN"]) +
                             ["records", win(os.environ["VORTELL_WIN_DLL"]), win(out)] + [win(f) for f in files],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
        assert run.returncode == 0, run.stdout + run.stderr
        records = []
        for k in range(len(files)):
            with open(os.path.join(out, "%d.bin" % k), "rb") as f:
                records.append(f.read())
        return records


def used_grid(record):
    """The points a record's header announces, as bytes: records start from different patterns."""
    points, rings = struct.unpack_from("<ii", record, 4)
    return b"".join(record[432 + 24 * 257 * i:432 + 24 * (257 * i + rings)] for i in range(points))


class SiteInGerman(Site):
    LANGUAGE = "de-DE"

    def test_comma_files_as_a_german_host_reads_them(self):
        d = self.driver
        comma, reference = os.path.join(self.folder, "comma.ini"), os.path.join(self.folder, "reference.ini")
        with open(comma, "wb") as f:
            f.write(b"[Setup]\r\nTotalVortells=40,5\r\n")
        # The same number with an exponent, which reads alike whatever the symbol.
        with open(reference, "wb") as f:
            f.write(b"[Setup]\r\nTotalVortells=405e-1\r\n")
        self.load(self.served)
        try:
            self.assertEqual(self.symbol(), ",")
            self.assertIn("1,5", d.find_element(By.CSS_SELECTOR, ".decimal-symbol").text)
            # 40,5 is 4.05 turns, not malformed: the plug-in's record of the reference file.
            self.open_file(comma)
            self.assertEqual(d.find_element(By.ID, "state-TotalVortells").text, "set in the file as 40,5")
            self.assertEqual(self.number("TotalVortells"), "40,5")
            got, want = self.driver.execute_script(RECORD), native(reference)[0]
            self.assertEqual(len(got), len(want))
            self.assertLessEqual(max(abs(a - b) for a, b in zip(got, want)), 1e-12 * extent(want))

            # Typed with a point (as a link has it), saved with the comma; the link carries a point.
            d.execute_script(NO_SAVE_PICKER)
            self.type_number("TotalVortells", "57.5")
            d.find_element(By.ID, "save").click()
            saved = self.downloaded("comma.ini")
            self.assertEqual(saved, b"[Setup]\r\nTotalVortells=57,5\r\n")
            d.find_element(By.ID, "copy-link").click()
            self.assertTrue(d.find_element(By.ID, "link").get_attribute("value").endswith("#TotalVortells=57.5"))

            # The Windows DLL in a German locale reads the saved file as 5.75 turns.
            saved_file, turns = os.path.join(self.folder, "saved.ini"), os.path.join(self.folder, "turns.ini")
            with open(saved_file, "wb") as f:
                f.write(saved)
            with open(turns, "wb") as f:
                f.write(b"[Setup]\r\nTotalVortells=575e-1\r\n")
            records = wine_records([saved_file, turns, os.path.join(DATA, "all_defaults.ini")])
            if records is not None:
                self.assertEqual(used_grid(records[0]), used_grid(records[1]), "57,5 is 5.75 turns")
                self.assertNotEqual(used_grid(records[0]), used_grid(records[2]))

            # Another choice is the page's from then on, also on the next visit; the address leaves out
            # what is then malformed, as a link does.
            self.choose_symbol(".")
            self.assertIn('"57,5" is malformed', d.find_element(By.ID, "state-TotalVortells").text)
            self.assertEqual(d.execute_script("return location.hash"), "")
            self.load(self.served + "#TotalVortells=57.5")
            self.assertEqual(self.symbol(), ".")
            self.assertIn("TotalVortells=57.5", self.held())
        finally:
            self.forget_symbol()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)

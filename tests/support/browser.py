"""What the browser suites share: Debian's Chromium, headless, driven through Selenium and Debian's
chromedriver, drawing WebGL in software, in a profile of its own; and waiting on the page (the studio's
page counts the shapes it has drawn in window.vortellStudio.drawn). A suite puts this folder on its
path and imports it:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def chromium_options(profile, *flags):
    """Chromium's options for a test: headless at 1280 x 800, software WebGL, nothing of its own on the
    network, its profile in the folder `profile`; `flags` add to them."""
    options = webdriver.ChromeOptions()
    for flag in ["--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                 "--window-size=1280,800", "--disable-gpu-sandbox", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 *flags, "--user-data-dir=" + profile]:
        options.add_argument(flag)
    options.binary_location = "/usr/bin/chromium"
    return options


def start_chromium(options):
    """Chromium with `options`, through Debian's chromedriver."""
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class PageWaits:
    """Waits for a unittest.TestCase whose `driver` shows the studio's page."""

    def wait_for(self, condition, what, seconds=10):
        end = time.time() + seconds
        while time.time() < end:
            if condition():
                return
            time.sleep(0.02)
        self.fail("waited in vain for " + what)

    def drawn(self):
        return self.driver.execute_script("return window.vortellStudio ? window.vortellStudio.drawn : 0")

#!/usr/bin/python3
"""The web page's speed against the native tool's, in one run.

Usage: bench/web_speed.py BUILD_DIR [--rounds N] [--loads N] [--no-browser]

BUILD_DIR is a release build with its web stage (build/release): its vortell_web_bench, and
web/vortell_web_bench.js, web/vortell_web.js and web/site/ from the web stage.

  request, STL   for each resolution of the settings' table, the plug-in's request through the web
                 module's host (the plug-in linked in, on emscripten's memory file system, under node)
                 against the tool's (the module loaded by path), and the request's mesh encoded as STL
                 by each: the two programs of bench/web_bench.cpp run in turn, N rounds (7 unless told),
                 the first of each round taking turns; the ratio of each round, then their median and
                 range
  change         the module's part of a slider step under node: the edit (which answers the new
                 state) and the mesh, as the page asks for them (median of 200)
  first shape    headless Chromium (software WebGL): navigation to the first shape drawn, served on
                 loopback and opened from disk, each load with the browser's cache emptied (median and
                 range of N loads, 5 unless told)
  dragging       a slider dragged at one step per frame for 120 frames (up, then back down), at the
                 default grid and at 5 x 257: frames shown with a shape other than the slider's value
                 (stale), whether the last value's shape is drawn, the frames' spacing, and the change
                 to drawn from the page's probe

It prints times and ratios and judges nothing: the machine's load moves every figure.
"""

import argparse
import functools
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def bench_table(argv):
    """{selector: (grid, request µs, STL µs)} from one run of a web_bench program."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(argv), done.stderr.strip()[:500]))
    table = {}
    for line in done.stdout.splitlines():
        selector, grid, request, stl = line.split()
        table[int(selector)] = (grid, float(request), float(stl))
    return table


def spread(values, digits=2):
    """'median (min to max)'."""
    form = "%%.%df" % digits
    return (form + " (" + form + " to " + form + ")") % (statistics.median(values), min(values), max(values))


def compare(build, rounds):
    native = [os.path.join(build, "vortell_web_bench")]
    module = ["node", os.path.join(build, "web", "vortell_web_bench.js")]
    runs = {"native": [], "module": []}
    for r in range(rounds):
        order = [("native", native), ("module", module)]
        if r % 2:
            order.reverse()
        for name, argv in order:
            runs[name].append(bench_table(argv))
    print("%-3s %-7s | %-9s %-9s %-22s | %-9s %-9s %-22s" % (
        "AR", "grid", "request", "module", "ratio", "STL", "module", "ratio"))
    for selector in sorted(runs["native"][0]):
        grid = runs["native"][0][selector][0]
        cols = []
        for k in (1, 2):
            n = [run[selector][k] for run in runs["native"]]
            m = [run[selector][k] for run in runs["module"]]
            ratios = [b / a for a, b in zip(n, m)]
            cols += ["%.2f µs" % statistics.median(n), "%.2f µs" % statistics.median(m), spread(ratios)]
        print("%-3d %-7s | %-9s %-9s %-22s | %-9s %-9s %-22s" % (selector, grid, *cols))


CHANGE = r"""
const createVortellModule = require(process.argv[1]);
createVortellModule().then((vortell) => {
  const out = [];
  for (let selector = 0; selector <= 6; ++selector) {
    vortell.open('s.ini', new TextEncoder().encode(`[Setup]\r\nVortellAR=${selector}\r\nWidthTop=20\r\n`));
    const times = [];
    let version = vortell.state().version;
    for (let k = 0; k < 220; ++k) {
      const start = performance.now();
      const answer = vortell.edit({ version, set: { WidthTop: String(k % 2 ? 20 : 21) }, unset: [] });
      if (answer.status !== 200) throw new Error(answer.body.error);
      version = answer.body.version;
      vortell.mesh();
      if (k >= 20) times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    out.push(times[times.length >> 1]);
  }
  console.log(JSON.stringify(out));
});
"""


def change(build):
    module = os.path.abspath(os.path.join(build, "web", "vortell_web.js"))
    done = subprocess.run(["node", "-e", CHANGE, module], stdout=subprocess.PIPE, text=True, check=True)
    times = json.loads(done.stdout)
    print("module's change (edit + mesh) under node, median of 200, AR 0 to 6: " +
          ", ".join("%.2f" % t for t in times) + " ms")


# Runs in the page: drags the setting's slider one step per animation frame, up then down, and tells
# for each frame which value the slider showed and which the shape drawn was made from. The shape's
# value is known from the module's calls: each mesh is made from the value last edited into the file,
# and the view is given that mesh's bytes.
DRAG = r"""
const [key, frames, done] = arguments;
const probe = window.vortellStudio, vortell = probe.vortell, view = probe.view;
const slider = document.querySelector(`input[type=range][name="${key}"]`);
const fingerprint = (bytes) => { let h = bytes.length; for (let i = 0; i < bytes.length; i += 61) h = (h * 31 + bytes[i]) | 0; return h; };
const edit = vortell.edit, mesh = vortell.mesh, show = view.show;
let inFile = Number(slider.value), shows = 0, shown = inFile;
const made = new Map();
vortell.edit = (request) => {
  const answer = edit(request);
  if (answer.status === 200 && key in request.set) inFile = Number(request.set[key]);
  return answer;
};
vortell.mesh = () => { const glb = mesh(); made.set(fingerprint(glb), inFile); return glb; };
view.show = (buffer) => {
  const mine = ++shows, value = made.get(fingerprint(new Uint8Array(buffer)));
  return show(buffer).then(() => { if (mine === shows) shown = value; });
};
const start = Number(slider.value), values = [];
for (let k = 0; k < frames; ++k) values.push(start + (k < frames / 2 ? k + 1 : frames - k - 1));
probe.timings.length = 0;
const log = [];
let k = 0, last = null;
function frame(now) {
  if (k > 0) log.push({ interval: now - last, slider: values[k - 1], shown });
  last = now;
  if (k < frames) {
    slider.value = values[k++];
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    requestAnimationFrame(frame);
    return;
  }
  slider.dispatchEvent(new Event('change', { bubbles: true }));
  // The last value's shape, within two seconds.
  const end = performance.now();
  (function settle() {
    if (shown !== values[frames - 1] && performance.now() - end < 2000) { requestAnimationFrame(settle); return; }
    Object.assign(vortell, { edit, mesh });
    view.show = show;
    done({ log, timings: probe.timings.slice(), final: shown, wanted: values[frames - 1] });
  })();
}
requestAnimationFrame(frame);
"""


def browser(build, loads):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    site = os.path.join(build, "web", "site")

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    origins = {"served": "http://127.0.0.1:%d/index.html" % httpd.server_address[1],
               "from disk": "file://" + os.path.abspath(site) + "/index.html"}
    profile = tempfile.mkdtemp(prefix="vortell_web_speed_")
    options = webdriver.ChromeOptions()
    for flag in ["--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                 "--window-size=1280,800", "--disable-gpu-sandbox", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile]:
        options.add_argument(flag)
    options.set_capability("unhandledPromptBehavior", "accept")
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(60)

    def load(url):
        # Each load a first visit: nothing cached from the one before.
        driver.get("about:blank")
        driver.execute_cdp_cmd("Network.clearBrowserCache", {})
        driver.get(url)
        for _ in range(600):
            first = driver.execute_script("return window.vortellStudio && window.vortellStudio.firstDrawn")
            if first:
                return first
            time.sleep(0.01)
        sys.exit("no shape drawn at " + url)

    try:
        for where, url in origins.items():
            times = [load(url) for _ in range(loads)]
            print("first shape drawn, %s: %s ms over %d loads" % (where, spread(times, 0), loads))
        for selector in (0, 6):
            load(origins["served"] + "#VortellAR=%d" % selector)
            result = driver.execute_async_script(DRAG, "WidthTop", 120)
            log = result["log"]
            stale = sum(1 for f in log if f["shown"] != f["slider"])
            intervals = [f["interval"] for f in log]
            print("dragging at AR %d: %d of %d frames stale, ended on the slider's value: %s; frames %.1f ms "
                  "apart (median), slowest %.1f ms; change to drawn %s ms (median, range)"
                  % (selector, stale, len(log), result["final"] == result["wanted"], statistics.median(intervals),
                     max(intervals), spread(result["timings"], 1)))
    finally:
        driver.quit()
        httpd.shutdown()
        httpd.server_close()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--loads", type=int, default=5)
    parser.add_argument("--no-browser", action="store_true")
    args = parser.parse_args()
    print("load average: %.1f %.1f %.1f" % os.getloadavg())
    compare(args.build, args.rounds)
    change(args.build)
    if not args.no_browser:
        browser(args.build, args.loads)
    print("load average: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()

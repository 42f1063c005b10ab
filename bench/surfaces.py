#!/usr/bin/python3
"""The `vortell` tool's surfaces against what each could cost at best, as ratios, in one run.

Usage: bench/surfaces.py BUILD_DIR [--files N] [--pictures N]

  studio change      PUT /api/settings + GET /api/mesh.glb (p50)  vs  `vortell set` + `vortell mesh -o x.glb` (p50),
                     on disk and (where /dev/shm is) on a memory file system, where saving flushes nothing
  STL batch          `vortell mesh --quiet` over N settings files to STL  vs  `cp -r` of the same bytes
                     (each the median of 5 runs into a new folder, the disk synced before each)
  3MF / GLB batch    the same batch to 3MF and to GLB  vs  the STL batch
  start-up           `vortell --version`  vs  `/bin/true` (median of many runs)
  preview batch      `vortell preview --quiet` over M files with --jobs 1  vs  one job per core
  module             the request against its floor, from vortell_bench (min and max over the grids)

It prints times and ratios and judges nothing: the machine's load moves every figure.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "tests", "data", "every_key.ini")


def spawn_time(argv, runs):
    """Median wall time of `runs` runs of argv (output discarded), spawned without a shell."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    times = []
    try:
        for _ in range(runs):
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
            os.waitpid(pid, 0)
            times.append(time.perf_counter() - start)
    finally:
        os.close(devnull)
    return statistics.median(times)


def run(argv):
    """Wall time of one run; the command must succeed."""
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("%s %s failed: %s" % (os.path.basename(argv[0]), argv[1], done.stderr.strip()[:500]))
    return time.perf_counter() - start


def best_of(n, make):
    """The least of n timings: the run least disturbed by the rest of the machine."""
    return min(make() for _ in range(n))


def fresh_median(n, folder, make):
    """The median of n timings, each writing into `folder` made anew, after the disk has taken what
    the last run wrote: every run writes new files, as a copy does, and none waits on another's."""
    times = []
    for _ in range(n):
        shutil.rmtree(folder, ignore_errors=True)
        os.sync()
        times.append(make())
    return statistics.median(times)


def settings_files(folder, count):
    """`count` settings files from a fixture: closed tubes (3MF holds solids) of every grid size."""
    base = open(FIXTURE, encoding="utf-8").read().replace("isCylinder=1", "isCylinder=0")
    os.makedirs(folder)
    names = []
    for k in range(count):
        # Six of the seven grid sizes (the seventh, 257 x 5, makes these turns flat); turns that are no
        # whole number, which would enclose nothing.
        text = re.sub(r"WidthTop=\d+", "WidthTop=%d" % (10 + k % 40), base)
        text = re.sub(r"TotalVortells=\d+", "TotalVortells=%d" % (21 + k % 9), text)
        text = re.sub(r"VortellAR=\d+", "VortellAR=%d" % (0, 1, 2, 4, 5, 6)[k % 6], text)
        name = os.path.join(folder, "s%04d.ini" % k)
        with open(name, "w", encoding="utf-8") as f:
            f.write(text)
        names.append(name)
    return names


def studio_change(tool, work, changes):
    """p50 of one change seen by the page: the new setting sent, the new mesh fetched."""
    settings = os.path.join(work, "studio.ini")
    shutil.copy(FIXTURE, settings)
    server = subprocess.Popen([tool, "studio", settings, "--no-open"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        url = urllib.parse.urlparse(server.stdout.readline().strip())
        token = urllib.parse.parse_qs(url.query)["token"][0]
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        auth = {"Authorization": "Bearer " + token}

        def call(method, path, body=None):
            headers = dict(auth)
            if body is not None:
                headers["Content-Type"] = "application/json"
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            data = response.read()
            if response.status != 200:
                raise RuntimeError("%s %s: %d %s" % (method, path, response.status, data[:200]))
            return data

        version = json.loads(call("GET", "/api/settings"))["version"]
        times = []
        for k in range(changes):
            start = time.perf_counter()
            edit = json.dumps({"version": version, "set": {"WidthTop": str(10 + k % 40)}})
            version = json.loads(call("PUT", "/api/settings", edit))["version"]
            call("GET", "/api/mesh.glb")
            times.append(time.perf_counter() - start)
        conn.close()
        return statistics.median(times)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)


def cli_change(tool, work, changes):
    """p50 of the same change on the command line: set, then write the mesh."""
    settings = os.path.join(work, "cli.ini")
    shutil.copy(FIXTURE, settings)
    out = os.path.join(work, "cli.glb")
    times = []
    for k in range(changes):
        start = time.perf_counter()
        subprocess.run([tool, "set", settings, "WidthTop=%d" % (10 + k % 40), "--quiet"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([tool, "mesh", settings, "-o", out, "--quiet"], check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def module_vs_floor(build):
    bench = os.path.join(build, "vortell_bench")
    if not os.path.exists(bench):
        return None
    out = subprocess.run([bench, "--benchmark_min_time=0.02", "--benchmark_repetitions=3", "--ratio_rounds=31"],
                         check=True, capture_output=True, text=True).stdout
    ratios = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 5 and fields[0].isdigit():
            ratios.append((float(fields[2]), float(fields[4])))
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--pictures", type=int, default=100)
    parser.add_argument("--changes", type=int, default=40)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tool = os.path.join(build, "vortell")
    cores = os.cpu_count() or 1

    def line(name, a, b, goal):
        print("%-16s %10.2f ms  vs %10.2f ms   ratio %6.2f   (goal %s)" % (name, a * 1e3, b * 1e3, a / b, goal),
              flush=True)

    with tempfile.TemporaryDirectory(prefix="vortell-surfaces-") as work:
        line("studio change", studio_change(tool, work, args.changes), cli_change(tool, work, args.changes // 2),
             "<= 0.1 x set+mesh")
        # Both save the settings file durably; the studio flushes it behind its answer, `vortell set`
        # before it ends. The same on a memory file system, where the flush costs nothing, shows the
        # rest apart from the disk.
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            with tempfile.TemporaryDirectory(prefix="vortell-surfaces-", dir="/dev/shm") as memory:
                line("  in memory", studio_change(tool, memory, args.changes),
                     cli_change(tool, memory, args.changes // 2), "the same, no disk flush")

        files = settings_files(os.path.join(work, "in"), args.files)
        batch = {}
        for fmt in ("stl", "3mf", "glb"):
            out = os.path.join(work, fmt)
            argv = [tool, "mesh", "--quiet", *files, "-o", out + "/", "--format", fmt]
            batch[fmt] = fresh_median(5, out, lambda: run(argv))
        copy = os.path.join(work, "copy")

        copying = fresh_median(5, copy, lambda: run(["cp", "-r", os.path.join(work, "stl"), copy]))
        line("STL batch", batch["stl"], copying, "<= 2.5 x cp -r, %d files" % args.files)
        line("3MF batch", batch["3mf"], batch["stl"], "<= 1.5 x STL batch")
        line("GLB batch", batch["glb"], batch["stl"], "<= 1.5 x STL batch")

        line("start-up", spawn_time([tool, "--version"], 200), spawn_time(["/bin/true"], 200),
             "<= 3 x /bin/true")

        pictures = files[: args.pictures]

        def preview(jobs):
            out = os.path.join(work, "png%d" % jobs) + "/"
            return best_of(2, lambda: run([tool, "preview", "--quiet", *pictures, "-o", out, "--jobs", str(jobs)]))

        if "--jobs" in subprocess.run([tool, "help", "preview"], capture_output=True, text=True).stdout:
            line("preview batch", preview(1), preview(cores),
                 "speed-up near %d, %d pictures, --jobs 1 vs %d" % (cores, len(pictures), cores))
        else:
            print("preview batch    (this tool draws on one core: no --jobs)")

    ratios = module_vs_floor(build)
    if ratios:
        print("module vs floor  %.2f .. %.2f us a request   ratio %.2f .. %.2f   (vortell_bench, grids 0..6)" %
              (min(r[0] for r in ratios), max(r[0] for r in ratios), min(r[1] for r in ratios),
               max(r[1] for r in ratios)))
    else:
        print("module vs floor  (no vortell_bench in %s: configure with the tests)" % build)


if __name__ == "__main__":
    sys.exit(main())

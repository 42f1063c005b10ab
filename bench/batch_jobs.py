#!/usr/bin/python3
"""How a batch of mesh files uses the CPUs it is given, against copying the same bytes.

Usage: bench/batch_jobs.py BUILD_DIR [--files N] [--runs N] [--cpus LIST ...] [--quiet]

For each CPU list (default `0` and `0-2`, as `taskset -c` takes it) it times, under that list:
  --jobs 1     `vortell mesh FILES -o OUT/{name}.stl --jobs 1`
  --jobs 3     the same with --jobs 3
  default      the same without --jobs (one worker per CPU the process may run on)
  cp -r        `cp -r` of the folder the batch wrote
over N settings files (default 1,000) of every grid size. The "wrote" lines go to /dev/null, as a
script's would (--quiet passes --quiet to the tool). Each figure is the median of the runs (default
7), each into a new folder after the disk took what the last run wrote; the variants take turns, so
that a change of the machine's load falls on all of them alike. It prints times and ratios and judges
nothing.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from surfaces import run, settings_files  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--cpus", nargs="+", default=["0", "0-2"])
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "vortell")
    quiet = ["--quiet"] if args.quiet else []

    with tempfile.TemporaryDirectory(prefix="vortell-jobs-") as work:
        files = settings_files(os.path.join(work, "in"), args.files)
        out = os.path.join(work, "out")
        copy = os.path.join(work, "copy")
        batch = [tool, "mesh", *quiet, *files, "-o", os.path.join(out, "{name}.stl")]
        print("%d settings files, %d runs each, load %.1f" % (args.files, args.runs, os.getloadavg()[0]))
        for cpus in args.cpus:
            pin = ["taskset", "-c", cpus]
            variants = {
                "--jobs 1": lambda: run(pin + batch + ["--jobs", "1"]),
                "--jobs 3": lambda: run(pin + batch + ["--jobs", "3"]),
                "default": lambda: run(pin + batch),
                # The batch's own output, whichever variant wrote it last: the same bytes every time.
                "cp -r": lambda: run(pin + ["cp", "-r", out, copy]),
            }
            times = {name: [] for name in variants}
            for k in range(args.runs):
                names = list(variants)
                for name in names[k % len(names):] + names[: k % len(names)]:
                    if name == "cp -r" and not os.path.isdir(out):
                        run(pin + batch)
                    shutil.rmtree(copy if name == "cp -r" else out, ignore_errors=True)
                    os.sync()
                    times[name].append(variants[name]())
            median = {name: statistics.median(t) for name, t in times.items()}
            one, cp = median["--jobs 1"], median["cp -r"]
            print("taskset -c %s" % cpus)
            for name, t in median.items():
                print("  %-9s %8.1f ms  (%.1f .. %.1f)   %5.2f x --jobs 1   %5.2f x cp -r" %
                      (name, t * 1e3, min(times[name]) * 1e3, max(times[name]) * 1e3, t / one, t / cp),
                      flush=True)


if __name__ == "__main__":
    sys.exit(main())

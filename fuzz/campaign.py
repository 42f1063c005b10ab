#!/usr/bin/env python3
"""A fuzz campaign: every target of a fuzz build for a stretch of hours, on a set of cores, at the
lowest priority. Each target runs as its test does (its seeds, limits and findings' folder, read from
ctest), with -fork and crashes, timeouts and running out of memory collected rather than ending it.

The fast targets reach ten million executions on a core or a fraction of one: they take turns on the
first cores, one lane of turns a core, each for its share of the time; the others run side by side on
the remaining cores for the whole campaign, each with as many processes as its weight. Grown corpora go to WORK/corpus/<target>,
findings to WORK/findings, logs to WORK/logs; the last line printed per target is its executions.

  fuzz/campaign.py build/fuzz /tmp/campaign --minutes 50 --cores 0-4
"""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time

# Targets that take turns on a core, lane by lane, and their shares of its time.
LANES = [{"fuzz_value_parsers": 0.05, "fuzz_write_path": 0.40, "fuzz_ini_reader": 0.55}, {"fuzz_request": 1.0}]
TURNS = [name for lane in LANES for name in lane]
# The others, each with this many processes on the remaining cores (the slow ones get most).
WEIGHTS = {"fuzz_studio_api": 4, "fuzz_web_module": 3, "fuzz_mesh_encoders": 3, "fuzz_host_library": 2,
           "fuzz_settings_report": 2, "fuzz_ini_editor": 2}


def cores(text):
    out = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        out.extend(range(int(low), int(high or low) + 1))
    return out


def tests(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "-N", "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test["command"]
        options = [a for a in command[1:] if a.startswith("-") and not a.startswith("-max_total_time")]
        folders = [a for a in command[1:] if not a.startswith("-")]
        found[test["name"]] = (command[0], options, folders[1:])  # the first folder is the test's own
    return found


def start(binary, options, seeds, work, name, cpus, workers, seconds):
    corpus = os.path.join(work, "corpus", name)
    os.makedirs(corpus, exist_ok=True)
    options = [o for o in options if not o.startswith("-artifact_prefix=")]
    command = ["nice", "-n", "19", "taskset", "-c", ",".join(map(str, cpus)), binary,
               "-fork=%d" % workers, "-ignore_crashes=1", "-ignore_timeouts=1", "-ignore_ooms=1",
               "-max_total_time=%d" % seconds, "-artifact_prefix=%s/" % os.path.join(work, "findings", name),
               *options, corpus, *seeds]
    os.makedirs(os.path.join(work, "findings", name), exist_ok=True)
    log = open(os.path.join(work, "logs", name + ".log"), "w")
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd=work)


def executions(work, name):
    last = None
    path = os.path.join(work, "logs", name + ".log")
    if not os.path.exists(path):
        return last
    with open(path, errors="replace") as log:
        for line in log:
            match = re.match(r"#(\d+):? ", line)
            if match:
                last = int(match.group(1))
    return last


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--cores", default="0-%d" % (os.cpu_count() - 1))
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(os.path.join(work, "logs"), exist_ok=True)
    found = tests(args.build)
    missing = (set(TURNS) | set(WEIGHTS)) ^ set(found)
    if missing:
        sys.exit("campaign.py: the targets and the campaign's plan differ: " + ", ".join(sorted(missing)))
    cpus = cores(args.cores)
    total = args.minutes * 60
    end = time.monotonic() + total
    lanes = len(LANES) if len(cpus) > len(LANES) else 0  # too few cores: everything side by side
    side = [start(*found[n], work, n, cpus[lanes:], w, total) for n, w in WEIGHTS.items()]

    def turns(lane, cpu):
        for name, share in lane.items():
            seconds = min(total * share, end - time.monotonic())
            if seconds > 1:
                start(*found[name], work, name, cpu if isinstance(cpu, list) else [cpu], 1, seconds).wait()

    threads = [threading.Thread(target=turns, args=(lane, cpus[k] if lanes else cpus)) for k, lane in enumerate(LANES)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for process in side:
        process.wait()
    for name in list(TURNS) + list(WEIGHTS):
        print(name, executions(work, name))


if __name__ == "__main__":
    main()

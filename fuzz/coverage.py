#!/usr/bin/env python3
"""What each fuzz target's inputs reach of the product code it links: every target of a coverage build
(the fuzz-coverage preset) replays its seeds, as its test names them, and the corpora of a campaign when
given (WORK/corpus/<target>); llvm-cov then counts the lines and branches under src/ and bindings/ in
that target.

  fuzz/coverage.py build/fuzz-coverage /tmp/coverage-start
  fuzz/coverage.py build/fuzz-coverage /tmp/coverage-end --campaign /tmp/campaign
"""
import argparse
import concurrent.futures
import json
import os
import subprocess

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = {"profdata": "llvm-profdata-14", "cov": "llvm-cov-14"}


def tests(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "-N", "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    for test in json.loads(listing)["tests"]:
        command = test["command"]
        folders = [a for a in command[1:] if not a.startswith("-")]
        yield test["name"], command[0], folders[1:]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("out")
    parser.add_argument("--campaign", help="a campaign's folder, whose corpora are replayed too")
    parser.add_argument("--jobs", type=int, default=1, help="targets replayed at once")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    print("| target | inputs | lines | branches |")
    print("|---|---|---|---|")

    def measure(test):
        name, binary, seeds = test
        folders = [s for s in seeds if os.path.isdir(s)]
        if args.campaign:
            grown = os.path.join(args.campaign, "corpus", name)
            folders += [grown] if os.path.isdir(grown) else []
        inputs = sum(len(os.listdir(f)) for f in folders if os.path.isdir(f))
        raw = os.path.join(out, name + ".profraw")
        data = os.path.join(out, name + ".profdata")
        # An empty first folder: libFuzzer adds nothing to the folders it replays.
        scratch = os.path.join(out, name + "-new")
        os.makedirs(scratch, exist_ok=True)
        replay = subprocess.run([binary, "-runs=0", "-timeout=60", "-rss_limit_mb=8192", scratch, *folders],
                                env={**os.environ, "LLVM_PROFILE_FILE": raw}, cwd=out, capture_output=True)
        if replay.returncode != 0:
            return "%s: the replay failed (%d)" % (name, replay.returncode)
        subprocess.run([TOOLS["profdata"], "merge", "-sparse", raw, "-o", data], check=True)
        report = subprocess.run([TOOLS["cov"], "export", binary, "-instr-profile=" + data, "-summary-only",
                                 os.path.join(SOURCE, "src"), os.path.join(SOURCE, "bindings")],
                                check=True, capture_output=True, text=True).stdout
        totals = json.loads(report)["data"][0]["totals"]
        lines, branches = totals["lines"], totals["branches"]
        return "| `%s` | %d | %.1f %% of %d | %.1f %% of %d |" % (name, inputs, lines["percent"], lines["count"],
                                                                  branches["percent"], branches["count"])

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for row in pool.map(measure, list(tests(args.build))):
            print(row, flush=True)

if __name__ == "__main__":
    main()

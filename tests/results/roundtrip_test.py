#!/usr/bin/env python3
"""Round trip on real runs: the end-to-end tests' console captures and result files (one
and three processes) read back by the reader give exactly the figures printed, the
console and the file of a run give the same JSON apart from where it came from, and the
summaries recomputed from the per-rank figures agree with the printed ones.

Usage: roundtrip_test.py READER E2E_WORK
"""
import glob
import json
import math
import re
import subprocess
import sys

reader, work = sys.argv[1:3]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


# The figure pattern of the end-to-end tests (tests/e2e/common.sh): a number before a unit.
FIGURE = re.compile(r"^.* (-?(inf|nan|[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?)) +(Secs\.|Files/sec\.|Millions |MB/sec\.|times\.).*$")


def printed(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [float(m.group(1)) for m in map(FIGURE.match, f.read().split("\n")) if m]


def in_print_order(run):
    """The run's figures in the order the benchmark prints them."""
    ms = run["measurements"]
    out = []
    for key in ("LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite"):
        s = ms[key]["single"]
        out += [s["seconds"]] + ([s["millions_per_s"]] if "millions_per_s" in s else []) + [s["rate"]]
    if run["processes"] == 1:
        return out
    for key in ("LowerFiles", "HigherFiles"):
        for w in ms[key]["workers"]:
            out += [w["seconds"], w["rate"]]
        s = ms[key]["summary"]
        out += [s["overall"], s["improvement"], s["average_per_worker"]]
    for first, second, write, read in (("LowWrite", "LowRead", "LowWrite", "LowRead"),
                                       ("HighRead", "HighWrite", "HighWrite", "HighRead")):
        for key in (first, second):
            for w in ms[key]["workers"]:
                out += [w["seconds"], w["millions_per_s"], w["rate"]]
        for key in (write, read):
            s = ms[key]["summary"]
            out += [s["overall_millions_per_s"], s["overall"], s["improvement"]]
        out += [ms[write]["summary"]["average_per_worker"], ms[read]["summary"]["average_per_worker"]]
    return out


def read(path):
    result = subprocess.run([reader, path], capture_output=True)
    check(result.returncode == 0, f"{path} is read (status {result.returncode}) {result.stderr.decode()}")
    return json.loads(result.stdout)["runs"][0] if result.returncode == 0 else None


for test, processes in (("np1", 1), ("np3", 3)):
    console = f"{work}/{test}/console.txt"
    files = glob.glob(f"{work}/{test}/run/results_korrowind_*")
    check(len(files) == 1, f"{test}: one result file")
    if len(files) != 1:
        continue
    runs = {"console": read(console), "file": read(files[0])}
    if None in runs.values():
        continue
    for form, path in (("console", console), ("file", files[0])):
        run = runs[form]
        check(run["complete"] and run["processes"] == processes, f"{test} {form}: complete, {processes} processes")
        want, got = printed(path), in_print_order(run)
        same = len(want) == len(got) and all(g is not None and g == w for w, g in zip(want, got))
        check(same, f"{test} {form}: the {len(want)} printed figures read back exactly")
        for key, m in run["measurements"].items():
            for c in m.get("summary", {}).get("checks", []):
                # The data, whatever they say: printed against recomputed.
                print(f"    {test} {form} {key} {c['figure']}: printed {c['printed']}, recomputed "
                      f"{c['recomputed']:.9g}, {'agrees' if c['agrees'] else 'DISAGREES'}")
        checks = [c for m in run["measurements"].values() for c in m.get("summary", {}).get("checks", [])]
        check(len(checks) == (0 if processes == 1 else 22) and all(c["agrees"] for c in checks),
              f"{test} {form}: {len(checks)} summaries recomputed agree within printed precision")
    sources = {form: runs[form].pop("source") for form in runs}
    for form in runs:
        runs[form].pop("notes")
        runs[form].pop("result_saved")
    check(runs["console"] == runs["file"], f"{test}: console and result file give the same JSON apart from the source")
    same_name = all(sources["console"][k] == sources["file"][k] and sources["file"][k]
                    for k in ("zone", "date_time", "host", "result_file"))
    check(same_name, f"{test}: the console's closing line and the file's name give the same zone, time and host")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

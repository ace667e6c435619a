#!/usr/bin/env python3
"""Charts drawn by gnuplot: for every run and measurement an SVG with one point per worker
(slow ones red), a PNG, and the data beside them; the spread over runs per process count.

Usage: charts_test.py READER FIXTURES WORK
"""
import os
import re
import shutil
import subprocess
import sys

reader, fixtures, work = sys.argv[1:4]
out = os.path.join(work, "charts")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(work, exist_ok=True)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


# Two five-process runs: the fixture and a second run of the same workers whose rank 0 took
# a little longer (an input given twice would count once).
second = os.path.join(work, "np5_second_run.txt")
with open(f"{fixtures}/np5_file_slow.txt") as f:
    text = f.read()
with open(second, "w") as f:
    f.write(text.replace("The system spent: 3.65599 Secs.", "The system spent: 3.7 Secs.", 1))
inputs = ["np5_file_slow.txt", "np3_console_warnings.txt", "np5_file_slow.txt"]
paths = [f"{fixtures}/{inputs[0]}", f"{fixtures}/{inputs[1]}", second]
subprocess.run([reader, "--charts", out, *paths], check=True, stdout=subprocess.DEVNULL)

MEASUREMENTS = ["LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite"]
SLOW = {"LowerFiles": 1, "HighRead": 1, "HighWrite": 1}  # rank 3 of the five-process fixture
# gnuplot's SVG draws each point as a <use> of a point symbol, placed with translate().
POINT = re.compile(r"<use xlink:href='#gpPt\d+' transform='translate\([^)]*\)[^>]*color='([^']*)'")
RED = "rgb(214,  39,  40)"

for run, name in enumerate(inputs, 1):
    workers = 4 if name.startswith("np5") else 2
    for m in MEASUREMENTS:
        base = os.path.join(out, f"run{run}_{m}")
        svg = open(base + ".svg").read() if os.path.exists(base + ".svg") else ""
        points = POINT.findall(svg)
        check(svg.startswith("<?xml") and "</svg>" in svg and len(points) == workers,
              f"run{run}_{m}.svg: {len(points)} points for {workers} workers")
        if name.startswith("np5"):
            red = sum(1 for c in points if c == RED)
            check(red == SLOW.get(m, 0), f"run{run}_{m}.svg: {red} slow points in red")
        with open(base + ".png", "rb") as f:
            png = f.read()
        check(png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 2000, f"run{run}_{m}.png: a PNG of {len(png)} bytes")
        rows = [l for l in open(base + ".dat") if not l.startswith("#") and l.strip()]
        check(len(rows) == workers, f"run{run}_{m}.dat: {len(rows)} rows beside the chart")

# The spread over the two five-process runs; no spread for the lone three-process run.
for m in MEASUREMENTS:
    base = os.path.join(out, f"runs_np5_{m}")
    svg = open(base + ".svg").read()
    points = POINT.findall(svg)
    # Two runs: 4 workers and rank 0 each, a median point each, and the key's samples.
    check(len(points) >= 2 * (4 + 1 + 1), f"runs_np5_{m}.svg: {len(points)} points")
    check(os.path.getsize(base + ".png") > 2000, f"runs_np5_{m}.png is drawn")
check(not any(f.startswith("runs_np3_") for f in os.listdir(out)), "no spread chart for a single run")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

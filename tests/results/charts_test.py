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
# Rank 3 of the five-process fixture; its block measurements are too short to judge.
SLOW = {"LowerFiles": 1}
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
            if m in SLOW:
                check("slow below" in open(base + ".gp").read(), f"run{run}_{m}.gp: judged, its slow limit drawn")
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

# Real runs of 1, 2 and 3 processes (the two-process one has a single worker row and no
# slow point: a plot clause with nothing to draw crashed gnuplot's PNG).
for name, workers in [("np1_console.txt", 0), ("clean_runs/np2_a_console.txt", 1), ("np3_console.txt", 2)]:
    d = os.path.join(work, "charts_" + os.path.basename(name))
    shutil.rmtree(d, ignore_errors=True)
    r = subprocess.run([reader, "--charts", d, f"{fixtures}/{name}"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    check(r.returncode == 0, f"{name}: charts drawn, exit {r.returncode} {r.stderr.decode(errors='replace').strip()}")
    for m in MEASUREMENTS:
        png = os.path.join(d, f"run1_{m}.png")
        if workers == 0:
            check(not os.path.exists(png), f"{name}: no chart of workers for one process")
            continue
        ok = os.path.exists(png) and open(png, "rb").read(8) == b"\x89PNG\r\n\x1a\n"
        svg = open(os.path.join(d, f"run1_{m}.svg")).read() if ok else ""
        check(ok and len(POINT.findall(svg)) == workers, f"{name}: run1_{m}.png and .svg with {workers} point(s)")
        if workers == 1:
            script = open(os.path.join(d, f"run1_{m}.gp")).read()
            check("slow below" not in script and "median" in script,
                  f"{name}: run1_{m}: one worker, not judged: the median drawn, no slow limit")
    if workers == 1:
        page = subprocess.run([reader, "--format", "html", f"{fixtures}/{name}"], capture_output=True, text=True).stdout
        check("slow limit" not in page and '<g class="limit">' not in page and "Not judged: 1 worker." in page,
              f"{name}: the page speaks of no slow limit where no worker was judged")
    leftovers = [f for f in os.listdir(d) if f.startswith(".")] if os.path.isdir(d) else []
    check(not leftovers, f"{name}: no working directory left behind ({leftovers})")

# A directory others can write: names planted there as symbolic links to a file of the
# user's are replaced, never followed; the file they point to stays as it was.
shared = os.path.join(work, "charts_shared")
shutil.rmtree(shared, ignore_errors=True)
os.makedirs(shared)
os.chmod(shared, 0o1777)
victim = os.path.join(work, "victim.txt")
with open(victim, "w") as f:
    f.write("the user's own file\n")
for planted in ["run1_LowerFiles.dat", "run1_LowerFiles.gp", "run1_LowerFiles.svg", "run1_HighRead.png", "charts.gp"]:
    os.symlink(victim, os.path.join(shared, planted))
r = subprocess.run([reader, "--charts", shared, f"{fixtures}/np3_console.txt"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)
check(r.returncode == 0, f"planted links: charts drawn, exit {r.returncode} {r.stderr.decode(errors='replace')}")
check(open(victim).read() == "the user's own file\n", "planted links: the file they point to is untouched")
check(not any(os.path.islink(os.path.join(shared, p)) for p in os.listdir(shared)),
      "planted links: every name in the directory is the reader's own file now")

# A host name holding a double quote keeps it in the slow rank's label.
quoted = os.path.join(work, "quoted_host.txt")
with open(quoted, "w") as f:
    f.write(text.replace("@node03", '@no"de03'))
d = os.path.join(work, "charts_quoted")
shutil.rmtree(d, ignore_errors=True)
r = subprocess.run([reader, "--charts", d, quoted], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
svg = open(os.path.join(d, "run1_LowerFiles.svg")).read() if r.returncode == 0 else ""
check(r.returncode == 0 and ('3 @no"de03' in svg or "3 @no&quot;de03" in svg),
      f"a host name with a double quote in the label (exit {r.returncode})")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

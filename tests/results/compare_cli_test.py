#!/usr/bin/env python3
"""drives_results compare on the command line: verdicts, exit statuses, process counts that
do not match, runs left out, and the same comparison in every form.

The sets of runs are a real three-process result file with every rate scaled (and every
time scaled back), so that a side is that run at a chosen speed with a chosen noise.

Usage: compare_cli_test.py READER FIXTURES WORK
"""
import csv
import glob
import io
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scale_run  # noqa: E402

reader, fixtures, work = sys.argv[1:4]
work = os.path.join(work, "compare")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def scaled(source, factor, name):
    """The run of `source` with every rate times `factor` and every time divided by it."""
    path = os.path.join(work, name)
    scale_run.scale_file(source, path, factor)
    return path


NOISE = [0, 1, -1, 0.5, -0.5]  # times 2 %


def side(name, level, count, source="np3_file.txt"):
    return [scaled(f"{fixtures}/{source}", level * (1 + 0.02 * NOISE[i % 5]), f"{name}{i}.txt") for i in range(count)]


def compare(baseline, candidate, *extra):
    return subprocess.run([reader, "compare", "--baseline", *baseline, "--candidate", *candidate, *extra],
                          capture_output=True, text=True)


def verdicts(doc):
    return [f["verdict"] for g in doc["groups"] for f in g["figures"]]


base5 = side("base", 1.0, 5)

# A 30 % drop, 5 runs a side, 2 % noise: every figure slower, exit 4.
drop = side("drop", 0.7, 5)
r = compare(base5, drop, "--format", "json")
check(r.returncode == 4, f"30 % drop: exit {r.returncode}, expected 4")
doc = json.loads(r.stdout)
v = verdicts(doc)
# Six measurements, three figures each and two hosts each.
check(len(v) == 6 * 5 and set(v) == {"slower"}, f"30 % drop: every figure slower ({len(v)} figures: {set(v)})")
fig = doc["groups"][0]["figures"][0]
check(fig["baseline"]["n"] == 5 and fig["candidate"]["n"] == 5 and abs(fig["ratio"] - 0.7) < 0.01
      and fig["ci_low"] <= fig["ratio"] <= fig["ci_high"] < 0.95 and fig["p_method"] == "exact"
      and abs(fig["p_value"] - 2 / 252) < 1e-9,
      f"30 % drop: n, ratio, interval and exact p = 2/252 ({fig})")
hosts = sorted({f["host"] for f in doc["groups"][0]["figures"] if f["figure"] == "host"})
check(hosts == ["n2", "node-01.cluster_a"], f"hosts on both sides compared: {hosts}")

# The same inputs give the same output, byte for byte (the bootstrap's seed is fixed).
check(compare(base5, drop, "--format", "json").stdout == r.stdout, "the same comparison twice: the same JSON")

# Every form carries the same figures: the CSV's rows are the JSON's figures.
rows = list(csv.DictReader(io.StringIO(compare(base5, drop, "--format", "csv").stdout, newline="")))
figures = doc["groups"][0]["figures"]
same = len(rows) == len(figures) and all(
    row["measurement"] == f["measurement"] and row["figure"] == f["figure"] and row["verdict"] == f["verdict"]
    and float(row["ratio"]) == f["ratio"] and float(row["ci_low"]) == f["ci_low"]
    and float(row["p_value"]) == f["p_value"] and int(row["baseline_n"]) == f["baseline"]["n"]
    for row, f in zip(rows, figures))
check(same, "CSV rows equal the JSON's figures")
table = compare(base5, drop, "--format", "table")
check(table.returncode == 4 and "Verdicts: 30 slower, 0 faster" in table.stdout, "table: the verdicts counted")

# The table counts runs in words that agree with the numbers.
for nb, nc, said in [(5, 5, "5 baseline runs and 5 candidate runs"), (1, 1, "1 baseline run and 1 candidate run"),
                     (5, 1, "5 baseline runs and 1 candidate run")]:
    t = compare(base5[:nb], drop[:nc], "--format", "table")
    check(f"3 processes: {said}\n" in t.stdout, f"table of {nb} against {nc} runs says \"{said}\"")

# Identical sets: no clear difference, exit 0.
r = compare(base5, side("same", 1.0, 5), "--format", "json")
check(r.returncode == 0 and set(verdicts(json.loads(r.stdout))) == {"no clear difference"},
      f"identical sets: no clear difference, exit {r.returncode}")

# 3 runs a side that overlap: undecided, with the number of runs that would decide.
r = compare(base5[:3], side("three", 0.99, 3), "--format", "json")
doc = json.loads(r.stdout)
check(r.returncode == 0 and set(verdicts(doc)) == {"undecided"}, f"3 a side: undecided, exit {r.returncode}")
check(all(f["runs_needed"] is not None and f["runs_needed"] >= 5 for f in doc["groups"][0]["figures"]),
      "3 a side: says how many runs would decide")

# A wider tolerance turns a 30 % drop into no clear difference... only where the whole
# interval lies within it.
r = compare(base5, drop, "--format", "json", "--tolerance", "0.5")
check(r.returncode == 0 and set(verdicts(json.loads(r.stdout))) == {"no clear difference"},
      "--tolerance 0.5: a 30 % drop is no clear difference")

# Another process count: said plainly, never mixed, nothing compared.
five = side("five", 0.7, 5, "np5_file_slow.txt")
r = compare(base5, five, "--format", "table")
check(r.returncode == 0, f"3 against 5 processes: exit {r.returncode}")
check("Not compared: no candidate run of 3 processes" in r.stdout
      and "Not compared: no baseline run of 5 processes" in r.stdout, "3 against 5 processes: said in the table")
check(r.stdout.count("no candidate run of 3 processes") == 1 and r.stdout.count("no baseline run of 5 processes") == 1,
      "3 against 5 processes: each said once, with its group, not again as a note")
check("(the baseline's runs: 3 processes)" in r.stdout and "(the candidate's runs: 5 processes)" in r.stdout,
      "3 against 5 processes: the other side's process counts")
r = compare([f"{fixtures}/np1_file.txt"], five, "--format", "table")
check("(the baseline's runs: 1 process)" in r.stdout, "one process: said in the singular")
check("nothing compared" in r.stderr, "3 against 5 processes: said on standard error")

# A measurement with warnings is left out of that run's figures, with a note.
r = compare(base5 + [f"{fixtures}/np3_console_warnings.txt"], drop, "--format", "json")
doc = json.loads(r.stdout)
notes = doc["notes"]
check(any("baseline run 6" in n and "LowerFiles left out of the comparison: warnings about its figures" in n
          for n in notes), f"warned measurement left out, with a note: {notes}")
n_base = {f["measurement"]: f["baseline"]["n"] for f in doc["groups"][0]["figures"] if f["figure"] == "single"}
check(n_base["LowerFiles"] == 5 and n_base["LowWrite"] == 6, f"the warned run counts only where it is clean: {n_base}")

# An incomplete run: its missing measurements are left out, with a note.
r = compare(base5 + [f"{fixtures}/truncated_file.txt"], drop, "--format", "json")
notes = json.loads(r.stdout)["notes"]
check(any("baseline run 6" in n and "left out of the comparison" in n for n in notes),
      f"incomplete run's measurements left out: {notes}")

# An input given twice on a side (overlapping globs, a copy, a hard link) counts once, with
# a note: the comparison is that of each input once.
once = compare(base5[:3], drop[:3], "--format", "json")
copy = os.path.join(work, "copy_of_base0.txt")
shutil.copy(base5[0], copy)
link = os.path.join(work, "link_to_drop0.txt")
os.link(drop[0], link)
twice = compare(base5[:3] + base5[:3] + [copy], drop[:3] + [link] + drop[:3], "--format", "json")
check(once.returncode == 0 and twice.returncode == 0, f"inputs given twice: exit {twice.returncode}, given once "
      f"{once.returncode}")
doc_once, doc_twice = json.loads(once.stdout), json.loads(twice.stdout)
check(doc_twice["groups"] == doc_once["groups"], "inputs given twice: the comparison of each input once")
repeated = [n for n in doc_twice["notes"] if n not in doc_once["notes"]]
check(len(repeated) == 8 and all(n.endswith(", counted once") for n in repeated)
      and sum(n.startswith("baseline: ") for n in repeated) == 4 and "same content" in repeated[3]
      and "is the same file as" in repeated[4], f"inputs given twice: a note on each repeat ({repeated})")

# Usage: -o naming an input is refused before anything is read; -o writes the file whole.
r = compare(base5, drop, "-o", base5[0])
check(r.returncode == 2 and "is one of the inputs" in r.stderr, f"-o an input: exit {r.returncode}")
page = os.path.join(work, "compare.html")
r = compare(base5, drop, "--format", "html", "-o", page)
check(r.returncode == 4 and os.path.getsize(page) > 0, f"html to a file: exit {r.returncode}")
with open(page) as f:
    html = f.read()
check("<script" not in html and not re.search(r"(src|href)\s*=", html), "html: no script, nothing linked")
check(html.index('class="compare"') < html.index("Baseline runs") < html.index("Candidate runs"),
      "html: the verdict table first, then each side's runs")
check("Holm's method" in html and "do not overlap" not in html,
      "html: the page states the rule the verdicts follow (the rank test adjusted by Holm's method)")
r = compare(["-"], ["-"])
check(r.returncode == 2, f"standard input on both sides: exit {r.returncode}")
# Values out of range, NaN among them (it compares false with every limit), are usage errors.
for option, value in [("--tolerance", "nan"), ("--tolerance", "-nan"), ("--tolerance", "1"), ("--slow-fraction", "nan"),
                      ("--slow-deviations", "nan")]:
    r = compare(base5, drop, option, value)
    check(r.returncode == 2 and not r.stdout, f"{option} {value}: exit {r.returncode}, expected 2")
r = compare(base5, [f"{fixtures}/garbage.bin"])
check(r.returncode == 1 and "garbage.bin" in r.stderr, f"input that is not a run: exit {r.returncode}")
r = subprocess.run([reader, "compare", "--help"], capture_output=True, text=True)
check(r.returncode == 0 and "4 some figure is slower" in r.stdout, "--help documents the exit statuses")
check("- is standard output" in r.stdout, "--help says that -o - is standard output")

# A host name with bytes of its own (a quote, a control byte, one that is not UTF-8) goes into
# the page's data-host attribute escaped and printable, never raw.
odd = []
for i, name in enumerate(base5[:5] + drop[:5]):
    path = os.path.join(work, f"odd{i}.txt")
    with open(name, "rb") as f:
        data = f.read().replace(b"@n2", b'@n"2\x01\xff<')
    with open(path, "wb") as f:
        f.write(data)
    odd.append(path)
r = subprocess.run([reader, "compare", "--format", "html", "--baseline", *odd[:5], "--candidate", *odd[5:]],
                   capture_output=True)
attrs = re.findall(rb'data-host="([^"]*)"', r.stdout)
check(r.returncode == 4 and any(a.startswith(b"n") and a.endswith(b"&quot;2\\x01\\xff&lt;") for a in attrs)
      and not any(c < 0x20 or c >= 0x80 for a in attrs for c in a),
      f"html: a host's odd bytes escaped in its attribute ({sorted(set(attrs))[:3]})")

# The worked example of docs/results.md: five real one-process runs a side, alternating
# between a directory on the disk (baseline) and one in tmpfs (candidate), on a 2-core
# machine under heavy load from other jobs.
real = f"{fixtures}/compare_np1"
r = compare(sorted(glob.glob(f"{real}/disk_*.txt")), sorted(glob.glob(f"{real}/tmpfs_*.txt")), "--format", "json")
doc = json.loads(r.stdout)
got = {f["measurement"]: (f["verdict"], f["runs_needed"]) for f in doc["groups"][0]["figures"]}
check(r.returncode == 0 and got == {
    "LowerFiles": ("undecided", 183), "HigherFiles": ("undecided", 27), "LowWrite": ("undecided", 105),
    "LowRead": ("undecided", 107), "HighRead": ("undecided", None), "HighWrite": ("undecided", 6)},
    f"the documented example: verdicts and runs needed as in docs/results.md ({got})")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)

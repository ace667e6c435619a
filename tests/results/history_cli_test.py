#!/usr/bin/env python3
"""drives_results history on the command line: the exit statuses over small archives made by
`drives_results archive add` from the project's own captures (too short a history: 3; a
steady one: 0; a step to slower: 4; usage errors: 2; an archive that cannot be read: 1),
the filters, every form, the textfile and the charts.

A history is a real three-process result file with every rate scaled (and every time
scaled back), one run a day by the files' modification times, which the archive takes as
the runs' times where a result-file name gives none.

The site's nightly line of docs/results.md runs with the test's own paths: an ingest of a
spool that `archive spool` filled, the history into a textfile directory and the page.

Usage: history_cli_test.py READER FIXTURES WORK RESULTS_MD
"""
import csv
import io
import json
import os
import random
import re
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scale_run  # noqa: E402

reader, fixtures, work, results_md = sys.argv[1:5]
work = os.path.join(work, "history")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
DAY = 86400
START = 1790812800  # 2026-10-01T00:00:00Z


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def run(*args):
    return subprocess.run([reader, *args], capture_output=True, text=True)


def noise(random_numbers):
    """Up to 2 % either way, independent from run to run (a pattern that repeats would be a
    correlation of the runs, which the judging rightly widens its tests for); a different
    figure for each run, as the archive keeps a run of the same content once."""
    return random_numbers.uniform(-0.02, 0.02)


def history_files(name, levels, source="np3_file.txt"):
    """A run a day at each level (a factor of the source's rates), with 2 % noise."""
    paths = []
    random_numbers = random.Random(45)
    for i, level in enumerate(levels):
        path = os.path.join(work, f"{name}{i:02d}.txt")
        scale_run.scale_file(os.path.join(fixtures, source), path, level * (1 + noise(random_numbers)))
        os.utime(path, (START + i * DAY, START + i * DAY))
        paths.append(path)
    return paths


def archive(name, inputs):
    db = os.path.join(work, name + ".sqlite")
    r = run("archive", "add", "--db", db, *inputs)
    check(r.returncode == 0, f"{name}: archive add of {len(inputs)} runs ({r.returncode}: {r.stderr.strip()[:200]})")
    return db


# The clean runs of four processes as they came: five runs, too few to judge.
clean = sorted(os.path.join(fixtures, "clean_runs", n) for n in os.listdir(os.path.join(fixtures, "clean_runs"))
               if n.startswith("np4_"))
for i, path in enumerate(clean):
    copy = os.path.join(work, os.path.basename(path))
    shutil.copyfile(path, copy)
    os.utime(copy, (START + i * DAY, START + i * DAY))
    clean[i] = copy
short_db = archive("short", clean)
steady_db = archive("steady", history_files("steady", [1.0] * 14))
step_db = archive("step", history_files("step", [1.0] * 10 + [0.7] * 4))

# Exit statuses, and what each form says.
r = run("history", "--db", short_db)
check(r.returncode == 3, f"too short a history: status 3 ({r.returncode})")
check("no series had enough history" in r.stderr, "too short a history: said on standard error")
lines = r.stdout.splitlines()
rows = [line for line in lines if line.startswith(("LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead",
                                                   "HighWrite"))]
check(rows and all(line.endswith("not enough history") for line in rows),
      f"too short a history: every series says so ({len(rows)} rows)")

r = run("history", "--db", steady_db, "--format", "json")
check(r.returncode == 0, f"a steady history: status 0 ({r.returncode}: {r.stderr.strip()[:200]})")
doc = json.loads(r.stdout)
states = {s["state"] for s in doc["series"]}
check(states == {"steady"}, f"a steady history: every series steady ({states})")
statement = doc["history"]["rate_statement"]
check(statement.startswith("at these settings about"), f"the JSON states the false-alarm rate ({statement!r})")
r = run("history", "--db", steady_db)
check(r.returncode == 0 and r.stdout.splitlines()[1] == statement + ".",
      "the table states the same rate")
check(all(s["valid_runs"] == 14 and s["runs"] == 14 for s in doc["series"]), "a steady history: 14 runs a series")
check({(s["measurement"], s["scope"]) for s in doc["series"]} >= {("LowerFiles", "rank0"), ("LowerFiles", "overall"),
                                                                   ("LowerFiles", "host")},
      "series of rank 0, the overall figure and the worker hosts")

r = run("history", "--db", step_db, "--format", "json")
check(r.returncode == 4, f"a step to slower: status 4 ({r.returncode}: {r.stderr.strip()[:200]})")
doc = json.loads(r.stdout)
overall = [s for s in doc["series"] if s["measurement"] == "LowerFiles" and s["scope"] == "overall"]
step = overall[0]["step"] if overall else {}
# Placed within two runs of the 11th (the detection's stated precision), on the runs' own days.
placed = {f"2026-10-{11 + k:02d}": 10 + k for k in (-2, -1, 0, 1, 2)}
check(step.get("found") and step.get("direction") == "slower" and step.get("date") in placed
      and step.get("runs_before") == placed[step["date"]] and step.get("runs_before", 0) + step.get("runs_after", 0) == 14
      and step.get("first_run_after") == placed[step["date"]] + 1 and abs(step.get("change", 0) + 0.3) < 0.03,
      f"a step to slower: LowerFiles overall, 30 % lower since about the 11th run ({step})")
check(all(s["state"] == "slower" for s in doc["series"] if s["scope"] in ("overall", "rank0")),
      "a step to slower: every figure of the scaled runs slower")
r = run("history", "--db", step_db, "--format", "table")
check(r.returncode == 4 and step.get("words", "?") in r.stdout, "the table says the step as the JSON does")

r = subprocess.run([reader, "history", "--format", "csv"], capture_output=True, text=True,
                   env=dict(os.environ, DRIVES_DB=step_db))
check(r.returncode == 4 and r.stdout.startswith("measurement,"), f"DRIVES_DB names the archive ({r.returncode})")

# The filters.
r = run("history", "--db", step_db, "--format", "csv", "--measurement", "HighRead")
table = list(csv.DictReader(io.StringIO(r.stdout)))
check(r.returncode == 4 and table and {row["measurement"] for row in table} == {"HighRead"},
      f"--measurement: only its series ({r.returncode}, {len(table)} rows)")
r = run("history", "--db", step_db, "--format", "csv", "--host", "n2")
table = list(csv.DictReader(io.StringIO(r.stdout)))
check(r.returncode == 4 and len(table) == 6 and all(row["scope"] == "host" and row["host"] == "n2" for row in table),
      f"--host of a worker host: its six series alone ({r.returncode}, {[(row['scope'], row['host']) for row in table]})")
r = run("history", "--db", step_db, "--format", "csv", "--since", "2026-10-08")
table = list(csv.DictReader(io.StringIO(r.stdout)))
check(r.returncode == 3 and table and all(row["runs"] == "7" for row in table),
      f"--since: only the runs from then, too few to judge ({r.returncode}, {[row['runs'] for row in table][:3]})")

# Usage errors and archives that cannot be read.
for args, what in [(["--since", "2026-13-01"], "a date that is none"), (["--since", "yesterday"], "not a date"),
                   (["--measurement", "Lower"], "no such measurement"), (["--format", "slow-hosts"], "no such form"),
                   (["--textfile-dir", work, "--format", "json"], "a textfile of another form"),
                   (["--false-alarm-rate", "nan"], "a rate that is no number")]:
    r = run("history", "--db", step_db, *args)
    check(r.returncode == 2, f"usage error, {what}: status 2 ({r.returncode})")
for db, what in [(os.path.join(fixtures, "garbage.bin"), "not SQLite"), (os.path.join(work, "none.sqlite"), "missing")]:
    r = run("history", "--db", db)
    check(r.returncode == 1 and r.stderr.startswith("drives_results history: ") and r.stdout == "",
          f"an archive {what}: status 1, said, nothing written ({r.returncode}: {r.stderr.strip()[:200]})")
check(not os.path.exists(os.path.join(work, "none.sqlite")), "a missing archive is not made")
r = run("history", "--db", step_db, "-o", os.path.join(work, "no", "such", "dir", "out.json"))
check(r.returncode == 1, f"output that cannot be written: status 1 ({r.returncode})")

# The textfile for node_exporter and the charts.
textfiles = os.path.join(work, "textfiles")
os.makedirs(textfiles)
r = run("history", "--db", step_db, "--textfile-dir", textfiles)
prom = os.path.join(textfiles, "drives_history.prom")
check(r.returncode == 4 and os.path.exists(prom) and stat.S_IMODE(os.stat(prom).st_mode) == 0o644,
      f"--textfile-dir: drives_history.prom, mode 0644 ({r.returncode})")
text = open(prom).read() if os.path.exists(prom) else ""
check('drives_history_state{measurement="LowerFiles",scope="overall",processes="3"' in text
      and "drives_history_slower 1\n" in text, "the textfile holds the states and the slower flag")
promtool = shutil.which("promtool")
if promtool:
    p = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True, text=True)
    check(p.returncode == 0, f"promtool check metrics accepts it ({p.stdout.strip()[:200]} {p.stderr.strip()[:200]})")
charts = os.path.join(work, "charts")
r = run("history", "--db", step_db, "--measurement", "LowerFiles", "--format", "html", "-o",
        os.path.join(work, "step.html"), "--charts", charts)
pictures = sorted(n for n in os.listdir(charts) if n.endswith((".svg", ".png"))) if os.path.isdir(charts) else []
check(r.returncode == 4 and len(pictures) == 8 and all(n.startswith("history_") for n in pictures),
      f"--charts: a picture of each LowerFiles series as SVG and PNG ({r.returncode}: {pictures})")
page = open(os.path.join(work, "step.html")).read() if os.path.exists(os.path.join(work, "step.html")) else ""
check(page.count('<figure class="series"') == 4 and "at these settings about" in page,
      "the html form: a figure per series, the rate stated")

# The site's nightly line, as documented, with the test's paths: the spool filled by the
# batch jobs' line, then ingest, history into the textfile directory, and the page.
line = re.search(r"^30 6 \* \* \* drives (.*)$", open(results_md).read(), re.M)
check(line is not None, "docs/results.md gives the nightly line")
if line:
    site = os.path.join(work, "site")
    paths = {"/var/lib/drives": os.path.join(site, "lib"), "/shared/drives-spool": os.path.join(site, "spool"),
             "/var/lib/node_exporter/drives": os.path.join(site, "textfile"), "/var/www/drives": os.path.join(site, "www"),
             "/usr/bin/drives_results": os.path.abspath(reader)}
    for path in list(paths.values())[:4]:
        os.makedirs(path)
    r = run("archive", "spool", paths["/shared/drives-spool"], *history_files("night", [1.0] * 10 + [0.7] * 4))
    check(r.returncode == 0, f"the batch jobs' spool ({r.returncode}: {r.stderr.strip()[:200]})")
    command = line.group(1)
    for old, new in paths.items():
        command = command.replace(old, new)
    r = subprocess.run(["sh", "-c", command], capture_output=True, text=True)
    prom = os.path.join(paths["/var/lib/node_exporter/drives"], "drives_history.prom")
    page_path = os.path.join(paths["/var/www/drives"], "history.html")
    check(r.returncode == 4 and os.path.exists(prom) and "drives_history_slower 1\n" in open(prom).read()
          and os.path.getsize(page_path) > 10000,
          f"the nightly line: ingested, judged slower into the textfile and the page ({r.returncode}: "
          f"{r.stderr.strip()[:300]})")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)

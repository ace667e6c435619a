#!/usr/bin/env python3
"""The prometheus form on a table of inputs, each file checked by Prometheus's own promtool
(`promtool check metrics`) and read back here: no series twice, no timestamps, host names
with quotes, backslashes, line feeds and bytes that are not UTF-8 escaped as the format
requires, and two names apart kept apart; every metric adds up (the worker hosts of a run
to its overall rate, no summary beside the figures it sums); every run set with its time in
UTC whatever its file's zone; validity that follows the table's verdicts; of several runs
the latest of each rank-0 host and process count; --textfile-dir's files, one per rank-0
host and process count, complete, mode 0644 whatever the umask (and -o's file of the
form), left as they were when the reader fails, and each job's kept when jobs write at the
same time; the comparison's time. Skips (77) without promtool.

Usage: prometheus_test.py READER FIXTURES GOLDEN WORK
"""
import calendar
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures  # noqa: E402
import scale_run  # noqa: E402

reader, fixtures, golden, work = sys.argv[1:5]
work = os.path.join(work, "prometheus")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

PROMTOOL = shutil.which("promtool")
if not PROMTOOL:
    print("SKIPPED: no promtool (Debian's prometheus package) on PATH")
    sys.exit(77)

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(?:[^"}]|"(?:[^"\\]|\\.)*")*\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def unescape(value):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "\\": "\\", '"': '"'}[m.group(1)], value)


def samples(text):
    """(name, labels as a dict, value) of every sample line; None for a line that is none."""
    out = []
    for line in text.split("\n"):
        if not line or line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        if not m:
            out.append(None)
            continue
        labels = {k: unescape(v) for k, v in LABEL.findall(m.group(2) or "")}
        out.append((m.group(1), labels, m.group(3)))
    return out


def check_file(what, data):
    """promtool accepts it; every line is a sample with no timestamp; no series twice."""
    path = os.path.join(work, re.sub(r"\W+", "_", what) + ".prom")
    with open(path, "wb") as f:
        f.write(data)
    r = subprocess.run([PROMTOOL, "check", "metrics"], input=data, capture_output=True)
    check(r.returncode == 0, f"{what}: promtool check metrics accepts it"
          + ("" if r.returncode == 0 else f" ({(r.stdout + r.stderr).decode(errors='replace').strip()[:300]})"))
    text = data.decode("utf-8")  # raises on bytes that are not UTF-8: a fault of the form
    parsed = samples(text)
    check(parsed and None not in parsed, f"{what}: every line is a sample without a timestamp, or a comment")
    keys = [(s[0], tuple(sorted(s[1].items()))) for s in parsed if s]
    check(len(keys) == len(set(keys)), f"{what}: no series twice")
    check(all(s[0].startswith("drives_") for s in parsed if s), f"{what}: every name begins drives_")
    return [s for s in parsed if s]


def reader_run(args, status=0):
    r = subprocess.run([reader, *args], capture_output=True)
    shown = " ".join(os.fsdecode(a) for a in args[:3]).replace("\n", "\\n")
    check(r.returncode == status, f"drives_results {shown}...: exit status {r.returncode}, expected {status}"
          + ("" if r.returncode == status else f" ({r.stderr.decode(errors='replace').strip()[:200]})"))
    return r


def result_name(zone, asctime, host):
    return f"results_korrowind_freebsd_ppc64_clusters @ {zone} time {asctime}\n @ {host}.txt"


def copy_as(source, name, factor=None):
    path = os.path.join(work, name)
    if factor is None:
        shutil.copyfile(source, path)
    else:
        scale_run.scale_file(source, path, factor)
    return path


# ---- A table of inputs: each gives a file promtool accepts ----

spread = os.path.join(work, "np4096_file.txt")
with open(spread, "w") as f:
    f.write(make_fixtures.spread_run(golden))
RATE = re.compile(r"(\S+)(\s+(?:Files/sec|MB/sec|Millions Accesses/sec))")
with open(os.path.join(fixtures, "np3_file.txt")) as f:
    np3 = f.read()
inf_rates = os.path.join(work, "inf_rates.txt")
with open(inf_rates, "w") as f:
    f.write(RATE.sub(lambda m: "inf" + m.group(2), np3))
nan_rates = os.path.join(work, "nan_rates.txt")
with open(nan_rates, "w") as f:
    f.write(RATE.sub(lambda m: "nan" + m.group(2), np3))
clean = sorted(os.path.join(fixtures, "clean_runs", n) for n in os.listdir(os.path.join(fixtures, "clean_runs")))
# A console capture cut among the workers' lines, before the closing line that names rank
# 0's host.
with open(os.path.join(fixtures, "np3_console.txt")) as f:
    console = f.read().split("\n")
cut_console = os.path.join(work, "cut_console.txt")
with open(cut_console, "w") as f:
    f.write("\n".join(console[:[i for i, l in enumerate(console) if l.startswith("Thread:2 @")][3]]) + "\n")

CASES = [
    ("a complete run", [f"{fixtures}/np3_file.txt"], []),
    ("a console capture", [f"{fixtures}/np3_console.txt"], []),
    ("an incomplete run", [f"{fixtures}/truncated_file.txt"], []),
    ("a run killed by the launcher", [f"{fixtures}/ompi_killed_console.txt"], []),
    ("a console capture cut among the workers' lines", [cut_console], []),
    ("warned figures", [f"{fixtures}/np3_console_warnings.txt"], []),
    ("inf and nan figures", [f"{fixtures}/inf_nan_file.txt"], []),
    ("every rate inf", [inf_rates], []),
    ("every rate nan", [nan_rates], []),
    ("a slow host", [f"{fixtures}/np5_file_slow.txt"], []),
    ("three workers on one host", [f"{fixtures}/clean_runs/np4_a_console.txt"], []),
    ("4,096 ranks", [spread], []),
    ("4,096 ranks, a series per rank", [spread], ["--per-rank"]),
    ("several runs of several counts", clean, []),
    ("several runs, a series per rank", clean, ["--per-rank"]),
]
outputs = {}
for what, inputs, extra in CASES:
    r = reader_run(["--format", "prometheus", *extra, *inputs])
    if r.returncode == 0:
        outputs[what] = check_file(what, r.stdout)

# What some of them must say.
VALID = re.compile(r"^drives_(single|overall|worker)_valid$")
if "warned figures" in outputs:
    invalid = [s for s in outputs["warned figures"] if VALID.match(s[0]) and s[2] == "0"]
    check(len(invalid) > 0, "warned figures: some figure is marked not valid (drives_*_valid 0)")
for what in ("an incomplete run", "a console capture cut among the workers' lines"):
    if what in outputs:
        complete = [s for s in outputs[what] if s[0] == "drives_run_complete"]
        check(len(complete) == 1 and complete[0][2] == "0" and complete[0][1].get("rank0_host"),
              f"{what}: drives_run_complete 0, with its rank-0 host ({complete})")
if "a console capture cut among the workers' lines" in outputs:
    hosts = {s[1].get("rank0_host") for s in outputs["a console capture cut among the workers' lines"]}
    check(hosts == {"node-01.cluster_a"}, f"a console capture cut before its closing line: rank0_host from the "
          f"workers' lines, rank 1's host (got {hosts})")
if "every rate inf" in outputs:
    rates = [s for s in outputs["every rate inf"] if s[0].endswith("_per_second")]
    check(rates and all(s[2] == "+Inf" for s in rates), "every rate inf: written +Inf")
    check(all(s[2] == "0" for s in outputs["every rate inf"] if VALID.match(s[0])), "every rate inf: none valid")
if "every rate nan" in outputs:
    check(all(s[2] == "NaN" for s in outputs["every rate nan"] if s[0].endswith("_per_second")), "every rate nan: NaN")
if "a slow host" in outputs:
    slow = sorted((s[1]["host"], s[1]["measurement"]) for s in outputs["a slow host"] if s[0] == "drives_slow" and s[2] == "1")
    check(slow == [("node03", "LowerFiles")], f"a slow host: drives_slow 1 only for node03's LowerFiles (got {slow})")
if "4,096 ranks" in outputs and "4,096 ranks, a series per rank" in outputs:
    per_host = [s for s in outputs["4,096 ranks"] if s[0] == "drives_worker_files_per_second"]
    per_rank = [s for s in outputs["4,096 ranks, a series per rank"] if s[0] == "drives_worker_files_per_second"]
    check(len(per_host) == 2 * 4095 and not any("rank" in s[1] for s in per_host),
          "4,096 ranks: one series per worker host and measurement, no rank label")
    check(len(per_rank) == 2 * 4095 and all("rank" in s[1] for s in per_rank),
          "4,096 ranks, a series per rank: one per worker rank and measurement, with its rank")

# ---- Every metric adds up ----

# No metric holds a run's summary beside the figures it sums: the worker hosts' rates of a
# run add up to its overall rate (to the precision printed), whether a host has one rank or
# several, and with one worker no second summary (an average) differs from the overall.
FAMILIES = ("files", "accesses", "bytes")
for what in ("a complete run", "a slow host", "three workers on one host", "several runs of several counts",
             "several runs, a series per rank"):
    got = outputs.get(what)
    if not got:
        continue
    check(not any("role" in s[1] for s in got), f"{what}: no metric mixes roles (no label role)")
    sums, overall = {}, {}
    for name, labels, value in got:
        m = re.match(r"^drives_(worker|overall)_(files|accesses|bytes)_per_second$", name)
        if not m:
            continue
        key = (labels["rank0_host"], labels["processes"], labels["measurement"])
        if m.group(1) == "worker":
            sums[key] = sums.get(key, 0.0) + float(value)
        else:
            overall[key] = float(value)
    off = {k: (sums.get(k), v) for k, v in overall.items() if not sums.get(k) or abs(sums[k] / v - 1) > 1e-4}
    check(overall and not off, f"{what}: sum by (rank0_host, processes, measurement) of the worker hosts' rates "
          f"is the overall rate ({len(overall)} figures; apart: {list(off.items())[:3]})")
if "three workers on one host" in outputs:
    vm4 = [s for s in outputs["three workers on one host"] if s[0] == "drives_worker_files_per_second"]
    check(len(vm4) == 2 and all(s[1]["host"] == "vm" and s[1].get("ranks") == "3" for s in vm4),
          f"three workers on one host: one series a measurement, label ranks=\"3\" ({vm4})")
if "several runs of several counts" in outputs:
    got = outputs["several runs of several counts"]
    names = {s[0] for s in got}
    check(not any("average" in n for n in names) and "drives_speedup_ratio" in names,
          "the average per worker left to PromQL; the speed-up a metric of its own")

# ---- Validity as the table judges it ----

with open(os.path.join(fixtures, "np3_file.txt")) as f:
    np3_lines = f.read().split("\n")
def edited(name, edit):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("\n".join(edit(list(np3_lines))))
    return path
def huge_single(lines):  # rank 0's LowerFiles rate printed as 1e+308: its summary disagrees
    at = next(i for i, l in enumerate(lines) if l.startswith("The system could process"))
    lines[at] = "The system could process  1e+308 Files/sec."
    return lines
def inf_worker(lines):  # a worker's HigherFiles rate inf, the printed overall finite
    at = [i for i, l in enumerate(lines) if l.startswith("Thread:2 @n2The system could process")][1]
    lines[at] = "Thread:2 @n2The system could process inf Files/sec."
    return lines
VALIDITY = [
    ("rank 0's rate 1e+308", edited("huge_single.txt", huge_single), "drives_single_valid", "LowerFiles"),
    ("a worker's rate +Inf", edited("inf_worker.txt", inf_worker), "drives_overall_valid", "HigherFiles"),
    ("a summary 10 % off", f"{fixtures}/np3_summary_disagrees_file.txt", "drives_overall_valid", "HigherFiles"),
]
for what, path, name, measurement in VALIDITY:
    table = subprocess.run([reader, "--format", "table", path], capture_output=True).stdout
    r = reader_run(["--format", "prometheus", path])
    got = check_file(what, r.stdout) if r.returncode == 0 else []
    valid = {s[1]["measurement"]: s[2] for s in got if s[0] == name}
    others = [s[2] for s in got if VALID.match(s[0]) and s[1].get("measurement") != measurement]
    check(valid.get(measurement) == "0" and others and set(others) == {"1"},
          f"{what}: {name} 0 for {measurement} alone ({valid}; the table says "
          f"{'a summary disagrees' if b'Summary disagrees' in table else 'no summary disagrees'})")

# ---- Every run set with its time, in UTC whatever its zone ----

os.environ["TZ"] = "UTC"
zones = [
    ("CET", "Mon Dec 14 10:00:00 2026", calendar.timegm((2026, 12, 14, 9, 0, 0))),
    ("CEST", "Tue Jul 14 10:00:00 2026", calendar.timegm((2026, 7, 14, 8, 0, 0))),
    ("-0330", "Mon Dec 14 10:00:00 2026", calendar.timegm((2026, 12, 14, 13, 30, 0))),
    ("PST", "Mon Dec 14 10:00:00 2026", calendar.timegm((2026, 12, 14, 18, 0, 0))),
]
for zone, asctime, expected in zones:
    path = copy_as(f"{fixtures}/np3_file.txt", result_name(zone, asctime, "zoned" + zone.replace("-", "m")))
    r = reader_run(["--format", "prometheus", path])
    got = check_file(f"a {zone} file", r.stdout) if r.returncode == 0 else []
    stamps = [float(s[2]) for s in got if s[0] == "drives_run_timestamp_seconds"]
    check(stamps == [expected], f"a {zone} file read in UTC: drives_run_timestamp_seconds {expected} (got {stamps})")
# A zone no one can place: the input's modification time.
unplaced = copy_as(f"{fixtures}/np3_file.txt", result_name("XYZT", "Mon Dec 14 10:00:00 2026", "unplaced"))
os.utime(unplaced, (1700000000, 1700000000))
r = reader_run(["--format", "prometheus", unplaced])
got = check_file("a zone of its own", r.stdout) if r.returncode == 0 else []
stamps = [float(s[2]) for s in got if s[0] == "drives_run_timestamp_seconds"]
check(stamps == [1700000000.0], f"a zone no table holds: the input's modification time (got {stamps})")
del os.environ["TZ"]
# Every series belongs to a set that has a time: worker hosts' series too.
if "several runs of several counts" in outputs:
    got = outputs["several runs of several counts"]
    timed = {(s[1].get("rank0_host"), s[1].get("processes")) for s in got if s[0] == "drives_run_timestamp_seconds"}
    untimed = {(s[0], s[1].get("rank0_host"), s[1].get("processes")) for s in got
               if (s[1].get("rank0_host"), s[1].get("processes")) not in timed}
    check(len(timed) > 1 and not untimed, f"every series carries rank0_host and processes of a set with a run time "
          f"({len(timed)} sets; without: {sorted(untimed)[:3]})")

# ---- Host names that the format must escape ----

hostile = 'we"ird\\host\nnode'
hostile_path = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Mon Dec 14 10:00:00 2026", hostile))
# A name of bytes that are not UTF-8 (the same figures a little apart: the same bytes count once).
not_utf8 = os.fsencode(work) + b"/" + result_name("UTC", "Mon Dec 14 10:00:00 2026", "bad").encode().replace(
    b"bad", b"bad\xffhost")
scale_run.scale_file(f"{fixtures}/np3_file.txt", not_utf8, 1.01)
# Two names that differ only in such a byte: two hosts, two label values.
not_utf8_2 = not_utf8.replace(b"bad\xffhost", b"bad\xfehost")
scale_run.scale_file(f"{fixtures}/np3_file.txt", not_utf8_2, 1.02)
r = reader_run(["--format", "prometheus", hostile_path, not_utf8, not_utf8_2])
if r.returncode == 0:
    got = check_file("host names to escape", r.stdout)
    hosts = sorted({s[1].get("rank0_host") for s in got if s[0] == "drives_run_info"})
    check(hosts == sorted([hostile, "bad\\xFFhost", "bad\\xFEhost"]),
          f"the host names read back as written, a byte not UTF-8 as the text \\xHH, two such names apart (got {hosts})")
    check(b'rank0_host="we\\"ird\\\\host\\nnode"' in r.stdout, "the quote, backslash and line feed escaped as \\\" \\\\ \\n")
# A host literally named as another's escaped form: refused, not one series twice.
lookalike = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Mon Dec 14 10:00:00 2026", "bad\\xFFhost"), 1.03)
r = reader_run(["--format", "prometheus", not_utf8, lookalike], 1)
check(b"one label value" in r.stderr and not r.stdout, "two host names of one label value: refused, nothing written")

# ---- Of several runs, the latest of each rank-0 host and process count ----

early = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Sun Dec 13 09:00:00 2026", "head"))
late = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Mon Dec 14 09:00:00 2026", "head"), 2.0)
other = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Sat Dec 12 09:00:00 2026", "login2"), 1.5)
for order in ([late, early, other], [early, other, late]):
    r = reader_run(["--format", "prometheus", *order])
    if r.returncode != 0:
        continue
    got = check_file("the latest run of each host", r.stdout)
    overall = {s[1]["rank0_host"]: float(s[2]) for s in got
               if s[0] == "drives_overall_files_per_second" and s[1]["measurement"] == "LowerFiles"}
    check(overall == {"head": float("%g" % (2 * 62633.1)), "login2": float("%g" % (1.5 * 62633.1))},
          f"the later run of head and the one of login2 kept, whatever the order of the inputs (got {overall})")
    stamps = {s[1].get("rank0_host"): float(s[2]) for s in got if s[0] == "drives_run_timestamp_seconds"}
    check(stamps.get("head") == calendar.timegm((2026, 12, 14, 9, 0, 0)), f"the run's time in seconds since the epoch (got {stamps.get('head')})")

# ---- --textfile-dir: a file per rank-0 host and process count ----

LOCK = ".drives_textfile.lock"
def set_files(directory):
    return sorted(n for n in os.listdir(directory) if n != LOCK)

textfiles = os.path.join(work, "textfile")
os.makedirs(textfiles)
np3_name = "drives_run_np3_node-01.cluster_a.prom"
old_umask = os.umask(0o077)
try:
    r = reader_run(["--textfile-dir", textfiles, f"{fixtures}/np3_file.txt"])
    # -o of the same form: for node_exporter's user too.
    reader_run(["--format", "prometheus", "-o", os.path.join(work, "x.prom"), f"{fixtures}/np3_file.txt"])
finally:
    os.umask(old_umask)
mode = os.stat(os.path.join(work, "x.prom")).st_mode & 0o777
check(mode == 0o644, f"-o x.prom of the prometheus form: mode 0644 under umask 077 ({oct(mode)})")
prom = os.path.join(textfiles, np3_name)
check(set_files(textfiles) == [np3_name], f"--textfile-dir: {np3_name} alone in the directory ({os.listdir(textfiles)})")
if os.path.exists(prom):
    check(os.stat(prom).st_mode & 0o777 == 0o644, f"--textfile-dir: mode 0644 under umask 077 ({oct(os.stat(prom).st_mode)})")
    with open(prom, "rb") as f:
        first = f.read()
    check_file("the textfile", first)
    reader_run(["--textfile-dir", textfiles, f"{fixtures}/np3_file.txt", f"{fixtures}/empty.txt"], 1)
    with open(prom, "rb") as f:
        check(f.read() == first, "--textfile-dir: a failed read leaves the file as it was")
    check(set_files(textfiles) == [np3_name], "--textfile-dir: and no temporary file behind")
    # Another job on the node: its file beside the first one, the first one kept.
    reader_run(["--textfile-dir", textfiles, f"{fixtures}/np5_file_slow.txt"])
    files = set_files(textfiles)
    check(len(files) == 2 and np3_name in files, f"--textfile-dir: the next job's run beside the first ({files})")
    with open(prom, "rb") as f:
        check(f.read() == first, "--textfile-dir: the first job's file as it was")

# Host names that would leave the directory, or are no file name at all: a file inside it,
# each its own.
odd_dir = os.path.join(work, "odd_textfile")
os.makedirs(odd_dir)
odd = [copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Mon Dec 14 10:00:00 2026", h), 1.2 + 0.01 * i)
       for i, h in enumerate(["..", "a%2Fb", "-x"])]
odd.append(os.fsdecode(not_utf8))
odd.append(os.fsdecode(not_utf8_2))
slashed = os.path.join(work, "slash_host.txt")
with open(f"{fixtures}/np3_file.txt") as f:  # a worker host with a slash, as rank 1's: the fallback host
    open(slashed, "w").write(f.read().replace("@node-01.cluster_a", "@../../up/etc"))
odd.append(slashed)
reader_run(["--textfile-dir", odd_dir, *odd])
files = set_files(odd_dir)
check(len(files) == len(odd) and all(f.startswith("drives_run_np3_") and f.endswith(".prom") and "/" not in f for f in files),
      f"--textfile-dir: six odd host names, six files inside the directory ({files})")
check(not os.path.exists(os.path.join(work, "up")), "--textfile-dir: nothing written outside the directory")

# A later run of the same host and count replaces the file; an earlier one does not.
latest_dir = os.path.join(work, "latest_textfile")
os.makedirs(latest_dir)
head_name = os.path.join(latest_dir, "drives_run_np3_head.prom")
def head_overall():
    with open(head_name, "rb") as f:
        got = samples(f.read().decode())
    return [float(s[2]) for s in got if s[0] == "drives_overall_files_per_second" and s[1]["measurement"] == "LowerFiles"]
reader_run(["--textfile-dir", latest_dir, late])
r = reader_run(["--textfile-dir", latest_dir, early])
check(head_overall() == [float("%g" % (2 * 62633.1))] and b"later run" in r.stderr,
      f"--textfile-dir: an earlier run of the same host and count leaves the later one ({head_overall()})")
# Jobs at the same time: twenty pairs, each pair started together. Pairs of two hosts keep
# both files; pairs of one host and count end with the later run, whichever ends last.
pairs_dir = os.path.join(work, "pairs_textfile")
os.makedirs(pairs_dir)
kept_both = later_kept = 0
for i in range(20):
    for n in os.listdir(pairs_dir):
        os.remove(os.path.join(pairs_dir, n))
    first_job, second_job = (early, late) if i % 2 else (late, early)
    other_job = f"{fixtures}/np5_file_slow.txt"
    jobs = [subprocess.Popen([reader, "--textfile-dir", pairs_dir, p], stderr=subprocess.DEVNULL)
            for p in (first_job, second_job, other_job)]
    codes = [j.wait() for j in jobs]
    files = set_files(pairs_dir)
    kept_both += codes == [0, 0, 0] and len(files) == 2
    if os.path.exists(os.path.join(pairs_dir, "drives_run_np3_head.prom")):
        head_name = os.path.join(pairs_dir, "drives_run_np3_head.prom")
        later_kept += head_overall() == [float("%g" % (2 * 62633.1))]
check(kept_both == 20, f"--textfile-dir: three jobs at once on one node, every job's file kept ({kept_both} of 20)")
check(later_kept == 20, f"--textfile-dir: two runs of one host and count at once, the later run kept ({later_kept} of 20)")

# A reader of the directory never sees half a file: while one set's file is written ten
# times over, alternately from 4,096 ranks (7 MB) and from the same run a little apart,
# every read of it is one of the two files whole.
whole_dir = os.path.join(work, "whole_textfile")
os.makedirs(whole_dir)
spread_b = copy_as(spread, "np4096_file_b.txt", 1.01)
os.utime(spread_b, (os.stat(spread).st_atime, os.stat(spread).st_mtime))  # the same run time: each replaces
reader_run(["--textfile-dir", whole_dir, spread])
files = set_files(whole_dir)
if len(files) == 1:
    prom = os.path.join(whole_dir, files[0])
    whole = {}
    for key, source in (("a", spread), ("b", spread_b)):
        whole[key] = subprocess.run([reader, "--format", "prometheus", source], capture_output=True).stdout
    writes = []
    reads = seen_half = 0
    for i in range(10):
        writes.append(subprocess.Popen([reader, "--textfile-dir", whole_dir, spread_b if i % 2 == 0 else spread]))
        while writes[-1].poll() is None:
            with open(prom, "rb") as f:
                data = f.read()
            reads += 1
            seen_half += data not in whole.values()
        writes[-1].wait()
    check(seen_half == 0 and all(w.returncode == 0 for w in writes),
          f"--textfile-dir: each of {reads} reads during ten replacements found a whole file ({seen_half} not)")
else:
    check(False, f"--textfile-dir of 4,096 ranks: one file ({files})")
reader_run(["--textfile-dir", textfiles, "--format", "json", f"{fixtures}/np3_file.txt"], 2)
reader_run(["--textfile-dir", textfiles, "-o", os.path.join(work, "x.prom"), f"{fixtures}/np3_file.txt"], 2)
reader_run(["--per-rank", "--format", "csv", f"{fixtures}/np3_file.txt"], 2)

# ---- compare's verdicts ----

# Six runs a side, a little apart; the candidate's at half the rates.
baseline = [copy_as(f"{fixtures}/np3_file.txt", f"baseline_{i}.txt", 1 + 0.01 * i) for i in range(6)]
slower = [copy_as(f"{fixtures}/np3_file.txt", f"slower_{i}.txt", 0.5 * (1 + 0.01 * i)) for i in range(6)]
before = time.time()
r = subprocess.run([reader, "compare", "--format", "prometheus", "--baseline", *baseline, "--candidate", *slower],
                   capture_output=True)
after = time.time()
check(r.returncode == 4, f"compare, every rate halved: exit status 4 (got {r.returncode})")
got = check_file("compare's verdicts", r.stdout)
verdicts = [s for s in got if s[0] == "drives_compare_verdict" and s[2] == "1"]
check(verdicts and any(s[1]["verdict"] == "slower" and s[1]["figure"] in ("single", "overall") for s in verdicts),
      "compare: a figure of the gate is slower (drives_compare_verdict{verdict=\"slower\"} 1)")
keys = {tuple(sorted((k, v) for k, v in s[1].items() if k != "verdict")) for s in got if s[0] == "drives_compare_verdict"}
check(len(verdicts) == len(keys), "compare: exactly one verdict of each figure is 1")
check(("drives_compare_gate_slower", {}, "1") in got, "compare: drives_compare_gate_slower 1")
stamp = [float(s[2]) for s in got if s[0] == "drives_compare_timestamp_seconds"]
check(len(stamp) == 1 and int(before) <= stamp[0] <= after + 1,
      f"compare: drives_compare_timestamp_seconds, when it was made ({stamp}, between {before} and {after})")
ratios = [float(s[2]) for s in got if s[0] == "drives_compare_ratio" and s[1]["figure"] == "overall"]
check(ratios and all(abs(x - 0.5) < 0.01 for x in ratios), f"compare: the overall ratios are 0.5 ({ratios[:3]}...)")
compare_dir = os.path.join(work, "compare_textfile")
os.makedirs(compare_dir)
r = subprocess.run([reader, "compare", "--textfile-dir", compare_dir, "--baseline", *clean, "--candidate", *clean],
                   capture_output=True)
check(r.returncode == 0 and os.listdir(compare_dir) == ["drives_compare.prom"],
      f"compare --textfile-dir: drives_compare.prom ({r.returncode}, {os.listdir(compare_dir)})")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

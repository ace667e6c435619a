#!/usr/bin/env python3
"""The prometheus form on a table of inputs, each file checked by Prometheus's own promtool
(`promtool check metrics`) and read back here: no series twice, no timestamps, host names
with quotes, backslashes, line feeds and bytes that are not UTF-8 escaped as the format
requires; of several runs the latest of each host; --textfile-dir's file complete, mode
0644 whatever the umask, and left as it was when the reader fails. Skips (77) without
promtool.

Usage: prometheus_test.py READER FIXTURES GOLDEN WORK
"""
import calendar
import os
import re
import shutil
import subprocess
import sys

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

CASES = [
    ("a complete run", [f"{fixtures}/np3_file.txt"], []),
    ("a console capture", [f"{fixtures}/np3_console.txt"], []),
    ("an incomplete run", [f"{fixtures}/truncated_file.txt"], []),
    ("a run killed by the launcher", [f"{fixtures}/ompi_killed_console.txt"], []),
    ("warned figures", [f"{fixtures}/np3_console_warnings.txt"], []),
    ("inf and nan figures", [f"{fixtures}/inf_nan_file.txt"], []),
    ("every rate inf", [inf_rates], []),
    ("every rate nan", [nan_rates], []),
    ("a slow host", [f"{fixtures}/np5_file_slow.txt"], []),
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
if "warned figures" in outputs:
    invalid = [s for s in outputs["warned figures"] if s[0] == "drives_valid" and s[2] == "0"]
    check(len(invalid) > 0, "warned figures: some figure is marked not valid (drives_valid 0)")
if "an incomplete run" in outputs:
    check(("drives_run_complete", {}, "0") in outputs["an incomplete run"],
          "an incomplete run: drives_run_complete 0")
if "every rate inf" in outputs:
    rates = [s for s in outputs["every rate inf"] if s[0].endswith("_per_second")]
    check(rates and all(s[2] == "+Inf" for s in rates), "every rate inf: written +Inf")
    check(all(s[2] == "0" for s in outputs["every rate inf"] if s[0] == "drives_valid"), "every rate inf: none valid")
if "every rate nan" in outputs:
    check(all(s[2] == "NaN" for s in outputs["every rate nan"] if s[0].endswith("_per_second")), "every rate nan: NaN")
if "a slow host" in outputs:
    slow = sorted((s[1]["host"], s[1]["measurement"]) for s in outputs["a slow host"] if s[0] == "drives_slow" and s[2] == "1")
    check(slow == [("node03", "LowerFiles")], f"a slow host: drives_slow 1 only for node03's LowerFiles (got {slow})")
if "4,096 ranks" in outputs and "4,096 ranks, a series per rank" in outputs:
    per_host = [s for s in outputs["4,096 ranks"] if s[0] == "drives_files_per_second" and s[1].get("role") == "worker"]
    per_rank = [s for s in outputs["4,096 ranks, a series per rank"]
                if s[0] == "drives_files_per_second" and s[1].get("role") == "worker"]
    check(len(per_host) == 2 * 4095 and not any("rank" in s[1] for s in per_host),
          "4,096 ranks: one series per worker host and measurement, no rank label")
    check(len(per_rank) == 2 * 4095 and all("rank" in s[1] for s in per_rank),
          "4,096 ranks, a series per rank: one per worker rank and measurement, with its rank")

# ---- Host names that the format must escape ----

hostile = 'we"ird\\host\nnode'
hostile_path = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Mon Dec 14 10:00:00 2026", hostile))
# A name of bytes that are not UTF-8 (the same figures a little apart: the same bytes count once).
not_utf8 = os.fsencode(work) + b"/" + result_name("UTC", "Mon Dec 14 10:00:00 2026", "bad").encode().replace(
    b"bad", b"bad\xffhost")
scale_run.scale_file(f"{fixtures}/np3_file.txt", not_utf8, 1.01)
r = reader_run(["--format", "prometheus", hostile_path, not_utf8])
if r.returncode == 0:
    got = check_file("host names to escape", r.stdout)
    hosts = sorted({s[1].get("host") for s in got if s[0] == "drives_run_info"})
    check(hosts == sorted([hostile, "bad\ufffdhost"]),
          f"the host names read back as written, a byte not UTF-8 as U+FFFD (got {hosts})")
    check(b'host="we\\"ird\\\\host\\nnode"' in r.stdout, "the quote, backslash and line feed escaped as \\\" \\\\ \\n")

# ---- Of several runs, the latest of each host ----

early = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Sun Dec 13 09:00:00 2026", "head"))
late = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Mon Dec 14 09:00:00 2026", "head"), 2.0)
other = copy_as(f"{fixtures}/np3_file.txt", result_name("UTC", "Sat Dec 12 09:00:00 2026", "login2"), 1.5)
for order in ([late, early, other], [early, other, late]):
    r = reader_run(["--format", "prometheus", *order])
    if r.returncode != 0:
        continue
    got = check_file("the latest run of each host", r.stdout)
    overall = {s[1]["host"]: float(s[2]) for s in got
               if s[0] == "drives_files_per_second" and s[1].get("role") == "overall" and s[1]["measurement"] == "LowerFiles"}
    check(overall == {"head": float("%g" % (2 * 62633.1)), "login2": float("%g" % (1.5 * 62633.1))},
          f"the later run of head and the one of login2 kept, whatever the order of the inputs (got {overall})")
    stamps = {s[1]["host"]: float(s[2]) for s in got if s[0] == "drives_run_timestamp_seconds"}
    check(stamps.get("head") == calendar.timegm((2026, 12, 14, 9, 0, 0)), f"the run's time in seconds since the epoch (got {stamps.get('head')})")

# ---- --textfile-dir ----

textfiles = os.path.join(work, "textfile")
os.makedirs(textfiles)
old_umask = os.umask(0o077)
try:
    r = reader_run(["--textfile-dir", textfiles, f"{fixtures}/np3_file.txt"])
finally:
    os.umask(old_umask)
prom = os.path.join(textfiles, "drives.prom")
check(os.listdir(textfiles) == ["drives.prom"], f"--textfile-dir: drives.prom alone in the directory ({os.listdir(textfiles)})")
if os.path.exists(prom):
    check(os.stat(prom).st_mode & 0o777 == 0o644, f"--textfile-dir: mode 0644 under umask 077 ({oct(os.stat(prom).st_mode)})")
    with open(prom, "rb") as f:
        first = f.read()
    check_file("the textfile", first)
    reader_run(["--textfile-dir", textfiles, f"{fixtures}/np3_file.txt", f"{fixtures}/empty.txt"], 1)
    with open(prom, "rb") as f:
        check(f.read() == first, "--textfile-dir: a failed read leaves the file as it was")
    check(os.listdir(textfiles) == ["drives.prom"], "--textfile-dir: and no temporary file behind")
    reader_run(["--textfile-dir", textfiles, f"{fixtures}/np5_file_slow.txt"])
    with open(prom, "rb") as f:
        check(b'host="node03"' in f.read(), "--textfile-dir: the next run replaces the file")
    # A reader of the directory never sees half a file: while the file is written ten times
    # over, alternately from a small run and from 4,096 ranks (7 MB), every read of it is
    # one of the two files whole.
    with open(prom, "rb") as f:
        whole = {"before": f.read()}
    for key, source in (("small", f"{fixtures}/np3_file.txt"), ("large", spread)):
        whole[key] = subprocess.run([reader, "--format", "prometheus", source], capture_output=True).stdout
    writes = []
    reads = seen_half = 0
    for i in range(10):
        writes.append(subprocess.Popen([reader, "--textfile-dir", textfiles, spread if i % 2 else f"{fixtures}/np3_file.txt"]))
        while writes[-1].poll() is None:
            with open(prom, "rb") as f:
                data = f.read()
            reads += 1
            seen_half += data not in whole.values()
        writes[-1].wait()
    check(seen_half == 0 and all(w.returncode == 0 for w in writes),
          f"--textfile-dir: each of {reads} reads during ten replacements found a whole file ({seen_half} not)")
reader_run(["--textfile-dir", textfiles, "--format", "json", f"{fixtures}/np3_file.txt"], 2)
reader_run(["--textfile-dir", textfiles, "-o", os.path.join(work, "x.prom"), f"{fixtures}/np3_file.txt"], 2)
reader_run(["--per-rank", "--format", "csv", f"{fixtures}/np3_file.txt"], 2)

# ---- compare's verdicts ----

# Six runs a side, a little apart; the candidate's at half the rates.
baseline = [copy_as(f"{fixtures}/np3_file.txt", f"baseline_{i}.txt", 1 + 0.01 * i) for i in range(6)]
slower = [copy_as(f"{fixtures}/np3_file.txt", f"slower_{i}.txt", 0.5 * (1 + 0.01 * i)) for i in range(6)]
r = subprocess.run([reader, "compare", "--format", "prometheus", "--baseline", *baseline, "--candidate", *slower],
                   capture_output=True)
check(r.returncode == 4, f"compare, every rate halved: exit status 4 (got {r.returncode})")
got = check_file("compare's verdicts", r.stdout)
verdicts = [s for s in got if s[0] == "drives_compare_verdict" and s[2] == "1"]
check(verdicts and any(s[1]["verdict"] == "slower" and s[1]["figure"] in ("single", "overall") for s in verdicts),
      "compare: a figure of the gate is slower (drives_compare_verdict{verdict=\"slower\"} 1)")
keys = {tuple(sorted((k, v) for k, v in s[1].items() if k != "verdict")) for s in got if s[0] == "drives_compare_verdict"}
check(len(verdicts) == len(keys), "compare: exactly one verdict of each figure is 1")
check(("drives_compare_gate_slower", {}, "1") in got, "compare: drives_compare_gate_slower 1")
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

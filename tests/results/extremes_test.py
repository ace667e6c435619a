#!/usr/bin/env python3
"""Every form ends on every input: runs whose figures are extreme (every rate 0, infinite or
NaN, denormal, near the largest double so that their sums overflow) through JSON, CSV, the
table, the HTML page, slow-hosts, prometheus, the charts and compare. Each must end with its status
(0, or for the charts 1 with gnuplot's message), never loop; the page must be whole. The
time limit of each call only stops a program that would never end; it is no speed goal.

Usage: extremes_test.py READER FIXTURES WORK
"""
import os
import re
import shutil
import subprocess
import sys

reader, fixtures, work = sys.argv[1:4]
work = os.path.join(work, "extremes")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
NEVER_ENDS = 120  # seconds: far beyond what any of these takes; only a loop reaches it


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


RATE = re.compile(r"(\S+)(\s+(?:Files/sec|MB/sec|Millions Accesses/sec|Millions Access/sec))")
with open(f"{fixtures}/np3_file.txt") as f:
    NP3 = f.read()


def with_rates(name, rate):
    """np3_file.txt with every rate figure replaced by rate(old value)."""
    text = RATE.sub(lambda m: rate(float(m.group(1))) + m.group(2), NP3)
    path = os.path.join(work, name + ".txt")
    with open(path, "w") as f:
        f.write(text)
    return path


def g(v):
    return "%g" % v


INPUTS = {
    "zero": with_rates("zero", lambda v: "0"),
    "inf": with_rates("inf", lambda v: "inf"),
    "nan": with_rates("nan", lambda v: "nan"),
    "denormal": with_rates("denormal", lambda v: g(v * 1e-320)),
    # The largest rate of the run at 1.7e308: the workers' sum and every chart's headroom overflow.
    "near_max": with_rates("near_max", lambda v: g(min(v / 66000 * 1.7e308, 1.7e308))),
    "inf_nan_fixture": f"{fixtures}/inf_nan_file.txt",
}


def run(args, what, ok_status=(0,)):
    try:
        r = subprocess.run([reader, *args], capture_output=True, timeout=NEVER_ENDS)
    except subprocess.TimeoutExpired:
        check(False, f"{what}: did not end within {NEVER_ENDS} s")
        return None
    check(r.returncode in ok_status, f"{what}: exit status {r.returncode}"
          + (f" ({r.stderr.decode(errors='replace').strip()[:200]})" if r.returncode not in ok_status else ""))
    return r


for name, path in INPUTS.items():
    for form in ["json", "csv", "table", "html", "slow-hosts", "prometheus"]:
        r = run(["--format", form, path], f"{name}: {form}")
        if r and form == "html":
            check(r.stdout.rstrip().endswith(b"</html>"), f"{name}: the page is whole")
        if r and form == "json":
            check(b"NaN" not in r.stdout and b"Infinity" not in r.stdout, f"{name}: JSON has no NaN or Infinity")
    charts = os.path.join(work, "charts_" + name)
    r = run(["--charts", charts, path], f"{name}: charts", (0, 1))
    if r and r.returncode == 1:
        check(b"gnuplot" in r.stderr, f"{name}: charts fail only with gnuplot's message")

# Compare: the extreme sets against each other and against a plain one.
plain = [with_rates(f"plain{i}", lambda v, i=i: g(v * (1 + 0.01 * i))) for i in range(5)]
near = [with_rates(f"near{i}", lambda v, i=i: g(min(v / 66000 * 1.7e308 * (1 - 0.01 * i), 1.7e308))) for i in range(5)]
for what, base, cand in [("zero against plain", [INPUTS["zero"]] * 1 + plain[:1], plain[1:]),
                         ("plain against zero", plain, [INPUTS["zero"]]),
                         ("denormal against denormal", [INPUTS["denormal"]], [INPUTS["denormal"]]),
                         ("near the largest double", near, near[::-1]),
                         ("inf and nan", [INPUTS["inf"], INPUTS["nan"]], plain)]:
    for form in ["json", "table", "csv", "html", "prometheus"]:
        r = run(["compare", "--format", form, "--baseline", *base, "--candidate", *cand], f"compare {what}: {form}",
                (0, 4))
        if r and form == "json":
            check(b"NaN" not in r.stdout, f"compare {what}: JSON has no NaN")
        if r and form == "table" and what == "near the largest double":
            check(b" nan" not in r.stdout and b"-nan" not in r.stdout, f"compare {what}: no figure overflowed to nan")

# A negative rate is refused from the comparison (left out, said in a note).
negative = with_rates("negative", lambda v: g(-v))
r = run(["compare", "--format", "json", "--baseline", *plain, "--candidate", negative], "compare a negative rate")
if r:
    check(b"a negative rate" in r.stdout, "compare: a negative rate is left out with a note")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

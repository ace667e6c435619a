#!/usr/bin/env python3
"""Slow ranks at scale, through the real program: on a 4096-process result file whose
workers spread evenly within +-20 % of their median and three nodes at half of it (made
by make_fixtures.spread_run from a fixed seed), the default rule flags those three and no
other in the four measurements long enough to judge (the two block measurements, under a
tenth of a second, are said not judged), where the fraction alone flags healthy ranks too; on a run
whose workers fall into two tight groups 2.2 times apart, the table lists the slowest few and
says how many more, and the JSON keeps every one.

Usage: slow_ranks_test.py READER GOLDEN_DIR WORK
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures  # noqa: E402

reader, golden, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
failures = []
KEYS = ("LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite")
JUDGED, SHORT = KEYS[:4], KEYS[4:]


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def run(*args):
    return subprocess.run([reader, *args], check=True, capture_output=True).stdout.decode()


def slow_by_measurement(doc):
    return {key: [s["rank"] for s in m["slow_ranks"]] for key, m in doc["runs"][0]["measurements"].items()}


big = os.path.join(work, "spread_4096.txt")
with open(big, "w", newline="\n") as f:
    f.write(make_fixtures.spread_run(golden, processes=4096, seed=4096, slow_ranks=(1024, 2048, 3072)))

doc = json.loads(run(big))
slow = slow_by_measurement(doc)
print("    flagged by default:", {k: len(v) for k, v in slow.items()})
check(doc["runs"][0]["complete"] and doc["runs"][0]["processes"] == 4096, "the 4096-process file is read whole")
check(all(slow[k] == [1024, 2048, 3072] for k in JUDGED),
      "the default flags the three half-speed ranks and no other, in the four long measurements")
check(all(slow[k] == [] and doc["runs"][0]["measurements"][k]["worker_statistics"]["not_judged"].startswith(
    "too short: the workers took 0.") for k in SHORT), "the two block measurements are not judged: too short")
check(sorted(h["host"] for h in doc["runs"][0]["slow_hosts"]) == ["node1024", "node2048", "node3072"],
      "their three hosts are the slow hosts")
stats = doc["runs"][0]["measurements"]["LowerFiles"]["worker_statistics"]
check(stats["mad"] is not None and 0.09 < stats["mad"] / stats["median"] < 0.11,
      f"the median absolute deviation is a tenth of the median ({stats['mad'] / stats['median']:.4f})")

fraction_only = slow_by_measurement(json.loads(run("--slow-deviations", "0", big)))
print("    flagged by the fraction alone:", {k: len(v) for k, v in fraction_only.items()})
check(any(len(v) > 3 for v in fraction_only.values()) and all(set(slow[k]) <= set(fraction_only[k]) for k in KEYS),
      "the fraction alone flags healthy ranks of the spread as well (what the default avoids)")

table = run("--format", "table", big)
rows = [line for line in table.split("\n") if line.startswith(KEYS)]
check(len(rows) == 6 and all(r.endswith("1024 @node1024 (0.50), 2048 @node2048 (0.50), 3072 @node3072 (0.50)")
                             for r in rows[:4]) and all("not judged: too short" in r for r in rows[4:]),
      "the table names the three in every measurement judged, and says the others are not")

# Two groups 2.2 times apart, each within +-2 %: the slower half (every even rank) is slow.
groups = os.path.join(work, "two_groups_200.txt")
with open(groups, "w", newline="\n") as f:
    f.write(make_fixtures.spread_run(golden, processes=200, seed=200, slow_ranks=range(2, 200, 2),
                                     slow_factor=1 / 2.2, spread=0.02))
doc = json.loads(run(groups))
slow = slow_by_measurement(doc)
check(all(slow[k] == list(range(2, 200, 2)) for k in JUDGED), "JSON keeps every one of the 99 slow ranks")
table = run("--format", "table", groups)
rows = [line for line in table.split("\n") if line.startswith(KEYS)]
check(len(rows) == 6 and all(r.count("@node") == 5 and r.endswith(" and 94 more") for r in rows[:4]),
      "the table lists the five slowest of a measurement and says how many more")
host_lines = [line for line in table.split("\n") if line.startswith("Slow host")]
check(host_lines == ["Slow hosts: " + ", ".join("node%04d" % r for r in range(2, 22, 2)) + " and 89 more in "
                     + " ".join(JUDGED)], "slow hosts are summarised once: the first ten and how many more")
check(len(table) < 2000, f"the table stays short ({len(table)} bytes)")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

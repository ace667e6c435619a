#!/usr/bin/env python3
"""The reader's CSV loads back with Python's csv module and agrees with its JSON; the JSON
parses and carries every field the documentation (docs/results.md) documents, and no
other; the CSV has the columns it lists, each named in the field table.

Usage: formats_test.py READER FIXTURES FIELDS_DOC
"""
import csv
import io
import json
import math
import os
import re
import subprocess
import sys

reader, fixtures, readme = sys.argv[1:4]
inputs = [f"{fixtures}/{name}" for name in
          ("np3_console_warnings.txt", "np5_file_slow.txt", "np3_file.txt", "truncated_file.txt",
           "np1_console.txt", "inf_nan_file.txt", "long_host_console.txt", "np5_file_slow.txt",
           "np5_file_slow_long.txt", "ompi_stalled_timeout_console.txt")]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def run(*args):
    return subprocess.run([reader, *args, *inputs], check=True, capture_output=True).stdout.decode()


doc = json.loads(run("--format", "json"))
rows = list(csv.DictReader(io.StringIO(run("--format", "csv"), newline="")))

# Every figure of the JSON is a row of the CSV with the same values, and no other row.
expected = []
for i, r in enumerate(doc["runs"], 1):
    for key, m in r["measurements"].items():
        if m["single"] is not None:
            expected.append((i, key, "single", 0, m["single"]))
        for w in m.get("workers", []):
            expected.append((i, key, "worker", w["rank"], w))
check(len(rows) == len(expected), f"{len(rows)} CSV rows for {len(expected)} figures of the JSON")


def same(cell, value):
    if value is None:  # not finite in JSON, as printed in CSV
        return cell in ("inf", "-inf", "nan")
    return cell != "" and math.isclose(float(cell), value, rel_tol=0, abs_tol=0)


mismatched = 0
for row, (run_no, key, role, rank, fig) in zip(rows, expected):
    ok = (int(row["run"]) == run_no and row["measurement"] == key and row["role"] == role and
          int(row["rank"]) == rank and row["valid"] == str(fig["valid"]).lower() and
          row["run_complete"] == str(doc["runs"][run_no - 1]["complete"]).lower() and
          row["measurement_complete"] == str(doc["runs"][run_no - 1]["measurements"][key]["complete"]).lower())
    for field, col in (("seconds", "seconds"), ("rate", "rate"), ("millions_per_s", "millions_per_s")):
        if field in fig:
            ok = ok and same(row[col], fig[field])
        else:
            ok = ok and row[col] == ""
    if role == "worker":
        ok = ok and row["host"] == fig["host"] and row["slow"] == str(fig["slow"]).lower()
    if not ok:
        mismatched += 1
        if mismatched < 5:
            print("    CSV", row, "JSON", fig)
check(mismatched == 0, "every CSV row carries the JSON's figures, host, validity, slowness and completeness")
check({r["run_complete"] for r in rows if r["run"] == "4"} == {"false"} and
      {r["run_complete"] for r in rows if r["run"] == "3"} == {"true"}, "the CSV tells a row of an incomplete run")
check(all(set(r) == set(rows[0]) for r in rows) and list(rows[0])[:3] == ["run", "input", "form"],
      "one header, every row complete")
long_host = [r for r in rows if len(r["host"]) == 255]
check(len(long_host) == 6, "the 255-character host comes back whole")
check(any(r["valid"] == "false" for r in rows), "warned-about figures are marked in the CSV")
check({r["rate"] for r in rows if r["measurement"] == "HighRead" and r["run"] == "6" and r["rank"] == "1"} == {"inf"},
      "inf stays inf in the CSV")

# The documented fields, each present somewhere in the output of the fixtures.
text = open(readme, encoding="utf-8").read()
table = re.findall(r"^\| `((?:format_version|slow_fraction|slow_deviations|runs|run_to_run|notes)[^`]*)` \| "
                   r"(?:`([^`]*)`)? *\|", text, re.M)
fields = [f for f, _ in table]
check(len(fields) > 60, f"{len(fields)} JSON fields documented in the field table")

# CSV: the columns listed are the header, in order; every column the field table names is one.
listed = re.search(r"Columns: (.*?)\. Each", text, re.S)
columns = re.findall(r"`([a-z_]+)`", re.sub(r"\([^)]*\)", "", listed.group(1))) if listed else []
header = list(rows[0])
check(columns == header, f"the documented CSV columns are the header ({columns} against {header})")
named = [c for _, c in table if c]
check(len(named) > 15 and all(c in header for c in named),
      f"every CSV column the field table names is in the CSV ({named})")


def present(node, parts):
    if not parts:
        return True
    part, rest = parts[0], parts[1:]
    if part == "<M>":
        return isinstance(node, dict) and any(present(v, rest) for v in node.values())
    array = part.endswith("[]")
    name = part[:-2] if array else part
    if not isinstance(node, dict) or name not in node:
        return False
    child = node[name]
    if array:
        return isinstance(child, list) and (not rest or any(present(c, rest) for c in child))
    return present(child, rest)


missing = [f for f in fields if not present(doc, f.split("."))]
check(not missing, "every documented field is in the JSON" + (f" (missing: {missing})" if missing else ""))
check(doc["format_version"] == 2, "format_version 2")

# Nothing undocumented either: every key of the output has its row in the field table.
documented = set(fields)


def walk(node, path):
    if isinstance(node, dict):
        for k, v in node.items():
            key = "<M>" if k in ("LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite") \
                and path.endswith(("measurements", "median_rate")) else k
            p = f"{path}.{key}" if path else key
            yield p
            yield from walk(v, p)
    elif isinstance(node, list):
        for v in node:
            yield from walk(v, path + "[]")


undocumented = sorted({p for p in walk(doc, "") if p not in documented and p + "[]" not in documented
                       and not any(d.startswith(p + ".") or d.startswith(p + "[]") for d in documented)})
check(not undocumented, "every field of the JSON is documented" + (f" (not: {undocumented})" if undocumented else ""))

# The table's first lines that the documentation shows for the capture cut by Slurm are what
# the program prints for it, run from the top of the tree as the example is.
text = open(readme, encoding="utf-8").read()
shown = re.search(r"Its first lines:\n\n```\n(.*?)```", text, flags=re.S)
top = os.path.dirname(os.path.dirname(os.path.abspath(readme)))
name = "tests/results/fixtures/slurm_time_limit_console.txt"
printed = subprocess.run([reader, "--format", "table", name], cwd=top, capture_output=True, text=True).stdout
check(shown is not None and printed.startswith(shown.group(1)),
      "the documented first lines of the Slurm capture's table are the program's")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

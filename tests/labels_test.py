#!/usr/bin/env python3
"""The quick selection that docs/sites.md gives is quick: of the tests it selects in this
build, none starts a daemon, makes or uses a network, fetches packages, runs the
benchmark at full size or starts more ranks than two cores hold.

What each test does is read from the build's own listing (ctest --show-only=json-v1):
its labels (the labels of daemons, networks and downloads: hosts, slurm, browser, site;
e2e without short: the full-size runs), its PROCESSORS and the rank count of a launcher
it starts directly.

Usage: labels_test.py CTEST BUILD SITES_MD
"""
import json
import os
import re
import shlex
import subprocess
import sys

ctest, build, sites_md = sys.argv[1:4]
CORES = 2
# Labels of tests that start daemons (Slurm, munge, sshd-like agents), make network
# namespaces, run npm or install as a site would.
HEAVY_LABELS = {"hosts", "slurm", "browser", "site"}
LAUNCHERS = re.compile(r"^(mpiexec|mpirun|srun|orterun)(\.[a-z]+)?$")
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


# The documented selection: the first ctest command on the build of "Building by hand".
text = open(sites_md, encoding="utf-8").read()
section = text.split("## Building by hand", 1)[-1].split("\n## ", 1)[0]
m = re.search(r"`ctest --test-dir build ([^`]*)`", section)
check(m is not None, "docs/sites.md gives a ctest command for the build in \"Building by hand\"")
if m is None:
    sys.exit(1)
selection = shlex.split(m.group(1))
print(f"selection: ctest {' '.join(selection)}")

listing = subprocess.run([ctest, "--test-dir", build, "-N", "--show-only=json-v1", *selection],
                         capture_output=True, text=True)
check(listing.returncode == 0, f"ctest lists the selection (status {listing.returncode})")
tests = json.loads(listing.stdout)["tests"] if listing.returncode == 0 else []
names = [t["name"] for t in tests]
check(any(n.startswith("ReportPiece.") for n in names) and "scripts_choose_mpi" in names,
      f"the selection holds the unit tests and the scripts' test ({len(names)} tests)")


def prop(test, name, default=None):
    for p in test.get("properties", []):
        if p["name"] == name:
            return p["value"]
    return default


for t in tests:
    name = t["name"]
    labels = set(prop(t, "LABELS", []))
    heavy = labels & HEAVY_LABELS
    if heavy:
        check(False, f"{name}: labelled {', '.join(sorted(heavy))}")
    if "e2e" in labels and "short" not in labels:
        check(False, f"{name}: a full-size run of the benchmark (e2e, not short)")
    processors = int(prop(t, "PROCESSORS", 1))
    if processors > CORES:
        check(False, f"{name}: PROCESSORS {processors}, more than {CORES} cores")
    command = t.get("command", [])
    if command and LAUNCHERS.match(os.path.basename(command[0])):
        for flag, value in zip(command, command[1:]):
            if flag in ("-n", "-np", "--np", "-c") and value.isdigit() and int(value) > CORES:
                check(False, f"{name}: starts {value} ranks on {CORES} cores")
    for env in prop(t, "ENVIRONMENT", []):
        key, _, value = env.partition("=")
        if key.endswith("_PROCESSES") and value.isdigit() and int(value) > CORES:
            check(False, f"{name}: runs {value} processes ({env})")
print(f"{len(tests)} tests selected")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

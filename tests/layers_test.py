#!/usr/bin/env python3
"""The benchmark's sources, and the results reader's, stay in layers: every include arrow
points down or sideways within a folder, and no two modules (a header and its source) reach
each other.

The layers, from the bottom: src/base (no MPI), src/workloads, src/report, src/cluster,
src/suites, and the entry point drives_mpi_ppc64_freebsd.cpp on top (docs/sources.md).
The #include "..." lines of every file of these layers are read as text; an include of
another folder of src/ (another program's) counts as a fault too.

The other programs' folders of src/ (the preview, the health check, the results reader,
the drain program) include none of each other's; they may include a folder shared below
them (SHARED: src/slices, the slicing of the preview and the health check), which itself
includes no program's folder.

Another program of src/ in folders of its own is checked the same way, its layers given on
the command line from the bottom up: LAYER:BELOW,... may include its own folder and those
named after the colon (none: nothing of the program), a bare LAYER every layer given before
it. An include of a folder that is not below, or of a folder the list does not name, is a
fault; so are modules that include each other.

Usage: layers_test.py SOURCE_DIR   checks the tree
       layers_test.py SOURCE_DIR --program NAME LAYER[:BELOW,...]...   checks src/NAME
       layers_test.py --self-test  checks that the rules catch what they are meant to
"""
import os
import re
import sys
import tempfile

LAYERS = ["base", "workloads", "report", "cluster", "suites"]
ENTRY = "drives_mpi_ppc64_freebsd.cpp"
ENTRY_LAYER = len(LAYERS)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SUFFIXES = (".h", ".cpp")
# Folders of src/ shared by other programs, below them: {folder: the programs that use it}.
SHARED = {"slices": {"preview", "health"}, "owned": {"drain", "health"}}


def layer_files(root):
    """(path relative to src/ or the root, layer index) of every file of the layers."""
    files = []
    for index, layer in enumerate(LAYERS):
        folder = os.path.join(root, "src", layer)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(SUFFIXES):
                files.append((f"{layer}/{name}", index))
    if os.path.exists(os.path.join(root, ENTRY)):
        files.append((ENTRY, ENTRY_LAYER))
    return files


def module(path):
    return os.path.splitext(path)[0]


def find_cycles(edges):
    """Each strongly connected set of two or more modules, as a sorted list."""
    index, low, on_stack, stack, sets = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            members = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                members.append(w)
                if w == v:
                    break
            if len(members) > 1:
                sets.append(sorted(members))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return sets


def check_tree(root):
    """The faults of the tree at `root`, one text each."""
    faults = []
    src = os.path.join(root, "src")
    other_folders = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))} - set(LAYERS) \
        if os.path.isdir(src) else set()
    edges = {}
    for path, layer in layer_files(root):
        full = os.path.join(root, path) if path == ENTRY else os.path.join(src, path)
        with open(full, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            bracket, target = m.groups()
            where = f"{path}:{number}"
            if bracket == "<":
                if target == "mpi.h" and layer == 0:
                    faults.append(f"{where}: base includes <mpi.h>; the bottom layer is free of MPI")
                continue
            first = target.split("/", 1)[0]
            if first in LAYERS:
                target_layer = LAYERS.index(first)
                if target_layer > layer:
                    faults.append(f"{where}: {target} lies in a higher layer ({first} above "
                                  f"{LAYERS[layer] if layer < ENTRY_LAYER else 'the entry point'})")
                if not os.path.exists(os.path.join(src, target)):
                    faults.append(f"{where}: {target} does not exist")
                if module(target) != module(path):
                    edges.setdefault(module(path), set()).add(module(target))
            elif first in other_folders:
                faults.append(f"{where}: {target} belongs to another program's folder, outside the layers")
    for members in find_cycles(edges):
        faults.append("modules that include each other: " + " <-> ".join(members))
    return faults


def check_programs(root):
    """The faults of the other programs' folders of src/: an include of another program's
    folder, or of a shared folder by a program it is not shared with."""
    faults = []
    src = os.path.join(root, "src")
    if not os.path.isdir(src):
        return faults
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)) and d not in LAYERS)
    for folder in folders:
        for top, _, names in sorted(os.walk(os.path.join(src, folder))):
            for name in sorted(names):
                if not name.endswith(SUFFIXES):
                    continue
                full = os.path.join(top, name)
                path = os.path.relpath(full, src)
                with open(full, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(1) == "<":
                        continue
                    target = m.group(2)
                    first = target.split("/", 1)[0]
                    if first == folder or first not in folders:
                        continue
                    if folder not in SHARED.get(first, ()):
                        what = "a shared folder not shared with " + folder if first in SHARED \
                            else "another program's folder"
                        faults.append(f"{path}:{number}: {target} belongs to {what}")
    return faults


def parse_layers(specs):
    """{layer: the layers it may include besides itself}, from specs given bottom up."""
    below, order = {}, []
    for spec in specs:
        layer, colon, listed = spec.partition(":")
        below[layer] = {b for b in listed.split(",") if b} if colon else set(order)
        order.append(layer)
    return below


def check_program(root, program, specs):
    """The faults of the program in src/PROGRAM, whose folders are the layers of `specs`."""
    faults, edges = [], {}
    below = parse_layers(specs)
    base = os.path.join(root, "src", program)
    for folder in sorted(os.listdir(base)):
        if not os.path.isdir(os.path.join(base, folder)):
            continue
        if folder not in below:
            faults.append(f"{program}/{folder}/ is no layer of {program}")
            continue
        for name in sorted(os.listdir(os.path.join(base, folder))):
            if not name.endswith(SUFFIXES):
                continue
            path = f"{program}/{folder}/{name}"
            with open(os.path.join(base, folder, name), encoding="utf-8") as f:
                lines = f.read().splitlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) == "<" or not m.group(2).startswith(program + "/"):
                    continue
                target = m.group(2)
                where = f"{path}:{number}"
                to = target.split("/")[1] if target.count("/") >= 2 else ""
                if to not in below:
                    faults.append(f"{where}: {target} lies in no layer of {program}")
                elif to != folder and to not in below[folder]:
                    faults.append(f"{where}: {target} lies in {to}, which is not below {folder}")
                if module(target) != module(path):
                    edges.setdefault(module(path), set()).add(module(target))
    for members in find_cycles(edges):
        faults.append("modules that include each other: " + " <-> ".join(members))
    return faults


PROGRAM_LAYERS = ["m", "r:m", "s:m", "f:m,s", "c"]


def self_test():
    """Small trees, each with the faults it must give (by a piece of their text)."""
    cases = [
        ("clean", {"src/base/a.h": "", "src/base/a.cpp": '#include "base/a.h"\n',
                   "src/workloads/w.h": '#include "base/a.h"\n#include <mpi.h>\n',
                   ENTRY: '#include "workloads/w.h"\n#include "support_contact.h"\n'}, []),
        ("upward", {"src/base/a.h": "", "src/report/r.h": "",
                    "src/base/a.cpp": '#include "base/a.h"\n#include "report/r.h"\n'},
         ["base/a.cpp:2: report/r.h lies in a higher layer"]),
        ("mutual through sources", {"src/cluster/x.h": "", "src/cluster/y.h": "",
                                    "src/cluster/x.cpp": '#include "cluster/y.h"\n',
                                    "src/cluster/y.cpp": '  #  include "cluster/x.h"\n'},
         ["modules that include each other: cluster/x <-> cluster/y"]),
        ("circle of three", {"src/suites/a.h": '#include "suites/b.h"\n', "src/suites/b.h": '#include "suites/c.h"\n',
                             "src/suites/c.h": '#include "suites/a.h"\n'},
         ["modules that include each other: suites/a <-> suites/b <-> suites/c"]),
        ("MPI in base", {"src/base/m.h": "#include <mpi.h>\n"}, ["base/m.h:1: base includes <mpi.h>"]),
        ("another program", {"src/results/p.h": "", "src/report/r.cpp": '#include "results/p.h"\n'},
         ["report/r.cpp:1: results/p.h belongs to another program's folder"]),
        ("missing", {"src/report/r.cpp": '#include "report/gone.h"\n'}, ["report/gone.h does not exist"]),
        ("other programs on the shared slices", {"src/slices/s.h": '#include "workloads/w.h"\n', "src/workloads/w.h": "",
                                           "src/preview/p.cpp": '#include "slices/s.h"\n',
                                           "src/health/h.cpp": '#include "slices/s.h"\n#include "health/h.h"\n',
                                           "src/health/h.h": ""}, []),
        ("one program into another", {"src/preview/p.h": "", "src/health/h.cpp": '#include "preview/p.h"\n'},
         ["health/h.cpp:1: preview/p.h belongs to another program's folder"]),
        ("shared folder up into a program", {"src/health/h.h": "", "src/slices/s.cpp": '#include "health/h.h"\n'},
         ["slices/s.cpp:1: health/h.h belongs to another program's folder"]),
        ("shared folder not shared", {"src/slices/s.h": "", "src/drain/d.cpp": '#include "slices/s.h"\n'},
         ["drain/d.cpp:1: slices/s.h belongs to a shared folder not shared with drain"]),
    ]
    # Another program, src/p, in the layers PROGRAM_LAYERS: m at the bottom, r and s on m
    # beside each other, f on m and s, c on all.
    program_cases = [
        ("program clean", {"src/p/m/run.h": "", "src/p/r/read.h": '#include "p/m/run.h"\n',
                           "src/p/s/stats.h": '#include "p/m/run.h"\n#include <vector>\n',
                           "src/p/f/form.cpp": '#include "p/s/stats.h"\n#include "p/f/form.h"\n', "src/p/f/form.h": "",
                           "src/p/c/main.cpp": '#include "p/r/read.h"\n#include "p/f/form.cpp"\n'}, []),
        ("program up", {"src/p/m/run.h": '#include "p/s/stats.h"\n', "src/p/s/stats.h": ""},
         ["p/m/run.h:1: p/s/stats.h lies in s, which is not below m"]),
        ("program beside", {"src/p/f/form.cpp": '#include "p/r/read.h"\n', "src/p/r/read.h": ""},
         ["p/f/form.cpp:1: p/r/read.h lies in r, which is not below f"]),
        ("program circle in a folder", {"src/p/r/a.h": '#include "p/r/b.h"\n', "src/p/r/b.cpp": '#include "p/r/a.h"\n',
                                        "src/p/r/b.h": ""},
         ["modules that include each other: p/r/a <-> p/r/b"]),
        ("program folder of no layer", {"src/p/x/y.h": "", "src/p/m/run.h": '#include "p/x/y.h"\n'},
         ["p/x/ is no layer of p", "p/m/run.h:1: p/x/y.h lies in no layer of p"]),
    ]
    failures = 0
    for name, tree, expected in cases + program_cases:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "src"))
            for path, text in tree.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            faults = check_program(root, "p", PROGRAM_LAYERS) if name.startswith("program ") \
                else check_tree(root) + check_programs(root)
        ok = len(faults) == len(expected) and all(any(e in f for f in faults) for e in expected)
        print(("ok: " if ok else "FAIL: ") + f"self-test {name}: {faults}")
        failures += not ok
    return failures


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(sys.argv) > 4 and sys.argv[2] == "--program":
        root, program, specs = sys.argv[1], sys.argv[3], sys.argv[4:]
        faults = check_program(root, program, specs)
        for fault in faults:
            print("FAIL: " + fault)
        print(f"src/{program} in layers {' '.join(specs)}: {len(faults)} faults")
        return 1 if faults else 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    files = layer_files(root)
    missing = [layer for layer in LAYERS if not any(p.startswith(layer + "/") for p, _ in files)]
    faults = [f"src/{layer}/ holds no source" for layer in missing] + check_tree(root) + check_programs(root)
    for fault in faults:
        print("FAIL: " + fault)
    print(f"{len(files)} files in {len(LAYERS)} layers and the entry point; {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

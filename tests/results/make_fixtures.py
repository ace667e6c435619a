#!/usr/bin/env python3
"""Writes the reader's fixture files from the end-to-end golden texts.

The golden texts give the exact lines of the console and of the result file with every
figure masked as <g>; this fills them with figures computed the way the benchmark
computes them (so that the summaries agree with the per-rank figures), widens the
three-process texts to more workers where asked, and adds the odd cases.

Usage: make_fixtures.py GOLDEN_DIR OUT_DIR
"""
import math
import os
import random
import re
import sys

CYCLES = 131072
SINGLE_COUNT = 16777216 + 8388608
MB = 1048576.0


def worker_count(rank):
    return 16777216 + 16777216 // (rank + 1)


def g(x):
    """A double as the benchmark prints it (%g)."""
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return "%g" % x


def figures(single_secs, worker_secs):
    """Every figure in print order. single_secs: 6 elapsed times of rank 0;
    worker_secs[m][r-1]: elapsed time of worker r in measurement m."""
    out = []
    rates = []
    for m in range(6):
        s = single_secs[m]
        if m < 2:
            r = CYCLES / s if s else math.inf
            out += [s, r]
            rates.append(r)
        else:
            mil = SINGLE_COUNT / s / 1e6 if s else math.inf
            out += [s, mil, mil * 1e6 / MB]
            rates.append(mil)
    workers = len(worker_secs[0]) if worker_secs else 0
    if workers == 0:
        return out
    for m in range(2):
        total = 0.0
        for r in range(1, workers + 1):
            s = worker_secs[m][r - 1]
            rate = CYCLES / s if s else math.inf
            out += [s, rate]
            total += rate
        out += [total, total / rates[m], total / workers]
    for first, second, write, read in ((2, 3, 2, 3), (4, 5, 5, 4)):
        sums = {}
        for m in (first, second):
            sums[m] = 0.0
            for r in range(1, workers + 1):
                s = worker_secs[m][r - 1]
                mil = worker_count(r) / s / 1e6 if s else math.inf
                out += [s, mil, mil * 1e6 / MB]
                sums[m] += mil
        mb = {}
        for m in (write, read):
            mb[m] = sums[m] * 1e6 / MB
            out += [sums[m], mb[m], sums[m] / rates[m]]
        out += [mb[write] / workers, mb[read] / workers]
    return out


def widen(lines, processes):
    """Three-process golden lines widened to `processes` ranks: every block of rank 2's
    lines is followed by the same block for ranks 3 and up."""
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("Thread(s): "):
            out.append("Thread(s): %d" % processes)
            i += 1
            continue
        if line.startswith("Thread:2 @<HOST2>"):
            block = []
            while i < len(lines) and (lines[i].startswith("Thread:2 @<HOST2>") or
                                      (block and lines[i].startswith("Conventionally, it was:"))):
                block.append(lines[i])
                i += 1
            out += block
            for r in range(3, processes):
                out += [b.replace("Thread:2 @<HOST2>", "Thread:%d @<HOST%d>" % (r, r)) for b in block]
            continue
        out.append(line)
        i += 1
    return out


def fill(lines, numbers, places):
    text = []
    it = iter(numbers)
    for line in lines:
        while "<g>" in line:
            line = line.replace("<g>", g(next(it)), 1)
        for key, value in places.items():
            line = line.replace(key, value)
        text.append(line)
    rest = list(it)
    assert not rest, "%d figures left over" % len(rest)
    return "\n".join(text) + "\n"


def secs(processes, slow=None, zero=None):
    """Plausible elapsed times; `slow` maps (measurement, rank) to a factor."""
    single = [3.65599, 2.33736, 160.4, 155.9, 0.0860, 0.0521]
    workers = []
    for m in range(6):
        row = []
        for r in range(1, processes):
            s = single[m] * (1.1 + 0.03 * r)
            if slow and (m, r) in slow:
                s *= slow[(m, r)]
            if zero and (m, r) in zero:
                s = 0.0
            row.append(s)
        workers.append(row)
    return single, workers


def spread_secs(processes, seed, slow_ranks=(), slow_factor=0.5, spread=0.2):
    """Elapsed times whose worker rates spread evenly within +-`spread` of a median rate
    per measurement, the ranks in `slow_ranks` at `slow_factor` of it; from a fixed seed,
    so the same every time."""
    rng = random.Random(seed)
    single = [3.65599, 2.33736, 160.4, 155.9, 0.0860, 0.0521]
    workers = []
    for m in range(6):
        row = []
        for r in range(1, processes):
            factor = slow_factor if r in slow_ranks else rng.uniform(1 - spread, 1 + spread)
            if m < 2:  # files/s around rank 0's single rate
                row.append(CYCLES / (CYCLES / single[m] * factor))
            else:  # millions of accesses per second around rank 0's
                row.append(worker_count(r) / (SINGLE_COUNT / single[m] * factor))
        workers.append(row)
    return single, workers


def spread_run(golden, processes=4096, seed=4096, slow_ranks=(1024, 2048, 3072), slow_factor=0.5, spread=0.2):
    """A result file of a job of `processes` processes, each worker on a host of its own
    (nodeNNNN), as spread_secs makes its figures."""
    with open(os.path.join(golden, "np3_file.txt")) as f:
        lines = f.read().split("\n")[:-1]
    s, w = spread_secs(processes, seed, slow_ranks, slow_factor, spread)
    places = {"<CWD>": "/scratch/bench", "<ZONE>": "UTC", "<ASCTIME>": "Sun Dec 13 18:33:29 2026",
              "<HOST0>": "head"}
    text = fill(widen(lines, processes), figures(s, w), places)
    return re.sub(r"<HOST(\d+)>", lambda h: "node%04d" % int(h.group(1)), text)


def main():
    golden, out_dir = sys.argv[1], sys.argv[2]

    def golden_lines(name):
        with open(os.path.join(golden, name)) as f:
            return f.read().split("\n")[:-1]

    common = {"<CWD>": "/scratch/bench", "<ZONE>": "JST", "<ASCTIME>": "Sun Dec 13 18:33:29 2026",
              "<HOST0>": "node00"}

    def write(name, text):
        with open(os.path.join(out_dir, name), "w", newline="\n") as f:
            f.write(text)

    s, w = secs(1)
    write("np1_console.txt", fill(golden_lines("np1_console.txt"), figures(s, []), common))
    write("np1_file.txt", fill(golden_lines("np1_file.txt"), figures(s, []), common))

    hosts3 = dict(common, **{"<HOST1>": "node-01.cluster_a", "<HOST2>": "n2"})
    s, w = secs(3)
    np3_file = fill(golden_lines("np3_file.txt"), figures(s, w), hosts3)
    np3_console = fill(golden_lines("np3_console.txt"), figures(s, w), hosts3)
    write("np3_file.txt", np3_file)
    write("np3_console.txt", np3_console)

    # Standard error mixed in: a warning of rank 0 after its LowerFiles lines, one of
    # worker 2 in the middle of the report, the message of a character read that found
    # no file, and the program's message about the result file.
    lines = np3_console.split("\n")
    at = lines.index("Power of Handling Files -- Hihger")
    lines.insert(at, 'warning: LowerFiles: 262144 of 655360 file operations failed on "data64-ppc-low.tmp" '
                     '(first: open: Permission denied)')
    at = lines.index("Power of Handling Files -- Higher")
    lines.insert(at, 'rank 2 @n2: warning: HighRead: 1 of 3 file operations failed on "data64-ppc-2 @n2" '
                     '(first: read: unexpected end of file)')
    lines.insert(at, "Unable to open file")
    lines.insert(len(lines) - 1, "drives_mpi_ppc64_freebsd: cannot write the result file /scratch/bench/x: "
                                 "No space left on device")
    write("np3_console_warnings.txt", "\n".join(lines))

    # Five processes, rank 3 slow in three measurements.
    hosts5 = dict(common, **{"<HOST1>": "node01", "<HOST2>": "node02", "<HOST3>": "node03", "<HOST4>": "node04"})
    s, w = secs(5, slow={(0, 3): 2.5, (4, 3): 3.0, (5, 3): 1.6})
    write("np5_file_slow.txt", fill(widen(golden_lines("np3_file.txt"), 5), figures(s, w), hosts5))

    # Five processes, rank 3 at about a third of the others' rate in the four measurements
    # long enough to judge (a node whose process runs a third of the time).
    s, w = secs(5, slow={(0, 3): 3.0, (1, 3): 3.2, (2, 3): 2.9, (3, 3): 3.1})
    write("np5_file_slow_long.txt", fill(widen(golden_lines("np3_file.txt"), 5), figures(s, w), hosts5))

    # A run that stopped in the middle of the low block: the last line is cut short.
    cut = np3_file.index("Thread:2 @n2 The system spent: ", np3_file.index("Low writing and reading speeds:\n\nThread"))
    write("truncated_file.txt", np3_file[:cut + 26])

    # A worker with no elapsed time: inf rates; and a nan improvement.
    s, w = secs(3, zero={(4, 1): True})
    nums = figures(s, w)
    text = fill(golden_lines("np3_file.txt"), nums, hosts3)
    text = text.replace("Multi-Thread Improvements: ", "Multi-Thread Improvements: nan times.\nX", 1)
    text = "\n".join(l for l in text.split("\n") if not l.startswith("X")) 
    write("inf_nan_file.txt", text)

    # The longest host name MPI gives (255 characters) with '_', '-', dots and digits.
    long_host = ("rack-07_row.b-" * 19)[:251] + "9999"
    assert len(long_host) == 255
    s, w = secs(3)
    write("long_host_console.txt", fill(golden_lines("np3_console.txt"), figures(s, w),
                                        dict(common, **{"<HOST1>": long_host, "<HOST2>": "n2"})))

    # Broken inputs.
    write("empty.txt", "")
    with open(os.path.join(out_dir, "garbage.bin"), "wb") as f:
        f.write(bytes((i * 151 + 7) % 256 for i in range(600)))
    write("rank_twice_file.txt", np3_file.replace("Thread:2 @n2The system spent:", "Thread:1 @n2The system spent:", 1))
    write("bad_number_file.txt", np3_file.replace("Multi-Thread Improvements: ", "Multi-Thread Improvements: 1.2.3", 1)
          .replace("1.2.3", "1.2.3 times.\nX", 1).replace("\nX", "\n#", 1))
    write("host_changes_file.txt", np3_file.replace("Thread:2 @n2The system could process",
                                                    "Thread:2 @n3The system could process", 1))

    # Every measurement with an improvement of its own (the workers faster than rank 0 by
    # a different factor in each), so that a summary taken for another measurement's,
    # above all write for read, disagrees with its recomputed figures.
    hosts4 = dict(common, **{"<HOST1>": "node01", "<HOST2>": "node02", "<HOST3>": "node03"})
    s, w = secs(4)
    factors = [1.0, 0.7, 1.3, 0.5, 0.9, 0.6]
    w = [[t * factors[m] for t in row] for m, row in enumerate(w)]
    write("np4_improvements_file.txt", fill(widen(golden_lines("np3_file.txt"), 4), figures(s, w), hosts4))

    # A printed summary that does not agree with the workers' figures: the overall rate of
    # HigherFiles 10 % high, as a damaged or hand-edited report would have it.
    printed = "Overall, The system could process: 97967.8 Files/sec."
    assert printed in np3_file
    write("np3_summary_disagrees_file.txt",
          np3_file.replace(printed, "Overall, The system could process: 107765 Files/sec."))


if __name__ == "__main__":
    main()

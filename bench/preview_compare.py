#!/usr/bin/env python3
"""Compares drives_preview's forecast (its JSON) with a run of the benchmark (its console
and wall time): prints, per measurement, rank 0's and the slowest worker's predicted and
actual seconds and their ratio, and the whole run's.

Usage: preview_compare.py CASE FORECAST.json CONSOLE.txt WALL_SECONDS
"""
import json
import re
import sys

ORDER = ["LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite"]


def actual_times(console):
    rank0 = []
    workers = {m: {} for m in ORDER}
    section = None
    for line in console.splitlines():
        if line.startswith("Power of Handling Files -- Lower"):
            section = "files-lower"
        elif line.startswith("Power of Handling Files -- H"):
            section = "files-higher"
        elif line.startswith("Low writing and reading speeds:"):
            section = "low"
        elif line.startswith("High writing and reading speeds:"):
            section = "high"
        m = re.match(r"The system spent: (\S+) Secs", line)
        if m:
            rank0.append(float(m.group(1)))
            continue
        m = re.match(r"Thread:(\d+) @\S* The system spent: (\S+) Secs\.( to (Write|Read))?", line)
        if m:
            rank, seconds, way = int(m.group(1)), float(m.group(2)), m.group(4)
            name = {"files-lower": "LowerFiles", "files-higher": "HigherFiles",
                    "low": "LowWrite" if way == "Write" else "LowRead",
                    "high": "HighWrite" if way == "Write" else "HighRead"}[section]
            workers[name][rank] = seconds
    return dict(zip(ORDER, rank0)), workers


def ratio(predicted, actual):
    return predicted / actual if actual > 0 else float("inf")


def main():
    case, forecast_path, console_path, wall = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    forecast = json.load(open(forecast_path))
    rank0, workers = actual_times(open(console_path, errors="replace").read())
    print(f"case {case}: {forecast['processes']} processes, size divisor {forecast['size_divisor']}, "
          f"records that wait: {forecast['waiting_records']}")
    print(f"  {'measurement':<12} {'rank 0 pred':>11} {'actual':>9} {'ratio':>6}   "
          f"{'slowest worker pred':>19} {'actual':>9} {'ratio':>6}")
    for m in forecast["measurements"]:
        name = m["name"]
        p0 = m["rank0"]["seconds"]
        a0 = rank0.get(name, float("nan"))
        text = f"  {name:<12} {p0:>11.3f} {a0:>9.3f} {ratio(p0, a0):>6.2f}"
        if "slowest_worker" in m and workers[name]:
            pw = m["slowest_worker"]["seconds"]
            aw = max(workers[name].values())
            text += f"   {pw:>19.3f} {aw:>9.3f} {ratio(pw, aw):>6.2f}"
        print(text)
    suite = forecast["run"]["rank0_suite"]["seconds"]
    actual_suite = sum(rank0.values())
    print(f"  rank 0's suite, on the time line of who is at work: predicted {suite:.1f} s, actual {actual_suite:.1f} s, "
          f"ratio {ratio(suite, actual_suite):.2f}")
    sure = forecast.get("sureness", {})
    loads = ", ".join(f"{l['before']:.1f}/{l['after']:.1f}" for l in forecast.get("loads", []))
    print(f"  limit {forecast.get('sbatch_time')}, sure: {sure.get('level', '-')}; load before/after the slices "
          f"per rank: {loads}; slices tried again: {forecast.get('tried_again', 0)}")
    for why in sure.get("reasons", []):
        print(f"    {why}")
    pred = forecast["run"]["whole"]["seconds"]
    print(f"  whole run: predicted {pred:.1f} s, actual {wall:.1f} s, ratio {ratio(pred, wall):.2f}")
    print(f"RESULT {case} whole {ratio(pred, wall):.2f}")


if __name__ == "__main__":
    main()

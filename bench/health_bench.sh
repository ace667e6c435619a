#!/usr/bin/env bash
# How often drives_health's rule is right: a baseline of a few records of this node, then
# checks of the same directory on the healthy node, idle and with both cores busy (two
# `yes` processes), and on the node slowed to a third (a neighbour stops the check's
# process two thirds of the time by the clock, as the Slurm test's noisy neighbour does).
# Prints per case the checks that passed, failed and could not judge, and their
# durations against the budget. Not a test: figures for docs/clusters.md.
#
# Usage: bash bench/health_bench.sh BUILD [HEALTHY_CHECKS [SLOWED_CHECKS]]
#   HEALTHY_CHECKS  checks idle and again busy (default 100 each)
#   SLOWED_CHECKS   checks slowed to a third (default 20)
#   HEALTH_BENCH_DIR  where the scratch directory is made (default /var/tmp)
#   HEALTH_BENCH_RECORDS  records in the baseline (default 5); HEALTH_BENCH_SECONDS the
#   budget (default 10); HEALTH_BENCH_NICE a niceness for the records and checks (nice -n,
#   e.g. -10 as root), to see how much of the rates is the scheduler's share
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../tests/lib/driver.sh"
BUILD=$(cd "${1:?usage: health_bench.sh BUILD [HEALTHY_CHECKS [SLOWED_CHECKS]]}" && pwd)
HEALTHY=${2:-100}
SLOWED=${3:-20}
RECORDS=${HEALTH_BENCH_RECORDS:-5}
SECONDS_BUDGET=${HEALTH_BENCH_SECONDS:-10}
EXE=$BUILD/drives_health
RUN_AS=()
[ -n "${HEALTH_BENCH_NICE:-}" ] && RUN_AS=(nice -n "$HEALTH_BENCH_NICE")
OUT=$BUILD/bench/health
mkdir -p "$OUT"
DIR=$(mktemp -d "${HEALTH_BENCH_DIR:-/var/tmp}/health-bench.XXXXXX") || exit 1
TICK=$OUT/tick.$$
mkfifo "$TICK" || exit 1
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null; done
  rm -rf "$DIR" "$TICK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

machine() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg 2> /dev/null), $(nproc) cores"; }

# neighbour PID: stops PID two thirds of the time by the clock as long as it lives, at
# real-time priority where the machine allows it; prints the microseconds it was stopped
# and the span.
neighbour() {
  local tick
  exec {tick}<> "$TICK"
  chrt -f -p 10 "$BASHPID" > /dev/null 2>&1
  slow_by_clock "$1" "$tick"
  echo "$SLOW_STOPPED $SLOW_SPAN"
}

# checks CASE N [slowed]: N checks; prints the tally.
checks() {
  local name=$1 n=$2 slowed=${3:-} i rc start end pid share
  local -A status=()
  : > "$OUT/$name.lines"
  : > "$OUT/$name.durations"
  : > "$OUT/$name.stopped"
  echo "== $name: $n checks of $SECONDS_BUDGET s in $DIR; before: $(machine)"
  for ((i = 1; i <= n; i++)); do
    start=${EPOCHREALTIME}
    if [ -n "$slowed" ]; then
      "${RUN_AS[@]}" "$EXE" check --baseline "$OUT/baseline.json" --seconds "$SECONDS_BUDGET" "$DIR" >> "$OUT/$name.lines" 2>&1 &
      pid=$!
      neighbour "$pid" >> "$OUT/$name.stopped"
      wait "$pid"
      rc=$?
    else
      "${RUN_AS[@]}" "$EXE" check --baseline "$OUT/baseline.json" --seconds "$SECONDS_BUDGET" "$DIR" >> "$OUT/$name.lines" 2>&1
      rc=$?
    fi
    end=${EPOCHREALTIME}
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }' >> "$OUT/$name.durations"
    status[$rc]=$((${status[$rc]:-0} + 1))
  done
  echo "   statuses: 0 (healthy) ${status[0]:-0}, 1 (slow) ${status[1]:-0}, 2 (cannot judge) ${status[2]:-0}," \
    "3 (cannot measure) ${status[3]:-0} of $n"
  sort -n "$OUT/$name.durations" | awk -v budget="$SECONDS_BUDGET" '{ d[NR] = $1 } END {
    printf "   duration: median %.1f s, longest %.1f s (budget %s s)\n", d[int((NR + 1) / 2)], d[NR], budget }'
  if [ -n "$slowed" ]; then
    awk '{ s += $1; t += $2 } END { if (t > 0) printf "   the neighbour kept the checks stopped %.0f %% of their time\n", 100 * s / t }' \
      "$OUT/$name.stopped"
  fi
  grep -v ': ok: ' "$OUT/$name.lines" | sort | uniq -c | sort -rn | head -5 | sed 's/^/   /'
  echo "   after: $(machine)"
}

echo "drives_health rule bench: $(uname -srm); $(machine)${RUN_AS[*]:+; checks run under ${RUN_AS[*]}}"
for ((i = 1; i <= RECORDS; i++)); do
  "${RUN_AS[@]}" "$EXE" record --seconds "$SECONDS_BUDGET" "$DIR" > "$OUT/record-$i.json" || exit 1
done
"$EXE" baseline "$OUT"/record-[0-9]*.json > "$OUT/baseline.json" || exit 1
python3 -c '
import json, sys
b = json.load(open(sys.argv[1]))
for name, m in b["measurements"].items():
    print("   baseline %s: median %.4g %s/s, spread %.3f, %d records" % (name, m["median"], m["unit"], m["spread"], m["count"]))
' "$OUT/baseline.json"

checks idle "$HEALTHY"
yes > /dev/null &
PIDS+=($!)
yes > /dev/null &
PIDS+=($!)
checks busy "$HEALTHY"
kill "${PIDS[@]}" 2> /dev/null
wait "${PIDS[@]}" 2> /dev/null
PIDS=()
checks slowed "$SLOWED" slowed

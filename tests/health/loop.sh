#!/usr/bin/env bash
# drives_health on storage that is really slow: ext4 on a loop device of the test's own
# (mounted noauto_da_alloc, so that no write-back at close stands in for a durable
# write), a baseline of three records of it taken idle, then checks of a table of cases:
#   healthy          nothing slowed: healthy (status 0; up to three checks, since a
#                    machine busy with others can make one look slow: the bench counts
#                    those)
#   reads-10iops     the check in a blkio group that lets it read 10 times a second from
#                    the device: slow (status 1), and reads reached the device
#   writes-100iops   the same for writes, 100 a second: slow (status 1). blkio lets a
#                    group's requests through in slices of 100 ms, so most calls of each
#                    burst are fast: only a figure of the calls over the time they took
#                    (as fio's rate) sees the limit every time, not the median call
# Each: its one line on standard output exactly in the verdict's form, nothing on standard
# error; a healthy check writes at most 64 MiB to the device (its counters); and the loop
# device, its mount and the groups are gone at the end, however the test ends
# (bed_guard).
#
# Usage: loop.sh DRIVES_HEALTH WORK
# Needs root, loop devices and cgroup v1 blkio: skips (77) with its reason without them.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/bed.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/slow_io.sh"

EXE=${1:?usage: loop.sh DRIVES_HEALTH WORK}
WORK=${2:?usage: loop.sh DRIVES_HEALTH WORK}
BUDGET=10
OUT=$WORK/health-loop
MAX_WRITTEN_MIB=64

slow_io_need_loop
slow_io_need_blkio
rm -rf "$OUT"
mkdir -p "$OUT" || exit 1

nothing_left() {
  local left
  left=$(slow_io_leftovers)
  [ -z "$left" ] && pass "the loop device, its mount and the blkio groups are gone" ||
    fail "left behind: $(echo "$left" | tr '\n' ';')"
}
bed_guard slow_io_down nothing_left

slow_io_loop_up 512 noauto_da_alloc || { fail "no ext4 on a loop device could be mounted"; exit 1; }
DIR=$SLOW_IO_MNT/work
mkdir -p "$DIR"

for i in 1 2 3; do
  "$EXE" record --seconds "$BUDGET" "$DIR" > "$OUT/record$i.json" 2> "$OUT/record$i.err" ||
    fail "record $i: $(cat "$OUT/record$i.err")"
done
"$EXE" baseline "$OUT"/record?.json > "$OUT/baseline.json" 2> "$OUT/baseline.err" ||
  fail "baseline: $(cat "$OUT/baseline.err")"
[ "$FAILURES" -eq 0 ] || exit 1

# The verdict's line, as check.sh holds it: healthy or slow, the lowest measurement named.
OK_RE='^drives_health: ok: lowest [A-Za-z]+ at [0-9.]+ of the baseline \(limit 0\.[0-9]{2}\)'
SLOW_RE='^drives_health: slow: [A-Za-z]+ at [0-9.]+ of the baseline \([0-9.,]+/s against [0-9.,]+/s\)'

# check NAME [THROTTLED]: one check; RC, its lines in OUT/NAME.{out,err}, the device's
# reads and MiB written in READS and WRITTEN.
check() {
  local name=$1 run=() before after
  [ -n "${2-}" ] && run=(slow_io_throttled)
  before=$(slow_io_counters)
  "${run[@]}" "$EXE" check --baseline "$OUT/baseline.json" --seconds "$BUDGET" "$DIR" \
    < /dev/null > "$OUT/$name.out" 2> "$OUT/$name.err"
  RC=$?
  after=$(slow_io_counters)
  read -r READS WRITTEN <<< "$(echo "$before $after" | awk '{ printf "%d %d\n", $5 - $1, ($8 - $4) / 1048576 }')"
}

# expect NAME STATUS REGEX: the status, one line of REGEX on standard output, none on
# standard error.
expect() {
  local name=$1 status=$2 regex=$3
  [ "$RC" -eq "$status" ] && pass "$name: exit status $status" || fail "$name: exit status $RC, not $status"
  grep -qE "$regex" "$OUT/$name.out" && [ "$(wc -l < "$OUT/$name.out")" -eq 1 ] &&
    pass "$name: $(cat "$OUT/$name.out")" || fail "$name: standard output not one line of $regex: $(cat "$OUT/$name.out")"
  [ -s "$OUT/$name.err" ] && fail "$name: standard error: $(head -c 300 "$OUT/$name.err")"
}

for attempt in 1 2 3; do
  check healthy
  [ "$RC" -eq 0 ] && break
  echo "healthy: check $attempt not healthy on this machine: $(cat "$OUT/healthy.out" "$OUT/healthy.err")"
done
expect healthy 0 "$OK_RE"
[ "$WRITTEN" -le "$MAX_WRITTEN_MIB" ] && pass "healthy: $WRITTEN MiB written to the device" ||
  fail "healthy: $WRITTEN MiB written to the device by one check, more than $MAX_WRITTEN_MIB"

# name | blkio throttle | what reached the device
CASES=(
  "reads-10iops|read_iops=10|reads"
  "writes-100iops|write_iops=100|writes"
)
for case in "${CASES[@]}"; do
  IFS='|' read -r name setting seen <<< "$case"
  slow_io_throttle "$setting" || { fail "$name: cannot throttle the device"; continue; }
  check "$name" throttled
  slow_io_unthrottle
  expect "$name" 1 "$SLOW_RE"
  if [ "$seen" = reads ]; then
    [ "$READS" -gt 0 ] && pass "$name: $READS reads reached the device" ||
      fail "$name: no read reached the device: the check read the page cache"
  fi
done

finish

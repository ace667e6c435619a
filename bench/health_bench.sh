#!/usr/bin/env bash
# How often drives_health is right, on storage that is really slow and beside neighbours
# that really share the node: ext4 on a loop device of its own (so that its counters say
# what reached the device), slowed by a cgroup v1 blkio group around the check, or a FUSE
# layer that delays each request; fio at one request in flight beside each case as the
# anchor of what can be seen. Not a test: figures for docs/clusters.md.
#
# Cases, each with checks of the same directory against a baseline of records of the same
# file system taken idle:
#   false alarms (healthy storage):  idle; every core busy (a `yes` each); beside a writer
#     at full speed on the same device (dd with fsync, 64 MiB over and over); beside fio
#     at four O_DIRECT requests in flight (the check in a blkio group of its own, the
#     neighbours in another, as a job's; the writer once more in the check's group); with --peers (where the program has it) several
#     peers checked at once while the storage is slowed for all of them: the storage's
#     verdict (status 4) is expected, never a node's (status 1)
#   detection (a slow path):  reads throttled to 10 IOPS and to 1 MB/s; writes throttled
#     to 100, 300 and 1,000 IOPS and to 2 MB/s, on ext4 mounted with and without
#     noauto_da_alloc; FUSE delaying each request by 0.1, 1 and 5 ms (against a baseline
#     taken through the same FUSE layer without delay); the check's process group
#     stopped two thirds of the time by the clock (driver.sh's slow_by_clock)
# Per case: the statuses, passed or found, durations, the device's reads and writes per
# check (a neighbour's own I/O on the device included), the load before and after, and fio's rate at one request in flight against its
# rate on the healthy device (found below 0.5, as the rule's limit): the check must find
# what fio finds. A Markdown table of them ends the output (also in BUILD/bench/health).
#
# Usage: bash bench/health_bench.sh BUILD [HEALTHY_CHECKS [SLOWED_CHECKS]]   (as root)
#   HEALTHY_CHECKS  checks per false-alarm case (default 100)
#   SLOWED_CHECKS   checks per detection case (default 20)
#   HEALTH_BENCH_CASES    an extended regular expression: only the cases it matches
#   HEALTH_BENCH_RECORDS  records per baseline (default 5); HEALTH_BENCH_SECONDS the
#                         budget (default 10); HEALTH_BENCH_PEERS peers (default 5)
#   HEALTH_BENCH_EXE      the drives_health to bench (default BUILD/drives_health)
source "$(dirname "${BASH_SOURCE[0]}")/../tests/lib/bed.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../tests/lib/slow_io.sh"
BUILD=$(cd "${1:?usage: health_bench.sh BUILD [HEALTHY_CHECKS [SLOWED_CHECKS]]}" && pwd)
HEALTHY=${2:-100}
SLOWED=${3:-20}
RECORDS=${HEALTH_BENCH_RECORDS:-5}
BUDGET=${HEALTH_BENCH_SECONDS:-10}
PEERS=${HEALTH_BENCH_PEERS:-5}
ONLY=${HEALTH_BENCH_CASES:-.}
EXE=${HEALTH_BENCH_EXE:-$BUILD/drives_health}
DELAY_FS=$BUILD/tests/delay_fs
OUT=$BUILD/bench/health
mkdir -p "$OUT"
[ -x "$EXE" ] || { echo "no $EXE"; exit 1; }

slow_io_need_loop
slow_io_need_blkio
bed_guard slow_io_down
TICK=$(mktemp -u "$OUT/tick.XXXXXX")
mkfifo "$TICK" || exit 1
exec {TICK_FD}<> "$TICK"
rm -f "$TICK"
MAY_PEER=
"$EXE" check --help 2>&1 | grep -q -- '--peers' && MAY_PEER=1
TABLE=$OUT/table.md
printf '| Case | Mount | Checks | Statuses (0/1/2/3/4) | %s | Duration median, longest | Device per check: reads, MiB written (median) | fio at 1 in flight | Load before, after |\n|---|---|---|---|---|---|---|---|---|\n' \
  "Passed or found" > "$TABLE"

load() { cut -d' ' -f1 /proc/loadavg; }
own_group() { [ "$(awk '{ print $5 }' "/proc/$1/stat" 2> /dev/null)" = "$1" ]; }

# anchor NAME RW [THROTTLED]: fio's rate at one request in flight, against the healthy
# rate of the same RW kept in ANCHOR_RW_*; prints the ratio (e.g. 0.03).
declare -A ANCHOR=()
anchor_rate() {
  local dir=$1 rw=$2
  shift 2
  local us
  us=$(slow_io_fio_latency "$dir" "$rw" "$@")
  [ "$us" = none ] || [ -z "$us" ] && { echo 0; return; }
  awk -v us="$us" 'BEGIN { printf "%.1f\n", (us > 0 ? 1e6 / us : 0) }'
}

# baseline NAME DIR: RECORDS records of DIR taken idle, their baseline in OUT/NAME.json.
baseline() {
  local name=$1 dir=$2 i
  rm -f "$OUT/$name"-record-*.json
  for ((i = 1; i <= RECORDS; i++)); do
    "$EXE" record --seconds "$BUDGET" "$dir" > "$OUT/$name-record-$i.json" 2> "$OUT/$name-record.err" ||
      { echo "record $i of $name failed: $(cat "$OUT/$name-record.err")"; return 1; }
  done
  "$EXE" baseline "$OUT/$name"-record-*.json > "$OUT/$name.json" 2> "$OUT/$name-baseline.err" ||
    { echo "baseline $name: $(cat "$OUT/$name-baseline.err")"; return 1; }
  echo "   baseline $name: $RECORDS records of $dir ($SLOW_IO_OPTIONS)"
}

# one_check BASELINE DIR [stop|throttled] [ARGS...]: one check, its line appended to
# OUT/CASE.lines, status to .statuses, duration to .durations, the device's reads and
# bytes written to .device.
one_check() {
  local base=$1 dir=$2 how=${3-} start before after rc pid
  shift 3 2> /dev/null || shift $#
  local run=("$EXE" check --baseline "$base" --seconds "$BUDGET" "$@" "$dir")
  before=$(slow_io_counters)
  start=$EPOCHREALTIME
  case $how in
    stop)
      setsid "${run[@]}" >> "$OUT/$CASE.lines" 2>&1 &
      pid=$!
      # Its process group is its own once setsid has run.
      wait_until 5 own_group "$pid"
      slow_by_clock "-$pid" "$TICK_FD"
      wait "$pid"
      rc=$?
      ;;
    throttled) slow_io_throttled "${run[@]}" >> "$OUT/$CASE.lines" 2>&1; rc=$? ;;
    *) "${run[@]}" >> "$OUT/$CASE.lines" 2>&1; rc=$? ;;
  esac
  after=$(slow_io_counters)
  echo "$rc" >> "$OUT/$CASE.statuses"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", b - a }' >> "$OUT/$CASE.durations"
  echo "$before $after" | awk '{ printf "%d %.1f\n", $5 - $1, ($8 - $4) / 1048576 }' >> "$OUT/$CASE.device"
}

# tally GOAL ANCHOR: the case's line and its row of the table; GOAL is the status that
# counts (0 passed, 1 found, 4 the storage's verdict).
tally() {
  local goal=$1 anchor=${2:--} n good statuses durations device
  n=$(wc -l < "$OUT/$CASE.statuses")
  good=$(grep -cx "$goal" "$OUT/$CASE.statuses")
  statuses=$(awk '{ c[$1]++ } END { printf "%d/%d/%d/%d/%d", c[0], c[1], c[2], c[3], c[4] }' "$OUT/$CASE.statuses")
  durations=$(sort -n "$OUT/$CASE.durations" | awk '{ d[NR] = $1 } END { printf "%.1f s, %.1f s", d[int((NR + 1) / 2)], d[NR] }')
  device=$(sort -k2 -n "$OUT/$CASE.device" | awk '{ r[NR] = $1; w[NR] = $2 } END {
    m = int((NR + 1) / 2); printf "%d, %.1f", r[m], w[m] }')
  local word=passed
  [ "$goal" = 1 ] && word=found
  [ "$goal" = 4 ] && word="storage's verdict"
  echo "   $CASE: $word $good of $n; statuses 0/1/2/3/4 $statuses; duration $durations;" \
    "device per check $device MiB; fio $anchor; load $LOAD_BEFORE -> $(load)"
  grep -v ': ok: ' "$OUT/$CASE.lines" | sed -E 's/[0-9][0-9.,]*/N/g' | sort | uniq -c | sort -rn | head -3 |
    sed 's/^/      /'
  echo "| $CASE | $SLOW_IO_OPTIONS | $n | $statuses | $word $good of $n | $durations | $device | $anchor | $LOAD_BEFORE, $(load) |" >> "$TABLE"
}

begin_case() {
  CASE=$1
  [[ $CASE =~ $ONLY ]] || return 1
  : > "$OUT/$CASE.lines"
  : > "$OUT/$CASE.statuses"
  : > "$OUT/$CASE.durations"
  : > "$OUT/$CASE.device"
  LOAD_BEFORE=$(load)
  echo "== $CASE: load $LOAD_BEFORE"
}

# The same checks N times: healthy CASE N BASELINE DIR [how [ARGS...]]
repeat_checks() {
  local n=$1 i
  shift
  for ((i = 0; i < n; i++)); do one_check "$@"; done
}

# ratio of fio's rate to the healthy one's, for the table: "0.03 (found)".
anchor_text() {
  awk -v r="$1" -v h="$2" 'BEGIN { if (h <= 0) { print "-"; exit } x = r / h
    printf "%.2f of healthy (%s)\n", x, (x < 0.5 ? "found" : "not found") }'
}

echo "drives_health bench on real slow I/O: $(uname -srm); $(nproc) cores; load $(load);" \
  "program $EXE ($("$EXE" --version 2>&1 | head -1)); budget $BUDGET s; $RECORDS records a baseline;" \
  "$HEALTHY checks per healthy case, $SLOWED per slowed case"
slow_io_loop_up 1024 defaults || exit 1
echo "   device $SLOW_IO_DEV, ext4 at $SLOW_IO_MNT"
WORK=$SLOW_IO_MNT/work
mkdir -p "$WORK"

# ---- ext4, default options
baseline ext4 "$WORK" || exit 1
HEALTHY_READ=$(anchor_rate "$SLOW_IO_MNT" randread)
HEALTHY_WRITE=$(anchor_rate "$SLOW_IO_MNT" randwrite)
echo "   fio at one request in flight, healthy: $HEALTHY_READ reads/s, $HEALTHY_WRITE writes/s"

# Every check runs in a blkio group of its own, as the throttled cases' do and as a node's
# services and jobs each have theirs; the neighbours run as a job would, in another. The
# loop device serves each group's requests in one line, in order: where the writer shares
# the check's group (the kernel's write-back runs in the root group), a flush of its 64 MiB
# holds each of the check's requests behind it for as long as the image's disk takes to
# write them. dd-one-group shows that case (writer and check in the root group), with
# fewer checks, not among the targets.
if begin_case idle; then
  slow_io_throttle || exit 1
  repeat_checks "$HEALTHY" "$OUT/ext4.json" "$WORK" throttled
  slow_io_unthrottle
  tally 0
fi
for neighbour in busy dd fio dd-one-group; do
  begin_case "$neighbour" || continue
  checks=$HEALTHY how=throttled
  if [ "$neighbour" = dd-one-group ]; then
    checks=$SLOWED how=
  else
    slow_io_job_group || exit 1
    slow_io_throttle || exit 1
  fi
  case $neighbour in
    busy) slow_io_busy_cores "$(nproc)" ;;
    dd*) slow_io_dd_writer "$SLOW_IO_MNT" ;;
    fio) slow_io_fio_neighbour "$SLOW_IO_MNT" ;;
  esac
  sleep 1
  repeat_checks "$checks" "$OUT/ext4.json" "$WORK" "$how"
  slow_io_neighbours_stop
  slow_io_unthrottle
  slow_io_job_ungroup
  rm -rf "$SLOW_IO_MNT/neighbour-dd" "$SLOW_IO_MNT/neighbour-fio"
  tally 0
done

# throttled CASE SETTING FIO_RW: the check and fio in the same throttling group.
throttled_case() {
  local name=$1 setting=$2 rw=$3 healthy rate
  begin_case "$name" || return 0
  slow_io_throttle "$setting" || return 1
  healthy=$HEALTHY_READ
  [ "$rw" = randwrite ] && healthy=$HEALTHY_WRITE
  rate=$(anchor_rate "$SLOW_IO_MNT" "$rw" throttled)
  repeat_checks "$SLOWED" "$BASELINE" "$WORK" throttled
  slow_io_unthrottle
  tally 1 "$(anchor_text "$rate" "$healthy")"
}

BASELINE=$OUT/ext4.json
throttled_case read-10iops read_iops=10 randread
throttled_case read-1MBps read_bps=1048576 randread
for mode in defaults noauto_da_alloc; do
  if [ "$mode" != defaults ]; then
    [[ "write-100iops-$mode" =~ $ONLY ]] || [[ "write-2MBps-$mode" =~ $ONLY ]] || continue
    slow_io_loop_remount "$mode" || exit 1
    baseline ext4-$mode "$WORK" || exit 1
    BASELINE=$OUT/ext4-$mode.json
  fi
  for setting in write_iops=100 write_iops=300 write_iops=1000 write_bps=2097152; do
    label=${setting#*=}
    [ "${setting%%=*}" = write_iops ] && label=${label}iops || label=2MBps
    throttled_case "write-$label-$mode" "$setting" randwrite
  done
done
[ "$SLOW_IO_OPTIONS" = defaults ] || slow_io_loop_remount defaults || exit 1

# The check's process group stopped two thirds of the time; fio likewise.
if begin_case sigstop; then
  fio --name=anchor --directory="$SLOW_IO_MNT" --filename=anchor-stop --rw=randread --bs=4k --size=16m \
    --direct=1 --iodepth=1 --thread --time_based --runtime=3 --output-format=json > "$OUT/sigstop.fio" 2> /dev/null &
  pid=$!
  slow_by_clock "$pid" "$TICK_FD"
  wait "$pid"
  rate=$(python3 -c 'import json, sys; print("%.1f" % json.load(open(sys.argv[1]))["jobs"][0]["read"]["iops"])' \
    "$OUT/sigstop.fio" 2> /dev/null || echo 0)
  rm -f "$SLOW_IO_MNT/anchor-stop"
  repeat_checks "$SLOWED" "$OUT/ext4.json" "$WORK" stop
  tally 1 "$(anchor_text "$rate" "$HEALTHY_READ")"
fi

# Peers checked together while the storage is slow for all of them: the storage's
# verdict, no node slow. The first round finds no fresh peers yet; the table counts the
# rounds after it.
if [ -n "$MAY_PEER" ] && begin_case peers-slowed-together; then
  # A directory of root's below directories nobody else may write, as --peers asks.
  PEER_DIR=$OUT/peers
  rm -rf "$PEER_DIR"
  mkdir -p "$PEER_DIR"
  chmod 755 "$PEER_DIR"
  slow_io_throttle read_iops=10 write_iops=100
  for ((round = 0; round <= SLOWED; round++)); do
    pids=()
    start=$EPOCHREALTIME
    for ((p = 1; p <= PEERS; p++)); do
      mkdir -p "$WORK/peer$p"
      slow_io_throttled "$EXE" check --baseline "$OUT/ext4.json" --seconds "$BUDGET" --peers "$PEER_DIR" \
        --node "peer$p" "$WORK/peer$p" > "$OUT/peer$p.line" 2>&1 &
      pids+=($!)
    done
    for p in "${!pids[@]}"; do
      wait "${pids[p]}"
      rc=$?
      if [ "$round" -gt 0 ]; then
        echo "$rc" >> "$OUT/$CASE.statuses"
        cat "$OUT/peer$((p + 1)).line" >> "$OUT/$CASE.lines"
        awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", b - a }' >> "$OUT/$CASE.durations"
        echo "0 0" >> "$OUT/$CASE.device"
      fi
    done
  done
  slow_io_unthrottle
  tally 4
fi

# ---- FUSE: every request a round trip, delayed; its baseline through the same layer
# without delay.
if [[ fuse-0.1ms =~ $ONLY ]] || [[ fuse-1ms =~ $ONLY ]] || [[ fuse-5ms =~ $ONLY ]]; then
  slow_io_need_fuse "$DELAY_FS"
  mkdir -p "$SLOW_IO_MNT/fuse-source"
  FUSE_MNT=$SLOW_IO_DIR/fuse
  slow_io_fuse_up "$DELAY_FS" "$SLOW_IO_MNT/fuse-source" "$FUSE_MNT" --delay-ms 0 || exit 1
  SAVED_OPTIONS=$SLOW_IO_OPTIONS
  SLOW_IO_OPTIONS="FUSE over ext4"
  baseline fuse "$FUSE_MNT" || exit 1
  FUSE_HEALTHY=$(anchor_rate "$FUSE_MNT" randread)
  slow_io_fuse_down
  for ms in 0.1 1 5; do
    begin_case "fuse-${ms}ms" || continue
    slow_io_fuse_up "$DELAY_FS" "$SLOW_IO_MNT/fuse-source" "$FUSE_MNT" --delay-ms "$ms" || exit 1
    rate=$(anchor_rate "$FUSE_MNT" randread)
    repeat_checks "$SLOWED" "$OUT/fuse.json" "$FUSE_MNT"
    slow_io_fuse_down
    tally 1 "$(anchor_text "$rate" "$FUSE_HEALTHY")"
  done
  SLOW_IO_OPTIONS=$SAVED_OPTIONS
fi

echo
cat "$TABLE"

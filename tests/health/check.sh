#!/usr/bin/env bash
# drives_health as a site runs it: records of this node, a baseline of them (two: warned),
# checks against it and against baselines made far faster and far slower than the node, a
# scratch directory left by a killed check, its measuring process stopped for a moment
# and for good, and the bad inputs: a missing, corrupt, older or foreign baseline or record,
# a baseline of another file system, a missing directory, one its user cannot write (uid 65534,
# since root ignores permission bits) and a full file system (a 1 MiB tmpfs in a mount
# namespace of the test's own). Each: the exit status, the one line exactly or by form,
# and no file left in the directory measured.
#
# The checks run with the default budget of 10 s; each must end within 5 s more (generous,
# for a busy machine: the budget is kept by the program's own clock, from its start), and a
# check whose measuring process hangs (stopped for good) within 1 s more. The node is
# judged on the probes; the workloads are reported only.
#
# Usage: check.sh DRIVES_HEALTH WORK [DELAY_FS]
# The unwritable directory needs root and setpriv, the full one root and unshare, the
# storage that never answers FUSE and the tests' delay_fs (DELAY_FS); a part
# the machine cannot make is left out with its reason (the test then exits 77 when all
# else passed).
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/slow_io.sh"

EXE=${1:?usage: check.sh DRIVES_HEALTH WORK [DELAY_FS]}
WORK=${2:?usage: check.sh DRIVES_HEALTH WORK [DELAY_FS]}
DELAY_FS=${3-}
BUDGET=10
OUT=$WORK/health-check
rm -rf "$OUT"
mkdir -p "$OUT"
BASE=$(mktemp -d /tmp/drives-health-test.XXXXXX) || exit 1
trap 'rm -f "$BASE/hold"; slow_io_down > /dev/null 2>&1; rm -rf "$BASE"' EXIT
chmod 755 "$BASE"
mkdir -p "$BASE/run" "$BASE/bin" "$BASE/prom" "$BASE/locked" "$BASE/full"
cp "$EXE" "$BASE/bin/" || exit 1
chmod 755 "$BASE/bin" "$BASE/bin/drives_health"
EXE=$BASE/bin/drives_health
RUN=$BASE/run
HOST=$(uname -n | tr / _)

# run NAME ARGS...: runs drives_health; RC, its outputs in OUT/NAME.{out,err}, its time.
run() {
  local name=$1 start
  shift
  start=$EPOCHREALTIME
  "$EXE" "$@" < /dev/null > "$OUT/$name.out" 2> "$OUT/$name.err"
  RC=$?
  TOOK=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
}

# expect NAME STATUS STREAM LINE: the status, LINE alone on STREAM (out or err) and
# nothing on the other; LINE ending in "*" is a prefix.
expect() {
  local name=$1 status=$2 stream=$3 line=$4 other=out text
  [ "$stream" = out ] && other=err
  [ "$RC" -eq "$status" ] && pass "$name: exit status $status" || fail "$name: exit status $RC, not $status"
  text=$(cat "$OUT/$name.$stream")
  if [[ $line == *'*' ]]; then
    [[ $text == "${line%\*}"* && $(wc -l < "$OUT/$name.$stream") -eq 1 ]] && pass "$name: one line: $text" ||
      fail "$name: standard ${stream/err/error}${stream/out/put} is not one line beginning \"${line%\*}\": $text"
  else
    [ "$text" = "$line" ] && pass "$name: \"$line\"" || fail "$name: \"$text\", not \"$line\""
  fi
  [ -s "$OUT/$name.$other" ] && fail "$name: more output: $(head -c 300 "$OUT/$name.$other")"
  no_files_left "$name"
}

# expect_form NAME STATUS REGEX: the status and one line on standard output of REGEX.
expect_form() {
  local name=$1 status=$2 regex=$3
  [ "$RC" -eq "$status" ] && pass "$name: exit status $status" || fail "$name: exit status $RC, not $status"
  grep -qE "$regex" "$OUT/$name.out" && [ "$(wc -l < "$OUT/$name.out")" -eq 1 ] &&
    pass "$name: $(cat "$OUT/$name.out")" || fail "$name: standard output not one line of $regex: $(cat "$OUT/$name.out")"
  [ -s "$OUT/$name.err" ] && fail "$name: standard error: $(head -c 300 "$OUT/$name.err")"
  no_files_left "$name"
}

no_files_left() {
  [ -z "$(ls -A "$RUN")" ] && pass "$1: nothing left in the directory" || fail "$1: left in the directory: $(ls -A "$RUN")"
}

within_budget() {
  awk -v t="$TOOK" -v b="$BUDGET" 'BEGIN { exit !(t <= b + 5) }' && pass "$1: ended in $TOOK s" ||
    fail "$1: took $TOOK s with a budget of $BUDGET s"
}

# ---- Records, a baseline, checks

for i in 1 2; do
  run record$i record --seconds "$BUDGET" "$RUN"
  [ "$RC" -eq 0 ] && pass "record$i: exit status 0" || fail "record$i: exit status $RC: $(cat "$OUT/record$i.err")"
  within_budget record$i
  no_files_left record$i
  cp "$OUT/record$i.out" "$BASE/record$i.json"
done
python3 - "$BASE/record1.json" "$RUN" << 'EOF' && pass "record: the measurements with their units and the file system, version 3" || fail "record: $(cat "$BASE/record1.json")"
import json, os, sys
r = json.load(open(sys.argv[1]))
names = {"LowerFiles": "cycles", "HigherFiles": "cycles", "LowWrite": "accesses", "LowRead": "accesses",
         "HighRead": "calls", "HighWrite": "calls", "ColdRead": "reads", "DirectWrite": "writes", "SyncWrite": "writes", "SyncCreate": "creates"}
assert r["drives_health"] == "record" and r["version"] == 3 and r["size_divisor"] == 1
assert all(names[k] == v["unit"] for k, v in r["measurements"].items())
assert {"ColdRead", "DirectWrite", "SyncWrite", "SyncCreate"} <= set(r["measurements"])
fs = r["file_system"]
assert fs["type"] != "" and fs["id"] == format(os.statvfs(sys.argv[2]).f_fsid, "x"), fs
assert all(v["per_second"] > 0 and v["slices"] >= 1 for v in r["measurements"].values())
EOF
run baseline baseline "$BASE/record1.json" "$BASE/record2.json"
[ "$RC" -eq 0 ] && cp "$OUT/baseline.out" "$BASE/baseline.json" && pass "baseline: exit status 0" ||
  fail "baseline: exit status $RC: $(cat "$OUT/baseline.err")"
WARNING="drives_health: warning: a baseline of 2 records has no spread to speak of; make it of 3 or more (healthy nodes', or one node's several)"
[ "$(cat "$OUT/baseline.err")" = "$WARNING" ] && pass "baseline: two records, warned: $WARNING" ||
  fail "baseline: standard error is not the warning of two records: $(cat "$OUT/baseline.err")"
run baseline3 baseline "$BASE/record1.json" "$BASE/record2.json" "$BASE/record1.json"
[ "$RC" -eq 0 ] && [ ! -s "$OUT/baseline3.err" ] && pass "baseline3: three records, no warning" ||
  fail "baseline3: exit status $RC: $(cat "$OUT/baseline3.err")"
python3 - "$BASE/baseline.json" "$BASE" << 'EOF' && pass "baseline: two records; scaled copies made" || fail "baseline: $(cat "$BASE/baseline.json")"
import json, sys
b = json.load(open(sys.argv[1]))
assert b["drives_health"] == "baseline" and b["version"] == 3 and b["records"] == 2
assert len(b["measurements"]) >= 8 and all(m["count"] in (1, 2) and m["median"] > 0 for m in b["measurements"].values())
for name, factor in (("fast", 1000.0), ("slow", 0.1)):
    s = json.loads(json.dumps(b))
    for m in s["measurements"].values():
        m["median"] *= factor
    json.dump(s, open(f"{sys.argv[2]}/{name}.json", "w"))
json.dump(dict(b, version=4), open(f"{sys.argv[2]}/version4.json", "w"))
json.dump(dict(b, version=2), open(f"{sys.argv[2]}/version2.json", "w"))
json.dump(dict(b, version=1), open(f"{sys.argv[2]}/version1.json", "w"))
other = dict(b, file_system=dict(b["file_system"], type="tmpfs" if b["file_system"]["type"] != "tmpfs" else "ext4"))
json.dump(other, open(f"{sys.argv[2]}/other-type.json", "w"))
json.dump(dict(b, file_system=dict(b["file_system"], device="fs9:/elsewhere")), open(f"{sys.argv[2]}/other-device.json", "w"))
json.dump({k: v for k, v in b.items() if k != "file_system"}, open(f"{sys.argv[2]}/no-file-system.json", "w"))
EOF

# Against its own baseline the node is healthy, or slow where the machine is busy: either
# way one line of the verdict's form.
run own check --baseline "$BASE/baseline.json" --seconds "$BUDGET" "$RUN"
expect_form own "$RC" '^drives_health: (ok: lowest [A-Za-z]+ at [0-9.]+ of the baseline \(limit 0\.[0-9]{2}\)|slow: [A-Za-z]+ at [0-9.]+ of the baseline \([0-9.,]+/s against [0-9.,]+/s\))(; [1-5] more below their limits)?(; too short to judge: [^;]*)?(; not judged: [^;]*)?$'
[ "$RC" -le 1 ] && pass "own: healthy or slow" || fail "own: exit status $RC"
within_budget own

# A baseline a thousand times faster than the node: slow in all three probes, the lowest
# named.
run fast check --baseline "$BASE/fast.json" --seconds "$BUDGET" --textfile-dir "$BASE/prom" "$RUN"
expect_form fast 1 '^drives_health: slow: (ColdRead|DirectWrite) at 0\.00 of the baseline \([0-9.,]+/s against [0-9.,]+/s\); 1 more below their limits$'
within_budget fast
PROM=$BASE/prom/drives_health.prom
grep -qx 'drives_health_status 1' "$PROM" && pass "fast: the textfile says status 1" || fail "fast: $(head -5 "$PROM")"
[ "$(grep -c '^drives_health_slow{.*} 1$' "$PROM")" -eq 2 ] && ! grep -q '^drives_health_slow{.*} 0$' "$PROM" &&
  pass "fast: the textfile has every judged measurement slow" ||
  fail "fast: the textfile's slow series: $(grep '^drives_health_slow' "$PROM")"
[ "$(stat -c %a "$PROM")" = 644 ] && pass "fast: the textfile has mode 0644" || fail "fast: mode $(stat -c %a "$PROM")"
[ "$(ls -A "$BASE/prom")" = drives_health.prom ] && pass "fast: the textfile alone in its directory" ||
  fail "fast: in the textfile directory: $(ls -A "$BASE/prom")"
if command -v promtool > /dev/null; then
  promtool check metrics < "$PROM" > "$OUT/promtool.out" 2>&1 && pass "promtool check metrics accepts the textfile" ||
    fail "promtool check metrics: $(head -c 500 "$OUT/promtool.out")"
else
  not_checked "promtool check metrics: no promtool (Debian's package prometheus)"
fi

# A baseline ten times slower, and the scratch of a killed check of this host (its
# process gone): removed. The scratch of a running one (this shell's number) stays.
true &
GONE=$!
wait "$GONE"
mkdir "$RUN/drives-health-$HOST-$GONE.tmp"
: > "$RUN/drives-health-$HOST-$GONE.tmp/data64-ppc-high.tmp"
run slow check --baseline "$BASE/slow.json" --seconds "$BUDGET" "$RUN"
expect_form slow 0 '^drives_health: ok: lowest (ColdRead|DirectWrite) at [0-9.]+ of the baseline \(limit 0\.[0-9]{2}\)(; too short to judge: [^;]*)?$'
within_budget slow
# A check killed in its slices takes its measuring process along and leaves its scratch,
# which the next check removes.
"$EXE" check --baseline "$BASE/slow.json" "$RUN" > /dev/null 2>&1 &
KILLED=$!
# Killed once its scratch is there, while it measures.
for ((i = 0; i < 250; i++)); do
  compgen -G "$RUN/drives-health-$HOST-*.tmp" > /dev/null && break
  sleep 0.02
done
kill -KILL "$KILLED"
wait "$KILLED" 2> /dev/null
sleep 0.5
# The scratch is the measuring process's, named with that process's number.
KILLED_DIRS=("$RUN/drives-health-$HOST-"*.tmp)
[ -d "${KILLED_DIRS[0]}" ] && pass "killed: its scratch remains" ||
  not_checked "killed: the check had ended before it was killed, or had removed its scratch"
pgrep -f "$EXE check --baseline $BASE/slow.json" > /dev/null && fail "killed: its measuring process outlived it" ||
  pass "killed: no measuring process outlived it"
run after_killed check --baseline "$BASE/slow.json" "$RUN"
expect_form after_killed 0 '^drives_health: ok: '
[ -e "${KILLED_DIRS[0]}" ] && fail "after_killed: the killed check's scratch remains" || pass "after_killed: the killed check's scratch is removed"

mkdir "$RUN/drives-health-$HOST-$$.tmp"
run living check --baseline "$BASE/slow.json" --seconds "$BUDGET" "$RUN"
[ "$RC" -eq 0 ] && [ -d "$RUN/drives-health-$HOST-$$.tmp" ] && pass "living: a running check's scratch stays" ||
  fail "living: status $RC, or a running check's scratch was removed"
rmdir "$RUN/drives-health-$HOST-$$.tmp"

# ---- The measuring process stalled, and hanging

# child_of PID: sets CHILD to the check's measuring process once it runs.
child_of() {
  local i
  for i in $(seq 100); do
    CHILD=$(pgrep -P "$1" | head -1)
    [ -n "$CHILD" ] && return 0
    sleep 0.05
  done
  return 1
}

# start_check NAME BASELINE: a check in the background; PID, its start in START.
start_check() {
  START=$EPOCHREALTIME
  "$EXE" check --baseline "$2" --seconds "$BUDGET" "$RUN" < /dev/null > "$OUT/$1.out" 2> "$OUT/$1.err" &
  PID=$!
}

end_check() {
  wait "$PID"
  RC=$?
  TOOK=$(awk -v a="$START" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
}

# Stopped for 2.5 s, as a node that stalls for a moment: the slices of the stop are
# measured again, and the check judges the node healthy within its budget. Its measuring
# process holds neither of the check's outputs.
start_check stalled "$BASE/slow.json"
if child_of "$PID"; then
  sleep 0.2
  kill -STOP "$CHILD" 2> /dev/null
  if [ -e "/proc/$CHILD/fd/1" ]; then
    [ "$(readlink "/proc/$CHILD/fd/1")" = /dev/null ] && [ "$(readlink "/proc/$CHILD/fd/2")" = /dev/null ] &&
      pass "stalled: the measuring process's standard output and error are /dev/null" ||
      fail "stalled: the measuring process holds $(readlink "/proc/$CHILD/fd/1") and $(readlink "/proc/$CHILD/fd/2")"
  fi
  sleep 2.5
  kill -CONT "$CHILD" 2> /dev/null
  end_check
  expect_form stalled 0 '^drives_health: ok: lowest (ColdRead|DirectWrite) at [0-9.]+ of the baseline \(limit 0\.[0-9]{2}\)$'
  within_budget stalled
else
  end_check
  fail "stalled: no measuring process in 5 s"
fi

# A measuring process that never returns (stopped for good): the check kills it when its
# budget runs out, says so and ends within the budget; the next check removes what stayed.
start_check hang "$BASE/slow.json"
if child_of "$PID"; then
  sleep 0.2
  kill -STOP "$CHILD" 2> /dev/null
  end_check
  [ "$RC" -eq 1 ] && pass "hang: exit status 1" || fail "hang: exit status $RC, not 1"
  HANG_LINE="a call to the storage had not returned when the check's budget of $BUDGET s ran out; the measuring process was killed, its scratch directory in $RUN may remain until the next check"
  text=$(cat "$OUT/hang.out")
  [[ $text =~ ^drives_health:\ hangs:\ [A-Za-z\'\ ]+:\ (.*)$ && ${BASH_REMATCH[1]} == "$HANG_LINE" ]] &&
    pass "hang: $text" || fail "hang: \"$text\" is not \"drives_health: hangs: ...: $HANG_LINE\""
  [ -s "$OUT/hang.err" ] && fail "hang: standard error: $(head -c 300 "$OUT/hang.err")"
  awk -v t="$TOOK" -v b="$BUDGET" 'BEGIN { exit !(t <= b + 1) }' && pass "hang: ended in $TOOK s" ||
    fail "hang: took $TOOK s with a budget of $BUDGET s"
  sleep 0.2
  kill -0 "$CHILD" 2> /dev/null && fail "hang: the stopped measuring process was not killed" ||
    pass "hang: the stopped measuring process was killed"
  run after_hang check --baseline "$BASE/slow.json" --seconds "$BUDGET" "$RUN"
  expect_form after_hang 0 '^drives_health: ok: '
else
  end_check
  fail "hang: no measuring process in 5 s"
fi

# Storage that stops answering in the middle of a check (a FUSE layer whose requests wait
# while a file exists): the call never returns; the check says hangs, within its budget,
# and its output ends with it.
if [ -c /dev/fuse ] && command -v fusermount3 > /dev/null && [ -n "$DELAY_FS" ] && [ -x "$DELAY_FS" ] &&
  [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$BASE/fuse-source"
  if slow_io_fuse_up "$DELAY_FS" "$BASE/fuse-source" "$BASE/fuse" --hold "$BASE/hold"; then
    START=$EPOCHREALTIME
    # Through a pipe, as the drain program reads it: the pipe must end with the check.
    { "$EXE" check --baseline "$BASE/no-file-system.json" --seconds "$BUDGET" "$BASE/fuse" < /dev/null 2> "$OUT/fuse_hang.err"
      echo "status $?" > "$OUT/fuse_hang.status"; } | cat > "$OUT/fuse_hang.out" &
    READER=$!
    sleep 1
    : > "$BASE/hold"
    # Released 5 s after the budget, so that a check that waits for its call fails here
    # instead of holding the test.
    ( sleep $((BUDGET + 4)); rm -f "$BASE/hold" ) &
    RELEASER=$!
    wait "$READER"
    kill "$RELEASER" 2> /dev/null
    wait "$RELEASER" 2> /dev/null
    TOOK=$(awk -v a="$START" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    [ "$(cat "$OUT/fuse_hang.status")" = "status 1" ] && pass "fuse_hang: exit status 1" ||
      fail "fuse_hang: $(cat "$OUT/fuse_hang.status"), not status 1: $(cat "$OUT/fuse_hang.err")"
    text=$(cat "$OUT/fuse_hang.out")
    [[ $text =~ ^drives_health:\ hangs:\ [A-Za-z\'\ ]+:\ a\ call\ to\ the\ storage\ had\ not\ returned\ when\ the\ check.s\ budget\ of\ $BUDGET\ s\ ran\ out\;\ the\ measuring\ process\ was\ killed,\ its\ scratch\ directory\ in\ $BASE/fuse\ may\ remain\ until\ the\ next\ check$ ]] &&
      pass "fuse_hang: $text" || fail "fuse_hang: not the hang's line: $text"
    awk -v t="$TOOK" -v b="$BUDGET" 'BEGIN { exit !(t <= b + 1) }' && pass "fuse_hang: its output ended in $TOOK s" ||
      fail "fuse_hang: its output ended after $TOOK s with a budget of $BUDGET s"
    rm -f "$BASE/hold"
    slow_io_fuse_down
  else
    fail "fuse_hang: the delaying file system could not be mounted: $(head -c 300 "$BASE/fuse.log")"
  fi
else
  not_checked "fuse_hang: needs root, /dev/fuse, fusermount3 and the tests' delay_fs"
fi

# ---- Bad input: statuses 2 and 3, the reason, nothing left

printf '{"drives_health": "baseline", "version": 1, "measurements": {' > "$BASE/cut.json"
printf 'not a record\n' > "$BASE/bad-record.json"
run missing check --baseline "$BASE/none.json" --textfile-dir "$BASE/prom" "$RUN"
expect missing 2 err "drives_health: baseline $BASE/none.json cannot be read (No such file or directory)"
grep -qx 'drives_health_status 2' "$PROM" && ! grep -q '^drives_health_ratio' "$PROM" &&
  pass "missing: the textfile says status 2 and no ratio" || fail "missing: the textfile: $(head -c 400 "$PROM")"
run cut check --baseline "$BASE/cut.json" "$RUN"
expect cut 2 err "drives_health: baseline $BASE/cut.json is not JSON (*"
run version4 check --baseline "$BASE/version4.json" "$RUN"
expect version4 2 err "drives_health: baseline $BASE/version4.json is version 4; this drives_health reads version 3"
run version2 check --baseline "$BASE/version2.json" "$RUN"
expect version2 2 err "drives_health: baseline $BASE/version2.json is version 2, of an older drives_health that judged other probes; this drives_health reads version 3: record the healthy nodes again and make a new baseline"
run version1 check --baseline "$BASE/version1.json" "$RUN"
expect version1 2 err "drives_health: baseline $BASE/version1.json is version 1, of an older drives_health that judged the workloads and not the probes; this drives_health reads version 3: record the healthy nodes again and make a new baseline"
# A baseline of another file system: refused before any measurement, the reason said.
FS_TYPE=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["file_system"]["type"])' "$BASE/baseline.json")
FS_DEVICE=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["file_system"]["device"])' "$BASE/baseline.json")
OTHER_TYPE=tmpfs
[ "$FS_TYPE" = tmpfs ] && OTHER_TYPE=ext4
run other_type check --baseline "$BASE/other-type.json" "$RUN"
expect other_type 2 err "drives_health: baseline $BASE/other-type.json was made on a file system of type $OTHER_TYPE; the directory's is $FS_TYPE ($RUN)"
if [ -n "$FS_DEVICE" ]; then
  run other_device check --baseline "$BASE/other-device.json" "$RUN"
  expect other_device 2 err "drives_health: baseline $BASE/other-device.json was made on fs9:/elsewhere; the directory's file system is $FS_DEVICE ($RUN)"
else
  not_checked "other_device: the mount table does not give this directory's device"
fi
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); r["file_system"]["type"] = sys.argv[3]; json.dump(r, open(sys.argv[2], "w"))' \
  "$BASE/record1.json" "$BASE/record-other.json" "$OTHER_TYPE"
run mixed_records baseline "$BASE/record1.json" "$BASE/record-other.json"
expect mixed_records 2 err "drives_health: the records were measured on file systems of different types ($FS_TYPE and $OTHER_TYPE); a baseline judges one file system"
run record_as_baseline check --baseline "$BASE/record1.json" "$RUN"
expect record_as_baseline 2 err "drives_health: baseline $BASE/record1.json is a record, not a baseline"
run bad_record baseline "$BASE/record1.json" "$BASE/bad-record.json"
expect bad_record 2 err "drives_health: record $BASE/bad-record.json is not JSON (*"
run no_dir check --baseline "$BASE/baseline.json" "$BASE/none"
expect no_dir 3 err "drives_health: cannot measure: the directory $BASE/none does not exist"
run not_dir check --baseline "$BASE/baseline.json" "$BASE/record1.json"
expect not_dir 3 err "drives_health: cannot measure: $BASE/record1.json is not a directory"
run short_budget check --baseline "$BASE/baseline.json" --seconds 2 "$RUN"
[ "$RC" -eq 2 ] && grep -q -- '--seconds' "$OUT/short_budget.err" && pass "short_budget: exit status 2, --seconds named" ||
  fail "short_budget: exit status $RC: $(cat "$OUT/short_budget.err")"
run no_verb
[ "$RC" -eq 2 ] && pass "no_verb: exit status 2" || fail "no_verb: exit status $RC"

# A directory its user cannot write.
if [ "$(id -u)" -ne 0 ]; then
  not_checked "unwritable: needs root to run as uid 65534"
elif ! command -v setpriv > /dev/null || ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2> /dev/null; then
  not_checked "unwritable: setpriv cannot run as uid 65534 here"
else
  chmod 644 "$BASE/baseline.json"
  SAVED_RUN=$RUN
  RUN=$BASE/locked
  setpriv --reuid=65534 --regid=65534 --clear-groups "$EXE" check --baseline "$BASE/baseline.json" "$RUN" \
    < /dev/null > "$OUT/unwritable.out" 2> "$OUT/unwritable.err"
  RC=$?
  expect unwritable 3 err "drives_health: cannot measure: cannot create a directory in $RUN (Permission denied)"
  RUN=$SAVED_RUN
fi

# A full file system: a 1 MiB tmpfs filled to the last byte, in a mount namespace that
# goes with the command; what is left on it is listed before it goes. The baseline says
# nothing of its file system (a document without the member): it judges any.
if [ "$(id -u)" -ne 0 ] || ! unshare --mount --propagation private true 2> /dev/null; then
  not_checked "full: no mount namespace can be made here (unshare --mount, as root)"
else
  unshare --mount --propagation private bash -c '
    mount -t tmpfs -o size=1m,mode=0755 health-full "$1" || exit 90
    dd if=/dev/zero of="$1/filler" bs=64k > /dev/null 2>&1
    dir=$1
    shift
    "$@" < /dev/null
    status=$?
    rm -f "$dir/filler"
    ls -A "$dir" > "$dir.left"
    exit $status' sh "$BASE/full" "$EXE" check --baseline "$BASE/no-file-system.json" "$BASE/full" \
    > "$OUT/full.out" 2> "$OUT/full.err"
  RC=$?
  if [ "$RC" -eq 90 ]; then
    not_checked "full: no tmpfs can be mounted here"
  else
    SAVED_RUN=$RUN
    RUN=$BASE/full
    expect full 3 err "drives_health: cannot measure: the directory $BASE/full is full (0 bytes free, 67 MiB needed)"
    RUN=$SAVED_RUN
    [ -f "$BASE/full.left" ] && [ ! -s "$BASE/full.left" ] && pass "full: nothing left on the tmpfs" ||
      fail "full: left on the tmpfs: $(cat "$BASE/full.left" 2> /dev/null)"
  fi
fi

finish

#!/usr/bin/env bash
# drives_health as a site runs it: records of this node, a baseline of them, checks
# against it and against baselines made far faster and far slower than the node, a
# scratch directory left by a killed check, and the bad inputs: a missing, corrupt or
# foreign baseline or record, a missing directory, one its user cannot write (uid 65534,
# since root ignores permission bits) and a full file system (a 1 MiB tmpfs in a mount
# namespace of the test's own). Each: the exit status, the one line exactly or by form,
# and no file left in the directory measured.
#
# The checks run with the default budget of 10 s; each must end within 5 s more (generous,
# for a busy machine: the budget is kept by the program's own clock, from its start). On a
# machine so loaded that writing the block read's file takes every slice, HighRead may go
# unmeasured: the cases allow that, said in the line ("not judged").
#
# Usage: check.sh DRIVES_HEALTH WORK
# The unwritable directory needs root and setpriv, the full one root and unshare; a part
# the machine cannot make is left out with its reason (the test then exits 77 when all
# else passed).
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"

EXE=${1:?usage: check.sh DRIVES_HEALTH WORK}
WORK=${2:?usage: check.sh DRIVES_HEALTH WORK}
BUDGET=10
OUT=$WORK/health-check
rm -rf "$OUT"
mkdir -p "$OUT"
BASE=$(mktemp -d /tmp/drives-health-test.XXXXXX) || exit 1
trap 'rm -rf "$BASE"' EXIT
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
python3 - "$BASE/record1.json" << 'EOF' && pass "record: the measurements with their units, version 1" || fail "record: $(cat "$BASE/record1.json")"
import json, sys
r = json.load(open(sys.argv[1]))
names = {"LowerFiles": "cycles", "HigherFiles": "cycles", "LowWrite": "accesses", "LowRead": "accesses",
         "HighRead": "calls", "HighWrite": "calls"}
assert r["drives_health"] == "record" and r["version"] == 1 and r["size_divisor"] == 1
assert all(names[k] == v["unit"] for k, v in r["measurements"].items())
assert {"LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighWrite"} <= set(r["measurements"])
assert all(v["per_second"] > 0 and v["slices"] >= 1 for v in r["measurements"].values())
EOF
run baseline baseline "$BASE/record1.json" "$BASE/record2.json"
[ "$RC" -eq 0 ] && cp "$OUT/baseline.out" "$BASE/baseline.json" && pass "baseline: exit status 0" ||
  fail "baseline: exit status $RC: $(cat "$OUT/baseline.err")"
python3 - "$BASE/baseline.json" "$BASE" << 'EOF' && pass "baseline: two records; scaled copies made" || fail "baseline: $(cat "$BASE/baseline.json")"
import json, sys
b = json.load(open(sys.argv[1]))
assert b["drives_health"] == "baseline" and b["version"] == 1 and b["records"] == 2
assert len(b["measurements"]) >= 5 and all(m["count"] in (1, 2) and m["median"] > 0 for m in b["measurements"].values())
for name, factor in (("fast", 1000.0), ("slow", 0.001)):
    s = json.loads(json.dumps(b))
    for m in s["measurements"].values():
        m["median"] *= factor
    json.dump(s, open(f"{sys.argv[2]}/{name}.json", "w"))
json.dump(dict(b, version=2), open(f"{sys.argv[2]}/version2.json", "w"))
EOF

# Against its own baseline the node is healthy, or slow where the machine is busy: either
# way one line of the verdict's form.
run own check --baseline "$BASE/baseline.json" --seconds "$BUDGET" "$RUN"
expect_form own "$RC" '^drives_health: (ok: lowest [A-Za-z]+ at [0-9.]+ of the baseline \(limit 0\.[0-9]{2}\)|slow: [A-Za-z]+ at [0-9.]+ of the baseline \([0-9.,]+/s against [0-9.,]+/s\))(; [1-5] more below their limits)?(; too short to judge: [^;]*)?(; not judged: [^;]*)?$'
[ "$RC" -le 1 ] && pass "own: healthy or slow" || fail "own: exit status $RC"
within_budget own

# A baseline a thousand times faster than the node: slow in all six, the lowest named.
run fast check --baseline "$BASE/fast.json" --seconds "$BUDGET" --textfile-dir "$BASE/prom" "$RUN"
expect_form fast 1 '^drives_health: slow: [A-Za-z]+ at 0\.00 of the baseline \([0-9.,]+/s against [0-9.,]+/s\); (5 more below their limits|4 more below their limits; not judged: HighRead \(not (measured|in the baseline)\))$'
within_budget fast
PROM=$BASE/prom/drives_health.prom
grep -qx 'drives_health_status 1' "$PROM" && pass "fast: the textfile says status 1" || fail "fast: $(head -5 "$PROM")"
[ "$(grep -c '^drives_health_slow{.*} 1$' "$PROM")" -ge 5 ] && ! grep -q '^drives_health_slow{.*} 0$' "$PROM" &&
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

# A baseline a thousand times slower, and the scratch of a killed check of this host (its
# process gone): removed. The scratch of a running one (this shell's number) stays. The
# block calls, at a thousandth of their rate, would not finish two in a slice: too short
# to judge, and said so. The
# block calls, at a thousandth of their rate, would not finish two in a slice: too short
# to judge, and said so.
true &
GONE=$!
wait "$GONE"
mkdir "$RUN/drives-health-$HOST-$GONE.tmp"
: > "$RUN/drives-health-$HOST-$GONE.tmp/data64-ppc-high.tmp"
run slow check --baseline "$BASE/slow.json" --seconds "$BUDGET" "$RUN"
expect_form slow 0 '^drives_health: ok: lowest [A-Za-z]+ at [0-9.]+ of the baseline \(limit 0\.[0-9]{2}\); too short to judge: (HighRead \([0-9.]+ calls at the baseline.s rate, 2 needed\), )?HighWrite \([0-9.]+ calls at the baseline.s rate, 2 needed\)(; not judged: HighRead \(not (measured|in the baseline)\))?$'
within_budget slow
# A check killed in its slices leaves its scratch, which the next check removes.
"$EXE" check --baseline "$BASE/slow.json" "$RUN" > /dev/null 2>&1 &
KILLED=$!
sleep 1.5
kill -KILL "$KILLED"
wait "$KILLED" 2> /dev/null
KILLED_DIRS=("$RUN/drives-health-$HOST-$KILLED-"*.tmp)
[ -d "${KILLED_DIRS[0]}" ] && pass "killed: its scratch remains" ||
  not_checked "killed: the check had not made its scratch 1.5 s after its start, or had removed it"
run after_killed check --baseline "$BASE/slow.json" "$RUN"
expect_form after_killed 0 '^drives_health: ok: '
[ -e "${KILLED_DIRS[0]}" ] && fail "after_killed: the killed check's scratch remains" || pass "after_killed: the killed check's scratch is removed"

mkdir "$RUN/drives-health-$HOST-$$.tmp"
run living check --baseline "$BASE/slow.json" --seconds "$BUDGET" "$RUN"
[ "$RC" -eq 0 ] && [ -d "$RUN/drives-health-$HOST-$$.tmp" ] && pass "living: a running check's scratch stays" ||
  fail "living: status $RC, or a running check's scratch was removed"
rmdir "$RUN/drives-health-$HOST-$$.tmp"

# ---- Bad input: statuses 2 and 3, the reason, nothing left

printf '{"drives_health": "baseline", "version": 1, "measurements": {' > "$BASE/cut.json"
printf 'not a record\n' > "$BASE/bad-record.json"
run missing check --baseline "$BASE/none.json" --textfile-dir "$BASE/prom" "$RUN"
expect missing 2 err "drives_health: baseline $BASE/none.json cannot be read (No such file or directory)"
grep -qx 'drives_health_status 2' "$PROM" && ! grep -q '^drives_health_ratio' "$PROM" &&
  pass "missing: the textfile says status 2 and no ratio" || fail "missing: the textfile: $(head -c 400 "$PROM")"
run cut check --baseline "$BASE/cut.json" "$RUN"
expect cut 2 err "drives_health: baseline $BASE/cut.json is not JSON (*"
run version2 check --baseline "$BASE/version2.json" "$RUN"
expect version2 2 err "drives_health: baseline $BASE/version2.json is version 2; this drives_health reads version 1"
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
# goes with the command; what is left on it is listed before it goes.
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
    exit $status' sh "$BASE/full" "$EXE" check --baseline "$BASE/baseline.json" "$BASE/full" \
    > "$OUT/full.out" 2> "$OUT/full.err"
  RC=$?
  if [ "$RC" -eq 90 ]; then
    not_checked "full: no tmpfs can be mounted here"
  else
    SAVED_RUN=$RUN
    RUN=$BASE/full
    expect full 3 err "drives_health: cannot measure: the directory $BASE/full is full (0 bytes free, 64 MiB needed)"
    RUN=$SAVED_RUN
    [ -f "$BASE/full.left" ] && [ ! -s "$BASE/full.left" ] && pass "full: nothing left on the tmpfs" ||
      fail "full: left on the tmpfs: $(cat "$BASE/full.left" 2> /dev/null)"
  fi
fi

finish

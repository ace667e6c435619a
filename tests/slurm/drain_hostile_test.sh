#!/usr/bin/env bash
# The health check in hostile hands: the drain program's health mode and drives_health
# check run as root, as slurmd runs them, in directories that an ordinary user (nobody,
# through setpriv) may write, against stand-ins for sinfo and scontrol. A table of cases,
# each the user's move and what must hold after it:
#   race       the user owns DIR and swaps the check's scratch directory for a link to a
#              root-only directory while the check runs: the check refuses DIR, the
#              root-only file stays, the node is not drained
#   links      DIR root's and sticky (fs.protected_symlinks aside): a link to that
#              directory under every name the check once used: they stand, the node
#              stays in service, the file stays
#   files      the same with empty files under every such name
#   crowded    those files and 100,000 more under the check's present form of name
#   hangs      a check whose child holds its output, and one that sleeps: drained as
#              hanging within the time limit, the check's process group killed
#   ""         the directory given as "" (a wrapper's unset variable): usage, no drain
#   "/"        / as the state directory: usage
#   options    --config with --health, --seconds without: usage
#   as-user    the check measuring as nobody (--as-user) where nobody may not write, and
#              beside the user's links
#   descriptor a descriptor the program inherited (fd 5, on /etc/shadow) is not open in
#              the check nor in drives-read-job-output (its /proc/PID/fdinfo)
# Every case also checks that the program ends within its time limit and a second.
#
# Usage: drain_hostile_test.sh PROGRAM HEALTH READER OUTPUT_READER WORK
# Needs root, setpriv and /proc; skipped (77) without them.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/slurm_standins.sh"
PROGRAM=$1 HEALTH=$2 READER=$3 OUTPUT_READER=$4 WORK=$5/drain-hostile
[ "$(id -u)" -eq 0 ] || skip "the check runs as root here, and the user's moves need root to become nobody"
command -v setpriv > /dev/null || skip "setpriv is not installed (util-linux)"
# The user's own python3 (not one under root's home) makes the thousands of names.
PYTHON=$(PATH=/usr/local/bin:/usr/bin:/bin command -v python3) || skip "no python3 for the user's thousands of names"
[ -d /proc/self/fdinfo ] || skip "no /proc/PID/fdinfo to see a child's descriptors"
PID_MAX=$(cat /proc/sys/kernel/pid_max 2> /dev/null || echo 32768)
[ "$PID_MAX" -le 65536 ] || skip "pid_max is $PID_MAX: a name under every process number would take too long"
HOST=$(hostname)
[[ $HOST =~ ^[A-Za-z0-9._-]+$ ]] || skip "the host name '$HOST' is not one the check uses unchanged in its names"

rm -rf "$WORK" && mkdir -p "$WORK/bin" || exit 1
BASE=$(mktemp -d /tmp/drives-hostile.XXXXXX) || exit 1
chmod 755 "$BASE"
STARTED=()
cleanup() {
  [ ${#STARTED[@]} -eq 0 ] || stop_pids -q 2 "${STARTED[@]}"
  rm -rf "$BASE"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

slurm_standins "$WORK/bin"
NODES=$WORK/nodes LOG=$WORK/scontrol.log
export PATH=$WORK/bin:$PATH DRAIN_TEST_NODES=$NODES DRAIN_TEST_LOG=$LOG
IDLE='node01|idle|none
node02|idle|none'
STATE=$BASE/state
# The count of failures before a drain, where the program has one: the first here.
FAILS=()
"$PROGRAM" --help | grep -q -- '--fails' && FAILS=(--fails 1)

# A baseline ten times below this node's own rates: a healthy node passes it, idle or busy.
# (Of one record: its warning of no spread is kept apart.)
mkdir -m 700 "$BASE/own" || exit 1
"$HEALTH" record --seconds 5 "$BASE/own" > "$BASE/record.json" || exit 1
"$HEALTH" baseline "$BASE/record.json" 2> "$BASE/baseline.err" |
  "$PYTHON" -c 'import json,sys; b=json.load(sys.stdin)
for m in b["measurements"].values(): m["median"] /= 10
json.dump(b, sys.stdout)' > "$BASE/baseline.json" || { cat "$BASE/baseline.err"; exit 1; }

mkdir -m 755 "$BASE/plain" || exit 1
# The root-only directory and file the user aims at.
VICTIM=$BASE/victim
mkdir -m 700 "$VICTIM" && printf 'secret\n' > "$VICTIM/important.conf" && chmod 600 "$VICTIM/important.conf" || exit 1
victim_intact() { [ "$(ls -A "$VICTIM")" = important.conf ] && [ "$(cat "$VICTIM/important.conf")" = secret ]; }

# drain ARGS...: the program in health mode on node02, as root; OUT, RC and TOOK_MS.
drain() {
  printf '%s\n' "$IDLE" > "$NODES"
  : > "$LOG"
  rm -rf "$STATE"
  local started=${EPOCHREALTIME/[.,]/}
  OUT=$(timeout 60 "$PROGRAM" --apply --health "${FAILS[@]}" --node node02 --time-limit 12 --seconds 5 \
    --state-dir "$STATE" --baseline "$BASE/baseline.json" "$@" 2>&1)
  RC=$?
  TOOK_MS=$(((${EPOCHREALTIME/[.,]/} - started) / 1000))
}
# verdict NAME CONDITION_TEXT...: pass when every condition (a command) held.
verdict() {
  local name=$1 why=
  shift
  for condition in "$@"; do eval "$condition" || why+=" [$condition]"; done
  [ "$TOOK_MS" -le 13000 ] || why+=" [took $TOOK_MS ms, more than the time limit of 12 s and a second]"
  if [ -z "$why" ]; then
    pass "$name"
  else
    fail "$name: not held:$why; status $RC; nodes: $(tr '\n' ' ' < "$NODES"); asked: $(cat "$LOG")"
    printf '%s\n' "$OUT" | head -5 | sed 's/^/      /'
  fi
}
# gone PID: the process has ended (a zombie that its new parent has not reaped yet counts).
gone() { ! kill -0 "$1" 2> /dev/null || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null)" = Z ]; }
untouched='[ "$(cat "$NODES")" = "$IDLE" ] && [ ! -s "$LOG" ]'
says() { grep -Eq -- "$1" <<< "$OUT"; }

# ---- The race: DIR the user's own; its scratch directory swapped for a link.
DIR=$BASE/users && mkdir -m 755 "$DIR" && chown 65534:65534 "$DIR" || exit 1
setpriv --reuid=65534 --regid=65534 --clear-groups bash -c 'while :; do
  for d in "$1"/drives-health-*; do
    if [ -d "$d" ] && [ ! -L "$d" ]; then mv "$d" "$1/moved.$RANDOM" 2> /dev/null && ln -s "$2" "$d"; fi
  done
done' swapper "$DIR" "$VICTIM" &
STARTED+=($!)
drain "$DIR"
stop_pids -q 2 "${STARTED[@]}"
STARTED=()
verdict "race: a DIR of the user's refused (status 2), the root-only file kept, the node not drained" \
  '[ "$RC" -eq 2 ]' victim_intact "$untouched" \
  'says "drives_health: the directory $DIR is owned by user 65534, who could swap what the check makes there"'

# ---- Names under every process number, in a directory of root's, mode 1777.
# names DIR KIND: the user makes KIND (link or file) under every name the check used.
names() {
  as_user "$PYTHON" - "$1" "$2" "$HOST" "$PID_MAX" "$VICTIM" <<'EOF'
import os, sys
d, kind, host, pid_max, victim = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
for pid in range(1, pid_max):
    name = os.path.join(d, "drives-health-%s-%d.tmp" % (host, pid))
    if kind == "link":
        os.symlink(victim, name)
    else:
        open(name, "w").close()
if kind == "crowd":
    for i in range(100000):
        open(os.path.join(d, "drives-health-%s-%d-%012d.tmp" % (host, 1 + i % (pid_max - 1), i)), "w").close()
EOF
}
count() { find "$1" -mindepth 1 -maxdepth 1 -name 'drives-health-*' "${@:2}" | wc -l; }
for kind in link file crowd; do
  DIR=$BASE/sticky-$kind && mkdir "$DIR" && chmod 1777 "$DIR" || exit 1
  names "$DIR" "$kind" || exit 1
  before=$(count "$DIR")
  drain "$DIR"
  verdict "$kind: under every earlier name, the user's entries stand, the node stays in service" \
    '[ "$RC" -eq 0 ]' "$untouched" victim_intact '[ "$(count "$DIR")" -eq "$before" ]' \
    'says "health check on $DIR: status 0: drives_health: ok: "' 'says "nothing to change: node node02 is idle"'
done
DIR=$BASE/sticky-link
"$HEALTH" check --seconds 5 --baseline "$BASE/baseline.json" "$DIR" > "$BASE/check.out" 2>&1
RC=$? OUT=$(cat "$BASE/check.out") TOOK_MS=0
verdict "link: drives_health check itself passes beside them, and leaves no directory of its own" \
  '[ "$RC" -eq 0 ]' victim_intact '[ "$(count "$DIR" -type d)" -eq 0 ]' 'says "^drives_health: ok: "'

# ---- Measuring as an ordinary account (--as-user): the slices are nobody's. In a
# directory of root's that nobody may not write, the check cannot measure; beside the
# user's links it passes, through the drain program too.
"$HEALTH" check --seconds 5 --as-user nobody --baseline "$BASE/baseline.json" "$BASE/plain" > "$BASE/check.out" 2>&1
RC=$? OUT=$(cat "$BASE/check.out") TOOK_MS=0
verdict "as-user: the check measures as nobody (a directory of root's, mode 0755: cannot measure)" '[ "$RC" -eq 3 ]' \
  'says "^drives_health: cannot measure: cannot create a directory in $BASE/plain \(Permission denied\)"'
DIR=$BASE/sticky-link
drain --as-user nobody "$DIR"
verdict "as-user: the drain program's check as nobody beside the user's links passes, the node stays in service" \
  '[ "$RC" -eq 0 ]' "$untouched" victim_intact 'says "health check on $DIR: status 0: drives_health: ok: "'

# ---- A check that does not end: a child that holds its output; a check asleep.
cat > "$WORK/bin/check-with-child" <<'EOF'
#!/usr/bin/env bash
sleep 600 &
echo $! > "$HOSTILE_CHILD"
echo 'drives_health: hangs: LowWrite: a call to the storage had not returned 2 s after its slice'"'"'s end'
exit 1
EOF
cat > "$WORK/bin/check-asleep" <<'EOF'
#!/usr/bin/env bash
trap '' TERM
echo $$ > "$HOSTILE_CHILD"
sleep 600
EOF
chmod 755 "$WORK/bin/check-with-child" "$WORK/bin/check-asleep"
export HOSTILE_CHILD=$BASE/child.pid
HUNG='drives-health: the check did not end within 7 s (hangs)'
for standin in check-with-child check-asleep; do
  rm -f "$HOSTILE_CHILD"
  drain --health-program "$WORK/bin/$standin" "$BASE/plain"
  child=$(cat "$HOSTILE_CHILD" 2> /dev/null)
  verdict "hangs ($standin): drained as hanging within the time limit, its process group killed" \
    '[ "$RC" -eq 0 ]' '[ "$(cat "$NODES")" = "$(printf "node01|idle|none\nnode02|drained|%s" "$HUNG")" ]' \
    '[ "$(cat "$LOG")" = "NodeName=node02 State=DRAIN Reason=$HUNG" ]' \
    '[ -n "$child" ] && wait_until 2 gone "$child"'
  [ -n "$child" ] && kill -KILL "$child" 2> /dev/null
done

# ---- Careless command lines: usage (status 2), nothing run, nothing changed.
drain ""
verdict '"" as the directory: usage, no drain' '[ "$RC" -eq 2 ]' "$untouched" \
  'says "the directory to check is empty"'
"$HEALTH" check --baseline "$BASE/baseline.json" "" > "$BASE/check.out" 2>&1
RC=$? OUT=$(cat "$BASE/check.out") TOOK_MS=0
verdict '"" to drives_health check: usage' '[ "$RC" -eq 2 ]' 'says "^drives_health: the directory to measure is empty"'
drain --state-dir / "$BASE/plain"
verdict '/ as the state directory: usage' '[ "$RC" -eq 2 ]' "$untouched" 'says "must be a directory of its own"'
drain --config none "$BASE/plain"
verdict '--config with --health: usage' '[ "$RC" -eq 2 ]' "$untouched" 'says "--config is not used with --health"'
printf '%s\n' "$IDLE" > "$NODES"
OUT=$(timeout 60 "$PROGRAM" --seconds 5 --config none --reader "$READER" --output-reader "$OUTPUT_READER" "$BASE/none.txt" 2>&1)
RC=$?
verdict '--seconds without --health: usage' '[ "$RC" -eq 2 ]' 'says "--seconds is used only with --health"'

# ---- A descriptor the program inherited, open on /etc/shadow: not in its children.
cat > "$WORK/bin/fd-recorder" <<'EOF'
#!/usr/bin/env bash
# Records whether descriptor 5 is open here, then does what it stands in front of.
[ -e "/proc/$$/fdinfo/5" ] && echo open > "$HOSTILE_FD.$1" || echo closed > "$HOSTILE_FD.$1"
shift
exec "$@"
EOF
chmod 755 "$WORK/bin/fd-recorder"
export HOSTILE_FD=$BASE/fd
printf '#!/bin/sh\nexec "%s" check-side "%s" "$@"\n' "$WORK/bin/fd-recorder" "$HEALTH" > "$WORK/bin/health-via"
printf '#!/bin/sh\nexec "%s" reader-side "%s" "$@"\n' "$WORK/bin/fd-recorder" "$OUTPUT_READER" > "$WORK/bin/reader-via"
chmod 755 "$WORK/bin/health-via" "$WORK/bin/reader-via"
rm -f "$HOSTILE_FD".*
drain --health-program "$WORK/bin/health-via" "$BASE/plain" 5< /etc/shadow
verdict "descriptor: fd 5 of the drain program is not open in the check" \
  '[ "$(cat "$HOSTILE_FD.check-side" 2> /dev/null)" = closed ]'
cp "$(dirname "${BASH_SOURCE[0]}")/../results/fixtures/np3_file.txt" "$BASE/job.out" && chown 65534:65534 "$BASE/job.out"
printf '%s\n' "$IDLE" > "$NODES"
: > "$LOG"
OUT=$(DRAIN_TEST_UID=65534 DRAIN_TEST_USER=nobody DRAIN_TEST_JOB_STDOUT=$BASE/job.out DRAIN_TEST_JOB_NODELIST=node01 \
  timeout 60 "$PROGRAM" --config none --reader "$READER" --output-reader "$WORK/bin/reader-via" --job 7 2>&1 5< /etc/shadow)
RC=$? TOOK_MS=0
verdict "descriptor: fd 5 of the drain program is not open in drives-read-job-output, run as the job's user" \
  '[ "$(cat "$HOSTILE_FD.reader-side" 2> /dev/null)" = closed ]'

finish

#!/usr/bin/env bash
# drives_preview on a node that freezes now and then: its two ranks are stopped (SIGSTOP)
# 1.8 s of every 2 s, by the clock and by their process ids, from their start to the
# preview's end. Slices then find calls that did nothing for most of their time, or
# nothing at all; the preview still ends with exit 0 and prints a forecast of every
# measurement, the whole run and a batch time limit saying how sure it is, with nothing on
# standard error, and leaves no file in its directory. The figures are not checked: they
# are those of a frozen node. A stand-in `scontrol` first on PATH answers for a partition
# whose MaxTime (one minute) is below any limit: the preview asks it with its arguments
# alone and says that the limit does not fit.
#
# Usage: stopped.sh MPIEXEC NUMPROC_FLAG PREVIEW WORK [MPIEXEC_FLAGS...]
# Finds the ranks as the launcher's children through /proc: exits 77 (skipped) where there
# is no /proc, or no rank of the preview appears under its launcher.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
parse_args "$@"
[ -d /proc/self ] || skip "no /proc to find the ranks' process ids in"
EXE=$(realpath "$EXE")

OUT=$WORK/preview-stopped
fresh_dir "$OUT"
mkdir "$OUT/run" "$OUT/bin"
cat > "$OUT/bin/scontrol" <<EOS
#!/bin/sh
printf '%s\n' "\$*" >> "$OUT/scontrol-args"
echo "PartitionName=short AllowGroups=ALL Default=YES MaxNodes=UNLIMITED MaxTime=00:01:00 MinNodes=0"
EOS
chmod 755 "$OUT/bin/scontrol"
LAUNCHER= STOPPER= RANKS=()

# Everything it started goes, by process id, however the test ends.
teardown() {
  [ -n "$STOPPER" ] && kill "$STOPPER" 2> /dev/null && wait "$STOPPER" 2> /dev/null
  [ ${#RANKS[@]} -gt 0 ] && kill -CONT "${RANKS[@]}" 2> /dev/null
  [ -n "$LAUNCHER" ] && kill -0 "$LAUNCHER" 2> /dev/null && stop_pids 5 "$LAUNCHER" "${RANKS[@]}"
  STOPPER= LAUNCHER=
}
trap teardown EXIT
trap 'teardown; exit 130' INT TERM

# The ranks: the launcher's descendants that run the preview.
ranks_of() {
  local pid child found=()
  local queue=("$1")
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    for child in $(cat /proc/"$pid"/task/*/children 2> /dev/null); do
      queue+=("$child")
      [ "$(readlink /proc/"$child"/exe 2> /dev/null)" = "$EXE" ] && found+=("$child")
    done
  done
  echo "${found[@]}"
}
launcher_alive() { kill -0 "$LAUNCHER" 2> /dev/null; }
launcher_ended() { ! launcher_alive; }
two_ranks() { RANKS=($(ranks_of "$LAUNCHER")); [ ${#RANKS[@]} -eq 2 ]; }

START=$SECONDS
# By name where PATH finds the same launcher.
LAUNCH=$MPIEXEC
[ "$(realpath "$(command -v "$(basename "$MPIEXEC")")" 2> /dev/null)" = "$(realpath "$MPIEXEC")" ] &&
  LAUNCH=$(basename "$MPIEXEC")
(cd "$OUT/run" && PATH=$OUT/bin:$PATH && unset SLURM_JOB_PARTITION && exec "$LAUNCH" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 2 "$EXE" < /dev/null) \
  > "$OUT/preview.txt" 2> "$OUT/preview-stderr.txt" &
LAUNCHER=$!
if ! wait_until -w launcher_alive 60 two_ranks; then
  two_ranks
  [ ${#RANKS[@]} -gt 0 ] || { teardown; skip "no process of $EXE appeared under the launcher $MPIEXEC within 60 s"; }
  fail "the launcher started ${#RANKS[@]} rank(s) of the preview, not 2"
fi

# Which scontrol a rank finds: Open MPI started by its full path puts its own directory
# first on the ranks' PATH, hence the launch by name above.
STUB_FIRST=0
if [ ${#RANKS[@]} -gt 0 ]; then
  rank_path=$(tr '\0' '\n' < "/proc/${RANKS[0]}/environ" | sed -n 's/^PATH=//p')
  IFS=: read -ra rank_dirs <<< "$rank_path"
  for d in "${rank_dirs[@]}"; do
    [ -x "$d/scontrol" ] || continue
    [ "$d" = "$OUT/bin" ] && STUB_FIRST=1
    break
  done
fi
# 1.8 s stopped, 0.2 s running, on the clock's whole seconds: each cycle starts on an even
# second, so that a late cycle does not shorten the next one's stop.
(
  cycles=0
  while kill -0 "$LAUNCHER" 2> /dev/null; do
    kill -STOP "${RANKS[@]}" 2> /dev/null
    now=${EPOCHREALTIME/[.,]/}
    sleep "$(awk -v n="$now" 'BEGIN { t = n / 1e6; r = 1.8 - (t - 2 * int(t / 2)); if (r < 0.9) r += 2; printf "%.3f", r }')"
    kill -CONT "${RANKS[@]}" 2> /dev/null
    cycles=$((cycles + 1))
    echo "$cycles" > "$OUT/cycles"
    sleep 0.2
  done
) &
STOPPER=$!

# The preview's own bound is a minute of wall time; its calls run a tenth of it here, and
# its launch and end are slowed too: ten minutes at most.
if ! wait_until 600 launcher_ended; then
  fail "the preview had not ended after 10 minutes"
  teardown
fi
wait "$LAUNCHER" 2> /dev/null
RC=$?
LAUNCHER=
teardown
CYCLES=$(cat "$OUT/cycles" 2> /dev/null || echo 0)
echo "the preview took $((SECONDS - START)) s, stopped in $CYCLES cycles of 2 s"
[ "$CYCLES" -ge 3 ] && pass "its ranks were stopped in $CYCLES cycles" ||
  fail "its ranks were stopped in $CYCLES cycles only: the test did not freeze them"

[ "$RC" -eq 0 ] && pass "exit status 0" || fail "exit status $RC"
stderr_apart "$OUT/preview-stderr.txt"
[ -s "$OUT/preview-stderr.txt" ] && { fail "standard error holds:"; sed 's/^/    /' "$OUT/preview-stderr.txt"; } ||
  pass "nothing on standard error but the launcher's lines"
CONSOLE=$OUT/preview.txt
for m in LowerFiles HigherFiles LowWrite LowRead HighRead HighWrite; do
  grep -qE "^$m +[0-9.e+]+ (files|accesses|MiB)/s +[<0-9]" "$CONSOLE" && pass "the line of $m" || fail "no line of $m"
done
# The whole run as an estimate, a bound ("more than") or an estimate with a bounded part.
for line in "^Job: 2 processes on 1 host;" \
  "^  whole run: (more than )?[0-9.e+]+ (s|min|h)( or longer \(a part only bounded from below\))?, plus the launch\$" \
  "^Batch time limit \(3 times the forecast plus 5 minutes: .*; sure: (high|reduced|low)\):\$" \
  "^#SBATCH --time=([0-9]+-)?[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\$" "^Load: "; do
  grep -qE "$line" "$CONSOLE" && pass "a line matching $line" || fail "no line matching $line"
done
grep -q "none can be given" "$CONSOLE" && fail "the preview gave no batch limit"
if [ "$STUB_FIRST" -eq 1 ]; then
want="Slurm: partition short allows at most 00:01:00 (MaxTime), less than the limit: the run may be stopped "
want+="before its end; choose a partition that allows more, or fewer processes"
grep -qxF "$want" "$CONSOLE" && pass "the partition's MaxTime checked" || fail "no line: $want"
[ "$(cat "$OUT/scontrol-args" 2> /dev/null)" = "show partition -o" ] && pass "scontrol asked once: show partition -o" ||
  fail "scontrol asked: $(cat "$OUT/scontrol-args" 2> /dev/null)"
else
  not_checked "the partition's MaxTime: another scontrol comes before the test's on the ranks' PATH"
fi
left=$(ls -A "$OUT/run")
[ -z "$left" ] && pass "nothing left in the directory" || fail "left in the directory: $left"
echo "the preview's output:"
sed 's/^/    /' "$CONSOLE"
finish

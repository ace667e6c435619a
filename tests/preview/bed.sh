#!/usr/bin/env bash
# drives_preview across hosts: on the namespaced host bed (../lib/bed.sh), one rank per
# host, each in its own scratch at the common path (MODE hosts), or in one directory of a
# GlusterFS volume with a brick on each host, mounted by FUSE on each (MODE gluster,
# ../gluster/volume.sh). The preview ends with exit 0 within its minute, prints a line
# for every measurement, the whole run, the scratch space and a batch time limit, writes
# nothing on standard error and leaves no file in any directory it measured.
#
# Usage: bed.sh hosts|gluster MPIEXEC NUMPROC_FLAG PREVIEW WORK
# PREVIEW_NP sets the number of ranks (3; in gluster mode spread evenly over the hosts).
# For bench/preview_bench.sh: with PREVIEW_BENCH_EXE set to a benchmark, the preview runs
# with --json and the benchmark runs after it in the same kind of directory; WORK then
# receives forecast.json, console.txt and wall_seconds (the benchmark's launch to its end).
# Exits 77 (skipped) with the reason where namespaces, OpenMPI, FUSE or GlusterFS are missing.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
BED_SUBNET=10.211.30
source "$(dirname "${BASH_SOURCE[0]}")/../lib/bed.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../gluster/volume.sh"

MODE=${1-}
case $MODE in
  hosts | gluster) shift ;;
  *) echo "usage: $0 hosts|gluster MPIEXEC NUMPROC_FLAG PREVIEW WORK" >&2; exit 2 ;;
esac
SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ARGS=("$@")
parse_args "$@"
EXE=$(realpath "$EXE")
mkdir -p "$WORK" && WORK=$(realpath "$WORK")
NP=${PREVIEW_NP:-3}
BENCH_EXE=${PREVIEW_BENCH_EXE:-}
[ -z "$BENCH_EXE" ] || BENCH_EXE=$(realpath "$BENCH_EXE")

bed_is_openmpi "$MPIEXEC" ||
  skip "the launcher $MPIEXEC is not OpenMPI's; the hosts are reached through OpenMPI's rsh agent (plm_rsh_agent)"
[ "$MODE" = gluster ] && gluster_probe
bed_enter "$SCRIPT" "$MODE" "${ARGS[@]}"
bed_probe

BASE=$WORK/preview-$MODE
bed_lock "$BASE/bed"
fresh_dir "$BASE/out"
HOSTS=(node0 node1 node2)

# GlusterFS goes before the bed; its bricks go after a run that passed.
volume_teardown() {
  [ "$MODE" = gluster ] || return 0
  gluster_down || fail "GlusterFS's processes did not all end on TERM (above)"
}
volume_remove() {
  [ "$MODE" = gluster ] && [ "$FAILURES" -eq 0 ] && rm -rf "$GLUSTER"/*/brick "$GLUSTER"/*/lib
  return 0
}
bed_guard volume_teardown volume_remove

BED_SLOTS=$(((NP + 2) / 3))
bed_prepare "${HOSTS[@]}"
[ "$MODE" = gluster ] && gluster_prepare
bed_up || exit 1
if [ "$MODE" = gluster ]; then
  gluster_up || { fail "the volume did not come up: $GLUSTER_WHY"; exit 1; }
fi
bed_mpiexec_flags

# The directory every rank works in, as the hosts see it, and where this shell sees each
# host's view of it.
if [ "$MODE" = gluster ]; then
  DIR=$GLUSTER_MNT/preview
  mkdir "/proc/${BED_PIDS[0]}/root$DIR" || { fail "cannot make $DIR on the volume"; exit 1; }
  VIEWS=("/proc/${BED_PIDS[0]}/root$DIR")
else
  DIR=$BED_WD
  VIEWS=()
  for h in "${HOSTS[@]}"; do VIEWS+=("$BED/scratch/$h"); done
fi
MAP=(--map-by "ppr:$BED_SLOTS:node")

CONSOLE=$BASE/out/preview.txt
ERRORS=$BASE/out/preview-stderr.txt
PREVIEW_FLAGS=()
[ -n "$BENCH_EXE" ] && PREVIEW_FLAGS=(--json) CONSOLE=$WORK/forecast.json
run_job START END RC "$CONSOLE" "$ERRORS" \
  bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" "${MAP[@]}" --wdir "$DIR" "$NUMPROC_FLAG" "$NP" "$EXE" "${PREVIEW_FLAGS[@]}"
[ "$RC" -eq 0 ] && pass "exit status 0" || fail "exit status $RC"
# Six slices of 2 s, a second's grace each at most, and the launch across the bed.
[ $((END - START)) -le 60 ] && pass "the preview ended within a minute, launch included" ||
  fail "the preview took $((END - START)) s, more than its minute"
# The launcher's lines kept apart (../lib/driver.sh); nothing else may be there.
stderr_apart "$ERRORS"
[ -s "$ERRORS" ] && { fail "standard error holds:"; sed 's/^/    /' "$ERRORS"; } ||
  pass "nothing on standard error but the launcher's lines"
for view in "${VIEWS[@]}"; do
  left=$(ls -A "$view")
  [ -z "$left" ] && pass "nothing left in $view" || fail "left in $view: $left"
done

if [ -z "$BENCH_EXE" ]; then
  for m in LowerFiles HigherFiles LowWrite LowRead HighRead HighWrite; do
    grep -qE "^$m +[0-9.e+]+ (files|accesses|MiB)/s +[<0-9]" "$CONSOLE" &&
      pass "the line of $m" || fail "no line of $m"
  done
  for line in "^drives_preview: a forecast of drives_mpi_ppc64_freebsd, not its result\$" \
    "^Job: $NP processes on 3 hosts; every rank ran each workload at once for 2 s" \
    "^Sizes: every count divided by [0-9]+ " "^  whole run: [0-9.]+ (s|min|h), plus the launch\$" \
    "^Scratch space: " "^#SBATCH --time=[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\$"; do
    grep -qE "$line" "$CONSOLE" && pass "a line matching $line" || fail "no line matching $line"
  done
  echo "the preview's output:"
  sed 's/^/    /' "$CONSOLE"
else
  # Each console line stamped with the time it arrived, beside the launch and the end.
  T0=$EPOCHREALTIME
  bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" "${MAP[@]}" --wdir "$DIR" "$NUMPROC_FLAG" "$NP" "$BENCH_EXE" \
    < /dev/null 2> "$WORK/stderr.txt" | tee "$WORK/console.txt" |
    while IFS= read -r line || [ -n "$line" ]; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$WORK/arrivals.txt"
  RC=${PIPESTATUS[0]}
  T1=$EPOCHREALTIME
  echo "launched at $T0, ended at $T1" >> "$WORK/arrivals.txt"
  awk -v a="$T0" -v b="$T1" 'BEGIN { print b - a }' > "$WORK/wall_seconds"
  # The benchmark's files stay in the bed, which goes with them.
  [ "$RC" -eq 0 ] && pass "the benchmark's exit status 0" || fail "the benchmark's exit status $RC"
fi

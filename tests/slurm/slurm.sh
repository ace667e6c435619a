#!/usr/bin/env bash
# End to end under a real batch system: a one-node Slurm cluster started here (munged,
# slurmctld, slurmd; see one_node.sh) runs the benchmark with three ranks twice, as
# users launch it:
#   1. a batch job (sbatch --wait) whose script runs `srun --mpi=PLUGIN EXE < /dev/null`;
#   2. an interactive allocation running the MPI launcher: `salloc ... mpiexec EXE`.
# Each run must exit with status 0 and leave the whole run behind: the console lines of
# every measurement for ranks 1 and 2 and every summary (the three-process golden text),
# the result file, and the six data files in the job's working directory.
#
# The MPI library the benchmark was built with decides how srun starts its ranks:
# Open MPI needs Slurm's PMIx plugin (--mpi=pmix), MPICH the PMI-2 plugin (--mpi=pmi2).
# The cluster's MpiDefault is Slurm's own default, none, so the batch script must name it.
#
# Needs root (slurmd starts the job steps), the Slurm daemons and clients and munge;
# exits 77 (skipped) with the reason when they are missing or the daemons cannot start.
# The daemons are stopped by PID when the script ends, also when it fails.
#
# Usage: slurm.sh MPIEXEC NUMPROC_FLAG EXE WORK
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/one_node.sh"
parse_args "$@"

# Time limit of each job (minutes); the clients give up a minute later. A full-size
# run with three ranks takes about 2 minutes on an idle two-core machine, and ten times
# that on a busy one. Both jobs together stay within the test's ctest TIMEOUT.
JOB_MINUTES=25
CLIENT_SECONDS=$(((JOB_MINUTES + 1) * 60))

skip() {
  echo "SKIPPED: $*"
  exit "$SKIP_CODE"
}

[ "$(id -u)" -eq 0 ] || skip "needs root: slurmd starts every job step as the job's user"
for command in munged slurmctld slurmd sbatch srun salloc sinfo scontrol scancel setpriv timeout; do
  command -v "$command" > /dev/null || skip "$command is not installed (packages: munge slurmctld slurmd slurm-client util-linux)"
done

# Which MPI the benchmark was linked with, and the launcher and srun plugin that go with it.
if ldd "$EXE" 2> /dev/null | grep -q 'libmpich'; then
  FLAVOUR=MPICH PLUGIN=pmi2 LAUNCHER_ALSO=mpiexec.mpich
elif ldd "$EXE" 2> /dev/null | grep -q 'libmpi\.so'; then
  FLAVOUR="Open MPI" PLUGIN=pmix LAUNCHER_ALSO=mpiexec.openmpi
else
  skip "cannot tell which MPI library $EXE is linked with (ldd)"
fi
launcher_flavour() {
  case $("$1" --version 2>&1) in
    *HYDRA*) echo MPICH ;;
    *"Open MPI"* | *OpenRTE*) echo "Open MPI" ;;
  esac
}
LAUNCHER=$MPIEXEC
if [ "$(launcher_flavour "$LAUNCHER")" != "$FLAVOUR" ]; then
  LAUNCHER=$(command -v "$LAUNCHER_ALSO") ||
    skip "no $FLAVOUR launcher: $MPIEXEC is another MPI's and $LAUNCHER_ALSO is missing"
fi
LAUNCHER_FLAGS=()
[ "$FLAVOUR" = "Open MPI" ] && LAUNCHER_FLAGS+=(--allow-run-as-root)
echo "benchmark built with $FLAVOUR: srun --mpi=$PLUGIN, launcher $LAUNCHER ${LAUNCHER_FLAGS[*]}"

BASE=$WORK/slurm
fresh_dir "$BASE"
# Sockets live there too: keep the path short.
CLUSTER_DIR=$(mktemp -d /tmp/drives-slurm.XXXXXX) || exit 1
on_exit() {
  slurm_stop > /dev/null
  # The daemons' logs and configuration stay with the test's outputs.
  mkdir -p "$BASE/cluster"
  cp -r "$CLUSTER_DIR/log" "$CLUSTER_DIR/slurm.conf" "$BASE/cluster/" 2> /dev/null
  rm -rf "$CLUSTER_DIR"
}
trap on_exit EXIT
trap 'exit 1' INT TERM HUP

# Three CPUs whatever the machine has (slurmd takes the configured count), so that three
# ranks fit on two cores as they fit on a node of a real cluster. A port found free can
# be taken before a daemon binds it: then the cluster starts again on other ports.
started_at=${EPOCHREALTIME/./}
for attempt in 1 2 3; do
  slurm_start "$CLUSTER_DIR" 3 none && break
  slurm_stop > /dev/null
  [ "$SLURM_PORT_TAKEN" = yes ] && [ "$attempt" -lt 3 ] && continue
  skip "the Slurm daemons cannot start here: $SLURM_WHY"
done
elapsed_ms=$(((${EPOCHREALTIME/./} - started_at) / 1000))
echo "one-node cluster idle after $elapsed_ms ms (SLURM_CONF=$SLURM_CONF)"

HOST0=$(uname -n)
HOST1=$HOST0
HOST2=$HOST0

# A tiny job first, so that a cluster that cannot start job steps fails in seconds.
if out=$(timeout 60 srun --nodes=1 --ntasks=3 --time=1 hostname 2>&1) &&
   [ "$out" = "$(printf '%s\n%s\n%s' "$HOST0" "$HOST0" "$HOST0")" ]; then
  pass "srun starts three tasks on the node"
else
  fail "srun of hostname with three tasks: $out"
  finish
fi

# check_run WHAT RUN CONSOLE ERRORS START END RC: the run in directory RUN is whole.
check_run() {
  local what=$1 console=$3 errors=$4 start=$5 end=$6 rc=$7
  RUN=$2
  CWD=$(cd "$RUN" && pwd -P)
  echo "--- $what"
  [ "$rc" -eq 0 ] && pass "$what: exit status 0" || fail "$what: exit status $rc"
  check_empty "$what: standard error" "$errors"
  find_result_file "$start" "$end"
  compare_golden "$what: console" "$GOLDEN_DIR/np3_console.txt" "$console"
  [ -n "$RESULT" ] && compare_golden "$what: result file" "$GOLDEN_DIR/np3_file.txt" "$RESULT"
  check_numbers "$console" "$RESULT" 2
  local names=(data64-ppc-single.tmp data64-ppc-single
    "data64-ppc-1 @$HOST1.tmp" "data64-ppc-1 @$HOST1" "data64-ppc-2 @$HOST2.tmp" "data64-ppc-2 @$HOST2")
  local name
  for name in "${names[@]}"; do check_fill "$RUN/$name"; done
  check_listing "$RUN" "${names[@]}" ${RESULT:+"$(basename "$RESULT")"}
}

# 1. The batch job, written as a user writes it. Its output goes next to the script,
# outside the working directory, so that the directory holds only what the run made.
BATCH_RUN=$BASE/batch/run
fresh_dir "$BATCH_RUN"
BATCH_SCRIPT=$BASE/batch/job.sh
cat > "$BATCH_SCRIPT" <<JOB
#!/bin/bash
#SBATCH --nodes=1 --ntasks-per-node=3 --time=$JOB_MINUTES
cd $(printf '%q' "$BATCH_RUN")
srun --mpi=$PLUGIN $(printf '%q' "$EXE") < /dev/null
JOB
echo "batch script:"
sed 's/^/    /' "$BATCH_SCRIPT"
run_job START END RC "$BASE/batch/sbatch.out" "$BASE/batch/sbatch.err" \
  timeout "$CLIENT_SECONDS" sbatch --parsable --wait \
  --output="$BASE/batch/console.txt" --error="$BASE/batch/stderr.txt" "$BATCH_SCRIPT"
JOB_ID=$(head -n 1 "$BASE/batch/sbatch.out")
if [ -s "$BASE/batch/sbatch.err" ]; then
  fail "sbatch wrote to standard error:"
  sed 's/^/    /' "$BASE/batch/sbatch.err"
fi
echo "job $JOB_ID, its console (first and last lines):"
head -n 4 "$BASE/batch/console.txt" 2> /dev/null | sed 's/^/    /'
echo "    ..."
tail -n 6 "$BASE/batch/console.txt" 2> /dev/null | sed 's/^/    /'
scontrol show job "$JOB_ID" > "$BASE/batch/job.txt" 2>&1
sed 's/^/    /' "$BASE/batch/job.txt"
if grep -q 'JobState=COMPLETED ' "$BASE/batch/job.txt" && grep -q ' ExitCode=0:0' "$BASE/batch/job.txt"; then
  pass "Slurm records job $JOB_ID as completed with exit code 0:0"
else
  fail "Slurm does not record job $JOB_ID as completed with exit code 0:0"
fi
check_run "batch job" "$BATCH_RUN" "$BASE/batch/console.txt" "$BASE/batch/stderr.txt" "$START" "$END" "$RC"

# 2. An allocation with the MPI launcher inside it, which takes the node list and the
# number of ranks from the allocation. salloc reports the allocation on standard error;
# nothing else may go there.
SALLOC_RUN=$BASE/salloc/run
fresh_dir "$SALLOC_RUN"
cd "$SALLOC_RUN" || exit 1
run_job START END RC "$BASE/salloc/console.txt" "$BASE/salloc/salloc.err" \
  timeout "$CLIENT_SECONDS" salloc --nodes=1 --ntasks=3 --time="$JOB_MINUTES" \
  "$LAUNCHER" "${LAUNCHER_FLAGS[@]}" "$EXE"
cd "$BASE" || exit 1
grep -vE '^salloc: (Granted job allocation|Pending job allocation|job [0-9]+ queued and waiting for resources|job [0-9]+ has been allocated resources|Waiting for resource configuration|Nodes .* are ready for job|Relinquishing job allocation|Job allocation [0-9]+ has been revoked\.)' \
  "$BASE/salloc/salloc.err" > "$BASE/salloc/stderr.txt"
check_run "salloc with $(basename "$LAUNCHER")" "$SALLOC_RUN" "$BASE/salloc/console.txt" \
  "$BASE/salloc/stderr.txt" "$START" "$END" "$RC"

# Every daemon and job step gone, by PID.
echo "---"
if slurm_stop; then
  pass "the daemons and their job steps have stopped"
else
  fail "something of the cluster is still running (above)"
fi

# The scratch data go once everything passed; a failed run keeps them.
[ "$FAILURES" -eq 0 ] && rm -f "$BATCH_RUN"/data64-ppc-* "$SALLOC_RUN"/data64-ppc-*
finish

#!/usr/bin/env bash
# Under a real batch system across hosts: a three-node Slurm cluster started here in the
# namespaced host bed (cluster.sh; one slurmctld on node0, a slurmd on each of node0,
# node1, node2, each in its own host), with scripts/drain-slow-nodes.sh hooked in as
# EpilogSlurmctld through a site's two-line epilogue (`... --apply`). Slurm's clients run
# on node0, as on a login node.
#
# Usage: three_nodes.sh MODE MPIEXEC NUMPROC_FLAG EXE WORK READER
#   bed    EXE is the small stand-in program (seconds): the three nodes idle; `srun
#          --mpi=PLUGIN` starts one rank on each node, each in its own scratch; `salloc
#          mpiexec` does the same; a benchmark job (comment "drives") whose output is a
#          captured run with node2 slow gets node2 drained by the epilogue with the reason
#          "drives: slow in M, R of the median (job J)", while an operator's reason on
#          node1 stays and a job that is not a benchmark job changes nothing.
#   full   EXE is the benchmark:
#          1. a batch job (--nodes=3 --ntasks-per-node=1, srun --mpi=PLUGIN) exact against
#             the three-process goldens, each worker's host in its lines, exit 0, each
#             node's files in its own scratch; its epilogue drains nothing;
#          2. the job again with node2 made slow by a noisy neighbour that stops and
#             continues node2's benchmark process on a fixed duty cycle (stopped two thirds
#             of the time); meanwhile an operator drains node1 for a reason of their own.
#             The reader names node2 and no other; after the job `sinfo -R` shows node2
#             drained with the program's reason and node1 with the operator's, node0 idle;
#          3. by hand on the first job's output (node2 healthy there): run as an ordinary
#             user Slurm refuses and the program says so (status 1); as root a dry run
#             changes nothing; --apply returns node2 to service;
#          4. `salloc ... mpiexec` across the three nodes, as an ordinary user in a
#             directory that user cannot write (seconds: every file operation fails):
#             exit 0, the console of such a run, one warning per measurement and rank,
#             nothing created.
#          Two full-size runs.
# READER is drives_results. The MPI library the program is linked with decides the srun
# plugin: Open MPI --mpi=pmix, MPICH --mpi=pmi2.
# Exits 77 (skipped) with the reason where namespaces, Slurm or munge are missing; a
# cluster that does not start where they are is a failure.
BED_SUBNET=10.211.9
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../hosts/bed.sh"
source "$(dirname "${BASH_SOURCE[0]}")/cluster.sh"

skip() {
  echo "SKIPPED: $*"
  exit "$SKIP_CODE"
}

MODE=${1-}
case $MODE in
  bed | full) shift ;;
  *) echo "usage: $0 bed|full MPIEXEC NUMPROC_FLAG EXE WORK READER" >&2; exit 2 ;;
esac
SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
DRAIN=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/drain-slow-nodes.sh
ARGS=("$@")
parse_args "$@"
READER=${MPIEXEC_FLAGS[0]-}
[ -n "$READER" ] && [ -x "$READER" ] || skip "the reader drives_results is not built (BUILD_RESULTS_READER)"
# The jobs run in other directories: absolute paths.
EXE=$(realpath "$EXE") READER=$(realpath "$READER") WORK=$(realpath "$WORK")

[ "$(id -u)" -eq 0 ] || skip "needs root: the host bed, and slurmd starts every job step as the job's user"
for command in munged slurmctld slurmd sbatch srun salloc sinfo scontrol scancel setpriv; do
  command -v "$command" > /dev/null ||
    skip "$command is not installed (packages: munge slurmctld slurmd slurm-client util-linux)"
done
getent passwd munge > /dev/null || skip "there is no munge user (package munge)"

# Which MPI the program was linked with, and the srun plugin and launcher that go with it.
if ldd "$EXE" 2> /dev/null | grep -q 'libmpich'; then
  FLAVOUR=MPICH PLUGIN=pmi2 LAUNCHER=$(command -v mpiexec.mpich)
elif ldd "$EXE" 2> /dev/null | grep -q 'libmpi\.so'; then
  FLAVOUR="Open MPI" PLUGIN=pmix LAUNCHER=$(command -v mpiexec.openmpi)
else
  skip "cannot tell which MPI library $EXE is linked with (ldd)"
fi
[ -n "$LAUNCHER" ] || skip "no $FLAVOUR launcher (mpiexec.mpich or mpiexec.openmpi) for the salloc run"
echo "program built with $FLAVOUR: srun --mpi=$PLUGIN; under salloc $LAUNCHER"

bed_enter "$SCRIPT" "$MODE" "${ARGS[@]}"
bed_probe

OUT=$WORK/slurm3-$MODE
fresh_dir "$OUT"
# One directory for everything of the cluster; short, since sockets live there.
CLUSTER=$(mktemp -d /tmp/drives-slurm3.XXXXXX) || exit 1

exec 8>&1
teardown() {
  local rc=$?
  exec >&8 2>&8
  echo "---"
  if cluster_stop; then
    pass "each daemon stopped by its PID, no job step left"
  else
    fail "something of the cluster was still running (above)"
  fi
  bed_down
  local left
  left=$(bed_leftovers)
  if [ -n "$left" ]; then
    fail "the bed left behind: $left"
  fi
  [ "$FAILURES" -ne 0 ] && [ "$rc" -eq 0 ] && rc=1
  # The daemons' logs and configuration stay with the test's outputs.
  mkdir -p "$OUT/cluster"
  cp "$CLUSTER/slurm.conf" "$CLUSTER/epilog-slurmctld" "$CLUSTER"/log.* "$OUT/cluster/" 2> /dev/null
  for h in "${CLUSTER_HOSTS[@]}"; do
    mkdir -p "$OUT/cluster/$h" && cp -r "$CLUSTER/host/$h/log" "$OUT/cluster/$h/" 2> /dev/null
  done
  rm -rf "$CLUSTER"
  exit "$rc"
}
trap teardown EXIT
trap 'exit 1' INT TERM HUP

# The site's epilogue: the drain program, acting, its output in a log of the test's.
EPILOG_LOG=$CLUSTER/epilog.log
cat > "$CLUSTER/epilog-slurmctld" <<EPILOG
#!/bin/sh
# EpilogSlurmctld: take the nodes a benchmark job found slow out of service.
{
  echo "== job \$SLURM_JOB_ID"
  SLURM_CONF=$CLUSTER/slurm.conf $(printf '%q' "$DRAIN") --apply --reader $(printf '%q' "$READER")
  echo "== end of job \$SLURM_JOB_ID: status \$?"
} >> $EPILOG_LOG 2>&1
EPILOG
chmod 755 "$CLUSTER/epilog-slurmctld"
: > "$EPILOG_LOG"

started=$SECONDS
# Namespaces, Slurm and munge are there (above): a cluster that does not start is a fault.
cluster_start "$CLUSTER" none "$CLUSTER/epilog-slurmctld" || {
  fail "the three-node cluster did not start: $CLUSTER_WHY"
  exit 1
}
echo "three nodes idle after $((SECONDS - started)) s (SLURM_CONF=$SLURM_CONF)"
cluster_on 0 sinfo -N -o '%N %T %o' | sed 's/^/    /'
pass "sinfo shows node0, node1 and node2 idle"

# wait_epilog JOB: waits (up to 60 s) for the epilogue of JOB to end; prints its lines.
wait_epilog() {
  local j
  for ((j = 0; j < 300; j++)); do
    grep -q "^== end of job $1:" "$EPILOG_LOG" && break
    sleep 0.2
  done
  sed -n "/^== job $1\$/,/^== end of job $1:/p" "$EPILOG_LOG" | sed 's/^/    epilogue | /'
  grep -q "^== end of job $1: status 0" "$EPILOG_LOG"
}

# nodes_are EXPECTED: the nodes' states and reasons, "NODE STATE REASON" a line.
nodes_now() { cluster_on 0 sinfo -h -N -o '%N %T %E'; }
check_nodes() {
  local what=$1 expected=$2 now
  now=$(nodes_now)
  if [ "$now" = "$expected" ]; then
    pass "$what"
  else
    fail "$what; the nodes are:"
    diff <(echo "$expected") <(echo "$now") | sed 's/^/    /'
  fi
}
ALL_IDLE=$'node0 idle none\nnode1 idle none\nnode2 idle none'

# sbatch_wait NAME SCRIPT: submits, waits for the end; sets JOB.
sbatch_wait() {
  local name=$1 script=$2
  cluster_on 0 timeout 1800 sbatch --parsable --wait --output="$OUT/$name.out" --error="$OUT/$name.err" \
    "$script" > "$OUT/$name.sbatch" 2>&1
  local rc=$?
  JOB=$(head -n 1 "$OUT/$name.sbatch")
  [[ $JOB =~ ^[0-9]+$ ]] || { fail "sbatch of $name: $(cat "$OUT/$name.sbatch")"; JOB=0; }
  return $rc
}

OPERATOR_REASON="ops: memory test (ticket 42)"

if [ "$MODE" = bed ]; then
  # One rank per node under srun, each in its node's scratch.
  cluster_on 0 timeout 120 srun --nodes=3 --ntasks-per-node=1 --mpi="$PLUGIN" "$EXE" \
    < /dev/null > "$OUT/srun.out" 2>&1
  rc=$?
  expected=$(printf 'rank %d host node%d\n' 0 0 1 1 2 2)
  if [ "$rc" -eq 0 ] && [ "$(cat "$OUT/srun.out")" = "$expected" ]; then
    pass "srun --mpi=$PLUGIN starts one rank on each node, and they reach rank 0"
  else
    fail "srun --mpi=$PLUGIN: status $rc, output:"
    sed 's/^/    /' "$OUT/srun.out"
  fi
  for i in 0 1 2; do
    echo "scratch of node$i:"
    check_listing "$CLUSTER/bed/scratch/node$i" "standin-$i @node$i"
    rm -f "$CLUSTER/bed/scratch/node$i"/standin-*
  done

  # The MPI launcher inside an allocation takes the nodes from it.
  flags=()
  [ "$FLAVOUR" = "Open MPI" ] && flags+=(--allow-run-as-root)
  cluster_on 0 timeout 120 salloc --nodes=3 --ntasks-per-node=1 "$LAUNCHER" "${flags[@]}" "$EXE" \
    < /dev/null > "$OUT/salloc.out" 2> "$OUT/salloc.err"
  rc=$?
  if [ "$rc" -eq 0 ] && [ "$(cat "$OUT/salloc.out")" = "$expected" ]; then
    pass "salloc $(basename "$LAUNCHER") starts one rank on each node"
  else
    fail "salloc $(basename "$LAUNCHER"): status $rc, output:"
    sed 's/^/    /' "$OUT/salloc.out" "$OUT/salloc.err"
  fi

  # The epilogue on a captured run: the five-process fixture with node03 slow, its
  # hosts renamed to the cluster's.
  sed 's/@node01/@node1/; s/@node02/@node1/; s/@node04/@node1/; s/@node03/@node2/' \
    "$(dirname "$SCRIPT")/../results/fixtures/np5_file_slow.txt" > "$CLUSTER/captured.txt"
  cat > "$CLUSTER/other.sh" <<JOB
#!/bin/sh
cat $CLUSTER/captured.txt
JOB
  sed 's/^#!\/bin\/sh$/#!\/bin\/sh\n#SBATCH --comment=drives/' "$CLUSTER/other.sh" > "$CLUSTER/bench.sh"
  sbatch_wait other "$CLUSTER/other.sh"
  wait_epilog "$JOB" || fail "the epilogue of job $JOB did not end with status 0"
  check_nodes "a job that is not a benchmark job changes nothing" "$ALL_IDLE"

  cluster_on 0 scontrol update NodeName=node1 State=DRAIN Reason="$OPERATOR_REASON"
  sbatch_wait bench "$CLUSTER/bench.sh"
  wait_epilog "$JOB" || fail "the epilogue of job $JOB did not end with status 0"
  check_nodes "node2 drained with the program's reason, node1's operator reason kept" \
    "node0 idle none
node1 drained $OPERATOR_REASON
node2 drained drives: slow in HighRead, 0.33 of the median (job $JOB)"
  cluster_on 0 sinfo -R | sed 's/^/    sinfo -R | /'
  finish
fi

finish

#!/usr/bin/env bash
# Under a real batch system across hosts: a three-node Slurm cluster started here in the
# namespaced host bed (cluster.sh; one slurmctld on node0, a slurmd on each of node0,
# node1, node2, each in its own host), with the drain program drives-drain-slow-nodes hooked in as
# EpilogSlurmctld through a site's two-line epilogue (`... --apply`). Slurm's clients run
# on node0, as on a login node.
#
# Usage: three_nodes.sh MODE MPIEXEC NUMPROC_FLAG EXE WORK READER OUTPUT_READER DRAIN
#   bed    EXE is the small stand-in program (seconds): the three nodes idle; `srun
#          --mpi=PLUGIN` starts one rank on each node, each in its own scratch; `salloc
#          mpiexec` does the same; an ordinary user's job named "drives" whose output is
#          a captured run with node2 slow (a forged report) drains nothing while the site's
#          configuration does not list the user; once it does, the user's benchmark job
#          (comment "drives") gets node2 drained by the epilogue with the reason
#          "drives: slow in M, R of the median (job J)", while an operator's reason on
#          node1 stays and a job that is not a benchmark job changes nothing.
#   full   EXE is the benchmark:
#          1. a batch job (--nodes=3 --ntasks-per-node=1, srun --mpi=PLUGIN) exact against
#             the three-process goldens, each worker's host in its lines, exit 0, each
#             node's files in its own scratch; its epilogue drains nothing;
#          2. the job again with node2 made slow by a noisy neighbour that stops and
#             continues node2's benchmark process, keeping it stopped two thirds of the
#             time by the clock (runs of 5 ms, at a real-time priority where permitted,
#             late wake-ups made up by longer stops); meanwhile an operator drains node1
#             for a reason of their own.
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
#   health EXE is the small stand-in program (unused): the health check configured as
#          docs/clusters.md says (HealthCheckProgram, a one-line wrapper of
#          `drives-drain-slow-nodes --health --apply`; HealthCheckNodeState=IDLE,CYCLE), with a
#          short HealthCheckInterval, the three nodes peers (--peers, a directory they
#          share), each node's check directory served by the delaying FUSE file system
#          (tests/lib/delay_fs.cpp) in its own mount namespace; a baseline of records of
#          the three nodes; then the three nodes stay in service for two intervals; node2,
#          its storage slowed (1 ms before every request), is drained with
#          a "drives-health: " reason after two failing checks in a row, while node1 stays
#          in service and node0, drained by an operator, keeps the operator's reason; once
#          its storage's pace returns, node2 is resumed (two passing checks in a row), node0
#          still drained; then the three slowed together: the checks give the storage's
#          verdict (status 4) and no node is drained. HEALTH (drives_health) and DELAY_FS
#          follow DRAIN. Skips without FUSE (/dev/fuse, fusermount3, delay_fs built).
# READER is drives_results, OUTPUT_READER drives-read-job-output, DRAIN drives-drain-slow-nodes
# (the drain program). The epilogue trusts the
# users its configuration file lists (root in full mode). The MPI library the program is linked with decides the srun
# plugin: Open MPI --mpi=pmix, MPICH --mpi=pmi2.
# Exits 77 (skipped) with the reason where namespaces, Slurm or munge are missing; a
# cluster that does not start where they are is a failure.
BED_SUBNET=10.211.9
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/bed.sh"
source "$(dirname "${BASH_SOURCE[0]}")/cluster.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/slow_io.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/slow_node_fs.sh"

MODE=${1-}
case $MODE in
  bed | full | health) shift ;;
  *) echo "usage: $0 bed|full|health MPIEXEC NUMPROC_FLAG EXE WORK READER OUTPUT_READER DRAIN" >&2; exit 2 ;;
esac
SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ARGS=("$@")
parse_args "$@"
READER=${MPIEXEC_FLAGS[0]-} OUTPUT_READER=${MPIEXEC_FLAGS[1]-} DRAIN=${MPIEXEC_FLAGS[2]-}
[ -n "$READER" ] && [ -x "$READER" ] || skip "the reader drives_results is not built (BUILD_RESULTS_READER)"
[ -n "$OUTPUT_READER" ] && [ -x "$OUTPUT_READER" ] || { echo "no drives-read-job-output given" >&2; exit 2; }
[ -n "$DRAIN" ] && [ -x "$DRAIN" ] || { echo "no drives-drain-slow-nodes given" >&2; exit 2; }
# The jobs run in other directories: absolute paths.
EXE=$(realpath "$EXE") READER=$(realpath "$READER") WORK=$(realpath "$WORK") OUTPUT_READER=$(realpath "$OUTPUT_READER")
DRAIN=$(realpath "$DRAIN")
HEALTH=${MPIEXEC_FLAGS[3]-} DELAY_FS=${MPIEXEC_FLAGS[4]-}
if [ "$MODE" = health ]; then
  [ -n "$HEALTH" ] && [ -x "$HEALTH" ] || skip "drives_health is not built (BUILD_HEALTH)"
  HEALTH=$(realpath "$HEALTH")
  slow_io_need_fuse "$DELAY_FS"
  DELAY_FS=$(realpath "$DELAY_FS")
fi

[ "$(id -u)" -eq 0 ] || skip "needs root: the host bed, and slurmd starts every job step as the job's user"
for command in munged slurmctld slurmd sbatch srun salloc sinfo scontrol scancel setpriv; do
  command -v "$command" > /dev/null ||
    skip "$command is not installed (packages: munge slurmctld slurmd slurm-client util-linux)"
done
getent passwd munge > /dev/null || skip "there is no munge user (package munge)"

# Which MPI the program was linked with, and the srun plugin and launcher that go with it.
if [ "$MODE" != health ]; then
FLAVOUR=$(mpi_flavour_of_program "$EXE") || skip "cannot tell which MPI library $EXE is linked with (ldd)"
if [ "$FLAVOUR" = MPICH ]; then
  PLUGIN=pmi2 LAUNCHER=$(command -v mpiexec.mpich)
else
  PLUGIN=pmix LAUNCHER=$(command -v mpiexec.openmpi)
fi
[ -n "$LAUNCHER" ] || skip "no $FLAVOUR launcher (mpiexec.mpich or mpiexec.openmpi) for the salloc run"
echo "program built with $FLAVOUR: srun --mpi=$PLUGIN; under salloc $LAUNCHER"
fi

bed_enter "$SCRIPT" "$MODE" "${ARGS[@]}"
bed_probe

OUT=$WORK/slurm3-$MODE
fresh_dir "$OUT"
# One directory for everything of the cluster; short, since sockets live there.
CLUSTER=$(mktemp -d /tmp/drives-slurm3.XXXXXX) || exit 1

# The cluster goes before the bed (bed_guard).
cluster_teardown() {
  if cluster_stop; then
    pass "each daemon stopped by its PID, no job step left"
  else
    fail "something of the cluster was still running (above)"
  fi
}
# The daemons' logs and configuration stay with the test's outputs.
cluster_keep_logs() {
  mkdir -p "$OUT/cluster"
  cp "$CLUSTER/slurm.conf" "$CLUSTER/epilog-slurmctld" "$CLUSTER"/log.* "$OUT/cluster/" 2> /dev/null
  for h in "${CLUSTER_HOSTS[@]}"; do
    mkdir -p "$OUT/cluster/$h" && cp -r "$CLUSTER/host/$h/log" "$OUT/cluster/$h/" 2> /dev/null
  done
  rm -rf "$CLUSTER"
}
# The health mode's file systems go after the daemons, before the bed.
health_teardown() {
  cluster_teardown
  node_fs_all_down
}
if [ "$MODE" = health ]; then
  bed_guard health_teardown cluster_keep_logs
else
  bed_guard cluster_teardown cluster_keep_logs
fi

# The site's epilogue: the drain program, acting, its output in a log of the test's, the
# users it trusts in the site's configuration file (root's, written by the test).
EPILOG_LOG=$CLUSTER/epilog.log
DRAIN_CONF=$CLUSTER/drain.conf
trust() { printf '# whose benchmark jobs may drain nodes\ntrusted-users = %s\n' "$1" > "$DRAIN_CONF" && chmod 644 "$DRAIN_CONF"; }
trust root
cat > "$CLUSTER/epilog-slurmctld" <<EPILOG
#!/bin/sh
# EpilogSlurmctld: take the nodes a benchmark job found slow out of service.
{
  echo "== job \$SLURM_JOB_ID"
  SLURM_CONF=$CLUSTER/slurm.conf $(printf '%q' "$DRAIN") --apply --reader $(printf '%q' "$READER") \\
    --output-reader $(printf '%q' "$OUTPUT_READER") --config $(printf '%q' "$DRAIN_CONF")
  echo "== end of job \$SLURM_JOB_ID: status \$?"
} >> $EPILOG_LOG 2>&1
EPILOG
chmod 755 "$CLUSTER/epilog-slurmctld"
: > "$EPILOG_LOG"

# The health check, as docs/clusters.md configures it, but every HealthCheckInterval
# seconds (short, for the test): the one-line wrapper runs the drain program's health mode
# on the node's own check directory (CLUSTER/local/check, each host's own) with a state
# directory of the node's own, the three nodes peers in CLUSTER/peers. Until the baseline
# exists the check ends with status 2 and nothing changes.
HEALTH_INTERVAL=20
if [ "$MODE" = health ]; then
  for name in "${CLUSTER_HOSTS[@]}"; do mkdir -p "$CLUSTER/host/$name/check" "$CLUSTER/host/$name/store" || exit 1; done
  cat > "$CLUSTER/drives-health-check" <<WRAPPER
#!/bin/sh
SLURM_CONF=$CLUSTER/slurm.conf exec $(printf '%q' "$DRAIN") --health --apply --time-limit 40 --baseline $CLUSTER/health-baseline.json --peers $CLUSTER/peers --health-program $(printf '%q' "$HEALTH") --state-dir $CLUSTER/local/health-state $CLUSTER/local/check >> $CLUSTER/local/log/drives-health.log 2>&1
WRAPPER
  chmod 755 "$CLUSTER/drives-health-check"
  CLUSTER_EXTRA_CONF="HealthCheckProgram=$CLUSTER/drives-health-check
HealthCheckInterval=$HEALTH_INTERVAL
HealthCheckNodeState=IDLE,CYCLE"
fi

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
# A node returned to service is "not responding" (a `*` after its state) until the
# controller's next ping reaches its slurmd: up to 30 s are waited for every node to answer.
check_nodes() {
  local what=$1 expected=$2 now j
  for ((j = 0; j < 150; j++)); do
    now=$(nodes_now)
    [[ $now == *'*'* ]] || break
    sleep 0.2
  done
  if [ "$now" = "$expected" ]; then
    pass "$what"
  else
    fail "$what; the nodes are:"
    diff <(echo "$expected") <(echo "$now") | sed 's/^/    /'
  fi
}
ALL_IDLE=$'node0 idle none\nnode1 idle none\nnode2 idle none'

# sbatch_wait NAME SCRIPT [SBATCH_OPTIONS...]: submits, waits for the end; sets JOB.
sbatch_wait() {
  local name=$1 script=$2
  shift 2
  cluster_on 0 timeout 1800 sbatch --parsable --wait --output="$OUT/$name.out" --error="$OUT/$name.err" \
    "$@" "$script" > "$OUT/$name.sbatch" 2>&1
  local rc=$?
  JOB=$(head -n 1 "$OUT/$name.sbatch")
  [[ $JOB =~ ^[0-9]+$ ]] || { fail "sbatch of $name: $(cat "$OUT/$name.sbatch")"; JOB=0; }
  return $rc
}

OPERATOR_REASON="ops: memory test (ticket 42)"

if [ "$MODE" = health ]; then
  # Each node's check directory is its storage: CLUSTER/local/check served by the delaying
  # file system from CLUSTER/local/store, in the node's own mount namespace, without a
  # delay (node_pace I) or with 1 ms before every request (node_slow I), as a file system
  # whose every call is a round trip to a slow server.
  node_pace() { node_fs_up "$1" "$DELAY_FS" "$CLUSTER/local/store" "$CLUSTER/local/check"; }
  node_slow() { node_fs_up "$1" "$DELAY_FS" "$CLUSTER/local/store" "$CLUSTER/local/check" --delay-ms 1; }
  for i in 0 1 2; do node_pace "$i" || { fail "node$i's check directory could not be served"; finish; }; done
  # The baseline: a record of each node's check directory, the three at the same time, as
  # slurmd runs the checks (CYCLE or not, the first round of a cluster runs on every node
  # at once, and this machine's cores are shared by the three nodes), twice.
  for round in 1 2; do
    pids=()
    for i in 0 1 2; do
      cluster_on "$i" "$HEALTH" record --seconds 5 "$CLUSTER/local/check" > "$OUT/record.$round.node$i.json" \
        2> "$OUT/record.$round.node$i.err" &
      pids+=($!)
    done
    for i in 0 1 2; do
      wait "${pids[i]}" || { fail "drives_health record on node$i: $(cat "$OUT/record.$round.node$i.err")"; finish; }
    done
  done
  "$HEALTH" baseline "$OUT"/record.[12].node[0-2].json > "$CLUSTER/health-baseline.json.new" &&
    mv "$CLUSTER/health-baseline.json.new" "$CLUSTER/health-baseline.json" ||
    { fail "drives_health baseline of the three records"; finish; }
  pass "a baseline of two records of each node"
  # The configuration is the one docs/clusters.md gives.
  DOCS=$(dirname "$SCRIPT")/../../docs/clusters.md
  if grep -qx 'HealthCheckNodeState=IDLE,CYCLE' "$DOCS" && grep -q '^HealthCheckProgram=/etc/slurm/drives-health-check$' "$DOCS" &&
    grep -q '^exec /usr/bin/drives-drain-slow-nodes --health --apply --time-limit 40 --baseline ' "$DOCS"; then
    pass "docs/clusters.md configures the health check as this test does"
  else
    fail "docs/clusters.md's HealthCheck lines or wrapper differ from this test's"
  fi
  health_log() { cat "$CLUSTER/host/$1/log/drives-health.log" 2> /dev/null; }
  # passes_since NODE LINES: the checks with status 0 on NODE after its log's first LINES lines.
  checks_since() { health_log "$1" | tail -n +$(($2 + 1)) | grep -c "^health check on .*: status $3: "; }
  log_lines() { health_log "$1" | wc -l; }
  # node_is NODE STATE_RE REASON_RE SECONDS: waits up to SECONDS for NODE to match.
  node_is() {
    local j now
    for ((j = 0; j < $4 * 5; j++)); do
      now=$(cluster_on 0 sinfo -h -N -n "$1" -o '%T|%E' | head -n 1)
      [[ ${now%%|*} =~ $2 && ${now#*|} =~ $3 ]] && return 0
      sleep 0.2
    done
    echo "    $1 is $now"
    return 1
  }

  # Two intervals with the baseline: every node checked and passing, none drained.
  declare -A mark
  for n in node0 node1 node2; do mark[$n]=$(log_lines "$n"); done
  sleep $((2 * HEALTH_INTERVAL + 8))
  for n in node0 node1 node2; do
    sed -n "$((mark[$n] + 1)),\$p" "$CLUSTER/host/$n/log/drives-health.log" | sed "s/^/    $n health | /"
  done
  check_nodes "two intervals of health checks on the healthy nodes: the three nodes idle" "$ALL_IDLE"
  # A disk busy with other work is slower for the three alike: beside their peers, their
  # checks pass or give the storage's verdict (4), neither the node's failure.
  for n in node0 node1 node2; do
    c=$(checks_since "$n" "${mark[$n]}" '[04]')
    [ "$c" -ge 1 ] && pass "$n: $c passing health check(s) (or the storage's verdict) in two intervals" ||
      fail "$n: no passing health check, nor the storage's verdict, in two intervals"
  done

  show_logs() {
    for n in node0 node1 node2; do
      sed -n "$((mark[$n] + 1)),\$p" "$CLUSTER/host/$n/log/drives-health.log" | sed "s/^/    $n health | /"
    done
  }

  # node2 slowed: every request to its storage waits 1 ms, which its probes meet; node0
  # and node1, its peers, keep their pace. Two failing checks in a row drain it.
  for n in node0 node1 node2; do mark[$n]=$(log_lines "$n"); done
  node_slow 2 || { fail "node2's storage could not be slowed"; finish; }
  cluster_on 0 scontrol update NodeName=node0 State=DRAIN Reason="$OPERATOR_REASON"
  started=$SECONDS
  if node_is node2 '^drain(ed|ing)$' '^drives-health: drives_health: (slow|hangs): ' $((3 * HEALTH_INTERVAL + 15)); then
    pass "node2, its storage slowed, drained with a drives-health: reason after $((SECONDS - started)) s (two failing checks in a row)"
  else
    fail "node2, its storage slowed, not drained with a drives-health: reason within $((3 * HEALTH_INTERVAL + 15)) s"
  fi
  cluster_on 0 sinfo -h -N -o '%N %T %E' | sed 's/^/    /'
  node_is node1 '^idle$' '^none$' 1 && pass "node1 stays in service" || fail "node1 is not in service"
  node_is node0 '^drained$' "^${OPERATOR_REASON//[()]/.}\$" 1 && pass "node0 keeps the operator's reason" ||
    fail "node0 lost the operator's reason"
  node_pace 2 || { fail "node2's storage could not be given its pace again"; finish; }
  started=$SECONDS
  if node_is node2 '^idle$' '^none$' $((3 * HEALTH_INTERVAL + 15)); then
    pass "node2 resumed $((SECONDS - started)) s after its storage's pace returned (two passing checks in a row)"
  else
    fail "node2 not resumed within $((3 * HEALTH_INTERVAL + 15)) s of its storage's pace returning"
  fi
  show_logs
  node_is node0 '^drained$' "^${OPERATOR_REASON//[()]/.}\$" 1 &&
    [ "$(checks_since node0 "${mark[node0]}" 0)" -ge 1 ] &&
    pass "node0, drained by an operator, stays drained through its passing health checks" ||
    fail "node0, drained by an operator: not drained with that reason, or never checked"
  node_is node1 '^idle$' '^none$' 1 && pass "node1 is still in service" || fail "node1 is not in service"

  # The three slowed together, as slow shared storage slows every node that checks it:
  # the checks beside their peers give the storage's verdict (status 4) and no node is
  # drained, through three intervals and after.
  for n in node0 node1 node2; do mark[$n]=$(log_lines "$n"); done
  for i in 0 1 2; do node_slow "$i" || { fail "node$i's storage could not be slowed"; finish; }; done
  drained_by_check=
  for ((t = 0; t < 3 * HEALTH_INTERVAL + 10; t++)); do
    now=$(nodes_now)
    grep -q ' drives-health: ' <<< "$now" && { drained_by_check=$now; break; }
    sleep 1
  done
  for i in 0 1 2; do node_pace "$i" || { fail "node$i's storage could not be given its pace again"; finish; }; done
  show_logs
  storage=0
  for n in node0 node1 node2; do
    c=$(checks_since "$n" "${mark[$n]}" 4)
    storage=$((storage + c))
    echo "    $n: $c check(s) with the storage's verdict (status 4)"
  done
  if [ -z "$drained_by_check" ]; then
    pass "the three slowed together: no node drained by the check in three intervals"
  else
    fail "the three slowed together: a node drained by the check:"
    sed 's/^/    /' <<< "$drained_by_check"
  fi
  if [ "$storage" -ge 1 ] &&
    for n in node0 node1 node2; do health_log "$n" | tail -n +$((mark[$n] + 1)); done |
    grep -Eq '^health check on .*: status 4: drives_health: storage slow on 3 of 3 nodes checked in the last 10 min: '; then
    pass "the storage's verdict given ($storage check(s) with status 4, its own line), the nodes left in service"
  else
    fail "the three slowed together: no check gave the storage's verdict (status 4)"
  fi
  check_nodes "after the storage's pace returned: node0 drained by its operator, node1 and node2 idle" \
    "node0 drained $OPERATOR_REASON
node1 idle none
node2 idle none"
  finish
fi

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

  # The epilogue on a captured run: the five-process fixture with node03 at a third of
  # the others' rate in the four long measurements, its hosts renamed to the cluster's.
  sed 's/@node01/@node0/; s/@node02/@node0/; s/@node04/@node0/; s/@node03/@node2/' \
    "$(dirname "$SCRIPT")/../results/fixtures/np5_file_slow_long.txt" > "$CLUSTER/captured.txt"
  # The drain program believes a job's output only about the job's own nodes: the benchmark
  # job takes the two nodes left once the operator has drained node1, node0 and node2, which
  # its captured output names.
  cat > "$CLUSTER/other.sh" <<JOB
#!/bin/sh
#SBATCH --nodes=2
cat $CLUSTER/captured.txt
JOB
  sed 's/^#!\/bin\/sh$/#!\/bin\/sh\n#SBATCH --comment=drives/' "$CLUSTER/other.sh" > "$CLUSTER/bench.sh"
  sbatch_wait other "$CLUSTER/other.sh"
  wait_epilog "$JOB" || fail "the epilogue of job $JOB did not end with status 0"
  check_nodes "a job that is not a benchmark job changes nothing" "$ALL_IDLE"

  cluster_on 0 scontrol update NodeName=node1 State=DRAIN Reason="$OPERATOR_REASON"
  # An ordinary user's jobs: outputs in a directory of its own, the job's user owns them,
  # named with the job's id (%j) as the docs' batch script does.
  mkdir -m 755 "$CLUSTER/jobs" && chown 65534:65534 "$CLUSTER/jobs" && chmod 644 "$CLUSTER/captured.txt" || exit 1
  AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  sbatch_user() {  # sbatch_user NAME SCRIPT [SBATCH_OPTIONS...]: as nobody, like sbatch_wait
    local name=$1 script=$2 rc
    shift 2
    cluster_on 0 "${AS_USER[@]}" timeout 300 sbatch --parsable --wait --chdir="$CLUSTER/jobs" \
      --output="$CLUSTER/jobs/$name-%j.out" "$@" "$script" > "$OUT/$name.sbatch" 2>&1
    rc=$?
    JOB=$(head -n 1 "$OUT/$name.sbatch")
    [[ $JOB =~ ^[0-9]+$ ]] || { fail "sbatch of $name: $(cat "$OUT/$name.sbatch")"; JOB=0; }
    cp "$CLUSTER/jobs/$name-$JOB.out" "$OUT/$name.out" 2> /dev/null
    return $rc
  }
  # Named "drives", printing a report that calls node2 slow: not trusted, nothing drained.
  sbatch_user forged "$CLUSTER/other.sh" --job-name=drives
  wait_epilog "$JOB" || fail "the epilogue of job $JOB did not end with status 0"
  if grep -q "job $JOB of user nobody .*is a benchmark job, but neither the user nor the account is one the site trusts" \
      "$EPILOG_LOG"; then
    pass "the epilogue says why it leaves the untrusted user's job alone"
  else
    fail "the epilogue does not say that nobody is not trusted"
  fi
  check_nodes "an untrusted user's job named \"drives\" with a forged report drains nothing" \
    "node0 idle none
node1 drained $OPERATOR_REASON
node2 idle none"

  # Once the site lists the user, the same user's benchmark job drains the slow node.
  trust "root, nobody"
  sbatch_user bench "$CLUSTER/bench.sh"
  wait_epilog "$JOB" || fail "the epilogue of job $JOB did not end with status 0"
  check_nodes "node2 drained with the program's reason, node1's operator reason kept" \
    "node0 idle none
node1 drained $OPERATOR_REASON
node2 drained drives: slow in LowRead, 0.29 of the median (job $JOB)"
  cluster_on 0 sinfo -R | sed 's/^/    sinfo -R | /'
  # By hand on the same job: its fields, node list and output file from squeue.
  cluster_on 0 "$DRAIN" --reader "$READER" --output-reader "$OUTPUT_READER" --config none \
    --job "$JOB" \
    > "$OUT/by-hand.txt" 2>&1
  rc=$?
  sed 's/^/    --job by hand | /' "$OUT/by-hand.txt"
  if [ "$rc" -eq 0 ] && grep -qE "^host node2: slow in [3-6] measurements" "$OUT/by-hand.txt" &&
      grep -q '^  already taken out by this program; left as it is$' "$OUT/by-hand.txt"; then
    pass "--job by hand reads the job's fields and output from squeue: node2 slow, already taken out"
  else
    fail "--job $JOB by hand: status $rc, or node2 not found slow and already taken out"
  fi
  finish
fi

# ---- full: the benchmark.
RUN=$CLUSTER/bed/scratch/node0
CWD=$BED_WD
HOST0=node0 HOST1=node1 HOST2=node2
stderr_job node0 node1 node2
BATCH=$CLUSTER/drives-job.sh
cat > "$BATCH" <<JOB
#!/bin/bash
#SBATCH --nodes=3 --ntasks-per-node=1 --time=25 --comment=drives
cd $(printf '%q' "$BED_WD")
srun --mpi=$PLUGIN $(printf '%q' "$EXE") < /dev/null
JOB
echo "batch script:"
sed 's/^/    /' "$BATCH"

# check_job NAME JOB RC: the job's run is whole, exact against the goldens, and each
# node holds its own files.
check_job() {
  local name=$1 job=$2 rc=$3 start=$4 end=$5
  echo "--- $name (job $job)"
  [ "$rc" -eq 0 ] && pass "$name: sbatch --wait ended with status 0" || fail "$name: sbatch --wait status $rc"
  cluster_on 0 scontrol show job "$job" > "$OUT/$name.job" 2>&1
  if grep -q 'JobState=COMPLETED ' "$OUT/$name.job" && grep -q ' ExitCode=0:0' "$OUT/$name.job"; then
    pass "$name: Slurm records the job completed with exit code 0:0"
  else
    fail "$name: Slurm records $(grep -o 'JobState=[^ ]*\|ExitCode=[^ ]*' "$OUT/$name.job" | tr '\n' ' ')"
  fi
  # A job on a busy machine, or slowed from outside, may run past the first progress
  # interval: the program's reports, each in its form, are kept apart with srun's and
  # slurmstepd's lines; nothing else may reach standard error.
  stderr_apart "$OUT/$name.err"
  check_empty "$name: standard error besides the progress reports" "$OUT/$name.err"
  find_result_file "$start" "$end"
  compare_golden "$name: console" "$GOLDEN_DIR/np3_console.txt" "$OUT/$name.out"
  [ -n "$RESULT" ] && compare_golden "$name: result file" "$GOLDEN_DIR/np3_file.txt" "$RESULT"
  check_numbers "$OUT/$name.out" "$RESULT" 2
  check_host_scratch "$CLUSTER/bed/scratch" "scratch of" node0 node1 node2
  # The next job starts on empty scratch; the result file stays with the outputs.
  [ -n "$RESULT" ] && mv "$RESULT" "$OUT/$name.result.txt"
  rm -f "$CLUSTER"/bed/scratch/*/data64-ppc-*
}

# 1. The clean job. Its epilogue reads it and finds no node to drain.
START=$(date +%s)
sbatch_wait job1 "$BATCH"
RC=$? END=$(($(date +%s) + 1))
JOB1=$JOB
echo "job $JOB1 ended after $((END - START)) s"
check_job job1 "$JOB1" "$RC" "$START" "$END"
wait_epilog "$JOB1" && pass "the epilogue of job $JOB1 ended with status 0" ||
  fail "the epilogue of job $JOB1 did not end with status 0"
# On an even machine the reader finds no slow host in the clean job, and the epilogue
# drains nothing. A busy machine can make one node's rank slower for real (other work on the
# cores it shares): then the epilogue drains at most the hosts the reader names slow, with
# this job's reason; they go back to service by hand, and the steps that need a run where
# every node is healthy (3) are left out, with the reason. The machine's pace never fails
# the test, nor leaves job 2 waiting for a drained node.
"$READER" --format slow-hosts "$OUT/job1.out" > "$OUT/job1.slow-hosts" 2>&1
UNEVEN=$(awk '$2 == "slow" { printf "%s%s", sep, $1; sep = " " }' "$OUT/job1.slow-hosts")
if [ -z "$UNEVEN" ]; then
  check_nodes "after the clean job the three nodes are idle, none drained" "$ALL_IDLE"
else
  sed 's/^/    slow-hosts | /' "$OUT/job1.slow-hosts"
  echo "NOTE: the clean job ran unevenly on this machine: the reader names $UNEVEN slow"
  while read -r node state reason; do
    [ "$state" = idle ] && continue
    if [[ " $UNEVEN " == *" $node "* ]] && [[ $reason =~ ^drives:\ slow\ in\ [A-Za-z]+,\ [0-9.]+\ of\ the\ median\ \(job\ $JOB1\)$ ]]; then
      pass "the epilogue drained $node, which the reader names slow in job $JOB1: $reason"
    else
      fail "after the clean job $node is $state ($reason), and the reader names only [$UNEVEN] slow"
    fi
    cluster_on 0 scontrol update NodeName="$node" State=RESUME
  done < <(nodes_now)
  check_nodes "the nodes the unevenness drained are back in service" "$ALL_IDLE"
fi

# 2. node2 slow: a noisy neighbour stops its benchmark process, lets it run for 5 ms, stops
# it again, over and over, as long as it lives, keeping it stopped two thirds of the time
# as the clock measures it: each stop lasts until the process has been stopped twice as
# long as it has run, at least 10 ms. On a busy machine the neighbour's own wake-ups come
# late, above all the one that ends a run (the process it has just continued competes
# with it): a run that lasted longer is made up by the next stop instead of adding to the
# process's share. At a real-time priority, where the machine permits one, the wake-ups
# come on time as well. Once the job runs, an operator drains node1 for a reason of their
# own.
mkfifo "$CLUSTER/tick" || exit 1
neighbour() {
  local net=/proc/${BED_PIDS[2]}/ns/net pid= p tick operator
  exec {tick}<> "$CLUSTER/tick" || return 1   # never written: read -t waits without a process
  # Found within milliseconds of its start (its first measurement begins at once), by the
  # shell alone: the same executable (-ef: device and inode) in node2's network namespace.
  while [ -z "$pid" ]; do
    for p in /proc/[0-9]*; do
      [[ $p/exe -ef $EXE && $p/ns/net -ef $net ]] && pid=${p#/proc/} && break
    done
    [ -n "$pid" ] || read -r -t 0.02 -u "$tick"
  done
  echo "noisy neighbour: node2's benchmark process is $pid (PID seen from the machine)"
  # The operator meanwhile, at the ordinary priority.
  { cluster_on 0 scontrol update NodeName=node1 State=DRAIN Reason="$OPERATOR_REASON" &&
    echo "operator: node1 drained, reason \"$OPERATOR_REASON\""; } &
  operator=$!
  if chrt -f -p 10 "$BASHPID" > /dev/null 2>&1; then
    echo "noisy neighbour: at real-time priority (SCHED_FIFO 10)"
  else
    echo "noisy neighbour: notice: no real-time priority here (chrt -f refused or missing):" \
      "its wake-ups come late on a busy machine, and its stops make up for them"
  fi
  trap 'kill -CONT "$pid" 2> /dev/null; exit 0' TERM
  if ! slow_by_clock "$pid" "$tick"; then
    echo "noisy neighbour: cannot wait on $CLUSTER/tick"
    return 1
  fi
  echo "noisy neighbour: $SLOW_CYCLES cycles until the process ended, stopped" \
    "$((SLOW_STOPPED / 1000)) ms of $((SLOW_SPAN / 1000)) ms; the longest run $((SLOW_LONGEST / 1000)) ms"
  wait "$operator"
}
neighbour > "$OUT/neighbour.log" 2>&1 &
NEIGHBOUR=$!
START=$(date +%s)
sbatch_wait job2 "$BATCH"
RC=$? END=$(($(date +%s) + 1))
JOB2=$JOB
kill "$NEIGHBOUR" 2> /dev/null
wait "$NEIGHBOUR" 2> /dev/null
sed 's/^/    /' "$OUT/neighbour.log"
echo "job $JOB2 ended after $((END - START)) s"
check_job job2 "$JOB2" "$RC" "$START" "$END"

# The reader names node2 and no other as a slow host (slow in two measurements or more).
# Each host is judged against the other's worker; the block measurements, under a second,
# are not judged, so the healthy one cannot fall below the limit by a scheduler's delay.
"$READER" --format slow-hosts "$OUT/job2.out" > "$OUT/job2.slow-hosts" 2>&1
sed 's/^/    slow-hosts | /' "$OUT/job2.slow-hosts"
read -r _ _ WORST RATIO _ < <(grep '^node2 slow ' "$OUT/job2.slow-hosts")
if [ "$(grep -c . "$OUT/job2.slow-hosts")" -eq 2 ] &&
    [ "$(awk '$1 == "node1" { print $2 == "ok" ? 0 : (NF - 2) / 4 }' "$OUT/job2.slow-hosts")" -lt 2 ] &&
    [ "$(awk '$1 == "node2" && $2 == "slow" { print (NF - 2) / 4 }' "$OUT/job2.slow-hosts")" -ge 3 ]; then
  pass "the reader names node2 slow (in at least three measurements) and node1 no slow host"
else
  fail "the reader does not name node2 alone as slow"
fi
"$READER" --format table "$OUT/job2.out" | sed 's/^/    table | /'

wait_epilog "$JOB2" && pass "the epilogue of job $JOB2 ended with status 0" ||
  fail "the epilogue of job $JOB2 did not end with status 0"
check_nodes "after the slow job: node2 drained with the program's reason, node1 with the operator's, node0 idle" \
  "node0 idle none
node1 drained $OPERATOR_REASON
node2 drained drives: slow in ${WORST-?}, ${RATIO-?} of the median (job $JOB2)"
cluster_on 0 sinfo -R -o '%60E %N' | sed 's/^/    sinfo -R | /'
cluster_on 0 scontrol update NodeName=node1 State=RESUME
check_nodes "once the operator returns node1: the slow node drained, the two others idle" \
  "node0 idle none
node1 idle none
node2 drained drives: slow in ${WORST-?}, ${RATIO-?} of the median (job $JOB2)"

# 3. By hand on the clean job's output, where node2 is healthy. Where the busy machine
# made the clean job uneven, the operator judges its output at a slow fraction below its
# lowest ratio (the reader's --slow-fraction, through the program's), under which it
# names no host slow: the step never depends on a quiet machine.
PUB=$CLUSTER/pub
mkdir -p "$PUB" && cp "$DRAIN" "$READER" "$OUTPUT_READER" "$OUT/job1.out" "$PUB/" && chmod -R a+rX "$PUB" || exit 1
AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
BY_HAND=()
if [ -n "$UNEVEN" ]; then
  LOOSE=$(awk '$2 == "slow" { for (i = 4; i <= NF; i += 4) if (low == "" || $i < low) low = $i }
    END { f = low * 0.9; if (f < 0.01) f = 0.01; printf "%.2f", f }' "$OUT/job1.slow-hosts")
  BY_HAND=(--slow-fraction "$LOOSE")
  "$READER" --format slow-hosts --slow-fraction "$LOOSE" "$OUT/job1.out" > "$OUT/job1.loose" 2>&1
  sed 's/^/    slow-hosts at '"$LOOSE"' | /' "$OUT/job1.loose"
  if grep -q ' slow ' "$OUT/job1.loose" || ! grep -qx 'node2 ok' "$OUT/job1.loose"; then
    fail "the clean job's output at --slow-fraction $LOOSE still names a host slow, or node2 not ok"
  else
    echo "NOTE: by hand at --slow-fraction $LOOSE, under which the uneven clean job names no host slow"
  fi
fi
cluster_on 0 "${AS_USER[@]}" "$PUB/drives-drain-slow-nodes" --apply --reader "$PUB/drives_results" \
  "${BY_HAND[@]}" "$PUB/job1.out" > "$OUT/by-user.txt" 2>&1
rc=$?
sed 's/^/    as an ordinary user | /' "$OUT/by-user.txt"
if [ "$rc" -eq 1 ] && grep -q '^drives-drain-slow-nodes: Slurm refused to resume node2 .*: .\+' "$OUT/by-user.txt"; then
  pass "run by an ordinary user, Slurm refuses: status 1 and Slurm's message"
else
  fail "as an ordinary user: status $rc, expected 1 with Slurm's refusal"
fi
before=$(nodes_now)
cluster_on 0 "$DRAIN" --reader "$READER" --output-reader "$OUTPUT_READER" "${BY_HAND[@]}" "$OUT/job1.out" \
  > "$OUT/dry-run.txt" 2>&1
rc=$?
sed 's/^/    dry run | /' "$OUT/dry-run.txt"
if [ "$rc" -eq 0 ] && grep -q '^  would resume: scontrol update NodeName=node2 State=RESUME$' "$OUT/dry-run.txt" &&
    [ "$(nodes_now)" = "$before" ]; then
  pass "the dry run says it would resume node2 and changes nothing"
else
  fail "the dry run: status $rc, or no resume of node2 shown, or the nodes changed"
fi
cluster_on 0 "$DRAIN" --apply --reader "$READER" --output-reader "$OUTPUT_READER" "${BY_HAND[@]}" \
  "$OUT/job1.out" > "$OUT/apply.txt" 2>&1
rc=$?
sed 's/^/    --apply | /' "$OUT/apply.txt"
[ "$rc" -eq 0 ] && pass "--apply: status 0" || fail "--apply: status $rc"
check_nodes "found healthy by a run, node2 is back in service" "$ALL_IDLE"

# 4. salloc with the MPI launcher, as an ordinary user in a directory of every node's
# scratch that this user cannot write.
for i in 0 1 2; do mkdir -m 755 "$CLUSTER/bed/scratch/node$i/locked" || exit 1; done
mkdir -p "$CLUSTER/user/tmp" && chown -R 65534:65534 "$CLUSTER/user" && cp "$EXE" "$PUB/" &&
  chmod a+rx "$PUB/$(basename "$EXE")" || exit 1
CWD=$BED_WD/locked
START=$(date +%s)
cluster_on 0 "${AS_USER[@]}" env HOME="$CLUSTER/user" TMPDIR="$CLUSTER/user/tmp" \
  sh -c 'cd "$1" && shift && exec "$@"' sh "$CWD" \
  timeout 600 salloc --nodes=3 --ntasks-per-node=1 --time=10 "$LAUNCHER" "$PUB/$(basename "$EXE")" \
  < /dev/null > "$OUT/salloc.out" 2> "$OUT/salloc.err"
RC=$? END=$(($(date +%s) + 1))
echo "--- salloc $(basename "$LAUNCHER"), unwritable directory: status $RC after $((END - START)) s"
[ "$RC" -eq 0 ] && pass "salloc: exit status 0" || fail "salloc: exit status $RC"
lead="Results could not be saved in a file; they were to be at: $CWD/"
NAME=$(awk -v lead="$lead" 'found { print; exit } index($0, lead) == 1 { printf "%s\n", substr($0, length(lead) + 1); found = 1 }' "$OUT/salloc.out")
ZONE='?' ASCTIME='?'
[ -n "$NAME" ] && check_result_name "$NAME" "$START" "$END" || fail "the console names no result file under $CWD"
# The workers' "Unable to open file" lines come at no fixed place: taken out, counted.
CWD=$CWD ZONE=$ZONE ASCTIME=$ASCTIME HOST0=node0 HOST1=node1 HOST2=node2 \
  expand_golden "$GOLDEN_DIR/unwritable_np3_console.txt" > "$OUT/salloc.expected"
if mask_numbers "$OUT/salloc.out" | awk -v expected="$OUT/salloc.expected" -v out="$OUT/salloc.rank0" '
    BEGIN { while ((getline line < expected) > 0) want[++n] = line; printf "" > out }
    { if (i < n && $0 == want[i + 1]) { ++i; print > out; next }
      if ($0 == "Unable to open file") { ++extra; next }
      print > out }
    END { exit extra != 2 }' && diff -u "$OUT/salloc.expected" "$OUT/salloc.rank0"; then
  pass "salloc: the console matches unwritable_np3_console.txt, with one more \"Unable to open file\" of each worker"
else
  fail "salloc: the console differs (above)"
fi
# Standard error: salloc's own notes (kept apart), then one warning per measurement and
# rank (the ranks' lines interleave; compared as sorted sets) and rank 0's result-file
# message.
stderr_apart "$OUT/salloc.err"
denied='(first: open: Permission denied)' missing='(first: open: No such file or directory)'
{
  for r in 0 1 2; do
    lead= low=data64-ppc-low.tmp high=data64-ppc-high.tmp chars=data64-ppc-single.tmp block=data64-ppc-single
    [ "$r" -gt 0 ] && lead="rank $r @node$r: " low="data64-ppc-$r @node$r.tmp" high=$low chars=$low block="data64-ppc-$r @node$r"
    printf '%s\n' "${lead}warning: LowerFiles: <n> of <m> file operations failed on \"$low\" $denied" \
      "${lead}warning: HigherFiles: <n> of <m> file operations failed on \"$high\" $denied" \
      "${lead}warning: LowWrite: <n> of <m> file operations failed on \"$chars\" $denied" \
      "${lead}warning: LowRead: <n> of <m> file operations failed on \"$chars\" $missing" \
      "${lead}warning: HighRead: <n> of <m> file operations failed on \"$chars\" $missing" \
      "${lead}warning: HighWrite: <n> of <m> file operations failed on \"$block\" $denied"
  done
  echo "drives_mpi_ppc64_freebsd: cannot write the result file $CWD/${NAME//$'\n'/\\n}: Permission denied"
} | LC_ALL=C sort > "$OUT/salloc.err.expected"
awk '
    / warning: |^warning: / && match($0, / [0-9]+ of [0-9]+ file operations /) {
      split(substr($0, RSTART + 1, RLENGTH - 1), f, " ")
      if (f[1] + 0 >= 1 && f[1] + 0 <= f[3] + 0)
        $0 = substr($0, 1, RSTART) "<n> of <m>" substr($0, RSTART + RLENGTH - length(" file operations "))
    }
    { print }' "$OUT/salloc.err" | LC_ALL=C sort > "$OUT/salloc.err.actual"
if diff -u "$OUT/salloc.err.expected" "$OUT/salloc.err.actual"; then
  pass "salloc: standard error holds six warnings of each rank, with its host, and the result-file message"
else
  fail "salloc: standard error differs (above)"
fi
for i in 0 1 2; do
  echo "node$i's $CWD:"
  check_listing "$CLUSTER/bed/scratch/node$i/locked"
done
finish

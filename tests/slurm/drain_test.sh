#!/usr/bin/env bash
# The decisions of scripts/drain-slow-nodes.sh, against stand-ins for sinfo and scontrol
# that keep the nodes' states in a file and log every change asked for, with the real
# reader on the fixtures: what is drained and with which reason, what is resumed, what is
# left alone (an operator's reason, a node not judged), dry run against --apply, Slurm's
# refusal, a host Slurm does not know, the epilogue's choice of job. Seconds; no Slurm.
# The real cluster is in three_nodes.sh.
#
# Usage: drain_test.sh SCRIPT READER FIXTURES WORK
set -u
SCRIPT=$1 READER=$2 FIXTURES=$3 WORK=$4/drain
rm -rf "$WORK"
mkdir -p "$WORK/bin" || exit 1
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }

# The stand-ins. NODES holds "NAME|STATE|REASON" lines; LOG every scontrol update.
NODES=$WORK/nodes LOG=$WORK/scontrol.log
cat > "$WORK/bin/sinfo" <<'EOF'
#!/usr/bin/env bash
# sinfo -h -N -n NODE -o '%N|%T|%E'
node=
while [ $# -gt 0 ]; do [ "$1" = -n ] && node=$2; shift; done
grep "^$node|" "$DRAIN_TEST_NODES"
exit 0
EOF
cat > "$WORK/bin/scontrol" <<'EOF'
#!/usr/bin/env bash
if [ "$1 $2" = "show hostnames" ]; then
  # The job's nodes, one a line, whatever the list: DRAIN_TEST_JOB_NODES or all four.
  printf '%s\n' ${DRAIN_TEST_JOB_NODES:-node01 node02 node03 node04}
  exit 0
fi
if [ "$1" = show ]; then
  echo "JobId=$4 JobName=other UserId=u(1) Comment=(null) ReqNodeList=(null) NodeList=node0[1-4] StdOut=/nonexistent Power="
  exit 0
fi
[ "$1" = update ] || exit 2
shift
printf '%s\n' "$*" >> "$DRAIN_TEST_LOG"
if [ -n "${DRAIN_TEST_REFUSE-}" ]; then
  echo "slurm_update error: $DRAIN_TEST_REFUSE" >&2
  exit 1
fi
node= state= reason=
for a in "$@"; do
  case $a in
    NodeName=*) node=${a#*=} ;;
    State=*) state=${a#*=} ;;
    Reason=*) reason=${a#*=} ;;
  esac
done
case $state in
  DRAIN) line="$node|drained|$reason" ;;
  RESUME) line="$node|idle|none" ;;
esac
grep -v "^$node|" "$DRAIN_TEST_NODES" > "$DRAIN_TEST_NODES.new"
echo "$line" >> "$DRAIN_TEST_NODES.new"
sort "$DRAIN_TEST_NODES.new" > "$DRAIN_TEST_NODES"
EOF
chmod 755 "$WORK/bin/"*
export PATH=$WORK/bin:$PATH DRAIN_TEST_NODES=$NODES DRAIN_TEST_LOG=$LOG

SLOW=$FIXTURES/np5_file_slow_long.txt  # node03 slow in LowRead (0.29) and three other measurements
CLEAN=$FIXTURES/np3_file.txt      # node-01.cluster_a and n2, both healthy
IDLE4="node01|idle|none
node02|idle|none
node03|idle|none
node04|idle|none"
DRAIN3='NodeName=node03 State=DRAIN Reason=drives: slow in LowRead, 0.29 of the median'

# check NAME NODES_BEFORE EXPECTED_STATUS EXPECTED_NODES EXPECTED_LOG OUTPUT_PATTERN ENV... -- ARGS...
# Runs the script with ARGS on nodes NODES_BEFORE (and environment ENV), then checks its
# exit status, the nodes afterwards, the changes asked of scontrol (one a line) and that
# its output (standard output and error) matches the extended regular expression.
check() {
  local name=$1 before=$2 status=$3 nodes=$4 log=$5 pattern=$6
  shift 6
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  printf '%s\n' "$before" > "$NODES"
  : > "$LOG"
  local out rc ok=yes
  out=$(env "${envs[@]}" bash "$SCRIPT" --reader "$READER" "$@" 2>&1)
  rc=$?
  [ "$rc" -eq "$status" ] || { ok=no; echo "    exit status $rc, expected $status"; }
  [ "$(cat "$NODES")" = "$nodes" ] || { ok=no; echo "    nodes afterwards:"; sed 's/^/      /' "$NODES"; }
  [ "$(cat "$LOG")" = "$log" ] || { ok=no; echo "    scontrol update was given:"; sed 's/^/      /' "$LOG"; }
  grep -Eq -- "$pattern" <<< "$out" || { ok=no; echo "    output does not match /$pattern/"; }
  if [ "$ok" = yes ]; then
    pass "$name"
  else
    fail "$name; its output:"
    sed 's/^/      /' <<< "$out"
  fi
}

check "dry run: says what it would do, changes nothing" "$IDLE4" 0 "$IDLE4" "" \
  'would drain: scontrol update NodeName=node03 State=DRAIN Reason="drives: slow in LowRead, 0.29 of the median"' \
  -- "$SLOW"
check "--apply --job: node03 drained with the reason naming the job, nothing else" "$IDLE4" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 1234)/' <<< "$IDLE4")" \
  "$DRAIN3 (job 1234)" 'drained: scontrol update NodeName=node03' -- --apply --job 1234 "$SLOW"
operator="$(sed 's/^node03.*/node03|drained|disk swap (ops)/' <<< "$IDLE4")"
check "a node drained by an operator is left alone" "$operator" 0 "$operator" "" \
  "reason not this program's; left as it is" -- --apply "$SLOW"
down="$(sed 's/^node03.*/node03|down*|Not responding/' <<< "$IDLE4")"
check "a node down for Slurm's own reason is left alone" "$down" 0 "$down" "" "left as it is" -- --apply "$SLOW"
ours="$(sed 's/^node03.*/node03|draining|drives: slow in LowWrite, 0.41 of the median (job 7)/' <<< "$IDLE4")"
check "a node this program drained before stays as it is" "$ours" 0 "$ours" "" "already taken out" -- --apply "$SLOW"
mixed="$(sed 's/^node01.*/node01|drained|drives: slow in LowRead, 0.5 of the median (job 9)/;
  s/^node02.*/node02|drained|fan (ops)/' <<< "$IDLE4")"
check "healthy again: this program's node resumed, the operator's not" "$mixed" 0 \
  "$(sed 's/^node01.*/node01|idle|none/; s/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median/' <<< "$mixed")" \
  "NodeName=node01 State=RESUME
$DRAIN3" 'resumed: scontrol update NodeName=node01 State=RESUME' -- --apply "$SLOW"
check "--min-measurements 5: four slow measurements are not enough, and make node03 healthy" \
  "$(sed 's/^node03.*/node03|drained|drives: old/' <<< "$IDLE4")" 0 "$IDLE4" "NodeName=node03 State=RESUME" \
  'node03: healthy \(slow in 4 measurement\(s\), fewer than 5\)' -- --apply --min-measurements 5 "$SLOW"
check "Slurm refuses: status 1 and Slurm's message" "$IDLE4" 1 "$IDLE4" "$DRAIN3" \
  'Slurm refused to drain node03 .*slurm_update error: Access/permission denied' \
  DRAIN_TEST_REFUSE=Access/permission\ denied -- --apply "$SLOW"
check "a slow host that is no Slurm node: status 1, the others still done" "$(grep -v node03 <<< "$IDLE4")" 1 \
  "$(grep -v node03 <<< "$IDLE4")" "" 'Slurm knows no node node03' -- --apply "$SLOW"
check "hosts of a run that are no Slurm nodes but healthy: noted" "$IDLE4" 0 "$IDLE4" "" \
  'n2: healthy; not a Slurm node, nothing to do' -- --apply "$CLEAN"
check "an input that is not a run: status 1, the reader's message" "$IDLE4" 1 "$IDLE4" "" \
  'cannot read .*empty.txt: drives_results: ' -- --apply "$FIXTURES/empty.txt"
check "epilogue of another job: nothing, at once" "$IDLE4" 0 "$IDLE4" "" '^$' \
  SLURM_SCRIPT_CONTEXT=epilog_slurmctld SLURM_JOB_ID=55 SLURM_JOB_NAME=sim SLURM_JOB_COMMENT= \
  SLURM_JOB_STDOUT="$SLOW" -- --apply
check "epilogue of a benchmark job (comment \"drives\"): its output read, the job named" "$IDLE4" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 56)/' <<< "$IDLE4")" \
  "$DRAIN3 (job 56)" 'job 56' \
  SLURM_SCRIPT_CONTEXT=epilog_slurmctld SLURM_JOB_ID=56 SLURM_JOB_NAME=batch SLURM_JOB_COMMENT=drives \
  SLURM_JOB_STDOUT="$SLOW" SLURM_JOB_NODELIST="node0[1-4]" -- --apply
check "epilogue: a host the job's output names outside the job's nodes is left alone, status 1" "$IDLE4" 1 \
  "$IDLE4" "" "node03, named by the output of job 58, is not one of the job's nodes \\(node0\\[1-2\\]\\)" \
  SLURM_SCRIPT_CONTEXT=epilog_slurmctld SLURM_JOB_ID=58 SLURM_JOB_NAME=batch SLURM_JOB_COMMENT=drives \
  SLURM_JOB_STDOUT="$SLOW" SLURM_JOB_NODELIST="node0[1-2]" DRAIN_TEST_JOB_NODES="node01 node02" -- --apply
check "--job of a job that is not a benchmark job: refused" "$IDLE4" 1 "$IDLE4" "" \
  'job 57 is not a benchmark job' -- --apply --job 57
check "no input at all: usage" "$IDLE4" 2 "$IDLE4" "" 'give result files or --job' -- --apply

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"

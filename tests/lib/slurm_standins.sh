# Stand-ins for Slurm's clients, for the tests of the drain program (tests/slurm): no
# Slurm, the nodes' states in a file, every change asked for logged.
#
#   slurm_standins DIR   writes sinfo, scontrol and squeue into DIR. They read
#                        DRAIN_TEST_NODES ("NAME|STATE|REASON" lines, kept up to date by
#                        scontrol update) and log each update to DRAIN_TEST_LOG; squeue
#                        gives one field of a job at a time from DRAIN_TEST_JOB_*.
#                        sinfo: DRAIN_TEST_NO_SLURM, DRAIN_TEST_CHANGE_AFTER; scontrol:
#                        DRAIN_TEST_SCONTROL_HANG, DRAIN_TEST_REFUSE; squeue:
#                        DRAIN_TEST_HANG (see each below).
slurm_standins() {
cat > "$1/sinfo" <<'EOF'
#!/usr/bin/env bash
# sinfo -h -N [-n NODE] -o '%N|%T|%E': every node, or NODE. With DRAIN_TEST_CHANGE_AFTER
# ("NODE|STATE|REASON", or "NODE|gone"), someone else changes NODE just after the first
# listing of every node, as a health checker may between the plan and the change.
if [ -n "${DRAIN_TEST_NO_SLURM-}" ]; then
  echo "sinfo: error: Could not establish a configuration source" >&2
  exit 1
fi
node=
while [ $# -gt 0 ]; do [ "$1" = -n ] && node=$2; shift; done
if [ -n "$node" ]; then
  grep "^$node|" "$DRAIN_TEST_NODES"
  exit 0
fi
cat "$DRAIN_TEST_NODES"
if [ -n "${DRAIN_TEST_CHANGE_AFTER-}" ] && ! [ -e "$DRAIN_TEST_NODES.changed" ]; then
  : > "$DRAIN_TEST_NODES.changed"
  n=${DRAIN_TEST_CHANGE_AFTER%%|*}
  grep -v "^$n|" "$DRAIN_TEST_NODES" > "$DRAIN_TEST_NODES.new"
  [ "$DRAIN_TEST_CHANGE_AFTER" = "$n|gone" ] || echo "$DRAIN_TEST_CHANGE_AFTER" >> "$DRAIN_TEST_NODES.new"
  sort "$DRAIN_TEST_NODES.new" > "$DRAIN_TEST_NODES"
fi
exit 0
EOF
cat > "$1/scontrol" <<'EOF'
#!/usr/bin/env bash
if [ "$1 $2" = "show hostnames" ]; then
  # The job's nodes, one a line, whatever the list: DRAIN_TEST_JOB_NODES or all four.
  printf '%s\n' ${DRAIN_TEST_JOB_NODES:-node01 node02 node03 node04}
  exit 0
fi
if [ "$1" = show ]; then
  echo "JobId=$4 JobName=drives NodeList=node03 StdOut=/etc/shadow UserId=u(1) Comment=(null) ReqNodeList=(null) NodeList=node0[1-4] StdOut=/nonexistent Power="
  exit 0
fi
[ "$1" = update ] || exit 2
shift
[ -n "${DRAIN_TEST_SCONTROL_HANG-}" ] && exec sleep 600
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
cat > "$1/squeue" <<'EOF'
#!/usr/bin/env bash
# squeue -h -t all -j ID -o FIELD | -O STDOUT:WIDTH
[ -n "${DRAIN_TEST_HANG-}" ] && exec sleep 600
fmt=
while [ $# -gt 0 ]; do
  case $1 in -o | -O) fmt=$2; shift ;; esac
  shift
done
case $fmt in
  %j) v=${DRAIN_TEST_JOB_NAME-drives} ;;
  %k) v=${DRAIN_TEST_JOB_COMMENT-(null)} ;;
  %u) v=${DRAIN_TEST_JOB_USER-$DRAIN_TEST_USER} ;;
  %a) v=${DRAIN_TEST_JOB_ACCOUNT-bench} ;;
  %U) v=${DRAIN_TEST_JOB_UID-$DRAIN_TEST_UID} ;;
  %G) v=${DRAIN_TEST_JOB_GID-$DRAIN_TEST_UID} ;;
  %N) v=${DRAIN_TEST_JOB_NODELIST-node0[1-4]} ;;
  %Z) v=${DRAIN_TEST_JOB_WORKDIR-/} ;;
  %F) v=${DRAIN_TEST_JOB_ARRAY-N/A} ;;
  %K) v=N/A ;;
  STDOUT:*) printf '%-4096s\n' "${DRAIN_TEST_JOB_STDOUT-/nonexistent}"; exit 0 ;;
  *) echo "squeue: unexpected format $fmt" >&2; exit 1 ;;
esac
printf '%s\n' "$v"
EOF
chmod 755 "$1/sinfo" "$1/scontrol" "$1/squeue"
}

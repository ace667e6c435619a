# A one-node Slurm cluster for tests, sourced by slurm.sh: munged, slurmctld and slurmd,
# everything of them (key, configuration, state, spool, logs, pid files, sockets) under
# one directory of the caller's. Ports are chosen free at start. The daemons run in the
# foreground of this shell's children, so that their PIDs are known and they can be
# stopped by PID alone.
#
#   slurm_start DIR CPUS MPI_DEFAULT   starts the cluster; sets SLURM_CONF (exported),
#                                      SLURM_NODE and SLURM_PARTITION; returns 0 when the
#                                      node is idle, else 1 with SLURM_WHY set, and
#                                      SLURM_PORT_TAKEN=yes when a port was taken meanwhile
#   slurm_stop                         cancels every job, stops the daemons by PID and
#                                      checks that none of them or their job steps is left;
#                                      safe to call twice and from a trap
#
# Needs root (slurmd starts jobs as their user) and the `munge` user.

SLURM_PIDS=()       # daemons started, in start order
SLURM_PID_NAMES=()
SLURM_DIR=

# free_port: a TCP port in 20000-32767 (below the usual range of outgoing ports) that no
# socket of this host uses, judged from /proc/net/tcp and tcp6. Ports handed out before
# by this shell are not handed out again.
SLURM_PORTS_TAKEN=" "
free_port() {
  local port hex tries
  for ((tries = 0; tries < 200; tries++)); do
    port=$((20000 + RANDOM % 12768))
    case $SLURM_PORTS_TAKEN in *" $port "*) continue ;; esac
    printf -v hex '%04X' "$port"
    if ! cat /proc/net/tcp /proc/net/tcp6 2> /dev/null |
        awk -v hex="$hex" '{ split($2, a, ":"); if (a[2] == hex) found = 1 } END { exit !found }'; then
      SLURM_PORTS_TAKEN+="$port "
      echo "$port"
      return 0
    fi
  done
  return 1
}

# _slurm_spawn NAME COMMAND...: starts COMMAND in the background, logs to DIR/log/NAME.out.
_slurm_spawn() {
  local name=$1
  shift
  "$@" < /dev/null > "$SLURM_DIR/log/$name.out" 2>&1 &
  SLURM_PIDS+=($!)
  SLURM_PID_NAMES+=("$name")
}

# _slurm_wait_for SECONDS COMMAND...: retries COMMAND every 0.2 s until it succeeds.
_slurm_wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@" > /dev/null 2>&1; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    _slurm_all_alive || return 1
    sleep 0.2
  done
}

_slurm_all_alive() {
  local i
  for i in "${!SLURM_PIDS[@]}"; do
    kill -0 "${SLURM_PIDS[$i]}" 2> /dev/null || return 1
  done
}

# _slurm_why WHAT: sets SLURM_WHY to WHAT, the daemons that have ended and the last
# lines of every log.
_slurm_why() {
  local i status ended=
  for i in "${!SLURM_PIDS[@]}"; do
    if ! kill -0 "${SLURM_PIDS[$i]}" 2> /dev/null; then
      wait "${SLURM_PIDS[$i]}"
      status=$?
      ended+=" ${SLURM_PID_NAMES[$i]} exited with status $status;"
    fi
  done
  SLURM_WHY="$1;$ended last log lines: $(tail -n 3 "$SLURM_DIR"/log/* "$SLURM_DIR"/munge/*.log 2> /dev/null | tr '\n' ' ')"
}

_slurm_node_idle() {
  [ "$(sinfo -h -n "$SLURM_NODE" -o %t)" = idle ]
}

slurm_start() {
  SLURM_DIR=$1
  local cpus=$2 mpi_default=$3 host ctld_port slurmd_port
  SLURM_WHY=
  SLURM_PORT_TAKEN=no
  SLURM_NODE=node1
  SLURM_PARTITION=test
  host=$(hostname -s)

  rm -rf "$SLURM_DIR"/{munge,state,spool,log,run,tmp}   # left by an earlier attempt
  mkdir -p "$SLURM_DIR"/{munge,state,spool,log,run,tmp} || return 1
  chmod 755 "$SLURM_DIR"

  # munge: a key of its own and a socket of its own, run as the munge user.
  if ! getent passwd munge > /dev/null; then
    SLURM_WHY="there is no munge user"
    return 1
  fi
  chown munge: "$SLURM_DIR/munge"
  chmod 755 "$SLURM_DIR/munge"   # clients must reach the socket
  local key=$SLURM_DIR/munge/munge.key socket=$SLURM_DIR/munge/munge.socket
  dd if=/dev/urandom of="$key" bs=1024 count=1 status=none && chown munge: "$key" && chmod 400 "$key" || return 1
  _slurm_spawn munged setpriv --reuid=munge --regid=munge --init-groups \
    munged --foreground --key-file="$key" --socket="$socket" \
    --pid-file="$SLURM_DIR/munge/munged.pid" --seed-file="$SLURM_DIR/munge/munged.seed" \
    --log-file="$SLURM_DIR/munge/munged.log"
  if ! _slurm_wait_for 10 test -S "$socket"; then
    _slurm_why "munged did not start"
    return 1
  fi

  ctld_port=$(free_port) && slurmd_port=$(free_port) || { SLURM_WHY="no free TCP port"; return 1; }
  export SLURM_CONF=$SLURM_DIR/slurm.conf
  : > "$SLURM_DIR/plugstack.conf"
  cat > "$SLURM_CONF" <<CONF
ClusterName=testcluster
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$SLURM_DIR/state
SlurmdSpoolDir=$SLURM_DIR/spool
SlurmctldPidFile=$SLURM_DIR/run/slurmctld.pid
SlurmdPidFile=$SLURM_DIR/run/slurmd.pid
SlurmctldLogFile=$SLURM_DIR/log/slurmctld.log
SlurmdLogFile=$SLURM_DIR/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig=$SLURM_DIR/plugstack.conf
TmpFS=$SLURM_DIR/tmp
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=$mpi_default
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
EnforcePartLimits=ALL
ReturnToService=2
MinJobAge=600
KillWait=5
MailProg=/bin/true
InactiveLimit=0
NodeName=$SLURM_NODE NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$cpus State=UNKNOWN
PartitionName=$SLURM_PARTITION Nodes=$SLURM_NODE Default=YES MaxTime=INFINITE State=UP
CONF

  _slurm_spawn slurmctld slurmctld -D -i -f "$SLURM_CONF"
  _slurm_spawn slurmd slurmd -D -N "$SLURM_NODE" -f "$SLURM_CONF"
  if ! _slurm_wait_for 30 _slurm_node_idle; then
    grep -qs 'Address already in use' "$SLURM_DIR"/log/*.log && SLURM_PORT_TAKEN=yes
    _slurm_why "the node did not become idle"
    return 1
  fi
}

slurm_stop() {
  local i pid deadline left=()
  [ ${#SLURM_PIDS[@]} -eq 0 ] && return 0
  if [ -n "${SLURM_CONF-}" ] && _slurm_all_alive; then
    scancel --quiet --partition="$SLURM_PARTITION" 2> /dev/null
    # Job steps end before their daemon goes: their sockets leave the spool.
    deadline=$(($(date +%s) + 30))
    while compgen -G "$SLURM_DIR/spool/${SLURM_NODE}_*" > /dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
      sleep 0.5
    done
  fi
  # Stop in reverse order of start: slurmd, slurmctld, munged.
  for ((i = ${#SLURM_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${SLURM_PIDS[$i]}
    kill -TERM "$pid" 2> /dev/null || continue
    deadline=$(($(date +%s) + 20))
    while kill -0 "$pid" 2> /dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.2; done
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  for i in "${!SLURM_PIDS[@]}"; do
    kill -0 "${SLURM_PIDS[$i]}" 2> /dev/null && left+=("${SLURM_PID_NAMES[$i]} (${SLURM_PIDS[$i]})")
  done
  SLURM_PIDS=()
  SLURM_PID_NAMES=()
  if compgen -G "$SLURM_DIR/spool/${SLURM_NODE}_*" > /dev/null; then
    left+=("job steps: $(cd "$SLURM_DIR/spool" && echo "${SLURM_NODE}"_*)")
  fi
  if [ ${#left[@]} -ne 0 ]; then
    echo "still running after the stop: ${left[*]}"
    return 1
  fi
  return 0
}

# A three-node Slurm cluster in the namespaced host bed (../lib/bed.sh), sourced by
# three_nodes.sh: one slurmctld on node0 and one slurmd on each of node0, node1, node2,
# every daemon inside its host's namespaces, so that each has the host's name, address,
# scratch and a directory of its own. NodeNames are the hosts' names, NodeAddrs their
# addresses; the ports are Slurm's usual ones, free in namespaces of their own.
#
# Everything lies under one directory, CLUSTER (the caller's, short: sockets live there):
#   slurm.conf, munge.key (one key, shared), state/ (the controller's), epilog-slurmctld
#   host/NAME/   what host NAME sees at CLUSTER/local: munge/ (its socket), spool/, tmp/,
#                log/, run/ -- bind-mounted there in that host only
#   bed/         the host bed (scratch of each host, holders)
# /proc stays the machine's (see bed.sh), so job steps are tracked by process group
# (proctrack/pgid), which needs no /proc entry of a PID the host gives. Nothing under /etc
# is read or written by the daemons; every client runs inside node0 (cluster_on 0 ...),
# where the controller and node0's munge socket are.
#
#   cluster_start CLUSTER MPI_DEFAULT EPILOG   bed up, daemons started; returns 0 when the
#                                      three nodes are idle, else 1 with CLUSTER_WHY set;
#                                      CLUSTER_EXTRA_CONF, if set, adds lines to slurm.conf
#   cluster_on INDEX COMMAND...        runs COMMAND in host INDEX (its working directory is
#                                      the host's scratch), with SLURM_CONF set
#   cluster_stop                       cancels every job, stops each daemon by PID and
#                                      checks that none is left; then the bed goes
#
# Needs root, the host bed, the `munge` user, munged, slurmctld and slurmd.

CLUSTER_PIDS=()   # the daemons' PIDs (as this shell sees them), in start order
CLUSTER_NAMES=()
CLUSTER_HOSTS=(node0 node1 node2)

# cluster_on INDEX COMMAND...: COMMAND in host INDEX; dies with this shell.
cluster_on() {
  local i=$1
  shift
  bed_ns "$i" "-n -u -m -p -r -w" env SLURM_CONF="$SLURM_CONF" "$@"
}

# _cluster_spawn INDEX NAME COMMAND...: a daemon in the foreground of host INDEX; its PID
# is that of nsenter's child (nsenter forks to enter the PID namespace).
_cluster_spawn() {
  local i=$1 name=$2 outer pid j
  shift 2
  bed_ns_spawn "$i" "-n -u -m -p -r -w" "$@" < /dev/null > "$CLUSTER/log.$name" 2>&1
  outer=$!
  for ((j = 0; j < 100; j++)); do
    pid=$(_bed_descendant "$outer" 1) && break
    kill -0 "$outer" 2> /dev/null || break
    sleep 0.05
  done
  [ -n "$pid" ] || { CLUSTER_WHY="$name did not start: $(cat "$CLUSTER/log.$name")"; return 1; }
  CLUSTER_PIDS+=("$pid")
  CLUSTER_NAMES+=("$name")
}

_cluster_alive() {
  local pid
  for pid in "${CLUSTER_PIDS[@]}"; do kill -0 "$pid" 2> /dev/null || return 1; done
}

# _cluster_wait SECONDS COMMAND...: retries COMMAND while the daemons live.
_cluster_wait() { wait_until -w _cluster_alive "$@"; }

_cluster_why() {
  local i ended=
  for i in "${!CLUSTER_PIDS[@]}"; do
    kill -0 "${CLUSTER_PIDS[i]}" 2> /dev/null || ended+=" ${CLUSTER_NAMES[i]} has ended;"
  done
  CLUSTER_WHY="$1;$ended last log lines: $(tail -n 3 "$CLUSTER"/log.* "$CLUSTER"/host/*/log/* 2> /dev/null | tr '\n' ' ')"
}

_cluster_idle() {
  [ "$(cluster_on 0 sinfo -h -N -o '%N %t' | tr '\n' ' ')" = "node0 idle node1 idle node2 idle " ]
}

cluster_start() {
  CLUSTER=$1
  local mpi_default=$2 epilog=$3 i name
  CLUSTER_WHY=
  mkdir -p "$CLUSTER/state" "$CLUSTER/local" || return 1
  chmod 755 "$CLUSTER"
  bed_lock "$CLUSTER/bed"
  bed_prepare "${CLUSTER_HOSTS[@]}"
  for name in "${CLUSTER_HOSTS[@]}"; do
    mkdir -p "$CLUSTER/host/$name"/{munge,spool,tmp,log,run} || return 1
    chown munge: "$CLUSTER/host/$name/munge" && chmod 755 "$CLUSTER/host/$name/munge" || return 1
  done
  dd if=/dev/urandom of="$CLUSTER/munge.key" bs=1024 count=1 status=none &&
    chown munge: "$CLUSTER/munge.key" && chmod 400 "$CLUSTER/munge.key" || return 1

  local local_dir=$CLUSTER/local socket=$CLUSTER/local/munge/munge.socket
  export SLURM_CONF=$CLUSTER/slurm.conf
  : > "$CLUSTER/plugstack.conf"
  {
    cat <<CONF
ClusterName=drives3
SlurmctldHost=node0($BED_SUBNET.2)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$CLUSTER/state
SlurmdSpoolDir=$local_dir/spool
TmpFS=$local_dir/tmp
SlurmctldPidFile=$local_dir/run/slurmctld.pid
SlurmdPidFile=$local_dir/run/slurmd.pid
SlurmctldLogFile=$local_dir/log/slurmctld.log
SlurmdLogFile=$local_dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig=$CLUSTER/plugstack.conf
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=$mpi_default
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
KillWait=5
MailProg=/bin/true
InactiveLimit=0
EpilogSlurmctld=$epilog
CONF
    # Lines of the caller's (the health check's), if any.
    [ -n "${CLUSTER_EXTRA_CONF-}" ] && printf '%s\n' "$CLUSTER_EXTRA_CONF"
    for i in "${!CLUSTER_HOSTS[@]}"; do
      echo "NodeName=${CLUSTER_HOSTS[i]} NodeAddr=$BED_SUBNET.$((i + 2)) CPUs=1 State=UNKNOWN"
    done
    echo "PartitionName=bench Nodes=node[0-2] Default=YES MaxTime=INFINITE State=UP"
  } > "$SLURM_CONF"

  bed_up || { CLUSTER_WHY="the host bed did not come up"; return 1; }
  # Each host's own directory at the one path the configuration names.
  for i in "${!CLUSTER_HOSTS[@]}"; do
    bed_ns "$i" -m mount --bind "$CLUSTER/host/${CLUSTER_HOSTS[i]}" "$local_dir" ||
      { CLUSTER_WHY="cannot give ${CLUSTER_HOSTS[i]} its own $local_dir"; return 1; }
  done
  for i in "${!CLUSTER_HOSTS[@]}"; do
    name=${CLUSTER_HOSTS[i]}
    _cluster_spawn "$i" "munged.$name" setpriv --reuid=munge --regid=munge --init-groups \
      munged --foreground --key-file="$CLUSTER/munge.key" --socket="$socket" \
      --pid-file="$local_dir/munge/munged.pid" --seed-file="$local_dir/munge/munged.seed" \
      --log-file="$local_dir/munge/munged.log" || return 1
    _cluster_wait 10 test -S "$CLUSTER/host/$name/munge/munge.socket" ||
      { _cluster_why "munged on $name did not start"; return 1; }
  done
  _cluster_spawn 0 slurmctld slurmctld -D -i -f "$SLURM_CONF" || return 1
  for i in "${!CLUSTER_HOSTS[@]}"; do
    _cluster_spawn "$i" "slurmd.${CLUSTER_HOSTS[i]}" slurmd -D -f "$SLURM_CONF" || return 1
  done
  _cluster_wait 60 _cluster_idle || { _cluster_why "the three nodes did not become idle"; return 1; }
}

cluster_stop() {
  local i deadline left=()
  [ ${#CLUSTER_PIDS[@]} -eq 0 ] && return 0
  if _cluster_alive; then
    cluster_on 0 scancel --quiet --partition=bench 2> /dev/null
    # Job steps end before their daemons go: their sockets leave the spools.
    deadline=$(($(date +%s) + 30))
    while compgen -G "$CLUSTER/host/*/spool/node*_[0-9]*" > /dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
      sleep 0.5
    done
  fi
  # In reverse order of start: the slurmds, slurmctld, the munge daemons.
  for ((i = ${#CLUSTER_PIDS[@]} - 1; i >= 0; i--)); do
    stop_pids -q 20 "${CLUSTER_PIDS[i]}"
  done
  for i in "${!CLUSTER_PIDS[@]}"; do
    kill -0 "${CLUSTER_PIDS[i]}" 2> /dev/null && left+=("${CLUSTER_NAMES[i]} (${CLUSTER_PIDS[i]})")
  done
  CLUSTER_PIDS=()
  CLUSTER_NAMES=()
  if compgen -G "$CLUSTER/host/*/spool/node*_[0-9]*" > /dev/null; then
    left+=("job steps: $(cd "$CLUSTER/host" && echo */spool/node*_[0-9]*)")
  fi
  if [ ${#left[@]} -ne 0 ]; then
    echo "still running after the stop: ${left[*]}"
    return 1
  fi
  return 0
}

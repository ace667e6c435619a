# A bed of cluster hosts on one Linux machine, made of namespaces: sourced by the
# tests on hosts (tests/hosts, tests/gluster, tests/slurm) and by the collection bench.
# It sources the driver (driver.sh: pass, fail, skip, finish, stop_pids, the rule for
# standard error).
#
#   bed_enter SCRIPT ARGS...   re-runs SCRIPT in a private mount namespace (or skips)
#   bed_probe                  skips where namespaces, a bridge or veth cannot be made
#   bed_lock BED               takes the bed's directory
#   bed_prepare NAME...        the hosts' directories, hostfile, hosts file, rsh agent
#   bed_ro_scratch NAME, bed_small_scratch NAME SIZE
#   bed_guard [BEFORE [AFTER]] from here on the script's end tears the bed down and checks
#                              that nothing of it is left (processes, TMPDIRs, interfaces
#                              of the machine); BEFORE and AFTER are functions run before
#                              and after bed_down; then the verdict
#   bed_up, bed_down, bed_leftovers
#   bed_ns INDEX "NSENTER_FLAGS" COMMAND...
#                              COMMAND in host INDEX's namespaces, dying with this shell
#   bed_ns_spawn INDEX "NSENTER_FLAGS" COMMAND...   the same in the background ($!)
#   bed_in INDEX COMMAND...    COMMAND in host INDEX as a rank runs there
#   bed_mpiexec_flags          BED_MPIEXEC_FLAGS: mpiexec's options across the bed
#   bed_is_openmpi MPIEXEC
#
# Each host is one long-lived holder process (a bash named `bed-holder`) in namespaces
# of its own:
#   - PID: the holder is its init, so everything started in the host (OpenMPI's
#     daemons daemonize) ends when the holder ends, and it reaps the orphans it
#     adopts (a process left a zombie still counts in its process group, and Slurm
#     tracks a job step by that group); /proc stays the machine's, so that the
#     launcher agent, run inside the first host, finds the other holders;
#   - network: `eth0` with address $BED_SUBNET.(index + 1) on a bridge that lives in
#     a switch namespace of the bed's own, so no packet reaches the machine's network;
#   - UTS: its own host name;
#   - mount: its scratch directory mounted at one common path ($BED_WD, the working
#     directory of every rank), and a private /dev/shm.
# The caller must run inside a private mount namespace of its own (bed_enter does
# that), so that every mount of the bed, /etc/hosts included, ends with it.
#
# OpenMPI starts the remote daemons through $BED/rsh-agent, which enters a host's
# namespaces by the holder's PID instead of using ssh; bed_mpiexec starts mpiexec
# itself inside the first host.
#
# Layout of BED (a directory the caller owns):
#   lock               held (flock) while a bed lives here
#   scratch/NAME       what host NAME sees at $BED_WD
#   wd                 the common working path
#   tmp/NAME           the host's TMPDIR (MPI's session directories)
#   run/NAME.pid       the holder's PID
#   hostfile, hosts, rsh-agent

source "$(dirname "${BASH_SOURCE[0]}")/driver.sh"

BED_SUBNET=${BED_SUBNET:-10.211.7}
BED_NET=$BED_SUBNET.0/24
BED_HOSTS=()       # host names, in index order
BED_PIDS=()        # holder PIDs, in index order
BED_UNSHARE_PIDS=() # the unshare processes whose children the holders are
BED_SWITCH_PID=
BED_NETNS_IDS=()   # namespace ids of the switch and the hosts, for the leak check
BED_RO=()          # hosts whose scratch is mounted read-only

# bed_enter SCRIPT ARGS...: re-runs the calling script inside a private mount
# namespace (once); returns when already inside. Exits 77 when none can be made.
bed_enter() {
  [ "${BED_INSIDE:-}" = 1 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    skip "the host bed needs root (namespaces, mounts, veth)"
  fi
  command -v unshare > /dev/null && command -v nsenter > /dev/null && command -v ip > /dev/null &&
    command -v flock > /dev/null && command -v setpriv > /dev/null || {
    skip "the host bed needs unshare, nsenter, setpriv, flock (util-linux) and ip (iproute2)"
  }
  if ! unshare --mount --propagation private true 2> /dev/null; then
    skip "no mount namespace can be made here (unshare --mount)"
  fi
  BED_INSIDE=1 exec unshare --mount --propagation private bash "$@"
}

# bed_probe: exits 77 with the reason when network namespaces, a bridge or a veth pair
# cannot be made here. Everything it makes lives in a throw-away namespace.
bed_probe() {
  local why
  why=$(unshare --net --uts sh -c '
    hostname bed-probe || { echo "no UTS namespace"; exit 1; }
    ip link add name probe-br type bridge 2>&1 || { echo "no bridge"; exit 1; }
    ip link add name probe-a type veth peer name probe-b 2>&1 || { echo "no veth pair"; exit 1; }
    ip link set probe-a master probe-br 2>&1 || { echo "no bridge port"; exit 1; }
  ' 2>&1) || {
    skip "the host bed cannot be made here: $(echo "$why" | tr '\n' ' ')"
  }
}

# bed_lock BED: takes the bed's lock or exits 1; a second bed in the same place at
# the same time would share its scratch and holders.
bed_lock() {
  BED=$1
  mkdir -p "$BED" || exit 1
  exec 9> "$BED/lock"
  if ! flock -n 9; then
    echo "ERROR: another host bed is running in $BED (lock $BED/lock is held); not starting a second"
    exit 1
  fi
}

# bed_prepare NAME...: fresh scratch, TMPDIR and run directories for the named hosts,
# the hostfile (one slot each) and a hosts file that names them. Call after bed_lock.
# A scratch directory may be given another file system (tmpfs, read-only bind)
# before bed_up.
bed_prepare() {
  BED_HOSTS=("$@")
  BED_WD=$BED/wd
  rm -rf "$BED/scratch" "$BED/tmp" "$BED/run" "$BED_WD"
  mkdir -p "$BED/run" "$BED_WD" || exit 1
  : > "$BED/hostfile"
  { cat /etc/hosts 2> /dev/null; echo "# hosts of the bed"; } > "$BED/hosts"
  local i
  for i in "${!BED_HOSTS[@]}"; do
    mkdir -p "$BED/scratch/${BED_HOSTS[i]}" "$BED/tmp/${BED_HOSTS[i]}" || exit 1
    echo "${BED_HOSTS[i]} slots=${BED_SLOTS:-1}" >> "$BED/hostfile"
    echo "$BED_SUBNET.$((i + 2)) ${BED_HOSTS[i]}" >> "$BED/hosts"
  done
  sed "s#@BED@#$BED#g" "$BED_DIR/rsh-agent.sh" > "$BED/rsh-agent" && chmod 755 "$BED/rsh-agent" || exit 1
}

# bed_ro_scratch NAME: host NAME's scratch becomes read-only (a read-only bind mount:
# root ignores permission bits, not a read-only mount).
bed_ro_scratch() {
  BED_RO+=("$1")
}

# bed_small_scratch NAME SIZE: host NAME's scratch becomes a file system of SIZE
# (tmpfs size syntax, e.g. 4m).
bed_small_scratch() {
  mount -t tmpfs -o "size=$2,mode=0755" bed-scratch "$BED/scratch/$1"
}

# Holds a host's namespaces: runs as the holder, inside them.
# Args: BED NAME SCRATCH READONLY
bed_holder_main() {
  local bed=$1 name=$2 scratch=$3 readonly=$4
  hostname "$name" || return 1
  ip link set lo up || return 1
  mount --bind "$bed/hosts" /etc/hosts || return 1
  mount -t tmpfs -o size=256m,mode=1777 bed-shm /dev/shm || return 1
  mount --bind "$scratch" "$bed/wd" || return 1
  if [ "$readonly" = yes ]; then
    mount -o remount,bind,ro "$bed/wd" || return 1
  fi
  cd "$bed/wd" || return 1
  # As init of the host it reaps what it adopts: bash's wait takes any child that ends,
  # not only its own `sleep`.
  exec -a bed-holder bash -c 'trap "exit 0" TERM; while :; do sleep infinity & wait $!; done'
}

_bed_fail() {
  echo "ERROR: host bed: $*"
  return 1
}

# _bed_descendant PID DEPTH: the first child of PID's first child ..., DEPTH levels down.
_bed_descendant() {
  local pid=$1 depth=$2 kids
  while [ "$depth" -gt 0 ]; do
    kids=$(cat "/proc/$pid/task/$pid/children" 2> /dev/null) || return 1
    pid=${kids%% *}
    [ -n "$pid" ] || return 1
    depth=$((depth - 1))
  done
  echo "$pid"
}

_ns_id() { readlink "/proc/$1/ns/$2" 2> /dev/null; }

# The PIDs of every process in one of the bed's network namespaces (one pass over
# /proc; this shell is never one of them).
_bed_members() {
  [ ${#BED_NETNS_IDS[@]} -gt 0 ] || return 0
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/net' -printf '%l %p\n' 2> /dev/null |
    awk -v ids=" ${BED_NETNS_IDS[*]} " -v self=$$ '
      index(ids, " " $1 " ") { split($2, part, "/"); if (part[3] != self) print part[3] }'
}

# bed_up: starts the switch and one holder per host, wires them, and waits until every
# host answers. Returns 1 (and has torn down what it made) on failure.
bed_up() {
  local i name pid ro holder_code
  unshare --net setpriv --pdeathsig KILL sleep infinity &
  BED_SWITCH_PID=$!
  echo "$BED_SWITCH_PID" > "$BED/run/switch.pid"
  for ((i = 0; i < 50; i++)); do
    [ "$(_ns_id "$BED_SWITCH_PID" net)" != "$(_ns_id $$ net)" ] && break
    sleep 0.02
  done
  BED_NETNS_IDS=("$(_ns_id "$BED_SWITCH_PID" net)")
  nsenter -t "$BED_SWITCH_PID" -n sh -c 'ip link add name br0 type bridge && ip link set br0 up' ||
    { _bed_fail "cannot make the bridge"; bed_down; return 1; }

  for i in "${!BED_HOSTS[@]}"; do
    name=${BED_HOSTS[i]}
    ro=no
    [[ " ${BED_RO[*]} " == *" $name "* ]] && ro=yes
    BED_HOLDER_ARGS=("$BED" "$name" "$BED/scratch/$name" "$ro")
    # The holder is PID 1 of the host, the child of an unshare that dies with the shell
    # that made the bed, whatever kills that shell, and takes the holder with it. The
    # other hosts' PID namespaces nest in the first's, so that the launcher agent, run
    # inside the first host, may enter them, and the end of the first host ends all.
    local via=() depth=1
    if [ "$i" -gt 0 ]; then
      via=(nsenter -t "${BED_PIDS[0]}" -p)
      depth=2
    fi
    # The holder's code is put together here, not in the background job: a command
    # substitution there would be a short-lived child of $!, which the search for the
    # holder below could take for the holder.
    holder_code="$(declare -f bed_holder_main); bed_holder_main \"\$@\""
    setpriv --pdeathsig KILL "${via[@]}" \
      unshare --net --uts --mount --pid --fork --kill-child --propagation private \
      bash -c "$holder_code" holder "${BED_HOLDER_ARGS[@]}" \
      2> "$BED/run/$name.log" &
    BED_UNSHARE_PIDS[i]=$!
    pid=
    # Seconds on a loaded machine: up to 20 are waited for.
    for ((j = 0; j < 1000; j++)); do
      pid=$(_bed_descendant $! "$depth") && break
      kill -0 $! 2> /dev/null || break
      sleep 0.02
    done
    [ -n "$pid" ] || { _bed_fail "holder of $name did not start: $(cat "$BED/run/$name.log")"; bed_down; return 1; }
    BED_PIDS[i]=$pid
    echo "$pid" > "$BED/run/$name.pid"
    # Ready once the holder is `bed-holder` (it has mounted and changed directory by then).
    for ((j = 0; j < 1000; j++)); do
      [ "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null | cut -d ' ' -f 1)" = bed-holder ] && break
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.02
    done
    kill -0 "$pid" 2> /dev/null ||
      { _bed_fail "holder of $name did not start: $(cat "$BED/run/$name.log")"; bed_down; return 1; }
    BED_NETNS_IDS+=("$(_ns_id "$pid" net)")
    nsenter -t "$BED_SWITCH_PID" -n sh -c "
      ip link add name p$i type veth peer name eth0 netns $pid &&
      ip link set p$i master br0 && ip link set p$i up" ||
      { _bed_fail "cannot wire $name to the bridge"; bed_down; return 1; }
    nsenter -t "$pid" -n sh -c "
      ip addr add $BED_SUBNET.$((i + 2))/24 dev eth0 && ip link set eth0 up" ||
      { _bed_fail "cannot give $name its address"; bed_down; return 1; }
  done
  # Every host reaches the first over the bridge: a refused TCP connection proves the
  # path (ICMP tools need not be installed).
  for i in "${!BED_HOSTS[@]}"; do
    [ "$i" -eq 0 ] && continue
    for ((j = 0; ; j++)); do
      nsenter -t "${BED_PIDS[i]}" -n timeout 2 bash -c "exec 3<>/dev/tcp/$BED_SUBNET.2/9" 2>&1 |
        grep -q refused && break
      [ "$j" -lt 20 ] || { _bed_fail "${BED_HOSTS[i]} cannot reach ${BED_HOSTS[0]}"; bed_down; return 1; }
      sleep 0.1
    done
  done
  return 0
}

# bed_ns INDEX "NSENTER_FLAGS" COMMAND...: runs COMMAND in the namespaces NSENTER_FLAGS
# names (e.g. "-n -u -m -p -r -w") of host INDEX; the command dies with this shell.
bed_ns() {
  # In the background and waited for, so that a signal's trap runs at once.
  bed_ns_spawn "$@"
  wait $!
}

# bed_ns_spawn INDEX "NSENTER_FLAGS" COMMAND...: the same in the background, not waited
# for ($! is its PID, that of nsenter, which execs COMMAND unless it enters a PID
# namespace: then COMMAND is its child); the redirections of the call are the command's.
bed_ns_spawn() {
  local i=$1 flags=$2
  shift 2
  setpriv --pdeathsig KILL nsenter -t "${BED_PIDS[i]}" $flags "$@" &
}

# bed_in HOST_INDEX COMMAND...: runs COMMAND in host HOST_INDEX, in the working
# directory, with that host's TMPDIR; the command dies with this shell.
bed_in() {
  local i=$1
  shift
  bed_ns "$i" "-n -u -m -p -r -w" env TMPDIR="$BED/tmp/${BED_HOSTS[i]}" "$@"
}

# The mpiexec options that launch across the bed: hostfile, agent, the bed's subnet
# for MPI's TCP traffic, no binding (the hosts share the machine's cores). Where the
# test's environment sets DRIVES_PROGRESS_SECONDS, every rank gets it (-x), as on a
# cluster, where the remote daemons do not inherit the launcher's environment.
bed_mpiexec_flags() {
  BED_MPIEXEC_FLAGS=(--hostfile "$BED/hostfile"
    --mca plm_rsh_agent "$BED/rsh-agent" --mca plm_rsh_no_tree_spawn 1
    --mca btl_tcp_if_include "$BED_NET" --mca oob_tcp_if_include "$BED_NET"
    --bind-to none)
  [ "$(id -u)" -eq 0 ] && BED_MPIEXEC_FLAGS+=(--allow-run-as-root)
  if [ -n "${DRIVES_PROGRESS_SECONDS+set}" ]; then
    export DRIVES_PROGRESS_SECONDS
    BED_MPIEXEC_FLAGS+=(-x DRIVES_PROGRESS_SECONDS)
  fi
  return 0
}

# bed_is_openmpi MPIEXEC: the remote launch goes through OpenMPI's rsh agent.
bed_is_openmpi() {
  [ "$(mpi_flavour_of_launcher "$1")" = "Open MPI" ]
}

# bed_down: ends every process in the bed's namespaces and the holders, by PID, and
# removes the hosts' TMPDIRs. Safe to call more than once.
bed_down() {
  local pid j others=() keep=" ${BED_PIDS[*]} ${BED_UNSHARE_PIDS[*]} $BED_SWITCH_PID "
  # The processes of the hosts first, so that MPI can end its own; then the holders,
  # whose end (as init of their hosts) ends whatever is left in them.
  for pid in $(_bed_members); do
    [[ $keep == *" $pid "* ]] || others+=("$pid")
  done
  stop_pids -q 2 "${others[@]}"
  # An unshare whose holder was never found takes it along (--kill-child).
  for pid in "${BED_PIDS[@]}" "${BED_UNSHARE_PIDS[@]}" $BED_SWITCH_PID; do
    kill -KILL "$pid" 2> /dev/null
  done
  for pid in "${BED_UNSHARE_PIDS[@]}" $BED_SWITCH_PID; do
    wait "$pid" 2> /dev/null
  done
  others=($(_bed_members))
  if [ ${#others[@]} -gt 0 ]; then
    kill -KILL "${others[@]}" 2> /dev/null
    for ((j = 0; j < 40; j++)); do
      kill -0 "${others[@]}" 2> /dev/null || break
      sleep 0.05
    done
  fi
  BED_PIDS=()
  BED_UNSHARE_PIDS=()
  BED_SWITCH_PID=
  [ -n "${BED:-}" ] && rm -rf "$BED/tmp" "$BED/run"
  return 0
}

# bed_leftovers: prints what of the bed is still alive (processes in its namespaces);
# prints nothing once bed_down has done its work.
bed_leftovers() {
  local pid
  for pid in $(_bed_members); do
    echo "process $pid ($(cat "/proc/$pid/comm" 2> /dev/null)) in a namespace of the bed"
  done
  [ -n "${BED:-}" ] && [ -d "$BED/tmp" ] && echo "directory $BED/tmp"
  return 0
}

# bed_guard [BEFORE [AFTER]]: whatever ends the script from here on (its end, exit, a
# signal), the teardown runs: BEFORE (a function: what runs on the bed goes first), the
# bed goes, the checks that nothing of it is left (its processes and TMPDIRs, and the
# machine's own network interfaces as they were here), AFTER, then the verdict (pass,
# fail and finish of driver.sh). Its lines go to the test's own output also when a
# signal arrives while the job's output is redirected to files.
# TERM, INT (a Ctrl-C reaches the whole process group) and HUP end the script with
# status 128 + the signal's number, through the teardown. Once the teardown runs it
# runs to its end: a second signal does not cut it short, nor does an output that nobody
# reads any more (the runner that read it was stopped too: SIGPIPE is caught, and a
# write there just fails).
bed_guard() {
  BED_GUARD_BEFORE=${1-} BED_GUARD_AFTER=${2-}
  BED_LINKS_BEFORE=$(_bed_links)
  DRIVER_TEARDOWN=1
  exec 8>&1
  trap _bed_teardown EXIT
  trap '_bed_signal INT 2' INT
  trap '_bed_signal TERM 15' TERM
  trap '_bed_signal HUP 1' HUP
  trap : PIPE
}

_bed_signal() {
  trap : INT TERM HUP
  echo "SIG$1: the test is stopped; its bed goes down" >&8 2> /dev/null
  exit $((128 + $2))
}

_bed_links() { ip -o link | awk -F': ' '{ print $2 }' | sort; }

_bed_teardown() {
  local rc=$? left links
  trap : INT TERM HUP PIPE
  exec >&8 2>&8
  echo "---"
  [ -n "$BED_GUARD_BEFORE" ] && "$BED_GUARD_BEFORE"
  bed_down
  # What the script runs in the background of its own (a watcher, a helper loop that waits
  # for the job) goes too: it is no process of the bed's, and a script stopped early leaves
  # it waiting for something that will never come.
  local pid own=()
  for pid in $(jobs -p); do
    kill -0 "$pid" 2> /dev/null && own+=("$pid")
  done
  if [ ${#own[@]} -gt 0 ]; then
    echo "stopping what the test still runs in the background: ${own[*]}"
    stop_pids 5 "${own[@]}" || fail "a background process of the test ignored TERM (above)"
  fi
  left=$(bed_leftovers)
  if [ -n "$left" ]; then
    fail "the bed left behind:"
    echo "$left" | sed 's/^/    /'
  else
    pass "the bed's holders, the processes in its namespaces and its TMPDIRs are gone"
  fi
  # No interface was added to the machine's own network.
  links=$(_bed_links)
  [ "$BED_LINKS_BEFORE" = "$links" ] && pass "the machine's own interfaces are unchanged" ||
    fail "the machine's interfaces changed: $(diff <(echo "$BED_LINKS_BEFORE") <(echo "$links") | tr '\n' ' ')"
  [ -n "$BED_GUARD_AFTER" ] && "$BED_GUARD_AFTER"
  _driver_verdict "$rc"
}

BED_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

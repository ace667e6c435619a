# A GlusterFS volume across the namespaced host bed (../lib/bed.sh), sourced by the
# shared-storage tests: one glusterd and one brick on each host, the volume mounted by
# FUSE at one common path ($GLUSTER_MNT) in every host, so that every rank sees the same
# directory through the file system's client, as on a cluster with shared storage.
#
# Each host sees, in its own mount namespace only:
#   /run                 a tmpfs of its own (glusterd's sockets and PID files)
#   /var/lib/glusterd    GLUSTER/NAME/lib  (its identity, peers, volume files)
#   /var/log/glusterfs   GLUSTER/NAME/log  (glusterd's, the brick's and the client's logs)
# and its brick is GLUSTER/NAME/brick. The volume is plain distribute: every file lies
# whole on one brick, chosen by a hash of its name. Its traffic stays on the bed's bridge.
#
# Layout of GLUSTER ($BED/gluster):
#   NAME/lib, NAME/log, NAME/brick   per host, as above
#   NAME/glusterd.out                glusterd's own output
#
#   gluster_probe                   exits 77 with the reason where GlusterFS or FUSE is missing
#   gluster_prepare                 after bed_prepare: the directories above (before bed_up)
#   gluster_up                      after bed_up: glusterd on every host, peers, volume
#                                   created (with GLUSTER_OPTIONS set), started and mounted
#                                   on every host; returns 1
#                                   with GLUSTER_WHY set on failure
#   gluster_pids INDEX COMM         PIDs (as this shell sees them) of the processes named
#                                   COMM in host INDEX: glusterd, glusterfsd (the brick
#                                   server), glusterfs (the FUSE client)
#   gluster_brick_pid INDEX         the PID of host INDEX's brick server
#   gluster_brick_host DIR NAME     the index of the host whose brick holds file NAME of
#                                   directory DIR of the volume (DIR relative to its root)
#   gluster_down                    stops every client, brick server and glusterd by PID;
#                                   returns 1 when one had to be killed or is left
#
# Needs root (mounts, FUSE), the host bed, glusterfs-server and glusterfs-client.

GLUSTER_VOLUME=drives
GLUSTER_OPTIONS=${GLUSTER_OPTIONS-}  # "KEY=VALUE ..." for `gluster volume set` before the start
GLUSTER_GLUSTERD_PIDS=() # by host index, as spawned
GLUSTER_WHY=

gluster_probe() {
  local command
  for command in glusterd gluster glusterfsd glusterfs mount.glusterfs; do
    command -v "$command" > /dev/null || {
      skip "$command is not installed (packages glusterfs-server, glusterfs-client)"
    }
  done
  [ -c /dev/fuse ] || skip "there is no /dev/fuse for the volume's FUSE client"
  grep -qw fuse /proc/filesystems || modprobe fuse 2> /dev/null
  grep -qw fuse /proc/filesystems || {
    skip "the kernel has no FUSE file system (/proc/filesystems) and modprobe fuse failed"
  }
}

gluster_prepare() {
  GLUSTER=$BED/gluster
  GLUSTER_MNT=$BED/shared
  rm -rf "$GLUSTER"
  mkdir -p "$GLUSTER_MNT" || exit 1
  local h
  for h in "${BED_HOSTS[@]}"; do
    mkdir -p "$GLUSTER/$h/lib" "$GLUSTER/$h/log" "$GLUSTER/$h/brick" || exit 1
  done
}

# gluster_pids INDEX COMM: one pass over /proc for the host's network namespace.
gluster_pids() {
  local ns
  ns=$(_ns_id "${BED_PIDS[$1]}" net) || return 0
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/net' -printf '%l %p\n' 2> /dev/null |
    awk -v ns="$ns" -v self=$$ '$1 == ns { split($2, part, "/"); if (part[3] != self) print part[3] }' |
    while read -r pid; do
      [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = "$2" ] && echo "$pid"
    done
  return 0
}

gluster_brick_pid() {
  local pids
  pids=($(gluster_pids "$1" glusterfsd))
  [ ${#pids[@]} -eq 1 ] || return 1
  echo "${pids[0]}"
}

# A file of a distribute volume lies on one brick; the others may hold a zero-length
# pointer to it (mode ---------T), which is not the file.
gluster_brick_host() {
  local dir=$1 name=$2 i path
  for i in "${!BED_HOSTS[@]}"; do
    path=$GLUSTER/${BED_HOSTS[i]}/brick/$dir/$name
    if [ -f "$path" ] && [ ! -k "$path" ]; then
      echo "$i"
      return 0
    fi
  done
  return 1
}

# gluster_in INDEX COMMAND...: COMMAND in host INDEX's network, UTS and mount namespaces
# but in the machine's PID namespace, whose /proc the hosts see: GlusterFS's programs read
# /proc/self and the /proc entries of the PIDs they start (the command line crashes where
# they do not match). The command dies with this shell; what it leaves running does not.
gluster_in() {
  local i=$1
  shift
  bed_ns "$i" "-n -u -m -r -w" "$@"
}

# _gluster_cli INDEX ARGS...: the gluster command in host INDEX, without questions.
_gluster_cli() {
  local i=$1
  shift
  gluster_in "$i" gluster --mode=script "$@"
}

_gluster_peers_connected() {
  [ "$(_gluster_cli 0 peer status | grep -c 'Peer in Cluster (Connected)')" -eq $((${#BED_HOSTS[@]} - 1)) ]
}

_gluster_bricks_online() {
  local i
  for i in "${!BED_HOSTS[@]}"; do gluster_brick_pid "$i" > /dev/null || return 1; done
  [ "$(_gluster_cli 0 volume status "$GLUSTER_VOLUME" detail | grep -c '^Online.*: Y')" -eq ${#BED_HOSTS[@]} ]
}

gluster_up() {
  local i h bricks=() gsyncd gsyncd_off= option
  # The volume has no geo-replication. Its helper is made to look absent in the hosts (a
  # script whose interpreter does not exist: exec fails with ENOENT, which glusterd takes
  # for "not installed"), which spares a dozen Python runs at each glusterd's start, tens
  # of seconds on a busy machine.
  printf '#!/nonexistent/no-geo-replication-here\n' > "$GLUSTER/gsyncd" && chmod 755 "$GLUSTER/gsyncd" || return 1
  for gsyncd in /usr/lib/*/glusterfs/gsyncd /usr/libexec/glusterfs/gsyncd; do
    [ -e "$gsyncd" ] && gsyncd_off+=" && mount --bind '$GLUSTER/gsyncd' '$gsyncd'"
  done
  for i in "${!BED_HOSTS[@]}"; do
    h=${BED_HOSTS[i]}
    gluster_in "$i" sh -c "mount -t tmpfs -o size=16m,mode=0755 bed-run /run &&
      mount --bind '$GLUSTER/$h/lib' /var/lib/glusterd &&
      mount --bind '$GLUSTER/$h/log' /var/log/glusterfs$gsyncd_off" ||
      { GLUSTER_WHY="cannot give $h its own /run, /var/lib/glusterd and /var/log/glusterfs"; return 1; }
    # In the foreground, so that its PID is known from the start (setpriv and nsenter
    # exec it).
    bed_ns_spawn "$i" "-n -u -m -r -w" glusterd --no-daemon --log-level=WARNING \
      < /dev/null > "$GLUSTER/$h/glusterd.out" 2>&1
    GLUSTER_GLUSTERD_PIDS[i]=$!
    bricks+=("$h:$GLUSTER/$h/brick")
  done
  for i in "${!BED_HOSTS[@]}"; do
    wait_until 30 _gluster_cli "$i" peer status ||
      { GLUSTER_WHY="glusterd of ${BED_HOSTS[i]} does not answer: $(tail -n 5 "$GLUSTER/${BED_HOSTS[i]}/log/glusterd.log" 2> /dev/null)"; return 1; }
  done
  for i in "${!BED_HOSTS[@]}"; do
    [ "$i" -eq 0 ] && continue
    _gluster_cli 0 peer probe "${BED_HOSTS[i]}" > /dev/null ||
      { GLUSTER_WHY="peer probe ${BED_HOSTS[i]} failed"; return 1; }
  done
  wait_until 60 _gluster_peers_connected ||
    { GLUSTER_WHY="the peers are not all connected: $(_gluster_cli 0 peer status 2>&1 | tr '\n' ' ')"; return 1; }
  # force: the bricks lie on the machine's root file system, which glusterd would refuse.
  _gluster_cli 0 volume create "$GLUSTER_VOLUME" transport tcp "${bricks[@]}" force > /dev/null ||
    { GLUSTER_WHY="volume create failed"; return 1; }
  for option in $GLUSTER_OPTIONS; do
    _gluster_cli 0 volume set "$GLUSTER_VOLUME" ${option/=/ } > /dev/null ||
      { GLUSTER_WHY="volume set $option failed"; return 1; }
  done
  _gluster_cli 0 volume start "$GLUSTER_VOLUME" > /dev/null ||
    { GLUSTER_WHY="volume start failed"; return 1; }
  wait_until 60 _gluster_bricks_online ||
    { GLUSTER_WHY="not every brick came online: $(_gluster_cli 0 volume status "$GLUSTER_VOLUME" 2>&1 | tr '\n' ' ')"; return 1; }
  # Each host mounts through its own glusterd, at the same path.
  for i in "${!BED_HOSTS[@]}"; do
    h=${BED_HOSTS[i]}
    gluster_in "$i" mount -t glusterfs "$h:/$GLUSTER_VOLUME" "$GLUSTER_MNT" ||
      { GLUSTER_WHY="$h cannot mount the volume: $(tail -n 5 "$GLUSTER/$h/log/"*shared*.log 2> /dev/null)"; return 1; }
    gluster_in "$i" mountpoint -q "$GLUSTER_MNT" ||
      { GLUSTER_WHY="$h shows no mount at $GLUSTER_MNT"; return 1; }
  done
  return 0
}

gluster_down() {
  local i rc=0 pids=() comm
  [ ${#BED_PIDS[@]} -gt 0 ] || return 0
  # Clients first (nothing uses the mount by now), then the bricks, then glusterd.
  for comm in glusterfs glusterfsd; do
    pids=()
    for i in "${!BED_HOSTS[@]}"; do pids+=($(gluster_pids "$i" "$comm")); done
    stop_pids 10 "${pids[@]}" || rc=1
  done
  pids=()
  for i in "${!GLUSTER_GLUSTERD_PIDS[@]}"; do
    pids+=("${GLUSTER_GLUSTERD_PIDS[i]}")
  done
  stop_pids 10 "${pids[@]}" || rc=1
  for i in "${!BED_HOSTS[@]}"; do
    for comm in glusterfs glusterfsd glusterd; do
      for pid in $(gluster_pids "$i" "$comm"); do
        echo "    $comm $pid is still running in ${BED_HOSTS[i]}"
        rc=1
      done
    done
  done
  GLUSTER_GLUSTERD_PIDS=()
  return "$rc"
}

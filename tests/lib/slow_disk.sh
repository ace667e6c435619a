# A node's path to its storage slowed for real: the whole disk a directory lives on,
# throttled for the processes moved into a cgroup v1 blkio group of the test's own (their
# children, started afterwards, inherit it), so that a daemon's checks meet slow reads
# and slow durable writes while the rest of the machine does not. Sourced after driver.sh
# (or bed.sh). A group is removed by its path, what is still in it moved back first.
#
#   slow_disk_need DIR         skips without root, cgroup v1 blkio throttling, or a block
#                              device under DIR (tmpfs, overlay); sets SLOW_DISK (MAJ:MIN
#                              of the whole disk)
#   slow_disk_group NAME KEY=VALUE...
#                              a group throttling SLOW_DISK: read_iops, write_iops,
#                              read_bps, write_bps; its path in SLOW_DISK_GROUP (not to
#                              be called in a subshell, which would keep it from
#                              slow_disk_down)
#   slow_disk_move GROUP PID...  the processes into the group
#   slow_disk_release GROUP    everything in it moved back to the root group; the group gone
#   slow_disk_down             every group made here released (bed_guard's BEFORE)

SLOW_DISK=
SLOW_DISK_BLKIO=/sys/fs/cgroup/blkio
SLOW_DISK_GROUPS=()

slow_disk_need() {
  [ "$(id -u)" -eq 0 ] || skip "a blkio group needs root"
  [ -w "$SLOW_DISK_BLKIO/cgroup.procs" ] && [ -e "$SLOW_DISK_BLKIO/blkio.throttle.read_iops_device" ] ||
    skip "no cgroup v1 blkio throttling here ($SLOW_DISK_BLKIO)"
  command -v findmnt > /dev/null || skip "no findmnt (util-linux) to find the disk of $1"
  local devno block
  devno=$(findmnt -n -o MAJ:MIN -T "$1" | head -n 1 | tr -d ' ')
  block=/sys/dev/block/$devno
  [ -n "$devno" ] && [ -e "$block" ] || skip "$1 is on no block device (findmnt: '$devno'): nothing to throttle"
  # A partition's throttle is its disk's.
  [ -e "$block/partition" ] && block=$(readlink -f "$block/..")
  SLOW_DISK=$(cat "$block/dev") || skip "cannot tell the disk of $1"
}

slow_disk_group() {
  local name=$1 setting
  shift
  SLOW_DISK_GROUP=$SLOW_DISK_BLKIO/slow-disk-$$-$name
  mkdir "$SLOW_DISK_GROUP" || return 1
  SLOW_DISK_GROUPS+=("$SLOW_DISK_GROUP")
  for setting in "$@"; do
    echo "$SLOW_DISK ${setting#*=}" > "$SLOW_DISK_GROUP/blkio.throttle.${setting%%=*}_device" ||
      { echo "cannot throttle $setting on $SLOW_DISK" >&2; return 1; }
  done
}

slow_disk_move() {
  local group=$1 pid
  shift
  for pid in "$@"; do echo "$pid" > "$group/cgroup.procs" || return 1; done
}

slow_disk_release() {
  local group=$1 pid j
  [ -d "$group" ] || return 0
  for ((j = 0; j < 50; j++)); do
    for pid in $(cat "$group/cgroup.procs" 2> /dev/null); do
      echo "$pid" > "$SLOW_DISK_BLKIO/cgroup.procs" 2> /dev/null
    done
    rmdir "$group" 2> /dev/null && return 0
    sleep 0.1
  done
  echo "the blkio group $group could not be removed" >&2
  return 1
}

slow_disk_down() {
  local group
  for group in "${SLOW_DISK_GROUPS[@]}"; do slow_disk_release "$group"; done
  SLOW_DISK_GROUPS=()
}

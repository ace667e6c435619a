# Real slow I/O and real neighbours for the health check's tests and bench: sourced after
# driver.sh (or bed.sh). Each part skips (exit 77, with its reason) where the machine
# cannot make it, and everything is stopped or removed by what it is (a PID, a mount
# point, a loop device, a cgroup directory), never by a name pattern.
#
#   slow_io_need_loop          skips without root, loop devices, losetup or mkfs.ext4
#   slow_io_loop_up SIZE_MIB [MOUNT_OPTIONS]
#                              an image file, a loop device the system hands out (losetup
#                              -f) and ext4 on it, mounted in a temporary directory:
#                              SLOW_IO_DEV (/dev/loopN), SLOW_IO_MNT, SLOW_IO_OPTIONS
#   slow_io_loop_remount MOUNT_OPTIONS   the same file system mounted again with others
#   slow_io_counters           the device's counters now (/sys/block/loopN/stat):
#                              "READS READ_BYTES WRITES WRITE_BYTES"
#   slow_io_need_blkio         skips without cgroup v1's blkio throttling
#   slow_io_throttle KEY=VALUE...
#                              a blkio group of its own throttling the loop device:
#                              read_iops, read_bps, write_iops, write_bps (SLOW_IO_CGROUP)
#   slow_io_throttled COMMAND...
#                              COMMAND with its process (and its children) in that group
#   slow_io_unthrottle         the group removed (what is left in it moved out first)
#   slow_io_job_group          a blkio group without limits for the neighbours below, as a
#                              batch system puts each job in a group of its own
#                              (SLOW_IO_JOB); slow_io_job_ungroup removes it
#   slow_io_need_fuse DELAY_FS skips without /dev/fuse, fusermount3 or the program
#   slow_io_fuse_up DELAY_FS SOURCE MOUNT [--delay-ms MS] [--hold FILE]
#                              a passthrough file system of SOURCE at MOUNT whose every
#                              request waits MS ms (or, while FILE exists, until FILE goes):
#                              SLOW_IO_FUSE_PID, SLOW_IO_FUSE_MNT; its standard error in
#                              MOUNT.log
#   slow_io_fuse_down          its mount and its process gone
#   slow_io_busy_cores N       N `yes` processes (SLOW_IO_PIDS)
#   slow_io_dd_writer DIR      a writer at full speed: 64 MiB written and fsynced in DIR,
#                              over and over (SLOW_IO_PIDS)
#   slow_io_fio_neighbour DIR  fio at four O_DIRECT requests in flight in DIR, random reads
#                              and writes of 4 KiB (SLOW_IO_PIDS)
#   slow_io_neighbours_stop    stops the neighbours above by PID
#   slow_io_fio_latency DIR RW [THROTTLED]
#                              fio at one request in flight (iodepth=1) for 3 s, O_DIRECT,
#                              4 KiB, RW one of fio's --rw (randread, randwrite, ...), run in
#                              the throttling group when THROTTLED is given: prints the
#                              mean latency of a request in microseconds
#   slow_io_down               all of the above that is still up goes (bed_guard's BEFORE)
#   slow_io_leftovers          prints what of it is still there (nothing after slow_io_down)
#
# The stopping-by-the-clock neighbour (a process stopped two thirds of the time) is
# driver.sh's slow_by_clock.

SLOW_IO_DEV= SLOW_IO_MNT= SLOW_IO_DIR= SLOW_IO_OPTIONS=
SLOW_IO_CGROUP= SLOW_IO_JOB= SLOW_IO_FUSE_PID= SLOW_IO_FUSE_MNT=
SLOW_IO_PIDS=()
SLOW_IO_BLKIO=/sys/fs/cgroup/blkio
SLOW_IO_GONE=()    # what slow_io_down removed, for slow_io_leftovers

slow_io_need_loop() {
  [ "$(id -u)" -eq 0 ] || skip "a loop device needs root"
  command -v losetup > /dev/null && command -v mkfs.ext4 > /dev/null && command -v mountpoint > /dev/null ||
    skip "a loop device with ext4 needs losetup, mountpoint (util-linux) and mkfs.ext4 (e2fsprogs)"
  [ -e /dev/loop-control ] || skip "no loop devices here (/dev/loop-control)"
}

slow_io_loop_up() {
  local size=$1 options=${2:-defaults}
  SLOW_IO_DIR=$(mktemp -d "${SLOW_IO_IMAGE_DIR:-/var/tmp}/slow-io.XXXXXX") || return 1
  truncate -s "${size}M" "$SLOW_IO_DIR/image" || return 1
  # Its tables written now, not by a background thread that would count in the device's
  # writes later.
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$SLOW_IO_DIR/image" || return 1
  SLOW_IO_DEV=$(losetup -f --show "$SLOW_IO_DIR/image") ||
    { SLOW_IO_DEV=; skip "no loop device could be attached (losetup -f)"; }
  SLOW_IO_MNT=$SLOW_IO_DIR/mnt
  mkdir "$SLOW_IO_MNT" || return 1
  mount -t ext4 -o "$options" "$SLOW_IO_DEV" "$SLOW_IO_MNT" || return 1
  SLOW_IO_OPTIONS=$options
  chmod 1777 "$SLOW_IO_MNT"
}

slow_io_loop_remount() {
  # A process that a check left asleep in the storage holds the file system until its
  # call returns: a few seconds are waited for.
  wait_until 15 umount "$SLOW_IO_MNT" || umount "$SLOW_IO_MNT" || return 1
  mount -t ext4 -o "$1" "$SLOW_IO_DEV" "$SLOW_IO_MNT" || return 1
  SLOW_IO_OPTIONS=$1
}

# /sys/block/loopN/stat: reads, merged, sectors read, ..., writes (5th), merged, sectors
# written (7th); sectors of 512 bytes.
slow_io_counters() {
  awk '{ printf "%.0f %.0f %.0f %.0f\n", $1, $3 * 512, $5, $7 * 512 }' "/sys/block/${SLOW_IO_DEV#/dev/}/stat"
}

slow_io_need_blkio() {
  [ "$(id -u)" -eq 0 ] || skip "a blkio group needs root"
  [ -w "$SLOW_IO_BLKIO/cgroup.procs" ] && [ -e "$SLOW_IO_BLKIO/blkio.throttle.read_iops_device" ] ||
    skip "no cgroup v1 blkio throttling here ($SLOW_IO_BLKIO)"
}

slow_io_throttle() {
  local setting devno
  devno=$(cat "/sys/block/${SLOW_IO_DEV#/dev/}/dev") || return 1
  SLOW_IO_CGROUP=$SLOW_IO_BLKIO/slow-io-$$-${SLOW_IO_DIR##*.}
  mkdir "$SLOW_IO_CGROUP" || { SLOW_IO_CGROUP=; return 1; }
  for setting in "$@"; do
    echo "$devno ${setting#*=}" > "$SLOW_IO_CGROUP/blkio.throttle.${setting%%=*}_device" ||
      { echo "cannot throttle $setting"; return 1; }
  done
}

slow_io_throttled() {
  bash -c 'echo $BASHPID > "$1/cgroup.procs" || exit 125; shift; exec "$@"' slow-io "$SLOW_IO_CGROUP" "$@"
}

# slow_io_remove_group DIR: what is left in the group moved out, then the group removed.
slow_io_remove_group() {
  local pid j
  for ((j = 0; j < 50; j++)); do
    for pid in $(cat "$1/cgroup.procs" 2> /dev/null); do
      echo "$pid" > "$SLOW_IO_BLKIO/cgroup.procs" 2> /dev/null
    done
    rmdir "$1" 2> /dev/null && break
    sleep 0.1
  done
  [ -d "$1" ] || SLOW_IO_GONE+=("cgroup:$1")
}

slow_io_unthrottle() {
  [ -n "$SLOW_IO_CGROUP" ] && [ -d "$SLOW_IO_CGROUP" ] && slow_io_remove_group "$SLOW_IO_CGROUP"
  SLOW_IO_CGROUP=
}

slow_io_job_group() {
  SLOW_IO_JOB=$SLOW_IO_BLKIO/slow-io-job-$$-${SLOW_IO_DIR##*.}
  mkdir "$SLOW_IO_JOB" || { SLOW_IO_JOB=; return 1; }
}

slow_io_job_ungroup() {
  [ -n "$SLOW_IO_JOB" ] && [ -d "$SLOW_IO_JOB" ] && slow_io_remove_group "$SLOW_IO_JOB"
  SLOW_IO_JOB=
}

# slow_io_neighbour COMMAND...: COMMAND in the background, in the job's group where there
# is one; its PID kept in SLOW_IO_PIDS.
slow_io_neighbour() {
  if [ -n "$SLOW_IO_JOB" ]; then
    bash -c 'echo $BASHPID > "$1/cgroup.procs" || exit 125; shift; exec "$@"' slow-io "$SLOW_IO_JOB" "$@" &
  else
    "$@" &
  fi
  SLOW_IO_PIDS+=($!)
}

slow_io_need_fuse() {
  [ -c /dev/fuse ] || skip "no FUSE here (/dev/fuse)"
  command -v fusermount3 > /dev/null || skip "no fusermount3 (Debian's fuse3)"
  [ -n "${1-}" ] && [ -x "$1" ] || skip "the delaying file system was not built (libfuse3 not found by CMake)"
}

slow_io_fuse_up() {
  local exe=$1 source=$2 mnt=$3 j
  shift 3
  local extra=()
  [ "$(id -u)" -eq 0 ] && extra=(-o allow_other)
  mkdir -p "$mnt" || return 1
  # Its own lines (libfuse's notices) go to MOUNT.log beside the mount point.
  "$exe" "$@" "$source" "$mnt" "${extra[@]}" 2> "$mnt.log" &
  SLOW_IO_FUSE_PID=$!
  SLOW_IO_FUSE_MNT=$mnt
  for ((j = 0; j < 100; j++)); do
    grep -q " $mnt fuse" /proc/self/mounts && return 0
    kill -0 "$SLOW_IO_FUSE_PID" 2> /dev/null || break
    sleep 0.05
  done
  echo "the delaying file system did not come up at $mnt"
  slow_io_fuse_down
  return 1
}

slow_io_fuse_down() {
  [ -n "$SLOW_IO_FUSE_PID" ] || return 0
  # The process first: its end fails every request still waiting in it, so that the
  # unmount does not wait for them.
  stop_pids -q 2 "$SLOW_IO_FUSE_PID"
  wait "$SLOW_IO_FUSE_PID" 2> /dev/null
  grep -q " $SLOW_IO_FUSE_MNT fuse" /proc/self/mounts &&
    { fusermount3 -u -z "$SLOW_IO_FUSE_MNT" 2> /dev/null || umount -l "$SLOW_IO_FUSE_MNT"; }
  SLOW_IO_GONE+=("fuse:$SLOW_IO_FUSE_MNT" "pid:$SLOW_IO_FUSE_PID")
  SLOW_IO_FUSE_PID= SLOW_IO_FUSE_MNT=
}

slow_io_busy_cores() {
  local i
  for ((i = 0; i < $1; i++)); do
    slow_io_neighbour yes > /dev/null
  done
}

# The loop ends its running dd when told to end, so that nothing of it outlives it.
slow_io_dd_writer() {
  slow_io_neighbour bash -c 'trap "kill \$c 2> /dev/null; wait \$c; exit 0" TERM
    while :; do
      dd if=/dev/zero of="$1/neighbour-dd" bs=1M count=64 conv=fsync 2> /dev/null & c=$!
      wait $c
    done' slow-io-dd "$1"
}

slow_io_fio_neighbour() {
  command -v fio > /dev/null || skip "no fio (Debian's fio)"
  mkdir -p "$1/neighbour-fio" || return 1
  slow_io_neighbour fio --name=neighbour --directory="$1/neighbour-fio" --rw=randrw --bs=4k --size=64m --direct=1 \
    --ioengine=libaio --iodepth=4 --thread --time_based --runtime=86400 > /dev/null 2>&1
}

slow_io_neighbours_stop() {
  local pid
  stop_pids 5 "${SLOW_IO_PIDS[@]}"
  for pid in "${SLOW_IO_PIDS[@]}"; do
    wait "$pid" 2> /dev/null
    SLOW_IO_GONE+=("pid:$pid")
  done
  SLOW_IO_PIDS=()
}

# The mean latency (microseconds) of fio's requests at one in flight; the file is
# written first, outside the group, so that a read throttle times reads alone.
slow_io_fio_latency() {
  local dir=$1 rw=$2 run=()
  command -v fio > /dev/null || skip "no fio (Debian's fio)"
  [ -n "${3-}" ] && run=(slow_io_throttled)
  mkdir -p "$dir/anchor" || return 1
  fio --name=anchor --directory="$dir/anchor" --rw=write --bs=1M --size=16m --direct=1 > /dev/null 2>&1 || return 1
  "${run[@]}" fio --name=anchor --directory="$dir/anchor" --rw="$rw" --bs=4k --size=16m --direct=1 \
    --ioengine=psync --iodepth=1 --time_based --runtime=3 --output-format=json 2> /dev/null |
    python3 -c '
import json, sys
j = json.load(sys.stdin)["jobs"][0]
ns = [j[d]["clat_ns"]["mean"] for d in ("read", "write") if j[d]["total_ios"] > 0]
print("%.0f" % (sum(ns) / len(ns) / 1000) if ns else "none")'
  rm -rf "$dir/anchor"
}

slow_io_down() {
  slow_io_neighbours_stop
  slow_io_fuse_down
  slow_io_unthrottle
  slow_io_job_ungroup
  if [ -n "$SLOW_IO_MNT" ] && mountpoint -q "$SLOW_IO_MNT"; then
    umount "$SLOW_IO_MNT" 2> /dev/null || umount -l "$SLOW_IO_MNT"
  fi
  if [ -n "$SLOW_IO_DEV" ]; then
    losetup -d "$SLOW_IO_DEV"
    SLOW_IO_GONE+=("loop:$SLOW_IO_DEV:$SLOW_IO_DIR")
  fi
  [ -n "$SLOW_IO_MNT" ] && SLOW_IO_GONE+=("mount:$SLOW_IO_MNT")
  [ -n "$SLOW_IO_DIR" ] && rm -rf "$SLOW_IO_DIR"
  SLOW_IO_DEV= SLOW_IO_MNT= SLOW_IO_DIR=
}

slow_io_leftovers() {
  local what kind path dev
  for what in "${SLOW_IO_GONE[@]}"; do
    kind=${what%%:*} path=${what#*:}
    case $kind in
      cgroup) [ -d "$path" ] && echo "cgroup $path" ;;
      pid) kill -0 "$path" 2> /dev/null && echo "process $path ($(cat "/proc/$path/comm" 2> /dev/null))" ;;
      fuse | mount) grep -q " $path " /proc/self/mounts && echo "mount $path" ;;
      loop)
        dev=${path%%:*}
        grep -qF "${path#*:}/" "/sys/block/${dev#/dev/}/loop/backing_file" 2> /dev/null && echo "loop device $dev"
        ;;
    esac
  done
  return 0
}

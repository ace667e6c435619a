#!/usr/bin/env bash
# How close drives_preview's forecast comes to the benchmark's real run: each case runs the
# preview and then the benchmark, launched alike in the same kind of directory, and prints
# per measurement and for the whole run the predicted and actual seconds and their ratio
# (bench/preview_compare.py). Full-size runs take minutes each; run one case at a time on a
# shared machine.
#
# Usage: bash bench/preview_bench.sh BUILD CASE...
#   local1, local2, local3, local4
#                    full size, 1 to 4 processes, in a fresh directory of the local disk
#                    (PREVIEW_BENCH_DIR, default /var/tmp)
#   tmpfs2           full size, 2 processes, in a fresh directory of /dev/shm (a tmpfs)
#   slow2            reduced size, 2 processes, on an ext4 of 1 GiB on a loop device, mounted
#                    with sync, its writes and reads held to 1,000 a second by the block I/O
#                    controller (cgroup v2 io.max, or v1 blkio's throttle where the io
#                    controller is bound to v1); root; skipped with its reason elsewhere
#   hosts3           full size, 3 processes on three namespaced hosts (root, OpenMPI)
#   gluster3, gluster6  reduced size (the test build's divisor), on the GlusterFS volume
#                    of the tests (root, GlusterFS)
# Each case prints the machine's load before the preview and after the run: the machine it
# ran on is shared, and the figures are only as steady as it was.
set -u
BUILD=$(cd "${1:?usage: preview_bench.sh BUILD CASE...}" && pwd)
shift
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
MPIEXEC=${MPIEXEC:-mpiexec}
FLAGS=(--oversubscribe)
[ "$(id -u)" -eq 0 ] && FLAGS+=(--allow-run-as-root)
OUT=$BUILD/bench/preview
mkdir -p "$OUT"

machine() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg 2> /dev/null), $(nproc) cores"; }

# run_pair CASE NP DIR PREVIEW BENCHMARK [CGROUP_PROCS]: the preview, then the benchmark,
# in DIR, each launched alike; with CGROUP_PROCS, from a shell that has joined that
# cgroup first, so that every rank is in it.
run_pair() {
  local case=$1 np=$2 dir=$3 preview=$4 exe=$5 procs=${6-} start end
  echo "== $case in $dir; $(machine)"
  (cd "$dir" && { [ -z "$procs" ] || echo "$BASHPID" > "$procs"; } &&
    exec "$MPIEXEC" "${FLAGS[@]}" -n "$np" "$preview" --json) > "$OUT/$case.json" || return 1
  start=$(date +%s.%N)
  (cd "$dir" && { [ -z "$procs" ] || echo "$BASHPID" > "$procs"; } &&
    exec "$MPIEXEC" "${FLAGS[@]}" -n "$np" "$exe" < /dev/null) > "$OUT/$case.console" 2>&1
  end=$(date +%s.%N)
  echo "after the run: $(machine)"
  python3 "$HERE/preview_compare.py" "$case" "$OUT/$case.json" "$OUT/$case.console" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
}

local_case() {
  local case=$1 np=$2 base=${3:-${PREVIEW_BENCH_DIR:-/var/tmp}} dir
  dir=$(mktemp -d "$base/preview-bench.XXXXXX")
  run_pair "$case" "$np" "$dir" "$BUILD/drives_preview" "$BUILD/drives_mpi_ppc64_freebsd"
  rm -rf "$dir"
}

tmpfs_case() {
  [ "$(stat -f -c %T /dev/shm 2> /dev/null)" = tmpfs ] || { echo "== $1: SKIPPED: /dev/shm is not a tmpfs here"; return 0; }
  local_case "$1" "$2" /dev/shm
}

# The slow disk: its pieces, undone in reverse order whatever happens.
SLOW_IMAGE= SLOW_LOOP= SLOW_MNT= SLOW_CGROUP=
slow_teardown() {
  [ -n "$SLOW_MNT" ] && { umount "$SLOW_MNT" 2> /dev/null; rmdir "$SLOW_MNT"; }
  [ -n "$SLOW_LOOP" ] && losetup -d "$SLOW_LOOP" 2> /dev/null
  [ -n "$SLOW_IMAGE" ] && rm -f "$SLOW_IMAGE"
  [ -n "$SLOW_CGROUP" ] && rmdir "$SLOW_CGROUP" 2> /dev/null
  SLOW_IMAGE= SLOW_LOOP= SLOW_MNT= SLOW_CGROUP=
}
trap slow_teardown EXIT

slow_case() {
  local case=$1 np=$2 why= devno procs
  [ "$(id -u)" -eq 0 ] || why="needs root for a loop device, a mount and a cgroup"
  [ -z "$why" ] && ! command -v losetup > /dev/null && why="no losetup"
  [ -z "$why" ] && ! command -v mkfs.ext4 > /dev/null && why="no mkfs.ext4"
  # The io controller: cgroup v2's where it is enabled there, else v1 blkio's throttle.
  local v2=/sys/fs/cgroup
  [ -f "$v2/cgroup.controllers" ] || v2=/sys/fs/cgroup/unified
  local kind=
  if [ -z "$why" ] && grep -qw io "$v2/cgroup.controllers" 2> /dev/null; then
    kind=v2
  elif [ -z "$why" ] && [ -f /sys/fs/cgroup/blkio/blkio.throttle.write_iops_device ]; then
    kind=v1
  elif [ -z "$why" ]; then
    why="neither cgroup v2's io controller nor v1 blkio's throttle is available"
  fi
  [ -n "$why" ] && { echo "== $case: SKIPPED: $why"; return 0; }
  SLOW_IMAGE=$(mktemp "${PREVIEW_BENCH_DIR:-/var/tmp}/preview-slow.XXXXXX.img")
  truncate -s 1G "$SLOW_IMAGE"
  SLOW_LOOP=$(losetup -f --show "$SLOW_IMAGE" 2> /dev/null) ||
    { SLOW_LOOP=; echo "== $case: SKIPPED: no loop device can be set up here"; slow_teardown; return 0; }
  mkfs.ext4 -q "$SLOW_LOOP" > /dev/null 2>&1 || { echo "== $case: mkfs.ext4 failed"; slow_teardown; return 1; }
  SLOW_MNT=$(mktemp -d /tmp/preview-slow-mnt.XXXXXX)
  mount -o sync "$SLOW_LOOP" "$SLOW_MNT" || { echo "== $case: the mount failed"; SLOW_MNT=; slow_teardown; return 1; }
  devno=$(lsblk -dno MAJ:MIN "$SLOW_LOOP" | tr -d ' ')
  if [ "$kind" = v2 ]; then
    SLOW_CGROUP=$v2/preview-bench-$$
    grep -qw io "$v2/cgroup.subtree_control" || echo +io > "$v2/cgroup.subtree_control"
    mkdir "$SLOW_CGROUP" && echo "$devno riops=1000 wiops=1000" > "$SLOW_CGROUP/io.max" ||
      { echo "== $case: SKIPPED: io.max cannot be set here"; slow_teardown; return 0; }
  else
    SLOW_CGROUP=/sys/fs/cgroup/blkio/preview-bench-$$
    mkdir "$SLOW_CGROUP" && echo "$devno 1000" > "$SLOW_CGROUP/blkio.throttle.write_iops_device" &&
      echo "$devno 1000" > "$SLOW_CGROUP/blkio.throttle.read_iops_device" ||
      { echo "== $case: SKIPPED: blkio's throttle cannot be set here"; slow_teardown; return 0; }
  fi
  procs=$SLOW_CGROUP/cgroup.procs
  echo "== $case: ext4 on $SLOW_LOOP ($devno), mounted with sync, 1,000 IOPS each way through cgroup $kind"
  mkdir "$SLOW_MNT/run"
  run_pair "$case" "$np" "$SLOW_MNT/run" "$BUILD/tests/drives_preview_reduced" "$BUILD/tests/drives_reduced_size" "$procs"
  local rc=$?
  # The cgroup empties once its ranks have ended; the shells that joined it are gone.
  slow_teardown
  return $rc
}

# The preview's bed test (tests/preview/bed.sh) leaves the forecast, the console and the
# wall time in WORK when it is given the benchmark to run after the preview.
bed_case() {
  local case=$1 mode=$2 np=$3 preview=$4 exe=$5 dir=$OUT/$1 script=$ROOT/tests/preview/bed.sh
  echo "== $case; $(machine)"
  rm -rf "$dir"
  mkdir -p "$dir"
  PREVIEW_NP=$np PREVIEW_BENCH_EXE=$exe bash "$script" "$mode" "$MPIEXEC" -n "$preview" "$dir" > "$dir/log.txt" 2>&1 ||
    { echo "the bed failed:"; cat "$dir/log.txt"; return 1; }
  echo "after the run: $(machine)"
  python3 "$HERE/preview_compare.py" "$case" "$dir/forecast.json" "$dir/console.txt" "$(cat "$dir/wall_seconds")"
}

for case in "$@"; do
  case $case in
    local1 | local2 | local3 | local4) local_case "$case" "${case#local}" ;;
    tmpfs2) tmpfs_case tmpfs2 2 ;;
    slow2) slow_case slow2 2 ;;
    hosts3) bed_case hosts3 hosts 3 "$BUILD/drives_preview" "$BUILD/drives_mpi_ppc64_freebsd" ;;
    gluster3 | gluster6)
      bed_case "$case" gluster "${case#gluster}" "$BUILD/tests/drives_preview_reduced" "$BUILD/tests/drives_reduced_size" ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac
done

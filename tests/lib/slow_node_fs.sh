# A namespaced host's storage made slow for real: its check directory served by the
# delaying FUSE file system (tests/lib/delay_fs.cpp) mounted in that host's own mount
# namespace, passing through to a directory beside it, and mounted again with a delay on
# every request when the host is to be slow. Sourced after bed.sh and slow_io.sh (whose
# slow_io_need_fuse tells whether the machine can). Each file system is stopped by its PID
# and unmounted in its namespace, never by a name.
#
#   node_fs_up I DELAY_FS SOURCE MOUNT [--delay-ms MS]
#                          host I's MOUNT served from SOURCE (both paths as host I sees
#                          them), with MS ms before each request; the delay_fs process's
#                          PID in NODE_FS_PIDS[I]
#   node_fs_down I         host I's file system gone (its process, then its mount)
#   node_fs_all_down       every host's (bed_guard's BEFORE)

declare -A NODE_FS_PIDS=() NODE_FS_MOUNTS=()

node_fs_up() {
  local i=$1 exe=$2 source=$3 mnt=$4 j
  shift 4
  node_fs_down "$i"
  bed_ns_spawn "$i" -m "$exe" "$@" "$source" "$mnt" 2>> "$CLUSTER/delay_fs.$i.log"
  NODE_FS_PIDS[$i]=$! NODE_FS_MOUNTS[$i]=$mnt
  for ((j = 0; j < 100; j++)); do
    grep -q " $mnt fuse" "/proc/${NODE_FS_PIDS[$i]}/mounts" 2> /dev/null && return 0
    kill -0 "${NODE_FS_PIDS[$i]}" 2> /dev/null || break
    sleep 0.05
  done
  echo "the delaying file system did not come up at $mnt on host $i" >&2
  node_fs_down "$i"
  return 1
}

node_fs_down() {
  local i=$1
  [ -n "${NODE_FS_PIDS[$i]-}" ] || return 0
  # The process first: its end fails every request still waiting in it, so that the
  # unmount does not wait for them.
  stop_pids -q 2 "${NODE_FS_PIDS[$i]}"
  wait "${NODE_FS_PIDS[$i]}" 2> /dev/null
  bed_ns "$i" -m umount -l "${NODE_FS_MOUNTS[$i]}" 2> /dev/null
  unset "NODE_FS_PIDS[$i]" "NODE_FS_MOUNTS[$i]"
}

node_fs_all_down() {
  local i
  for i in "${!NODE_FS_PIDS[@]}"; do node_fs_down "$i"; done
}

#!/usr/bin/env bash
# How close drives_preview's forecast comes to the benchmark's real run: each case runs the
# preview and then the benchmark, launched alike in the same kind of directory, and prints
# per measurement and for the whole run the predicted and actual seconds and their ratio
# (bench/preview_compare.py). Full-size runs take minutes each; run one case at a time on a
# shared machine.
#
# Usage: bash bench/preview_bench.sh BUILD CASE...
#   local1, local3   full size, 1 and 3 processes, in a fresh directory of the local disk
#                    (PREVIEW_BENCH_DIR, default /var/tmp)
#   hosts3           full size, 3 processes on three namespaced hosts (root, OpenMPI)
#   gluster3, gluster6  reduced size (the test build's divisor), on the GlusterFS volume
#                    of the tests (root, GlusterFS)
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

local_case() {
  local case=$1 np=$2 dir
  dir=$(mktemp -d "${PREVIEW_BENCH_DIR:-/var/tmp}/preview-bench.XXXXXX")
  echo "== $case in $dir; $(machine)"
  (cd "$dir" && "$MPIEXEC" "${FLAGS[@]}" -n "$np" "$BUILD/drives_preview" --json) > "$OUT/$case.json" || return 1
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$MPIEXEC" "${FLAGS[@]}" -n "$np" "$BUILD/drives_mpi_ppc64_freebsd" < /dev/null) > "$OUT/$case.console" 2>&1
  end=$(date +%s.%N)
  echo "after the run: $(machine)"
  rm -rf "$dir"
  python3 "$HERE/preview_compare.py" "$case" "$OUT/$case.json" "$OUT/$case.console" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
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
    local1) local_case local1 1 ;;
    local3) local_case local3 3 ;;
    hosts3) bed_case hosts3 hosts 3 "$BUILD/drives_preview" "$BUILD/drives_mpi_ppc64_freebsd" ;;
    gluster3 | gluster6)
      bed_case "$case" gluster "${case#gluster}" "$BUILD/tests/drives_preview_reduced" "$BUILD/tests/drives_reduced_size" ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac
done

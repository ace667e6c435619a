#!/usr/bin/env bash
# Builds the benchmark and runs it as an MPI job in the current directory.
# Usage: run-benchmark.sh [PROCESSES]   (default: the number of cores, at least 2)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_RESULTS_READER=OFF >/dev/null
cmake --build "$repo/build" -j "$(nproc)" --target drives_mpi_ppc64_freebsd

cores=$(nproc)
processes=${1:-$(( cores > 2 ? cores : 2 ))}
flags=()
[ "$(id -u)" -eq 0 ] && flags+=(--allow-run-as-root)
[ "$processes" -gt "$cores" ] && flags+=(--oversubscribe)
exec mpiexec "${flags[@]}" -n "$processes" "$repo/build/drives_mpi_ppc64_freebsd"

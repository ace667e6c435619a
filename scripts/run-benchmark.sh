#!/usr/bin/env bash
# Builds the benchmark and runs it as an MPI job in the current directory.
# Usage: run-benchmark.sh [PROCESSES]   (default: the number of cores, at least 2)
# DRIVES_MPI=openmpi|mpich chooses the MPI (scripts/choose-mpi.sh); MPIEXEC_PREFLAGS
# replaces the launcher flags worked out for the launcher.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/choose-mpi.sh"
choose_mpi || exit 2
bash "$repo/scripts/install-deps.sh" run

build=$repo/$MPI_BUILD
# Only the benchmark: the tests, the bench programs and the results reader need
# libraries that running does not.
cmake_args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH_PROGRAMS=OFF -DBUILD_RESULTS_READER=OFF)
configure_build "$repo" "$build" "${cmake_args[@]}"
cmake --build "$build" -j "$(nproc)" --target drives_mpi_ppc64_freebsd

cores=$(nproc)
processes=${1:-$(( cores > 2 ? cores : 2 ))}
launcher=$(command -v "$MPI_EXEC")
launcher_flags "$launcher" "$processes"
exec "$launcher" "${LAUNCHER_FLAGS[@]}" -n "$processes" "$build/drives_mpi_ppc64_freebsd"

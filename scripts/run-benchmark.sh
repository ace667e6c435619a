#!/usr/bin/env bash
# Builds the benchmark and runs it as an MPI job in the current directory.
# Usage: run-benchmark.sh [PROCESSES]   (default: the number of cores, at least 2)
# DRIVES_MPI=openmpi|mpich|path chooses the MPI (scripts/choose-mpi.sh; unset, a module's
# mpicc and mpiexec on PATH are used as they are); MPIEXEC_PREFLAGS replaces the launcher
# flags worked out for the launcher. Nothing is built unless everything needed is there
# (scripts/install-deps.sh).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/choose-mpi.sh"
choose_mpi || exit 2
bash "$repo/scripts/install-deps.sh" run

build=$repo/$MPI_BUILD
# The benchmark, and the results reader when its libraries are there: neither the tests
# nor the bench programs are needed for running. -U drops a reader setting left in the
# cache (by run-tests.sh or by hand), so that CMake's own default decides.
cmake_args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH_PROGRAMS=OFF -UBUILD_RESULTS_READER)
configure_build "$repo" "$build" "${cmake_args[@]}"
cmake --build "$build" -j "$(nproc)"

cores=$(nproc)
processes=${1:-$(( cores > 2 ? cores : 2 ))}
launcher=$(command -v "$MPI_EXEC")
launcher_flags "$launcher" "$processes"
exec "$launcher" "${LAUNCHER_FLAGS[@]}" -n "$processes" "$build/drives_mpi_ppc64_freebsd"

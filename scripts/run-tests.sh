#!/usr/bin/env bash
# Builds the benchmark and its tests and runs every test.
# Usage: run-tests.sh [CTEST_ARGS...]   (e.g. -L unit; default: every test)
# DRIVES_MPI=openmpi|mpich|path chooses the MPI (scripts/choose-mpi.sh); nothing is built
# unless everything needed is there (scripts/install-deps.sh).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/choose-mpi.sh"
choose_mpi || exit 2
bash "$repo/scripts/install-deps.sh" test

build=$repo/$MPI_BUILD
# Explicitly on: a build directory that run-benchmark.sh configured has the tests and the
# bench programs off, and a library that is missing stops the configuration by name.
configure_build "$repo" "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DBUILD_BENCH_PROGRAMS=ON \
  -DBUILD_RESULTS_READER=ON
cmake --build "$build" -j "$(nproc)"
echo "Testing with $MPI_NAME in $build"
ctest --test-dir "$build" --output-on-failure --timeout 3600 "$@" < /dev/null

#!/usr/bin/env bash
# Installs on Debian what the scripts need, only what is missing.
#
# Usage: install-deps.sh [run|test]
#   run   building and running the benchmark: compiler, CMake and the chosen MPI;
#         quietly (the package manager's output is shown only when it fails)
#   test  that and everything the tests need (the default)
#
# The MPI is chosen by DRIVES_MPI (scripts/choose-mpi.sh): openmpi or mpich; unset, the
# one already installed, OpenMPI when both or neither are. An MPI that is there is never
# joined by the other one unasked.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/choose-mpi.sh"

mode=${1:-test}
case $mode in
  run | test) ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
choose_mpi || exit 2

build_packages=(g++ cmake make "${MPI_PACKAGES[@]}")

# ---- Packages the tests need besides the build's (scripts/run-tests.sh), one a line.
test_packages=(
  libgtest-dev
  util-linux
  iproute2
  nlohmann-json3-dev
  libcli11-dev
  gnuplot-nox
  python3
  slurmctld
  slurmd
  slurm-client
  munge
  chromium
  nodejs
  npm
  clang
  lmod
  man-db
  help2man
  dpkg-dev
  file
)
# ---- End of the tests' packages.

packages=("${build_packages[@]}")
[ "$mode" = test ] && packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  package_installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
echo "Installing: ${missing[*]}" >&2
if [ "$mode" = test ]; then
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
else
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { "${apt[@]}" -qq update && "${apt[@]}" -qq install -y --no-install-recommends "${missing[@]}"; } \
      > "$log" 2>&1 < /dev/null; then
    cat "$log" >&2
    echo "$(basename "$0"): installing ${missing[*]} failed (the package manager's output is above)" >&2
    exit 1
  fi
fi

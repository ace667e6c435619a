#!/usr/bin/env bash
# Makes sure that what the scripts need is there; on Debian installs only what is missing.
#
# Usage: install-deps.sh [run|test]
#   run   building and running the benchmark: C and C++ compilers, CMake, make and the
#         chosen MPI; installs quietly (the package manager's output is shown only when
#         it fails)
#   test  that and everything the tests need (the default)
#
# Compilers, CMake and make count as there when their commands are on PATH, however they
# came (a module, the site's own build, a package). The MPI is the one
# scripts/choose-mpi.sh chooses: Debian's OpenMPI or MPICH, checked by package, or the
# mpicc and mpiexec on PATH (DRIVES_MPI=path, or a module's), checked by command and
# never installed. An MPI that is there is never joined by the other one unasked.
#
# What is missing is installed with apt-get, as root or through sudo. Where that cannot
# be (no apt-get, not root and no sudo that lets us, or an MPI that is not Debian's to
# install), nothing is installed: the script names what is missing and how a site
# usually gets it, and exits 1, so that the callers build nothing.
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

# ---- Packages the tests need besides the build's (scripts/run-tests.sh), one a line.
test_packages=(
  libgtest-dev
  util-linux
  iproute2
  procps
  nlohmann-json3-dev
  libcli11-dev
  libssl-dev
  gnuplot-nox
  python3
  slurmctld
  slurmd
  slurm-client
  munge
  glusterfs-server
  glusterfs-client
  prometheus
  prometheus-node-exporter
  chromium
  clang
  libclang-rt-14-dev
  lmod
  man-db
  help2man
  dpkg-dev
  file
  e2fsprogs
  fio
  fuse3
  libfuse3-dev
  pkg-config
)
# ---- End of the tests' packages.

# What is missing: for each, what it is, its Debian packages (none: not ours to
# install) and how a site usually gets it.
missing_what=() missing_packages=() missing_how=()
missing() {
  missing_what+=("$1") missing_packages+=("$2") missing_how+=("$3")
}
# have COMMAND...: true when one of the commands is on PATH (empty names are skipped).
have() {
  local c
  for c in "$@"; do
    [ -n "$c" ] && command -v "$c" > /dev/null 2>&1 && return 0
  done
  return 1
}

# CC and CXX name the compilers CMake takes first (a name with options is checked by its
# first word). Debian's g++ brings gcc along.
cxx=${CXX:-} cc=${CC:-}
gcc_how="Debian/Ubuntu: g++; RHEL-like: gcc-c++; on a cluster: module load gcc (module avail lists the compilers)"
if ! have "${cxx%% *}" c++ g++ clang++; then
  if ! have "${cc%% *}" cc gcc clang; then
    missing "C and C++ compilers (cc and c++, gcc and g++ or clang and clang++ on PATH, or CC and CXX)" g++ "$gcc_how"
  else
    missing "a C++ compiler (c++, g++ or clang++ on PATH, or CXX)" g++ "$gcc_how"
  fi
elif ! have "${cc%% *}" cc gcc clang; then
  missing "a C compiler (cc, gcc or clang on PATH, or CC)" gcc \
    "Debian/Ubuntu: gcc; RHEL-like: gcc; on a cluster: module load gcc"
fi
have cmake ||
  missing "CMake 3.18 or later (cmake)" cmake \
    "Debian/Ubuntu: cmake; RHEL-like: cmake; on a cluster: module load cmake; Spack: spack install cmake; pip install --user cmake"
have make ||
  missing "make" make "Debian/Ubuntu: make; RHEL-like: make"

mpi_how="module load openmpi or module load mpich (module avail lists the site's MPIs); Spack: spack install mpich, then spack load mpich; Debian/Ubuntu: openmpi-bin libopenmpi-dev or mpich libmpich-dev; RHEL-like: openmpi-devel or mpich-devel, then module load mpi/openmpi-x86_64 or mpi/mpich-x86_64"
if [ "$MPI_NAME" = path ]; then
  have mpicc || missing "an MPI's C compiler wrapper (mpicc on PATH)" "" "$mpi_how"
  have mpiexec || missing "an MPI's launcher (mpiexec on PATH)" "" "$mpi_how"
elif has_package_database; then
  for p in "${MPI_PACKAGES[@]}"; do
    package_installed "$p" || missing "$MPI_NAME's Debian package $p" "$p" \
      "Debian/Ubuntu: ${MPI_PACKAGES[*]}; elsewhere: the site's MPI on PATH (module load $MPI_NAME), with DRIVES_MPI=path or unset"
  done
else
  # Debian's names for an MPI asked for by name where there is no package database.
  have "$MPI_CC" && have "$MPI_EXEC" ||
    missing "$MPI_NAME as Debian installs it ($MPI_CC and $MPI_EXEC on PATH)" "${MPI_PACKAGES[*]}" \
      "without Debian: the site's MPI on PATH ($mpi_how), then DRIVES_MPI=path or unset"
fi

declare -A rhel_names=(
  [libgtest-dev]=gtest-devel [nlohmann-json3-dev]=json-devel [libcli11-dev]=cli11-devel
  [gnuplot-nox]=gnuplot [iproute2]=iproute [slurmctld]=slurm-slurmctld [slurmd]=slurm-slurmd
  [slurm-client]=slurm [lmod]=Lmod [libssl-dev]=openssl-devel [libclang-rt-14-dev]=compiler-rt
  [libfuse3-dev]=fuse3-devel [pkg-config]=pkgconf
)
if [ "$mode" = test ]; then
  if has_package_database; then
    for p in "${test_packages[@]}"; do
      package_installed "$p" || missing "Debian package $p (for the tests)" "$p" \
        "Debian/Ubuntu: $p; RHEL-like: ${rhel_names[$p]:-$p}"
    done
  else
    echo "$(basename "$0"): no package database to check the tests' libraries in: CMake names any that is missing" >&2
  fi
  # The browser test's Node.js and npm, checked by command: a Node.js from elsewhere (such
  # as NodeSource's package, which brings its own npm) conflicts with Debian's npm.
  have node && have npm ||
    missing "Node.js and npm (for the browser test)" "nodejs npm" "Debian/Ubuntu: nodejs npm; RHEL-like: nodejs npm"
fi

[ ${#missing_what[@]} -eq 0 ] && exit 0

all_missing=()
for packages in "${missing_packages[@]}"; do
  read -r -a words <<< "$packages"
  all_missing+=("${words[@]}")
done

# Why they cannot be installed here, if they cannot.
cannot=
as_root=()
for packages in "${missing_packages[@]}"; do
  [ -z "$packages" ] && cannot="an MPI on PATH is never installed by these scripts"
done
if [ -z "$cannot" ]; then
  if ! command -v apt-get > /dev/null 2>&1 || ! has_package_database; then
    cannot="no apt-get and dpkg-query to install packages with"
  elif [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null 2>&1; then
      cannot="not root, and no sudo"
    elif sudo -n true > /dev/null 2>&1 ||
         { [ -t 0 ] && echo "Installing ${all_missing[*]} needs root: asking sudo" >&2 && sudo -v; }; then
      as_root=(sudo)
    else
      cannot="not root, and sudo does not let this user install"
    fi
  fi
fi
if [ -n "$cannot" ]; then
  {
    echo "$(basename "$0"): missing, and not installable here ($cannot):"
    for i in "${!missing_what[@]}"; do
      echo "  ${missing_what[$i]}"
      echo "      how to get it: ${missing_how[$i]}"
    done
    echo "Nothing was installed or built; run again once these are on PATH (or installed)."
  } >&2
  exit 1
fi

# Debian starts a package's services as it installs it: munged, slurmctld, slurmd,
# glusterd, prometheus and prometheus-node-exporter among the tests' packages (installed
# without their recommends: node_exporter's would bring collectors' timers and tools). The tests start their own, each under a
# configuration of its own, and none is wanted running on the machine. While apt-get
# installs, a policy-rc.d that refuses every start (status 101) holds them back; one
# that was there before is put back afterwards, whatever happened. (The run command's
# packages have no services.) DRIVES_POLICY_RC_D names another place for it, for tests.
policy_rc_d=${DRIVES_POLICY_RC_D:-/usr/sbin/policy-rc.d}
policy_rc_d_saved=
hold_services() {
  if [ -e "$policy_rc_d" ] || [ -L "$policy_rc_d" ]; then
    policy_rc_d_saved=$policy_rc_d.drives-saved
    "${as_root[@]}" mv -f "$policy_rc_d" "$policy_rc_d_saved"
  fi
  trap release_services EXIT
  trap 'exit 130' INT TERM HUP
  printf '#!/bin/sh\n# install-deps.sh installs packages: no service is started meanwhile.\nexit 101\n' |
    "${as_root[@]}" tee "$policy_rc_d" > /dev/null
  "${as_root[@]}" chmod 755 "$policy_rc_d"
}
release_services() {
  "${as_root[@]}" rm -f "$policy_rc_d"
  if [ -n "$policy_rc_d_saved" ]; then
    "${as_root[@]}" mv -f "$policy_rc_d_saved" "$policy_rc_d"
  fi
}

apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
echo "Installing: ${all_missing[*]}" >&2
if [ "$mode" = test ]; then
  "${apt[@]}" update
  hold_services
  "${apt[@]}" install -y --no-install-recommends "${all_missing[@]}"
else
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { "${apt[@]}" -qq update && "${apt[@]}" -qq install -y --no-install-recommends "${all_missing[@]}"; } \
      > "$log" 2>&1 < /dev/null; then
    cat "$log" >&2
    echo "$(basename "$0"): installing ${all_missing[*]} failed (the package manager's output is above)" >&2
    exit 1
  fi
fi

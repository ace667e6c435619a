# Which MPI the scripts build and run with; sourced by install-deps.sh, run-benchmark.sh
# and run-tests.sh. Both OpenMPI and MPICH can be installed side by side: the choice is
# made here and handed to CMake as the MPI's own compiler wrapper and launcher, never
# through the system's alternatives.
#
#   DRIVES_MPI=openmpi | mpich   use that one (installing it if missing)
#   DRIVES_MPI unset or empty    the one installed; OpenMPI when both or neither are
#
# choose_mpi sets:
#   MPI_NAME      openmpi or mpich
#   MPI_PACKAGES  its Debian packages (launcher, headers and libraries)
#   MPI_CC        its C compiler wrapper, MPI_EXEC its launcher (command names)
#   MPI_BUILD     the build directory under the repository (each MPI has its own)

# package_installed PACKAGE: true when Debian's package database has it installed.
package_installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2> /dev/null)" = "install ok installed" ]
}

choose_mpi() {
  local choice=${DRIVES_MPI:-}
  choice=${choice,,}
  if [ -z "$choice" ]; then
    if package_installed openmpi-bin || package_installed libopenmpi-dev; then
      choice=openmpi
    elif package_installed mpich || package_installed libmpich-dev; then
      choice=mpich
    else
      choice=openmpi
    fi
  fi
  case $choice in
    openmpi)
      MPI_PACKAGES=(openmpi-bin libopenmpi-dev)
      MPI_CC=mpicc.openmpi MPI_EXEC=mpiexec.openmpi MPI_BUILD=build
      ;;
    mpich)
      MPI_PACKAGES=(mpich libmpich-dev)
      MPI_CC=mpicc.mpich MPI_EXEC=mpiexec.mpich MPI_BUILD=build-mpich
      ;;
    *)
      echo "DRIVES_MPI must be openmpi or mpich (or unset), not '$DRIVES_MPI'" >&2
      return 2
      ;;
  esac
  MPI_NAME=$choice
}

# configure_build REPO DIR [CMAKE_ARGS...]: configures DIR for the chosen MPI. A build
# directory configured for another MPI keeps that one's libraries in its cache, so its
# cache is dropped first.
configure_build() {
  local repo=$1 dir=$2
  shift 2
  local cc launcher
  cc=$(command -v "$MPI_CC") || { echo "no $MPI_CC on PATH: is $MPI_NAME installed?" >&2; return 1; }
  launcher=$(command -v "$MPI_EXEC") || { echo "no $MPI_EXEC on PATH: is $MPI_NAME installed?" >&2; return 1; }
  if [ -f "$dir/CMakeCache.txt" ] &&
     [ "$(sed -n 's/^MPI_C_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")" != "$cc" ]; then
    echo "$dir was configured for another MPI: configuring it afresh for $MPI_NAME" >&2
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S "$repo" -B "$dir" -DMPI_C_COMPILER:FILEPATH="$cc" -DMPIEXEC_EXECUTABLE:FILEPATH="$launcher" "$@" \
    > /dev/null
}

# launcher_flags LAUNCHER PROCESSES: sets LAUNCHER_FLAGS to what LAUNCHER needs for a job
# of PROCESSES ranks on this machine. OpenMPI's launcher wants --allow-run-as-root as
# root and --oversubscribe for more ranks than cores; MPICH's (hydra) rejects both and
# needs neither. MPIEXEC_PREFLAGS in the environment, when set, replaces them (split at
# blanks).
launcher_flags() {
  local launcher=$1 processes=$2 version
  LAUNCHER_FLAGS=()
  if [ -n "${MPIEXEC_PREFLAGS:-}" ]; then
    read -r -a LAUNCHER_FLAGS <<< "$MPIEXEC_PREFLAGS"
    return 0
  fi
  version=$("$launcher" --version 2>&1 < /dev/null) || true
  if [[ $version =~ Open\ MPI|OpenRTE ]]; then
    [ "$(id -u)" -eq 0 ] && LAUNCHER_FLAGS+=(--allow-run-as-root)
    [ "$processes" -gt "$(nproc)" ] && LAUNCHER_FLAGS+=(--oversubscribe)
  fi
  return 0
}

# Which MPI the scripts build and run with; sourced by install-deps.sh, run-benchmark.sh
# and run-tests.sh. The choice is handed to CMake as the MPI's own compiler wrapper and
# launcher, never made through the system's alternatives.
#
#   DRIVES_MPI=openmpi | mpich   Debian's OpenMPI or MPICH (installed if missing)
#   DRIVES_MPI=path              the mpicc and mpiexec on PATH, whatever MPI they are (a
#                                site's module, Spack, an own build); never installed
#   DRIVES_MPI unset or empty    the MPI that mpicc and mpiexec on PATH belong to: path
#                                when the package database does not know them (or there
#                                is no package database), Debian's OpenMPI or MPICH when
#                                they are its files; without both on PATH (or with one
#                                of each of Debian's MPIs), the Debian MPI installed,
#                                OpenMPI when both or neither are
#
# choose_mpi sets:
#   MPI_NAME      openmpi, mpich or path
#   MPI_PACKAGES  its Debian packages (launcher, headers and libraries); none for path
#   MPI_CC        its C compiler wrapper, MPI_EXEC its launcher (command names)
#   MPI_BUILD     the build directory under the repository (each Debian MPI has its own)

# has_package_database: true when Debian's package database can be asked.
has_package_database() {
  command -v dpkg-query > /dev/null 2>&1
}

# package_installed PACKAGE: true when Debian's package database has it installed.
package_installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2> /dev/null)" = "install ok installed" ]
}

# mpi_of_file FILE: prints which Debian MPI the package database says FILE (a resolved
# path) belongs to: openmpi, mpich, other (another package's file) or unknown (no
# package's file, or no package database to ask).
mpi_of_file() {
  local line owner=
  has_package_database || { echo unknown; return 0; }
  # Lines "package[:arch][, package...]: FILE"; a diversion's line names no owner.
  while IFS= read -r line; do
    if [[ $line == *": $1" && $line != "diversion by "* ]]; then
      owner=${line%": $1"}
      owner=${owner%%,*}
      owner=${owner%%:*}
      break
    fi
  done < <(dpkg-query -S "$1" 2> /dev/null)
  case $owner in
    '') echo unknown ;;
    openmpi-bin | libopenmpi-dev) echo openmpi ;;
    mpich | libmpich-dev) echo mpich ;;
    *) echo other ;;
  esac
}

# mpi_on_path: prints which MPI the mpicc and mpiexec on PATH are: openmpi or mpich
# when both are that Debian MPI's files, path when either is not a Debian MPI's file,
# nothing when one of them is not on PATH or they are files of Debian's two MPIs, one
# each (the system's alternatives set apart).
mpi_on_path() {
  local cc launcher cc_mpi launcher_mpi
  cc=$(command -v mpicc) && launcher=$(command -v mpiexec) || return 0
  cc_mpi=$(mpi_of_file "$(readlink -f "$cc")")
  launcher_mpi=$(mpi_of_file "$(readlink -f "$launcher")")
  case "$cc_mpi $launcher_mpi" in
    "openmpi openmpi" | "mpich mpich") echo "$cc_mpi" ;;
    "openmpi mpich" | "mpich openmpi") ;;
    *) echo path ;;
  esac
}

choose_mpi() {
  local choice=${DRIVES_MPI:-}
  choice=${choice,,}
  if [ -z "$choice" ]; then
    choice=$(mpi_on_path)
  fi
  if [ -z "$choice" ]; then
    if ! has_package_database; then
      choice=path
    elif package_installed openmpi-bin || package_installed libopenmpi-dev; then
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
    path)
      MPI_PACKAGES=()
      MPI_CC=mpicc MPI_EXEC=mpiexec MPI_BUILD=build
      ;;
    *)
      echo "DRIVES_MPI must be openmpi, mpich or path (or unset), not '$DRIVES_MPI'" >&2
      return 2
      ;;
  esac
  MPI_NAME=$choice
}

# resolved_command NAME: prints the file that NAME (a path, or a command looked up on
# PATH) finally is, through every symbolic link; nothing when there is no such file.
resolved_command() {
  local path=$1
  [ -n "$path" ] || return 0
  [[ $path == */* ]] || path=$(command -v "$path") || return 0
  readlink -f "$path" 2> /dev/null || true
}

# configure_build REPO DIR [CMAKE_ARGS...]: configures DIR for the chosen MPI. A build
# directory configured for another MPI keeps that one's libraries in its cache, so its
# cache is dropped first. The wrappers are compared by the files they resolve to: a
# build by hand with /usr/bin/mpicc (the system's alternative) and the scripts'
# mpicc.openmpi are the same MPI.
configure_build() {
  local repo=$1 dir=$2
  shift 2
  local cc launcher cached
  cc=$(command -v "$MPI_CC") || { echo "no $MPI_CC on PATH" >&2; return 1; }
  launcher=$(command -v "$MPI_EXEC") || { echo "no $MPI_EXEC on PATH" >&2; return 1; }
  if [ -f "$dir/CMakeCache.txt" ]; then
    cached=$(sed -n 's/^MPI_C_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
    if [ "$cached" != "$cc" ] && [ "$(resolved_command "$cached")" != "$(resolved_command "$cc")" ]; then
      echo "$dir was configured for another MPI: configuring it afresh for $cc" >&2
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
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

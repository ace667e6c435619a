#!/usr/bin/env bash
# The scripts' choice of MPI, of what to install and whether they may, and the launcher
# flags of run-benchmark.sh, on a made-up system: the scripts run with a PATH of
# stand-ins only (dpkg-query, apt-get, sudo, id, nproc, compilers, cmake, make and MPI
# wrappers, each there or not as a case says) besides a few real tools, so nothing is
# installed or built and any user can run it.
#
# Usage: choose_mpi_test.sh REPO
set -u

REPO=${1:?usage: $0 REPO}
SCRIPTS=$REPO/scripts
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"
trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

FAKE=$(mktemp -d "${TMPDIR:-/tmp}/choose-mpi-test.XXXXXX") || exit 1
trap 'rm -rf "$FAKE"' EXIT
export FAKE_LOG=$FAKE/log FAKE_UID=0 FAKE_CORES=2
# Where install-deps.sh holds services back while it installs (never the system's here).
export DRIVES_POLICY_RC_D=$FAKE/policy-rc.d
unset DRIVES_MPI MPIEXEC_PREFLAGS FAKE_APT_FAILS CC CXX

# Real tools the scripts use, and stand-ins for id and nproc.
mkdir "$FAKE/sys"
for tool in bash env dirname basename sed mktemp rm cat readlink true mv chmod tee; do
  ln -s "$(type -P "$tool")" "$FAKE/sys/$tool"
done
printf '#!/bin/sh\necho "$FAKE_UID"\n' > "$FAKE/sys/id"
printf '#!/bin/sh\necho "$FAKE_CORES"\n' > "$FAKE/sys/nproc"

# Debian's package tools. dpkg-query -W: installed are the words of $FAKE_INSTALLED;
# dpkg-query -S: the files of $FAKE/debian belong to Debian's MPI packages, nothing else
# belongs to any package.
mkdir "$FAKE/deb" "$FAKE/debian"
cat > "$FAKE/deb/dpkg-query" << EOF
#!$BASH
echo "dpkg-query \$*" >> "\$FAKE_LOG"
if [ "\$1" = -S ]; then
  case \$2 in
    $FAKE/debian/opal_wrapper | $FAKE/debian/orterun) echo "openmpi-bin: \$2" ;;
    $FAKE/debian/mpicc.mpich | $FAKE/debian/mpiexec.hydra) echo "mpich: \$2" ;;
    $FAKE/debian/mpicc.other) echo "diversion by mpich from: \$2"; echo "other-mpi:amd64, x: \$2" ;;
    *) echo "dpkg-query: no path found matching pattern \$2" >&2; exit 1 ;;
  esac
  exit 0
fi
package=\${!#}
for p in \$FAKE_INSTALLED; do
  if [ "\$p" = "\$package" ]; then printf 'install ok installed'; exit 0; fi
done
echo "dpkg-query: no packages found matching \$package" >&2
exit 1
EOF
# Records every call in $FAKE_LOG and talks as much as the real one; fails on
# "install" when $FAKE_APT_FAILS is set. On "install" it logs what the policy-rc.d in
# place answers to a service's start, as Debian's maintainer scripts ask it.
cat > "$FAKE/deb/apt-get" << 'EOF'
#!/bin/sh
echo "apt-get $*" >> "$FAKE_LOG"
for p in "$@"; do echo "Setting up $p ..."; done
case " $* " in
  *" install "*)
    if [ -x "$DRIVES_POLICY_RC_D" ]; then
      "$DRIVES_POLICY_RC_D" munge.service start > /dev/null 2>&1
      echo "policy-rc.d answers $?" >> "$FAKE_LOG"
    else
      echo "policy-rc.d answers none" >> "$FAKE_LOG"
    fi
    if [ -n "${FAKE_APT_FAILS:-}" ]; then echo "E: Unable to locate package" >&2; exit 100; fi ;;
esac
exit 0
EOF
# MPI stand-ins log the name they were called by.
for f in opal_wrapper orterun mpicc.mpich mpiexec.hydra mpicc.other; do
  printf '#!/bin/sh\necho "$0 $*" >> "$FAKE_LOG"\n' > "$FAKE/debian/$f"
done
# sudo as an administrator has it, and as it answers a user it refuses.
mkdir "$FAKE/sudo" "$FAKE/sudo-refuses"
cat > "$FAKE/sudo/sudo" << 'EOF'
#!/bin/sh
echo "sudo $*" >> "$FAKE_LOG"
while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do shift; done
[ $# -eq 0 ] || exec "$@"
EOF
printf '#!/bin/sh\necho "sudo $*" >> "$FAKE_LOG"\necho "refused" >&2\nexit 1\n' > "$FAKE/sudo-refuses/sudo"
chmod +x "$FAKE"/*/*

# path_for SYSTEM COMMANDS: a PATH of the real tools, SYSTEM's package tools and sudo,
# and a fresh directory holding COMMANDS: tool names (stubs that log their calls), and
# mpi:module (mpicc and mpiexec of no package, as a module's), mpi:openmpi or mpi:mpich
# (mpicc and mpiexec leading to Debian's files through links, as the alternatives do),
# mpi:mixed (mpicc OpenMPI's, mpiexec MPICH's), mpi:other (files of a package that is
# neither).
#   SYSTEM: root (apt-get, dpkg-query, sudo; uid 0), user (the same, uid 1000),
#   user-sudo-refuses, user-no-sudo, bare (no package tools, no sudo; uid 1000).
BUILD_TOOLS="c++ cc cmake make"
path_for() {
  local system=$1 commands=$2 dir c
  dir=$(mktemp -d "$FAKE/path.XXXXXX")
  for c in $commands; do
    case $c in
      mpi:module)
        for t in mpicc mpiexec; do
          printf '#!/bin/sh\necho "$0 $*" >> "$FAKE_LOG"\n' > "$dir/$t"
        done
        ;;
      mpi:openmpi) ln -s "$FAKE/debian/opal_wrapper" "$dir/mpicc"; ln -s "$FAKE/debian/orterun" "$dir/mpiexec" ;;
      mpi:mpich) ln -s "$FAKE/debian/mpicc.mpich" "$dir/mpicc"; ln -s "$FAKE/debian/mpiexec.hydra" "$dir/mpiexec" ;;
      mpi:mixed) ln -s "$FAKE/debian/opal_wrapper" "$dir/mpicc"; ln -s "$FAKE/debian/mpiexec.hydra" "$dir/mpiexec" ;;
      mpi:other) ln -s "$FAKE/debian/mpicc.other" "$dir/mpicc"; ln -s "$FAKE/debian/mpicc.other" "$dir/mpiexec" ;;
      *) printf '#!/bin/sh\necho "%s $*" >> "$FAKE_LOG"\n' "$c" > "$dir/$c" ;;
    esac
  done
  chmod +x "$dir"/* 2> /dev/null
  case $system in
    root | user) echo "$dir:$FAKE/sys:$FAKE/deb:$FAKE/sudo" ;;
    user-sudo-refuses) echo "$dir:$FAKE/sys:$FAKE/deb:$FAKE/sudo-refuses" ;;
    user-no-sudo) echo "$dir:$FAKE/sys:$FAKE/deb" ;;
    bare) echo "$dir:$FAKE/sys" ;;
  esac
}
uid_for() { [ "$1" = root ] && echo 0 || echo 1000; }

# The tests' own packages, as the script lists them (the cases check the choice, not
# the list).
TEST_PACKAGES=$(sed -n '/^test_packages=(/,/^)/s/^ *\([a-z0-9][a-z0-9.+-]*\) *$/\1/p' "$SCRIPTS/install-deps.sh" | xargs)
[ -n "$TEST_PACKAGES" ] || fail "no test_packages list found in install-deps.sh"

# install-deps.sh: mode, DRIVES_MPI, system, installed packages, commands on PATH ->
# the packages it installs ("-" for none), whether it asked sudo, its exit status and a
# text its output holds ("-": no check).
OPENMPI_DEB="openmpi-bin libopenmpi-dev"
MPICH_DEB="mpich libmpich-dev"
install_cases=(
  # mode | DRIVES_MPI | system | installed | commands | installs | sudo | status | says
  # Debian as root: what is missing, only that; tools that are there are not installed again.
  "run  |         | root | -                         | -                        | g++ cmake make $OPENMPI_DEB | no  | 0 | -"
  "run  |         | root | g++ cmake make            | -                        | g++ cmake make $OPENMPI_DEB | no  | 0 | -"
  "run  |         | root | -                         | $BUILD_TOOLS             | $OPENMPI_DEB                | no  | 0 | -"
  "run  |         | root | -                         | c++ cmake make           | gcc $OPENMPI_DEB            | no  | 0 | -"
  "run  |         | root | -                         | clang clang++ cmake      | make $OPENMPI_DEB           | no  | 0 | -"
  "run  |         | root | $MPICH_DEB                | $BUILD_TOOLS             | -                           | no  | 0 | -"
  "run  |         | root | libmpich-dev              | $BUILD_TOOLS             | mpich                       | no  | 0 | -"
  "test |         | root | $MPICH_DEB                | $BUILD_TOOLS node npm    | $TEST_PACKAGES              | no  | 0 | -"
  "run  |         | root | $MPICH_DEB openmpi-bin    | $BUILD_TOOLS             | libopenmpi-dev              | no  | 0 | -"
  "run  | openmpi | root | $MPICH_DEB                | $BUILD_TOOLS             | $OPENMPI_DEB                | no  | 0 | -"
  "test | mpich   | root | $OPENMPI_DEB $TEST_PACKAGES | $BUILD_TOOLS node npm  | $MPICH_DEB                  | no  | 0 | -"
  # Node.js and npm by command: one from elsewhere (NodeSource's, with its own npm) is kept.
  "test |         | root | $MPICH_DEB $TEST_PACKAGES | $BUILD_TOOLS         | nodejs npm                  | no  | 0 | -"
  "test |         | root | $MPICH_DEB $TEST_PACKAGES | $BUILD_TOOLS node npm | -                         | no  | 0 | -"
  "run  | MPICH   | root | $MPICH_DEB                | $BUILD_TOOLS             | -                           | no  | 0 | -"
  "run  | lam     | root | -                         | $BUILD_TOOLS             | -                           | no  | 2 | DRIVES_MPI must be openmpi, mpich or path"
  "deploy |       | root | -                         | $BUILD_TOOLS             | -                           | no  | 2 | usage"
  # The mpicc and mpiexec on PATH decide: Debian's (through the alternatives' links) are
  # that MPI's packages; anything else is used as it is.
  "run  |         | root | $OPENMPI_DEB libmpich-dev | $BUILD_TOOLS mpi:mpich   | mpich                       | no  | 0 | -"
  "run  |         | root | $OPENMPI_DEB              | $BUILD_TOOLS mpi:openmpi | -                           | no  | 0 | -"
  "run  |         | root | $MPICH_DEB                | $BUILD_TOOLS mpi:mixed   | -                           | no  | 0 | -"
  "run  |         | root | -                         | $BUILD_TOOLS mpi:mixed   | $OPENMPI_DEB                | no  | 0 | -"
  "run  |         | root | -                         | $BUILD_TOOLS mpi:other   | -                           | no  | 0 | -"
  "run  |         | root | -                         | $BUILD_TOOLS mpi:module  | -                           | no  | 0 | -"
  "run  | mpich   | root | -                         | $BUILD_TOOLS mpi:module  | $MPICH_DEB                  | no  | 0 | -"
  # A module's MPI on PATH, unknown to the package database: nothing installed, no sudo.
  "run  |         | user | -                         | $BUILD_TOOLS mpi:module  | -                           | no  | 0 | -"
  "run  |         | user-no-sudo | -                 | $BUILD_TOOLS mpi:module  | -                           | no  | 0 | -"
  "run  | path    | user | $OPENMPI_DEB              | $BUILD_TOOLS mpi:openmpi | -                           | no  | 0 | -"
  "run  | Path    | user-no-sudo | -                 | $BUILD_TOOLS mpi:module  | -                           | no  | 0 | -"
  # An MPI on PATH is never installed: asked for and missing, it is named.
  "run  | path    | root | -                         | $BUILD_TOOLS             | -                           | no  | 1 | an MPI's C compiler wrapper (mpicc on PATH)"
  "run  | path    | root | -                         | $BUILD_TOOLS mpiexec     | -                           | no  | 1 | module load openmpi or module load mpich"
  "run  | path    | root | -                         | mpi:module               | g++ cmake make              | no  | 0 | -"
  # No package database at all: the MPI on PATH, and what is missing is named.
  "run  |         | bare | -                         | $BUILD_TOOLS mpi:module  | -                           | no  | 0 | -"
  "test |         | bare | -                         | $BUILD_TOOLS node npm mpi:module | -                          | no  | 0 | CMake names any that is missing"
  "run  |         | bare | -                         | $BUILD_TOOLS             | -                           | no  | 1 | an MPI's launcher (mpiexec on PATH)"
  "run  |         | bare | -                         | c++ cc make mpi:module   | -                           | no  | 1 | CMake 3.18 or later (cmake)"
  "run  | mpich   | bare | -                         | $BUILD_TOOLS mpi:module  | -                           | no  | 1 | mpich as Debian installs it"
  # Not root: through sudo when it lets us, otherwise named and not installed.
  "run  |         | user | $OPENMPI_DEB              | cc cmake make            | g++                         | yes | 0 | -"
  "run  |         | user-no-sudo | $OPENMPI_DEB      | cc cmake                 | -                           | no  | 1 | not root, and no sudo"
  "run  |         | user-no-sudo | $OPENMPI_DEB      | cc cmake                 | -                           | no  | 1 | RHEL-like: gcc-c++"
  "run  |         | user-sudo-refuses | $OPENMPI_DEB | cc cmake make            | -                           | yes | 1 | not root, and sudo does not let this user install"
  "test |         | user-no-sudo | $OPENMPI_DEB      | $BUILD_TOOLS mpi:openmpi | -                           | no  | 1 | Debian package libgtest-dev (for the tests)"
)
for c in "${install_cases[@]}"; do
  IFS='|' read -r mode choice system installed commands want want_sudo status says <<< "$c"
  mode=$(trim "$mode") choice=$(trim "$choice") system=$(trim "$system") installed=$(trim "$installed")
  commands=$(trim "$commands") want=$(trim "$want") want_sudo=$(trim "$want_sudo") status=$(trim "$status")
  says=$(trim "$says")
  [ "$installed" = - ] && installed=
  [ "$commands" = - ] && commands=
  : > "$FAKE_LOG"
  path=$(path_for "$system" "$commands")
  PATH=$path DRIVES_MPI=$choice FAKE_UID=$(uid_for "$system") FAKE_INSTALLED=$installed \
    "$BASH" "$SCRIPTS/install-deps.sh" "$mode" > "$FAKE/out" 2>&1 < /dev/null
  rc=$?
  got=$(sed -n 's/^apt-get .* install -y --no-install-recommends //p' "$FAKE_LOG")
  [ -z "$got" ] && got=-
  got_sudo=no
  grep -q '^sudo' "$FAKE_LOG" && got_sudo=yes
  said=yes
  [ "$says" != - ] && ! grep -qF -- "$says" "$FAKE/out" && said=no
  what="install-deps.sh $mode, DRIVES_MPI='$choice', $system, installed: ${installed:-nothing}, on PATH: ${commands:-nothing}"
  if [ "$got" = "$want" ] && [ "$got_sudo" = "$want_sudo" ] && [ "$rc" -eq "$status" ] && [ "$said" = yes ]; then
    pass "$what: installs $want, sudo $got_sudo, status $rc"
  else
    fail "$what: installs $got, sudo $got_sudo, status $rc, says '$says': $said;" \
      "expected $want, sudo $want_sudo, status $status"
    sed 's/^/    /' "$FAKE/out"
  fi
done

# The run command installs quietly: one line, whatever the package manager says; when
# installing fails, its output is shown and the status is not 0.
: > "$FAKE_LOG"
out=$(PATH=$(path_for root "") FAKE_INSTALLED= "$BASH" "$SCRIPTS/install-deps.sh" run 2>&1)
if [ "$out" = "Installing: g++ cmake make openmpi-bin libopenmpi-dev" ]; then
  pass "the run command's installation prints one line"
else
  fail "the run command's installation printed more than its one line:"
  printf '%s\n' "$out" | sed 's/^/    /'
fi
out=$(PATH=$(path_for root "$BUILD_TOOLS") FAKE_APT_FAILS=1 FAKE_INSTALLED= "$BASH" "$SCRIPTS/install-deps.sh" run 2>&1)
rc=$?
if [ "$rc" -ne 0 ] && [[ $out == *"E: Unable to locate package"* ]]; then
  pass "a failed quiet installation shows the package manager's output and fails"
else
  fail "a failed quiet installation: status $rc, output:"
  printf '%s\n' "$out" | sed 's/^/    /'
fi
# What cannot be installed is named in full, each with its way, and nothing is installed
# even when some of it could be.
: > "$FAKE_LOG"
out=$(PATH=$(path_for root "c++ cc") DRIVES_MPI=path "$BASH" "$SCRIPTS/install-deps.sh" run 2>&1 < /dev/null)
want="install-deps.sh: missing, and not installable here (an MPI on PATH is never installed by these scripts):
  CMake 3.18 or later (cmake)
      how to get it: Debian/Ubuntu: cmake; RHEL-like: cmake; on a cluster: module load cmake; Spack: spack install cmake; pip install --user cmake
  make
      how to get it: Debian/Ubuntu: make; RHEL-like: make
  an MPI's C compiler wrapper (mpicc on PATH)
      how to get it: module load openmpi or module load mpich (module avail lists the site's MPIs); Spack: spack install mpich, then spack load mpich; Debian/Ubuntu: openmpi-bin libopenmpi-dev or mpich libmpich-dev; RHEL-like: openmpi-devel or mpich-devel, then module load mpi/openmpi-x86_64 or mpi/mpich-x86_64
  an MPI's launcher (mpiexec on PATH)
      how to get it: module load openmpi or module load mpich (module avail lists the site's MPIs); Spack: spack install mpich, then spack load mpich; Debian/Ubuntu: openmpi-bin libopenmpi-dev or mpich libmpich-dev; RHEL-like: openmpi-devel or mpich-devel, then module load mpi/openmpi-x86_64 or mpi/mpich-x86_64
Nothing was installed or built; run again once these are on PATH (or installed)."
if [ "$out" = "$want" ] && ! grep -q '^apt-get' "$FAKE_LOG"; then
  pass "what cannot be installed is named with its ways, and nothing is installed"
else
  fail "the message for what cannot be installed:"
  printf '%s\n' "$out" | sed 's/^/    /'
fi

# While the tests' packages are installed, Debian starts none of their services (the
# policy-rc.d in place refuses with 101); afterwards the one that was there before, if
# any, is back as it was, also when the installation failed.
# system | policy-rc.d before | apt-get fails | status
policy_cases=(
  "root | none   | no  | 0"
  "root | site's | no  | 0"
  "root | site's | yes | 100"
  "user | site's | no  | 0"
)
for c in "${policy_cases[@]}"; do
  IFS='|' read -r system before fails status <<< "$c"
  system=$(trim "$system") before=$(trim "$before") fails=$(trim "$fails") status=$(trim "$status")
  rm -f "$DRIVES_POLICY_RC_D"
  if [ "$before" = "site's" ]; then
    printf '#!/bin/sh\n# the site'"'"'s own\nexit 0\n' > "$DRIVES_POLICY_RC_D"
    chmod 750 "$DRIVES_POLICY_RC_D"
  fi
  before_state=$(stat -c '%a' "$DRIVES_POLICY_RC_D" 2> /dev/null; cat "$DRIVES_POLICY_RC_D" 2> /dev/null)
  : > "$FAKE_LOG"
  apt_fails=
  [ "$fails" = yes ] && apt_fails=1
  PATH=$(path_for "$system" "$BUILD_TOOLS node npm") FAKE_UID=$(uid_for "$system") FAKE_APT_FAILS=$apt_fails \
    FAKE_INSTALLED="$OPENMPI_DEB" "$BASH" "$SCRIPTS/install-deps.sh" test > "$FAKE/out" 2>&1 < /dev/null
  rc=$?
  after_state=$(stat -c '%a' "$DRIVES_POLICY_RC_D" 2> /dev/null; cat "$DRIVES_POLICY_RC_D" 2> /dev/null)
  answer=$(sed -n 's/^policy-rc.d answers //p' "$FAKE_LOG")
  leftovers=$(ls "$FAKE" | grep -c '^policy-rc\.d.')
  what="install-deps.sh test as $system, policy-rc.d before: $before, apt-get fails: $fails"
  if [ "$rc" -eq "$status" ] && [ "$answer" = 101 ] && [ "$after_state" = "$before_state" ] && [ "$leftovers" -eq 0 ]; then
    pass "$what: services held back (101), policy-rc.d as before, status $rc"
  else
    fail "$what: status $rc (expected $status), policy-rc.d answered '$answer' (expected 101)," \
      "as before afterwards: $([ "$after_state" = "$before_state" ] && echo yes || echo no), left over: $leftovers"
    sed 's/^/    /' "$FAKE/out"
  fi
done
rm -f "$DRIVES_POLICY_RC_D"

# run-benchmark.sh from start to launch: system, DRIVES_MPI, installed, commands on PATH
# -> status, and the compiler wrapper and launcher CMake was given (PATH: the case's
# directory on PATH), or "-" when CMake never ran.
run_cases=(
  # system | DRIVES_MPI | installed | commands | status | configured with
  "user-no-sudo |      | -            | $BUILD_TOOLS mpi:module  | 0 | PATH/mpicc PATH/mpiexec"
  "bare         |      | -            | $BUILD_TOOLS mpi:module  | 0 | PATH/mpicc PATH/mpiexec"
  "user         | path | $OPENMPI_DEB | $BUILD_TOOLS mpi:openmpi | 0 | PATH/mpicc PATH/mpiexec"
  "user-no-sudo |      | -            | c++ cc cmake mpi:module  | 1 | -"
  "user-sudo-refuses | | $OPENMPI_DEB | cc cmake make            | 1 | -"
  "bare         |      | -            | $BUILD_TOOLS             | 1 | -"
)
for c in "${run_cases[@]}"; do
  IFS='|' read -r system choice installed commands status want <<< "$c"
  system=$(trim "$system") choice=$(trim "$choice") installed=$(trim "$installed")
  commands=$(trim "$commands") status=$(trim "$status") want=$(trim "$want")
  [ "$installed" = - ] && installed=
  : > "$FAKE_LOG"
  path=$(path_for "$system" "$commands")
  repo=$FAKE/repo
  rm -rf "$repo"
  mkdir -p "$repo"
  cp -r "$SCRIPTS" "$repo/scripts"
  PATH=$path DRIVES_MPI=$choice FAKE_UID=$(uid_for "$system") FAKE_INSTALLED=$installed \
    "$BASH" "$repo/scripts/run-benchmark.sh" 2 > "$FAKE/out" 2>&1 < /dev/null
  rc=$?
  dir=${path%%:*}
  got=$(sed -n "s|^cmake -S $repo -B $repo/build -DMPI_C_COMPILER:FILEPATH=\([^ ]*\) -DMPIEXEC_EXECUTABLE:FILEPATH=\([^ ]*\) .*|\1 \2|p" "$FAKE_LOG")
  got=${got//$dir/PATH}
  got=${got//$FAKE\/debian/debian}
  [ -z "$got" ] && got=-
  calls=$(grep -c '^cmake\|^make\|mpiexec -n\|^apt-get' "$FAKE_LOG")
  what="run-benchmark.sh 2, $system, DRIVES_MPI='$choice', installed: ${installed:-nothing}, on PATH: $commands"
  if [ "$want" = - ]; then
    # Nothing built, nothing installed, nothing started.
    if [ "$rc" -eq "$status" ] && [ "$calls" -eq 0 ] && grep -q "Nothing was installed or built" "$FAKE/out"; then
      pass "$what: status $rc, says what is missing, builds nothing"
    else
      fail "$what: status $rc, calls:"
      sed 's/^/    /' "$FAKE_LOG" "$FAKE/out"
    fi
  elif [ "$rc" -eq "$status" ] && [ "$got" = "$want" ] && grep -q "^cmake --build $repo/build" "$FAKE_LOG" &&
       grep -q "^$dir/mpiexec -n 2 $repo/build/drives_mpi_ppc64_freebsd" "$FAKE_LOG" &&
       ! grep -q '^apt-get\|^sudo' "$FAKE_LOG"; then
    pass "$what: builds with $want and starts the job, installs nothing"
  else
    fail "$what: status $rc, configured with $got; expected $want; calls:"
    sed 's/^/    /' "$FAKE_LOG" "$FAKE/out"
  fi
done
# The run command's configuration: the reader left to CMake's own default, tests and
# bench programs off.
: > "$FAKE_LOG"
PATH=$(path_for bare "$BUILD_TOOLS mpi:module") FAKE_UID=1000 \
  "$BASH" "$repo/scripts/run-benchmark.sh" 2 > /dev/null 2>&1 < /dev/null
if grep -q -- "-DBUILD_TESTING=OFF -DBUILD_BENCH_PROGRAMS=OFF -UBUILD_RESULTS_READER\$" "$FAKE_LOG"; then
  pass "the run command leaves the reader to CMake's default"
else
  fail "the run command's configuration:"
  sed 's/^/    /' "$FAKE_LOG"
fi

# The build directory of each MPI.
for c in "openmpi|build|mpicc.openmpi mpiexec.openmpi" "mpich|build-mpich|mpicc.mpich mpiexec.mpich" \
    "path|build|mpicc mpiexec"; do
  IFS='|' read -r choice want_dir want_tools <<< "$c"
  got=$(source "$SCRIPTS/choose-mpi.sh" && DRIVES_MPI=$choice choose_mpi && echo "$MPI_BUILD $MPI_CC $MPI_EXEC")
  if [ "$got" = "$want_dir $want_tools" ]; then
    pass "$choice builds in $want_dir with ${want_tools/ / and runs with }"
  else
    fail "$choice: got '$got'"
  fi
done

# A build directory is configured for the chosen MPI's wrapper and launcher, and started
# afresh only when its cache holds another MPI's wrapper (whatever the entry's type).
STUBS=$FAKE/stubs
mkdir "$STUBS"
printf '#!/bin/sh\necho "cmake $*" >> "$FAKE_LOG"\n' > "$STUBS/cmake"
for tool in mpicc.openmpi mpiexec.openmpi mpicc.mpich mpiexec.mpich; do
  printf '#!/bin/sh\n' > "$STUBS/$tool"
done
chmod +x "$STUBS/"*
# The system's alternatives: mpicc -> the alternatives' link -> OpenMPI's wrapper.
mkdir "$STUBS/alternatives"
ln -s "$STUBS/mpicc.openmpi" "$STUBS/alternatives/mpicc"
ln -s "$STUBS/alternatives/mpicc" "$STUBS/mpicc"
cache_cases=(
  # chosen | cache entry of the wrapper                          | cache afterwards
  "mpich   | MPI_C_COMPILER:FILEPATH=$STUBS/mpicc.openmpi         | dropped"
  "mpich   | MPI_C_COMPILER:FILEPATH=/usr/bin/mpicc                | dropped"
  "mpich   | MPI_C_COMPILER:FILEPATH=$STUBS/mpicc.mpich           | kept"
  "mpich   | MPI_C_COMPILER:UNINITIALIZED=$STUBS/mpicc.mpich      | kept"
  "openmpi | MPI_C_COMPILER:FILEPATH=$STUBS/mpicc.mpich           | dropped"
  # Compared by the file each resolves to: a build by hand through the alternatives'
  # mpicc, or with a wrapper named without its directory, is the same MPI.
  "openmpi | MPI_C_COMPILER:FILEPATH=$STUBS/mpicc                 | kept"
  "mpich   | MPI_C_COMPILER:FILEPATH=$STUBS/mpicc                 | dropped"
  "mpich   | MPI_C_COMPILER:FILEPATH=mpicc.mpich                  | kept"
  "openmpi | MPI_C_COMPILER:FILEPATH=$STUBS/gone/mpicc.openmpi    | dropped"
  "openmpi | MPI_C_COMPILER:FILEPATH=                             | dropped"
)
for c in "${cache_cases[@]}"; do
  IFS='|' read -r choice entry want <<< "$c"
  choice=$(trim "$choice") entry=$(trim "$entry") want=$(trim "$want")
  dir=$FAKE/build
  mkdir -p "$dir/CMakeFiles"
  printf 'CMAKE_BUILD_TYPE:STRING=Release\n%s\n' "$entry" > "$dir/CMakeCache.txt"
  : > "$FAKE_LOG"
  (PATH=$STUBS:$PATH && source "$SCRIPTS/choose-mpi.sh" && DRIVES_MPI=$choice choose_mpi &&
    configure_build "$REPO" "$dir" -DBUILD_TESTING=ON) 2> /dev/null
  got=kept
  [ -f "$dir/CMakeCache.txt" ] || got=dropped
  expected_call="cmake -S $REPO -B $dir -DMPI_C_COMPILER:FILEPATH=$STUBS/mpicc.$choice"
  expected_call+=" -DMPIEXEC_EXECUTABLE:FILEPATH=$STUBS/mpiexec.$choice -DBUILD_TESTING=ON"
  what="$choice, cache with ${entry/$STUBS/STUBS}"
  if [ "$got" = "$want" ] && [ "$(cat "$FAKE_LOG")" = "$expected_call" ]; then
    pass "$what: cache $want, configured for $choice"
  else
    fail "$what: cache $got (expected $want); cmake called as:"
    sed 's/^/    /' "$FAKE_LOG"
  fi
done

# run-benchmark.sh's launcher flags: launcher's version text, uid, ranks, cores,
# MPIEXEC_PREFLAGS -> flags.
OPENMPI4='mpiexec (OpenRTE) 4.1.4'
OPENMPI5='mpiexec (Open MPI) 5.0.3'
HYDRA='HYDRA build details:\n    Version:                                 4.0.2'
flag_cases=(
  "$OPENMPI4 | 0    | 4 | 2 |             | --allow-run-as-root --oversubscribe"
  "$OPENMPI4 | 0    | 2 | 2 |             | --allow-run-as-root"
  "$OPENMPI5 | 1000 | 3 | 2 |             | --oversubscribe"
  "$OPENMPI5 | 1000 | 2 | 4 |             | -"
  "$HYDRA    | 0    | 4 | 2 |             | -"
  "$HYDRA    | 0    | 4 | 2 | -ppn 2      | -ppn 2"
  "$OPENMPI4 | 0    | 4 | 2 | --bind-to none | --bind-to none"
)
for c in "${flag_cases[@]}"; do
  IFS='|' read -r version uid ranks cores preflags want <<< "$c"
  version=$(trim "$version") uid=$(trim "$uid") ranks=$(trim "$ranks") cores=$(trim "$cores")
  preflags=$(trim "$preflags") want=$(trim "$want")
  printf '#!/bin/sh\nprintf "%s\\n"\n' "$version" > "$FAKE/sys/fake-mpiexec"
  chmod +x "$FAKE/sys/fake-mpiexec"
  got=$(PATH=$FAKE/sys:$PATH && source "$SCRIPTS/choose-mpi.sh" &&
    FAKE_UID=$uid FAKE_CORES=$cores MPIEXEC_PREFLAGS=$preflags launcher_flags fake-mpiexec "$ranks" &&
    echo "${LAUNCHER_FLAGS[*]}")
  [ -z "$got" ] && got=-
  what="launcher '${version%%\\n*}', uid $uid, $ranks ranks on $cores cores, MPIEXEC_PREFLAGS '$preflags'"
  if [ "$got" = "$want" ]; then
    pass "$what: $want"
  else
    fail "$what: got $got, expected $want"
  fi
done

finish

#!/usr/bin/env bash
# The scripts' choice of MPI and of what to install, and the launcher flags of
# run-benchmark.sh, against a fake package database: dpkg-query, apt-get, sudo, id and
# nproc are stand-ins on PATH, so nothing is installed and any user can run it.
#
# Usage: choose_mpi_test.sh REPO
set -u

REPO=${1:?usage: $0 REPO}
SCRIPTS=$REPO/scripts
FAILURES=0
fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}
pass() { echo "ok: $*"; }

FAKE=$(mktemp -d "${TMPDIR:-/tmp}/choose-mpi-test.XXXXXX") || exit 1
trap 'rm -rf "$FAKE"' EXIT
mkdir "$FAKE/bin"

# Installed packages: the words of $FAKE_INSTALLED.
cat > "$FAKE/bin/dpkg-query" << 'EOF'
#!/usr/bin/env bash
package=${!#}
for p in $FAKE_INSTALLED; do
  if [ "$p" = "$package" ]; then printf 'install ok installed'; exit 0; fi
done
echo "dpkg-query: no packages found matching $package" >&2
exit 1
EOF
# Records every call in $FAKE_LOG and talks as much as the real one; fails on
# "install" when $FAKE_APT_FAILS is set.
cat > "$FAKE/bin/apt-get" << 'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >> "$FAKE_LOG"
for p in "$@"; do echo "Setting up $p ..."; done
if [[ " $* " == *" install "* ]] && [ -n "${FAKE_APT_FAILS:-}" ]; then
  echo "E: Unable to locate package" >&2
  exit 100
fi
exit 0
EOF
cat > "$FAKE/bin/sudo" << 'EOF'
#!/usr/bin/env bash
echo "sudo" >> "$FAKE_LOG"
exec "$@"
EOF
cat > "$FAKE/bin/id" << 'EOF'
#!/usr/bin/env bash
echo "$FAKE_UID"
EOF
cat > "$FAKE/bin/nproc" << 'EOF'
#!/usr/bin/env bash
echo "$FAKE_CORES"
EOF
chmod +x "$FAKE/bin/"*
export PATH=$FAKE/bin:$PATH FAKE_LOG=$FAKE/log FAKE_UID=0 FAKE_CORES=2
unset DRIVES_MPI MPIEXEC_PREFLAGS FAKE_APT_FAILS

BUILD_TOOLS="g++ cmake make"
# The tests' own packages, as the script lists them (the cases check the choice, not
# the list).
TEST_PACKAGES=$(sed -n '/^test_packages=(/,/^)/s/^ *\([a-z0-9][a-z0-9.+-]*\) *$/\1/p' "$SCRIPTS/install-deps.sh" | xargs)
[ -n "$TEST_PACKAGES" ] || fail "no test_packages list found in install-deps.sh"

# install-deps.sh: MODE, DRIVES_MPI, installed packages -> the packages it installs
# ("-" for none) and its exit status.
install_cases=(
  # mode | DRIVES_MPI | installed                                | installs                                     | status
  "run   |            |                                          | g++ cmake make openmpi-bin libopenmpi-dev    | 0"
  "run   |            | $BUILD_TOOLS mpich libmpich-dev          | -                                            | 0"
  "run   |            | $BUILD_TOOLS libmpich-dev                | mpich                                        | 0"
  "test  |            | $BUILD_TOOLS mpich libmpich-dev          | $TEST_PACKAGES                               | 0"
  "run   |            | $BUILD_TOOLS mpich libmpich-dev openmpi-bin | libopenmpi-dev                            | 0"
  "run   | openmpi    | $BUILD_TOOLS mpich libmpich-dev          | openmpi-bin libopenmpi-dev                   | 0"
  "test  | mpich      | $BUILD_TOOLS openmpi-bin libopenmpi-dev $TEST_PACKAGES | mpich libmpich-dev             | 0"
  "run   | MPICH      | $BUILD_TOOLS mpich libmpich-dev          | -                                            | 0"
  "run   | lam        | $BUILD_TOOLS                             | -                                            | 2"
  "deploy|            | $BUILD_TOOLS                             | -                                            | 2"
)
trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
for c in "${install_cases[@]}"; do
  IFS='|' read -r mode choice installed want status <<< "$c"
  mode=$(trim "$mode") choice=$(trim "$choice") installed=$(trim "$installed")
  want=$(trim "$want") status=$(trim "$status")
  : > "$FAKE_LOG"
  DRIVES_MPI=$choice FAKE_INSTALLED=$installed bash "$SCRIPTS/install-deps.sh" "$mode" > "$FAKE/out" 2>&1
  rc=$?
  got=$(sed -n 's/^apt-get .* install -y --no-install-recommends //p' "$FAKE_LOG")
  [ -z "$got" ] && got=-
  what="install-deps.sh $mode, DRIVES_MPI='$choice', installed: ${installed:-nothing}"
  if [ "$got" = "$want" ] && [ "$rc" -eq "$status" ]; then
    pass "$what: installs $want, status $rc"
  else
    fail "$what: installs $got with status $rc; expected $want with status $status"
    sed 's/^/    /' "$FAKE/out"
  fi
done

# The run command installs quietly: one line, whatever the package manager says; when
# installing fails, its output is shown and the status is not 0.
: > "$FAKE_LOG"
out=$(FAKE_INSTALLED= bash "$SCRIPTS/install-deps.sh" run 2>&1)
if [ "$out" = "Installing: g++ cmake make openmpi-bin libopenmpi-dev" ]; then
  pass "the run command's installation prints one line"
else
  fail "the run command's installation printed more than its one line:"
  printf '%s\n' "$out" | sed 's/^/    /'
fi
out=$(FAKE_APT_FAILS=1 FAKE_INSTALLED="$BUILD_TOOLS" bash "$SCRIPTS/install-deps.sh" run 2>&1)
rc=$?
if [ "$rc" -ne 0 ] && [[ $out == *"E: Unable to locate package"* ]]; then
  pass "a failed quiet installation shows the package manager's output and fails"
else
  fail "a failed quiet installation: status $rc, output:"
  printf '%s\n' "$out" | sed 's/^/    /'
fi
# Not root: through sudo.
: > "$FAKE_LOG"
FAKE_UID=1000 FAKE_INSTALLED="$BUILD_TOOLS" bash "$SCRIPTS/install-deps.sh" run > /dev/null 2>&1
if grep -qx sudo "$FAKE_LOG" && grep -q "install -y --no-install-recommends openmpi-bin libopenmpi-dev" "$FAKE_LOG"; then
  pass "an ordinary user installs through sudo"
else
  fail "an ordinary user's installation did not go through sudo:"
  sed 's/^/    /' "$FAKE_LOG"
fi

# The build directory of each MPI.
for c in "openmpi|build" "mpich|build-mpich"; do
  IFS='|' read -r choice want <<< "$c"
  got=$(source "$SCRIPTS/choose-mpi.sh" && DRIVES_MPI=$choice choose_mpi && echo "$MPI_BUILD $MPI_CC $MPI_EXEC")
  if [ "$got" = "$want mpicc.$choice mpiexec.$choice" ]; then
    pass "$choice builds in $want with mpicc.$choice and runs with mpiexec.$choice"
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
cache_cases=(
  # chosen | cache entry of the wrapper                          | cache afterwards
  "mpich   | MPI_C_COMPILER:FILEPATH=$STUBS/mpicc.openmpi         | dropped"
  "mpich   | MPI_C_COMPILER:FILEPATH=/usr/bin/mpicc                | dropped"
  "mpich   | MPI_C_COMPILER:FILEPATH=$STUBS/mpicc.mpich           | kept"
  "mpich   | MPI_C_COMPILER:UNINITIALIZED=$STUBS/mpicc.mpich      | kept"
  "openmpi | MPI_C_COMPILER:FILEPATH=$STUBS/mpicc.mpich           | dropped"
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
  printf '#!/bin/sh\nprintf "%s\\n"\n' "$version" > "$FAKE/bin/fake-mpiexec"
  chmod +x "$FAKE/bin/fake-mpiexec"
  got=$(source "$SCRIPTS/choose-mpi.sh" &&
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

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"

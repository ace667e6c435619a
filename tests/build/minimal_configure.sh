#!/usr/bin/env bash
# A site with only a C++17 compiler, CMake and an MPI: with the optional libraries
# hidden from CMake (CMAKE_DISABLE_FIND_PACKAGE_...), a fresh build directory builds and
# installs the benchmark alone, and the configuration says once what it left out and
# which packages bring each part. Asking for a part explicitly (-DBUILD_...=ON) whose
# library is hidden stops the configuration with the library's name.
#
# Usage: minimal_configure.sh SOURCE WORK [CMAKE_ARGS...]
#   CMAKE_ARGS: the compilers and MPI of the build under test, handed on to the new one
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
SOURCE=$1 WORK=$2
shift 2
SITE=("$@")
BUILD=$WORK/minimal
rm -rf "$WORK"
mkdir -p "$WORK"

hide() { # hide PACKAGE...: the arguments that hide exactly these (and show the others)
  local p
  for p in nlohmann_json CLI11 OpenSSL GTest; do
    if [[ " $* " == *" $p "* ]]; then echo "-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON"; else echo "-DCMAKE_DISABLE_FIND_PACKAGE_$p=OFF"; fi
  done
}

# A site's own support contact for the banner, with the characters a C string and a
# shell would trip over.
CONTACT='HPC help desk "24/7" <hpc-help@site.example> \ ext. 42'

# ---- Everything optional hidden: the benchmark alone, and one message.
mapfile -t hidden < <(hide nlohmann_json CLI11 OpenSSL GTest)
if cmake -S "$SOURCE" -B "$BUILD" "${SITE[@]}" "${hidden[@]}" -DDRIVES_SUPPORT_CONTACT="$CONTACT" \
    > "$WORK/configure.out" 2> "$WORK/configure.err"; then
  pass "configures with the optional libraries hidden"
else
  fail "configure failed with the optional libraries hidden:"
  cat "$WORK/configure.err"
fi
messages=$(grep -c '^Left out' "$WORK/configure.err")
[ "$messages" -eq 1 ] && pass "one message on what was left out" ||
  fail "$messages messages starting \"Left out\" on standard error, expected 1"
echo "--- the message:"
sed -n '/^Left out/,/^[^ L]/p' "$WORK/configure.err"
echo "---"
# Each part left out, with the libraries it lacks and the Debian packages that bring them.
while IFS='|' read -r option lacks; do
  line=$(grep -F "($option): needs " "$WORK/configure.err")
  if [ -z "$line" ]; then
    fail "the message does not name $option"
  elif [[ "$line" == *"$lacks"* ]]; then
    pass "$option left out for want of $lacks"
  else
    fail "$option: expected \"$lacks\" in: $line"
  fi
done <<'CASES'
BUILD_RESULTS_READER|nlohmann-json 3 (Debian: nlohmann-json3-dev), CLI11 (Debian: libcli11-dev), OpenSSL's libcrypto (Debian: libssl-dev)
BUILD_PREVIEW|nlohmann-json 3 (Debian: nlohmann-json3-dev), CLI11 (Debian: libcli11-dev)
BUILD_HEALTH|nlohmann-json 3 (Debian: nlohmann-json3-dev), CLI11 (Debian: libcli11-dev)
BUILD_TESTING|GoogleTest (Debian: libgtest-dev)
BUILD_BENCH_PROGRAMS|CLI11 (Debian: libcli11-dev)
CASES

if cmake --build "$BUILD" -j "$(nproc)" > "$WORK/build.out" 2>&1; then
  pass "builds"
else
  fail "the build failed:"
  tail -30 "$WORK/build.out"
fi
[ -x "$BUILD/drives_mpi_ppc64_freebsd" ] && pass "the benchmark is built" || fail "no benchmark in $BUILD"
for absent in drives_results drives_preview drives_health tests/unit_tests bench/overhead_bench; do
  [ -e "$BUILD/$absent" ] && fail "$absent was built although left out" || pass "$absent is not built"
done
if cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.out" 2>&1; then
  check_file "$WORK/prefix/bin/drives_mpi_ppc64_freebsd" "$WORK/prefix/share/man/man1/drives_mpi_ppc64_freebsd.1"
  [ -e "$WORK/prefix/bin/drives_results" ] && fail "the reader was installed although not built" ||
    pass "no reader installed"
else
  fail "cmake --install failed:"
  cat "$WORK/install.out"
fi
# The configured contact is the banner's support line, and the module names it.
grep -aqF "For Support: $CONTACT" "$BUILD/drives_mpi_ppc64_freebsd" &&
  pass "the benchmark's banner line reads \"For Support: $CONTACT\"" ||
  fail "the benchmark holds no line \"For Support: $CONTACT\""
grep -aqF "For Support: hpc-benchmark-support@localhost" "$BUILD/drives_mpi_ppc64_freebsd" &&
  fail "the benchmark still holds the default support contact"
grep -qF "For support: $CONTACT" "$WORK"/prefix/share/modulefiles/drives/*.lua &&
  pass "the module's help names the support contact" || fail "the module's help does not name \"$CONTACT\""

# ---- A part asked for explicitly without its library: a configure error naming it.
# (The same build directory: each case sets all five options and what is hidden.) The
# configuration names the first library it misses; a case whose part also needs a library
# this machine does not have at all would hear of that one first, and is skipped, said so.
installed() { # installed PACKAGE: CMake finds the package's configuration here
  (cd "$WORK" && cmake --find-package -DNAME="$1" -DCOMPILER_ID=GNU -DLANGUAGE=CXX -DMODE=EXIST > /dev/null 2>&1)
}
needs() { # needs OPTION: the CMake packages the part needs
  case $1 in
    BUILD_RESULTS_READER) echo nlohmann_json CLI11 OpenSSL ;;
    BUILD_PREVIEW | BUILD_HEALTH) echo nlohmann_json CLI11 ;;
    BUILD_BENCH_PROGRAMS) echo CLI11 ;;
    BUILD_TESTING) echo GTest ;;
  esac
}
while IFS='|' read -r option package name; do
  absent=
  for other in $(needs "$option"); do
    [ "$other" = "$package" ] || installed "$other" || absent+=" $other"
  done
  if [ -n "$absent" ]; then
    echo "SKIP (this case): -D$option=ON with $package hidden: this machine has no$absent, which the" \
      "configuration would name first"
    continue
  fi
  mapfile -t hidden < <(hide "$package")
  asked=()
  for o in BUILD_RESULTS_READER BUILD_PREVIEW BUILD_HEALTH BUILD_TESTING BUILD_BENCH_PROGRAMS; do
    [ "$o" = "$option" ] && asked+=("-D$o=ON") || asked+=("-D$o=AUTO")
  done
  if cmake -S "$SOURCE" -B "$BUILD" "${SITE[@]}" "${hidden[@]}" "${asked[@]}" > "$WORK/explicit.out" 2>&1; then
    fail "-D$option=ON configured with $package hidden"
  elif tr -s ' \n' ' ' < "$WORK/explicit.out" | grep -qF "$option is ON, but $name (CMake package $package) was not found"; then
    pass "-D$option=ON with $package hidden: configure error naming $name"
  else
    fail "-D$option=ON with $package hidden failed without naming $name:"
    cat "$WORK/explicit.out"
  fi
done <<'CASES'
BUILD_RESULTS_READER|nlohmann_json|nlohmann-json 3
BUILD_RESULTS_READER|CLI11|CLI11
BUILD_RESULTS_READER|OpenSSL|OpenSSL's libcrypto
BUILD_PREVIEW|CLI11|CLI11
BUILD_HEALTH|nlohmann_json|nlohmann-json 3
BUILD_BENCH_PROGRAMS|CLI11|CLI11
BUILD_TESTING|GTest|GoogleTest
CASES

# ---- A support contact that is no line of text: a configure error naming the setting.
for bad in "" $'help desk\n<help@site.example>' $'help\tdesk'; do
  if cmake -S "$SOURCE" -B "$BUILD" "${SITE[@]}" -DDRIVES_SUPPORT_CONTACT="$bad" > "$WORK/contact.out" 2>&1; then
    fail "-DDRIVES_SUPPORT_CONTACT='$bad' configured"
  elif grep -qF "DRIVES_SUPPORT_CONTACT" "$WORK/contact.out"; then
    pass "-DDRIVES_SUPPORT_CONTACT='${bad//$'\n'/\\n}': configure error naming it"
  else
    fail "-DDRIVES_SUPPORT_CONTACT='$bad' failed without naming it:"
    cat "$WORK/contact.out"
  fi
done

finish

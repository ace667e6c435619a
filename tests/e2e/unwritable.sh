#!/usr/bin/env bash
# End to end, one process run by an unprivileged user (uid and gid 65534) in a directory
# that user cannot write: nothing can be created, the run still ends normally, the
# console says that the results could not be saved and where they were to be, and
# standard error says why, with one warning per failed measurement.
#
# Needs root and setpriv or runuser; exits 77 (skipped) without them.
#
# Usage: unwritable.sh MPIEXEC NUMPROC_FLAG EXE WORK [MPIEXEC_FLAGS...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
parse_args "$@"

skip() {
  echo "SKIPPED: $*"
  exit "$SKIP_CODE"
}

[ "$(id -u)" -eq 0 ] || skip "needs root to run the job as another user"

if command -v setpriv > /dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2> /dev/null; then
  AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
elif command -v runuser > /dev/null && runuser -u nobody -- true 2> /dev/null; then
  AS_USER=(runuser -u nobody --)
else
  skip "neither setpriv nor runuser can switch to uid 65534 here"
fi

# Everything the user needs lies in a fresh directory under /tmp, since the build tree
# may be closed to other users: the program (a copy), a home and temporary directory
# of its own for mpiexec, and the working directory, which stays root's.
BASE=$(mktemp -d /tmp/drives-e2e-unwritable.XXXXXX) || exit 1
trap 'rm -rf "$BASE"' EXIT
chmod 755 "$BASE"
mkdir -p "$BASE/bin" "$BASE/home/tmp" "$BASE/run"
cp "$EXE" "$BASE/bin/" && cp "$(type -P true)" "$BASE/bin/probe" || exit 1
chmod 755 "$BASE/bin" "$BASE/bin/"* "$BASE/run"
chown -R 65534:65534 "$BASE/home"
PROGRAM=$BASE/bin/$(basename "$EXE")

"${AS_USER[@]}" "$BASE/bin/probe" 2> /dev/null ||
  skip "the unprivileged user cannot run programs from $BASE/bin"
if "${AS_USER[@]}" sh -c ': > "$1/probe"' sh "$BASE/run" 2> /dev/null; then
  rm -f "$BASE/run/probe"
  skip "the unprivileged user can write $BASE/run all the same"
fi
rm -f "$BASE/bin/probe"

OUT=$WORK/unwritable
fresh_dir "$OUT"
CONSOLE=$OUT/console.txt
ERRORS=$OUT/stderr.txt
RUN=$BASE/run

cd "$RUN" || exit 1
CWD=$(pwd -P)
HOST0=$(uname -n)

run_job START END RC "$CONSOLE" "$ERRORS" \
  "${AS_USER[@]}" env HOME="$BASE/home" TMPDIR="$BASE/home/tmp" \
  "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 1 "$PROGRAM"

[ "$RC" -eq 0 ] && pass "exit status 0" || fail "exit status $RC"

# The name the console gives (it spans two lines: asctime's line feed is part of it).
lead="Results could not be saved in a file; they were to be at: $CWD/"
NAME=$(awk -v lead="$lead" '
  found { print; exit }
  index($0, lead) == 1 { printf "%s\n", substr($0, length(lead) + 1); found = 1 }' "$CONSOLE")
if [ -z "$NAME" ]; then
  fail "the console names no result file under $CWD"
  ZONE='?' ASCTIME='?'
else
  check_result_name "$NAME" "$START" "$END"
fi

# Apart from its closing line the console is that of a normal run, plus the line of
# the character read that found no file to open.
compare_golden "console" "$GOLDEN_DIR/unwritable_console.txt" "$CONSOLE"

# Standard error: one warning per measurement, after it, then the result-file message.
denied='(first: open: Permission denied)'
missing='(first: open: No such file or directory)'
expected_errors=$(
  printf '%s\n' \
    "warning: LowerFiles: <n> of <m> file operations failed on \"data64-ppc-low.tmp\" $denied" \
    "warning: HigherFiles: <n> of <m> file operations failed on \"data64-ppc-high.tmp\" $denied" \
    "warning: LowWrite: <n> of <m> file operations failed on \"data64-ppc-single.tmp\" $denied" \
    "warning: LowRead: <n> of <m> file operations failed on \"data64-ppc-single.tmp\" $missing" \
    "warning: HighRead: <n> of <m> file operations failed on \"data64-ppc-single.tmp\" $missing" \
    "warning: HighWrite: <n> of <m> file operations failed on \"data64-ppc-single\" $denied" \
    "drives_mpi_ppc64_freebsd: cannot write the result file $CWD/$NAME: Permission denied"
)
# A warning's counts must read "N of M" with 1 <= N <= M; they are masked once checked.
actual_errors=$(awk '
  /^warning: / && match($0, / [0-9]+ of [0-9]+ file operations /) {
    split(substr($0, RSTART + 1, RLENGTH - 1), f, " ")
    if (f[1] + 0 >= 1 && f[1] + 0 <= f[3] + 0)
      $0 = substr($0, 1, RSTART) "<n> of <m>" substr($0, RSTART + RLENGTH - length(" file operations "))
  }
  { print }' "$ERRORS")
if diff -u --label "expected standard error" --label "actual standard error (valid counts masked)" \
    <(printf '%s\n' "$expected_errors") <(printf '%s\n' "$actual_errors"); then
  pass "standard error holds the six warnings and the result-file message"
else
  fail "standard error differs (diff above)"
fi

# Nothing was created: no result file, no scratch file.
check_listing "$RUN"

finish

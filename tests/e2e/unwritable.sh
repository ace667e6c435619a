#!/usr/bin/env bash
# End to end, run by an unprivileged user (uid and gid 65534) in a directory that user
# cannot write: nothing can be created, the run still ends normally, the console says
# that the results could not be saved and where they were to be, and standard error
# says why, with one warning per failed measurement of every rank (and the program's
# progress reports, kept apart, where the machine is slow enough for them).
#
# One process, or as many as UNWRITABLE_PROCESSES says (2 or more: rank 0 and workers
# on this host). With workers, each rank's standard error goes to a file of its own
# (the launcher would interleave the ranks' messages mid-line), and each worker adds one
# "Unable to open file" line to the console wherever the launcher forwards it.
#
# Needs root and setpriv or runuser; exits 77 (skipped) without them.
#
# Usage: [UNWRITABLE_PROCESSES=N] unwritable.sh MPIEXEC NUMPROC_FLAG EXE WORK [MPIEXEC_FLAGS...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
parse_args "$@"

NP=${UNWRITABLE_PROCESSES:-1}
if ! [[ $NP =~ ^[1-9][0-9]?$ ]]; then
  echo "UNWRITABLE_PROCESSES must be a number of processes from 1 to 99, not '$NP'" >&2
  exit 2
fi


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
[ "$NP" -gt 1 ] && OUT=${OUT}_np$NP
fresh_dir "$OUT"
CONSOLE=$OUT/console.txt
ERRORS=$OUT/stderr.txt
RUN=$BASE/run

cd "$RUN" || exit 1
CWD=$(pwd -P)
HOST0=$(uname -n)
HOST1=$HOST0
HOST2=$HOST0
job_hosts=()
for ((r = 0; r < NP; r++)); do job_hosts+=("$HOST0"); done
stderr_job "${job_hosts[@]}"

if [ "$NP" -eq 1 ]; then
  run_job START END RC "$CONSOLE" "$ERRORS" \
    "${AS_USER[@]}" env HOME="$BASE/home" TMPDIR="$BASE/home/tmp" \
    "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 1 "$PROGRAM"
else
  # One program per rank (MPMD), each sending its standard error to its own file in the
  # user's home; what the launcher itself writes to standard error stays in $ERRORS.
  to_file='f=$1; shift; exec "$@" 2> "$f"'
  ranks=()
  for ((r = 0; r < NP; r++)); do
    [ "$r" -gt 0 ] && ranks+=(:)
    ranks+=("$NUMPROC_FLAG" 1 sh -c "$to_file" sh "$BASE/home/stderr.rank$r" "$PROGRAM")
  done
  run_job START END RC "$CONSOLE" "$ERRORS" \
    "${AS_USER[@]}" env HOME="$BASE/home" TMPDIR="$BASE/home/tmp" \
    "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "${ranks[@]}"
  check_empty "the launcher's standard error" "$ERRORS"
  for ((r = 0; r < NP; r++)); do
    cp "$BASE/home/stderr.rank$r" "$OUT/" 2> /dev/null || : > "$OUT/stderr.rank$r"
    # The rank's progress reports, if the machine was slow enough, go apart.
    stderr_apart "$OUT/stderr.rank$r"
  done
fi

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
# the character read that found no file to open. A worker's own such line comes through
# the launcher at no fixed place: each of the NP - 1 expected ones is taken out where it
# stands between rank 0's lines, and the rest must match line for line.
if [ "$NP" -eq 1 ]; then
  compare_golden "console" "$GOLDEN_DIR/unwritable_console.txt" "$CONSOLE"
else
  EXPECTED=$OUT/console.expected.txt
  RANK0_CONSOLE=$OUT/console.rank0.txt
  CWD=$CWD ZONE=$ZONE ASCTIME=$ASCTIME HOST0=$HOST0 HOST1=$HOST1 HOST2=$HOST2 \
    expand_golden "$GOLDEN_DIR/unwritable_np${NP}_console.txt" > "$EXPECTED"
  # Walks the actual console (figures masked) along the expected one; an "Unable to open
  # file" line that the expected text does not have at that point is a worker's.
  if mask_numbers "$CONSOLE" | awk -v expected="$EXPECTED" -v extra_wanted=$((NP - 1)) -v out="$RANK0_CONSOLE" '
      BEGIN { while ((getline line < expected) > 0) want[++n] = line; printf "" > out }
      {
        if (i < n && $0 == want[i + 1]) { ++i; print > out; next }
        if ($0 == "Unable to open file") { ++extra; next }
        print > out
      }
      END {
        if (extra != extra_wanted) {
          printf "%d worker line(s) \"Unable to open file\" found, expected %d\n", extra, extra_wanted
          exit 1
        }
      }'; then
    pass "the console has one \"Unable to open file\" line of each worker"
  else
    fail "the workers' lines in the console are not as expected (above)"
  fi
  if diff -u --label "expected console" --label "actual console (figures masked, workers' lines out)" \
      "$EXPECTED" "$RANK0_CONSOLE"; then
    pass "console matches unwritable_np${NP}_console.txt"
  else
    fail "console differs from unwritable_np${NP}_console.txt (diff above)"
  fi
fi

# Standard error of each rank: one warning per measurement, after it; rank 0 then adds
# the result-file message.
denied='(first: open: Permission denied)'
missing='(first: open: No such file or directory)'
expected_errors() {
  local rank=$1 lead= low=data64-ppc-low.tmp high=data64-ppc-high.tmp chars=data64-ppc-single.tmp
  local block=data64-ppc-single
  if [ "$rank" -gt 0 ]; then
    lead="rank $rank @$HOST0: "
    low="data64-ppc-$rank @$HOST0.tmp" high=$low chars=$low block="data64-ppc-$rank @$HOST0"
  fi
  printf '%s\n' \
    "${lead}warning: LowerFiles: <n> of <m> file operations failed on \"$low\" $denied" \
    "${lead}warning: HigherFiles: <n> of <m> file operations failed on \"$high\" $denied" \
    "${lead}warning: LowWrite: <n> of <m> file operations failed on \"$chars\" $denied" \
    "${lead}warning: LowRead: <n> of <m> file operations failed on \"$chars\" $missing" \
    "${lead}warning: HighRead: <n> of <m> file operations failed on \"$chars\" $missing" \
    "${lead}warning: HighWrite: <n> of <m> file operations failed on \"$block\" $denied"
  # The result file's name keeps its line feed; the message shows it escaped, on one line.
  [ "$rank" -eq 0 ] && echo "drives_mpi_ppc64_freebsd: cannot write the result file $CWD/${NAME//$'\n'/\\n}: Permission denied"
}
# A warning's counts must read "N of M" with 1 <= N <= M; they are masked once checked.
mask_counts() {
  awk '
    /warning: / && match($0, / [0-9]+ of [0-9]+ file operations /) {
      split(substr($0, RSTART + 1, RLENGTH - 1), f, " ")
      if (f[1] + 0 >= 1 && f[1] + 0 <= f[3] + 0)
        $0 = substr($0, 1, RSTART) "<n> of <m>" substr($0, RSTART + RLENGTH - length(" file operations "))
    }
    { print }' "$1"
}
for ((r = 0; r < NP; r++)); do
  errors=$ERRORS what="standard error"
  [ "$NP" -gt 1 ] && errors=$OUT/stderr.rank$r what="standard error of rank $r"
  if diff -u --label "expected $what" --label "actual $what (valid counts masked)" \
      <(expected_errors "$r") <(mask_counts "$errors"); then
    pass "$what holds the six warnings$([ "$r" -eq 0 ] && echo " and the result-file message")"
  else
    fail "$what differs (diff above)"
  fi
done

# Nothing was created: no result file, no scratch file.
check_listing "$RUN"

finish

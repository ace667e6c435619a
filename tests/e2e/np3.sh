#!/usr/bin/env bash
# End to end, three processes: rank 0 and two workers in a fresh directory, standard
# input empty. Where the machine allows it, each worker runs in its own UTS namespace
# under a host name of its own, one longer and one shorter than rank 0's, so that
# every worker's lines and files must carry the name of that very worker. Checks the
# console and the result file line for line, the result-file name, every figure
# against the others, the files left behind and that nothing goes to standard error but
# the program's progress reports (a slow machine brings them; see ../lib/driver.sh).
#
# Usage: np3.sh MPIEXEC NUMPROC_FLAG EXE WORK [MPIEXEC_FLAGS...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
parse_args "$@"

BASE=$WORK/np3
RUN=$BASE/run
fresh_dir "$RUN"
CONSOLE=$BASE/console.txt
ERRORS=$BASE/stderr.txt

cd "$RUN" || exit 1
CWD=$(pwd -P)
HOST0=$(uname -n)

# Worker host names: rank 1 longer than rank 0's name, rank 2 shorter (a single letter).
long_name=${HOST0}-worker-with-a-longer-name
long_name=${long_name:0:63}
short_name=w
[ "$HOST0" = w ] && short_name=v

own_names=no
if [ ${#long_name} -gt ${#HOST0} ] &&
   unshare --uts sh -c 'hostname "$1" && [ "$(uname -n)" = "$1" ]' sh "$long_name" 2> /dev/null &&
   [ "$(uname -n)" = "$HOST0" ]; then
  own_names=yes
fi

if [ "$own_names" = yes ]; then
  HOST1=$long_name
  HOST2=$short_name
  stderr_job "$HOST0" "$HOST1" "$HOST2"
  echo "workers' host names: rank 1 '$HOST1', rank 2 '$HOST2' (rank 0: '$HOST0')"
  in_uts='hostname "$1" && exec "$2"'
  run_job START END RC "$CONSOLE" "$ERRORS" \
    "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" \
    "$NUMPROC_FLAG" 1 "$EXE" \
    : "$NUMPROC_FLAG" 1 unshare --uts sh -c "$in_uts" sh "$HOST1" "$EXE" \
    : "$NUMPROC_FLAG" 1 unshare --uts sh -c "$in_uts" sh "$HOST2" "$EXE"
else
  echo "NOTE: no UTS namespace can be made here (unshare --uts); the workers keep the" \
    "host's name and the checks of distinct worker host names are skipped"
  HOST1=$HOST0
  HOST2=$HOST0
  stderr_job "$HOST0" "$HOST1" "$HOST2"
  run_job START END RC "$CONSOLE" "$ERRORS" \
    "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 3 "$EXE"
fi

[ "$RC" -eq 0 ] && pass "exit status 0" || fail "exit status $RC"
check_empty "standard error" "$ERRORS"

find_result_file "$START" "$END"

# The golden texts put <HOST1> and <HOST2> where each worker's own name belongs.
compare_golden "console" "$GOLDEN_DIR/np3_console.txt" "$CONSOLE"
if [ -n "$RESULT" ]; then
  compare_golden "result file" "$GOLDEN_DIR/np3_file.txt" "$RESULT"
fi
check_numbers "$CONSOLE" "$RESULT" 2

check_fill "$RUN/data64-ppc-single.tmp"
check_fill "$RUN/data64-ppc-single"
check_fill "$RUN/data64-ppc-1 @$HOST1.tmp"
check_fill "$RUN/data64-ppc-1 @$HOST1"
check_fill "$RUN/data64-ppc-2 @$HOST2.tmp"
check_fill "$RUN/data64-ppc-2 @$HOST2"
# Nothing else: no churn file of rank 0, no file under another rank's host name.
check_listing "$RUN" data64-ppc-single.tmp data64-ppc-single \
  "data64-ppc-1 @$HOST1.tmp" "data64-ppc-1 @$HOST1" \
  "data64-ppc-2 @$HOST2.tmp" "data64-ppc-2 @$HOST2" \
  ${RESULT:+"$(basename "$RESULT")"}

# The 96 MiB of scratch data go once everything passed; a failed run keeps them.
[ "$FAILURES" -eq 0 ] && rm -f "$RUN"/data64-ppc-*
finish

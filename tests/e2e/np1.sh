#!/usr/bin/env bash
# End to end, one process: the benchmark under `mpiexec -n 1` in a fresh directory with
# standard input empty. Checks the console and the result file line for line, the
# result-file name, the figures, the scratch files and that nothing goes to standard
# error but the program's progress reports (a slow machine brings them; see
# ../lib/driver.sh).
#
# Usage: np1.sh MPIEXEC NUMPROC_FLAG EXE WORK [MPIEXEC_FLAGS...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
parse_args "$@"

# A zone east of UTC with its own abbreviation: the name must show local time and the
# local zone, not UTC's.
export TZ=JST-9

BASE=$WORK/np1
RUN=$BASE/run
fresh_dir "$RUN"
CONSOLE=$BASE/console.txt
ERRORS=$BASE/stderr.txt

cd "$RUN" || exit 1
CWD=$(pwd -P)
HOST0=$(uname -n)
stderr_job "$HOST0"

run_job START END RC "$CONSOLE" "$ERRORS" \
  "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 1 "$EXE"

[ "$RC" -eq 0 ] && pass "exit status 0" || fail "exit status $RC"
check_empty "standard error" "$ERRORS"

find_result_file "$START" "$END"

compare_golden "console" "$GOLDEN_DIR/np1_console.txt" "$CONSOLE"
if [ -n "$RESULT" ]; then
  compare_golden "result file" "$GOLDEN_DIR/np1_file.txt" "$RESULT"
fi
check_numbers "$CONSOLE" "$RESULT" 0

check_fill "$RUN/data64-ppc-single.tmp"
check_fill "$RUN/data64-ppc-single"
check_listing "$RUN" data64-ppc-single.tmp data64-ppc-single ${RESULT:+"$(basename "$RESULT")"}

# The 32 MiB of scratch data go once everything passed; a failed run keeps them.
[ "$FAILURES" -eq 0 ] && rm -f "$RUN"/data64-ppc-*
finish

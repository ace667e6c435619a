# The test scripts' driver: sourced by every shell test and bench script (bed.sh sources
# it too). Checks go on after a failed one, so that one run shows every fault.
#
#   pass TEXT...                 prints "ok: TEXT"
#   fail TEXT...                 prints "FAIL: TEXT" and counts a failure
#   skip REASON...               prints "SKIPPED: REASON" and exits 77 (the whole test)
#   not_checked REASON...        a part this machine cannot run: finish exits 77 when
#                                nothing failed but such a part was left out
#   finish                       exits 1 when a check failed, 77 when a part was left out,
#                                else 0 ("all checks passed"); under bed_guard (bed.sh) the
#                                teardown's checks run first and it gives the verdict
#   wait_until [-w GUARD] SECONDS COMMAND...
#                                retries COMMAND (quietly, every 0.2 s) until it succeeds
#                                (0) or SECONDS have passed or GUARD fails (1)
#   stop_pids [-q] SECONDS PID...
#                                TERM, up to SECONDS for the processes to end, then KILL;
#                                returns 1 when KILL was needed (naming each, unless -q)
#   mpi_flavour_of_program EXE   "Open MPI" or "MPICH": the MPI library EXE is linked with
#   mpi_flavour_of_launcher MPIEXEC   the same, of a launcher (its --version)
#   stderr_class LINE            the rule for standard error: "program", "launcher" or
#                                "other" (below)
#   stderr_apart FILE            keeps a captured standard error's launcher lines apart
#                                (below)
#
# Variables: FAILURES (failed checks), SKIPPED (parts left out), SKIP_CODE (77).

set -u

FAILURES=${FAILURES:-0}
SKIPPED=()
SKIP_CODE=77

pass() { echo "ok: $*"; }

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

skip() {
  echo "SKIPPED: $*"
  exit "$SKIP_CODE"
}

not_checked() {
  echo "SKIPPED: $*"
  SKIPPED+=("$*")
}

# _driver_verdict RC: prints the verdict and exits: 1 on a failed check, else RC when it
# is not 0, else 77 when a part was left out, else 0.
_driver_verdict() {
  local rc=$1
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    [ "$rc" -eq 0 ] || [ "$rc" -eq "$SKIP_CODE" ] && rc=1
    exit "$rc"
  fi
  [ "$rc" -ne 0 ] && exit "$rc"
  if [ ${#SKIPPED[@]} -ne 0 ]; then
    echo "the checks that ran passed; skipped: ${SKIPPED[*]}"
    exit "$SKIP_CODE"
  fi
  echo "all checks passed"
  exit 0
}

finish() {
  # The teardown (bed_guard) checks what the test leaves and then gives the verdict.
  [ -n "${DRIVER_TEARDOWN-}" ] && exit 0
  _driver_verdict 0
}

wait_until() {
  local guard=
  if [ "${1-}" = -w ]; then
    guard=$2
    shift 2
  fi
  local deadline=$((SECONDS + $1))
  shift
  until "$@" > /dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    [ -z "$guard" ] || "$guard" || return 1
    sleep 0.2
  done
}

stop_pids() {
  local quiet= j pid rc=0
  if [ "${1-}" = -q ]; then
    quiet=1
    shift
  fi
  local tenths=$(($1 * 10))
  shift
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2> /dev/null
  for ((j = 0; j < tenths; j++)); do
    kill -0 "$@" 2> /dev/null || return 0
    sleep 0.1
  done
  for pid in "$@"; do
    if kill -0 "$pid" 2> /dev/null; then
      [ -n "$quiet" ] || echo "    $pid ($(cat "/proc/$pid/comm" 2> /dev/null)) ignored TERM"
      rc=1
    fi
  done
  kill -KILL "$@" 2> /dev/null
  return "$rc"
}

mpi_flavour_of_program() {
  local libs
  libs=$(ldd "$1" 2> /dev/null) || return 1
  if grep -q 'libmpich' <<< "$libs"; then
    echo MPICH
  elif grep -q 'libmpi\.so' <<< "$libs"; then
    echo "Open MPI"
  else
    return 1
  fi
}

mpi_flavour_of_launcher() {
  local version
  version=$("$1" --version 2>&1)
  if grep -q 'Open MPI\|OpenRTE' <<< "$version"; then
    echo "Open MPI"
  elif grep -q 'HYDRA\|MPICH' <<< "$version"; then
    echo MPICH
  else
    return 1
  fi
}

# The rule for standard error. A job's standard error carries the lines of three kinds of
# writer:
#   program   the benchmark's own: its warnings ("warning: ..." and "rank R @HOST:
#             warning: ..."), its progress reports ("drives: rank ..."), its messages
#             ("drives_mpi_ppc64_freebsd: ...") and "Unable to open file". These are
#             the prefixes by which drives_results keeps a line as the program's
#             (InputLines::keep_stderr_line in src/results/reading/input_lines.cpp, the
#             texts in grammar.h); a test checks these lines exactly. The rule goes by
#             the prefixes alone, so that a malformed line of the program's stays with
#             the program's lines and fails their checks; stderr_rule_test.sh holds the
#             rule to the reader's on a table of lines.
#   launcher  the launcher's or the batch system's: Open MPI's "[host:pid] ..." lines and
#             its help blocks (text between two lines of 74 '-'), MPICH's launcher (hydra)
#             "[mpiexec@host] ..." and "[proxy:...@host] ..." lines, and the lines of
#             srun, salloc, sbatch and slurmstepd. drives_results keeps these as foreign
#             messages; a test keeps them apart, shows them, and judges them only where it
#             is about them.
#   other     anything else: no known writer's; it fails wherever the program's lines are
#             checked, since it is none of theirs.
# The help blocks need the lines around them: stderr_apart judges them; stderr_class
# sees one line at a time.
STDERR_PROGRAM_RE='^(drives: rank |drives_mpi_ppc64_freebsd: |warning: |rank [0-9]+ @.*: warning: |Unable to open file$)'
STDERR_LAUNCHER_RE='^(\[[^] ]+:[0-9]+\] |\[(mpiexec|proxy:[0-9:]+)@[^] ]+\] |(srun|salloc|sbatch|slurmstepd(-[^ :]+)?): )'
STDERR_HELP_RULE='--------------------------------------------------------------------------'

stderr_class() {
  if [[ $1 =~ $STDERR_PROGRAM_RE ]]; then
    echo program
  elif [[ $1 =~ $STDERR_LAUNCHER_RE ]]; then
    echo launcher
  else
    echo other
  fi
}

# stderr_apart FILE: FILE is a job's captured standard error. Its launcher lines go to
# FILE.launcher and are shown here, marked; FILE keeps every other line (the program's and
# any other) in order, for the test's checks; FILE.all keeps the capture as it was.
stderr_apart() {
  local file=$1
  [ -f "$file" ] || return 0
  cp "$file" "$file.all" || return 1
  STDERR_PROGRAM_RE=$STDERR_PROGRAM_RE STDERR_LAUNCHER_RE=$STDERR_LAUNCHER_RE STDERR_HELP_RULE=$STDERR_HELP_RULE \
    awk -v apart="$file.launcher" -v rest="$file" '
    BEGIN { program = ENVIRON["STDERR_PROGRAM_RE"]; launcher = ENVIRON["STDERR_LAUNCHER_RE"]; rule = ENVIRON["STDERR_HELP_RULE"] }
    { line[NR] = $0 }
    END {
      # A help block runs from a rule to the next, both included; a rule without a second
      # is no block.
      for (i = 1; i <= NR; i++) {
        if (line[i] != rule) continue
        for (j = i + 1; j <= NR && line[j] != rule; j++);
        if (j > NR) break
        for (k = i; k <= j; k++) in_block[k] = 1
        i = j
      }
      printf "" > apart
      printf "" > rest
      for (i = 1; i <= NR; i++) {
        if (line[i] !~ program && (i in in_block || line[i] ~ launcher)) print line[i] > apart
        else print line[i] > rest
      }
    }' "$file.all" || return 1
  if [ -s "$file.launcher" ]; then
    echo "the launcher's lines on standard error, kept apart ($(wc -l < "$file.launcher") in $file.launcher):"
    sed 's/^/    launcher | /' "$file.launcher"
  fi
  return 0
}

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
#   slow_by_clock PID TICK_FD    stops PID two thirds of the time by the clock until it ends
#                                (below)
#   mpi_flavour_of_program EXE   "Open MPI" or "MPICH": the MPI library EXE is linked with
#   mpi_flavour_of_launcher MPIEXEC   the same, of a launcher (its --version)
#   stderr_class LINE            the rule for standard error: "report", "program",
#                                "launcher" or "other" (below)
#   stderr_report LINE           true when LINE is one of the program's progress reports,
#                                whole and in its exact form (below)
#   stderr_job HOST_OF_RANK...   the job whose reports stderr_report judges: a rank for each
#                                HOST_OF_RANK, rank 0 first (none: the form alone)
#   stderr_apart FILE            keeps a captured standard error's launcher lines and the
#                                program's progress reports apart (below)
#
# Variables: FAILURES (failed checks), SKIPPED (parts left out), SKIP_CODE (77);
# STDERR_JOB_HOSTS (stderr_job), STDERR_JOB_CYCLES (the file-handling cycles of the build
# that runs, where a test knows them).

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

# slow_by_clock PID TICK_FD: a noisy neighbour. Stops PID, lets it run for 5 ms, stops it
# again, as long as it lives, keeping it stopped twice as long as it ran (at least 10 ms a
# stop, at most 1 s, so that a very late wake-up is made up over several stops). TICK_FD
# is a descriptor of a FIFO opened read-write that nobody writes: its reads are the
# timeouts. Times in microseconds: from before each continue to after the next stop
# counts as run, from after a stop to before the continue as stopped (both err towards
# running). Leaves SLOW_CYCLES, SLOW_RAN, SLOW_STOPPED, SLOW_LONGEST (the longest run) and
# SLOW_SPAN; returns 1 (PID continued) when TICK_FD cannot be waited on.
slow_by_clock() {
  local pid=$1 tick=$2 began now continued= owed wait
  SLOW_CYCLES=0 SLOW_RAN=0 SLOW_STOPPED=0 SLOW_LONGEST=0 SLOW_SPAN=0
  began=${EPOCHREALTIME//[!0-9]/}
  while kill -STOP "$pid" 2> /dev/null; do
    now=${EPOCHREALTIME//[!0-9]/}
    if [ -n "$continued" ]; then
      SLOW_RAN=$((SLOW_RAN + now - continued))
      ((now - continued > SLOW_LONGEST)) && SLOW_LONGEST=$((now - continued))
    fi
    owed=$((2 * SLOW_RAN - SLOW_STOPPED))
    ((owed < 10000)) && owed=10000
    ((owed > 1000000)) && owed=1000000
    printf -v wait '%d.%06d' $((owed / 1000000)) $((owed % 1000000))
    read -r -t "$wait" -u "$tick"
    (($? > 128)) || { kill -CONT "$pid" 2> /dev/null; return 1; }
    continued=${EPOCHREALTIME//[!0-9]/}
    kill -CONT "$pid" 2> /dev/null
    SLOW_STOPPED=$((SLOW_STOPPED + continued - now))
    read -r -t 0.005 -u "$tick"
    SLOW_CYCLES=$((SLOW_CYCLES + 1))
  done
  now=${EPOCHREALTIME//[!0-9]/}
  SLOW_SPAN=$((now - began))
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
#   report    the benchmark's progress reports, which come or not by the clock: a process
#             whose measurement runs past DRIVES_PROGRESS_SECONDS (300 s unset) says so,
#             and rank 0 names the worker whose record it has waited that long for (see
#             src/report/progress_report.h and docs/behaviour.md). A slow disk or a busy
#             machine brings them; they are never a fault. stderr_report checks each one's
#             form strictly (below) and stderr_apart keeps them out of the exact checks.
#   program   the benchmark's other lines: its warnings ("warning: ..." and "rank R @HOST:
#             warning: ..."), its messages ("drives_mpi_ppc64_freebsd: ...", and
#             "drives: rank ..." lines that are no report in its form, such as a complaint
#             about the setting) and "Unable to open file". These are the prefixes by which
#             drives_results keeps a line as the program's (InputLines::keep_stderr_line in
#             src/results/reading/input_lines.cpp, the texts in grammar.h); a test checks
#             these lines exactly. The rule goes by the prefixes alone, so that a malformed
#             line of the program's, a report's included, stays with the program's lines
#             and fails their checks; stderr_rule_test.sh holds the rule to the reader's on
#             a table of lines.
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
  if stderr_report "$1"; then
    echo report
  elif [[ $1 =~ $STDERR_PROGRAM_RE ]]; then
    echo program
  elif [[ $1 =~ $STDERR_LAUNCHER_RE ]]; then
    echo launcher
  else
    echo other
  fi
}

# A progress report, as the program writes it (src/report/progress_report.cpp) and the
# reader parses it (src/results/reading/progress_lines.cpp):
#   drives: rank R @HOST: M running for S s, PROGRESS, file FILE
#   drives: rank 0 @HOST: waiting S s for rank W[ @HOST] in M; N rank has|ranks have not reported it
# stderr_report LINE holds LINE to that form strictly: numbers without leading zeros or
# separators; M one of the six measurement keys; PROGRESS "D of T files" (D <= T) for
# LowerFiles and HigherFiles, "P % of the characters" for LowWrite and LowRead, "P % of the
# bytes" for HighRead and HighWrite (P <= 100); a wait only from rank 0, for a worker
# (W >= 1), "1 rank has" or "N ranks have" as N goes; S at least the first interval that the
# test hands the job (DRIVES_PROGRESS_SECONDS, whole seconds rounded down; 300 unset; no
# line is a report when it is 0). With STDERR_JOB_CYCLES set, T is that. With the job known
# (stderr_job): R and W are ranks of the job, each HOST the host of its rank (the awaited
# rank's missing only in LowerFiles, before any record of it came), FILE the file of that
# rank in M (rank 0: data64-ppc-low.tmp, data64-ppc-high.tmp, then data64-ppc-single.tmp,
# and data64-ppc-single in HighWrite; worker R on HOST: "data64-ppc-R @HOST.tmp", and
# "data64-ppc-R @HOST" in HighWrite), N from 1 to the ranks from W on. Sets REPORT_KIND
# (running, waiting), REPORT_RANK (the writer of a running report, the awaited rank of a
# wait), REPORT_HOST, REPORT_MEASUREMENT, REPORT_SECONDS, REPORT_PERCENT (characters and
# bytes) and REPORT_FILE; REPORT_WHY says what is wrong with a line that is none.
STDERR_JOB_HOSTS=()
STDERR_MEASUREMENT_RE='(LowerFiles|HigherFiles|LowWrite|LowRead|HighRead|HighWrite)'
STDERR_NUMBER_RE='(0|[1-9][0-9]*)'
STDERR_RUNNING_RE="^drives: rank $STDERR_NUMBER_RE @([^ ]+): $STDERR_MEASUREMENT_RE running for $STDERR_NUMBER_RE s, ($STDERR_NUMBER_RE of $STDERR_NUMBER_RE files|$STDERR_NUMBER_RE % of the (characters|bytes)), file (.+)\$"
STDERR_WAITING_RE="^drives: rank 0 @([^ ]+): waiting $STDERR_NUMBER_RE s for rank $STDERR_NUMBER_RE( @([^ ]+))? in $STDERR_MEASUREMENT_RE; $STDERR_NUMBER_RE (rank has|ranks have) not reported it\$"

stderr_job() {
  STDERR_JOB_HOSTS=("$@")
}

# The first interval as the program takes it from DRIVES_PROGRESS_SECONDS, in whole
# seconds; "off" for 0; 300 for no value or one that the program refuses (it says so on
# standard error, a line of the program's that no test expects).
_stderr_interval() {
  local value=${DRIVES_PROGRESS_SECONDS-} whole
  if [[ $value =~ ^([0-9]+)(\.[0-9]+)?$ ]]; then
    whole=${BASH_REMATCH[1]}
    if [[ $value =~ ^0+(\.0+)?$ ]]; then
      echo off
    elif [ ${#whole} -le 8 ] && [ $((10#$whole)) -le 31536000 ]; then
      echo $((10#$whole))
    else
      echo 300
    fi
  else
    echo 300
  fi
}

# _stderr_own_file RANK HOST MEASUREMENT: the file that RANK on HOST names in MEASUREMENT.
_stderr_own_file() {
  case $1:$3 in
    0:LowerFiles) echo data64-ppc-low.tmp ;;
    0:HigherFiles) echo data64-ppc-high.tmp ;;
    0:HighWrite) echo data64-ppc-single ;;
    0:*) echo data64-ppc-single.tmp ;;
    *:HighWrite) echo "data64-ppc-$1 @$2" ;;
    *) echo "data64-ppc-$1 @$2.tmp" ;;
  esac
}

stderr_report() {
  local line=$1 interval ranks=${#STDERR_JOB_HOSTS[@]} kind done total unit n words w
  REPORT_KIND= REPORT_RANK= REPORT_HOST= REPORT_MEASUREMENT= REPORT_SECONDS= REPORT_PERCENT= REPORT_FILE=
  REPORT_WHY=
  interval=${STDERR_INTERVAL:-$(_stderr_interval)}
  if [[ $line =~ $STDERR_RUNNING_RE ]]; then
    REPORT_KIND=running REPORT_RANK=${BASH_REMATCH[1]} REPORT_HOST=${BASH_REMATCH[2]}
    REPORT_MEASUREMENT=${BASH_REMATCH[3]} REPORT_SECONDS=${BASH_REMATCH[4]}
    done=${BASH_REMATCH[6]} total=${BASH_REMATCH[7]} REPORT_PERCENT=${BASH_REMATCH[8]} unit=${BASH_REMATCH[9]}
    REPORT_FILE=${BASH_REMATCH[10]}
    case $REPORT_MEASUREMENT in
      LowerFiles | HigherFiles) kind= ;;
      LowWrite | LowRead) kind=characters ;;
      *) kind=bytes ;;
    esac
    if [ "$unit" != "$kind" ]; then
      REPORT_WHY="not the progress of $REPORT_MEASUREMENT"
    elif [ -z "$kind" ] && { [ ${#done} -gt ${#total} ] || { [ ${#done} -eq ${#total} ] && [[ $done > $total ]]; }; }; then
      REPORT_WHY="more files done than $REPORT_MEASUREMENT has"
    elif [ -z "$kind" ] && [ -n "${STDERR_JOB_CYCLES-}" ] && [ "$total" != "$STDERR_JOB_CYCLES" ]; then
      REPORT_WHY="$REPORT_MEASUREMENT has $STDERR_JOB_CYCLES files"
    elif [ -n "$kind" ] && [ ${#REPORT_PERCENT} -gt 3 -o "${REPORT_PERCENT:-0}" -gt 100 ]; then
      REPORT_WHY="more than 100 %"
    elif [ "$ranks" -gt 0 ] && { [ ${#REPORT_RANK} -gt 9 ] || [ "$REPORT_RANK" -ge "$ranks" ]; }; then
      REPORT_WHY="no rank $REPORT_RANK in a job of $ranks"
    elif [ "$ranks" -gt 0 ] && [ "$REPORT_HOST" != "${STDERR_JOB_HOSTS[REPORT_RANK]}" ]; then
      REPORT_WHY="rank $REPORT_RANK runs on ${STDERR_JOB_HOSTS[REPORT_RANK]}"
    elif [ "$ranks" -gt 0 ] &&
        [ "$REPORT_FILE" != "$(_stderr_own_file "$REPORT_RANK" "$REPORT_HOST" "$REPORT_MEASUREMENT")" ]; then
      REPORT_WHY="rank $REPORT_RANK works on $(_stderr_own_file "$REPORT_RANK" "$REPORT_HOST" "$REPORT_MEASUREMENT") in $REPORT_MEASUREMENT"
    fi
  elif [[ $line =~ $STDERR_WAITING_RE ]]; then
    REPORT_KIND=waiting REPORT_SECONDS=${BASH_REMATCH[2]} REPORT_RANK=${BASH_REMATCH[3]}
    REPORT_HOST=${BASH_REMATCH[5]} REPORT_MEASUREMENT=${BASH_REMATCH[6]} n=${BASH_REMATCH[7]} words=${BASH_REMATCH[8]}
    w=$REPORT_RANK
    if [ ${#w} -gt 9 ] || [ "$w" -lt 1 ]; then
      REPORT_WHY="rank 0 waits only for workers"
    elif [ ${#n} -gt 9 ] || [ "$n" -lt 1 ]; then
      REPORT_WHY="at least the awaited rank has not reported"
    elif [ "$words" != "$([ "$n" -eq 1 ] && echo "rank has" || echo "ranks have")" ]; then
      REPORT_WHY="the words of a count of $n"
    elif [ "$ranks" -gt 0 ] && [ "${BASH_REMATCH[1]}" != "${STDERR_JOB_HOSTS[0]}" ]; then
      REPORT_WHY="rank 0 runs on ${STDERR_JOB_HOSTS[0]}"
    elif [ "$ranks" -gt 0 ] && [ "$w" -ge "$ranks" ]; then
      REPORT_WHY="no worker $w in a job of $ranks"
    elif [ "$ranks" -gt 0 ] && [ "$REPORT_HOST" != "${STDERR_JOB_HOSTS[w]}" ] &&
        { [ -n "$REPORT_HOST" ] || [ "$REPORT_MEASUREMENT" != LowerFiles ]; }; then
      REPORT_WHY="rank $w runs on ${STDERR_JOB_HOSTS[w]}, which rank 0 knows after LowerFiles"
    elif [ "$ranks" -gt 0 ] && [ "$n" -gt $((ranks - w)) ]; then
      REPORT_WHY="between 1 and $((ranks - w)) ranks from rank $w on can be missing"
    fi
  elif [[ $line =~ ^drives:\ rank\  ]]; then
    REPORT_WHY="not in the form of a progress report"
  else
    REPORT_WHY="no progress report"
  fi
  if [ -z "$REPORT_WHY" ] && [ "$interval" = off ]; then
    REPORT_WHY="a report while DRIVES_PROGRESS_SECONDS=0 turns them off"
  elif [ -z "$REPORT_WHY" ] && { [ ${#REPORT_SECONDS} -le 9 ] && [ "$REPORT_SECONDS" -lt "$interval" ]; }; then
    REPORT_WHY="a report before the first interval of $interval s"
  fi
  [ -z "$REPORT_WHY" ]
}

# stderr_apart FILE: FILE is a job's captured standard error. Its launcher lines go to
# FILE.launcher and its progress reports (stderr_report, of the job that stderr_job names)
# to FILE.reports; both are shown here, marked. FILE keeps every other line (the
# program's and any other) in order, for the test's exact checks; FILE.all keeps the
# capture as it was.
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
  # The reports, one line at a time; the interval is read once.
  local line rest=() reports=() by_rank=() r STDERR_INTERVAL
  STDERR_INTERVAL=$(_stderr_interval)
  while IFS= read -r line || [ -n "$line" ]; do
    if stderr_report "$line"; then
      reports+=("$line")
      [ "$REPORT_KIND" = running ] && r=$REPORT_RANK || r=0
      by_rank[r]=$((${by_rank[r]:-0} + 1))
    else
      rest+=("$line")
    fi
  done < "$file"
  if [ ${#reports[@]} -gt 0 ]; then
    printf '%s\n' "${rest[@]}" > "$file" || return 1
    [ ${#rest[@]} -gt 0 ] || : > "$file"
    printf '%s\n' "${reports[@]}" > "$file.reports" || return 1
    echo "the program's progress reports on standard error, kept apart (${#reports[@]} in $file.reports;" \
      "by writing rank:$(for r in "${!by_rank[@]}"; do printf ' %s: %s' "$r" "${by_rank[r]}"; done)):"
    sed 's/^/    report | /' "$file.reports"
  else
    : > "$file.reports"
  fi
  return 0
}

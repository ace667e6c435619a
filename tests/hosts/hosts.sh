#!/usr/bin/env bash
# Runs MPI jobs across three hosts made of Linux namespaces on this machine (see
# bed.sh), launched as on a cluster: a hostfile, OpenMPI's remote launcher agent,
# TCP between the hosts, each host with its own name and its own scratch directory
# at one common path, which is every rank's working directory.
#
# Usage: hosts.sh MODE MPIEXEC NUMPROC_FLAG EXE WORK [DIVISOR READER]
#   bed     EXE is the small stand-in program: every rank runs on its own host, works
#           in that host's scratch and reaches rank 0 (seconds);
#   clean   EXE is the benchmark, one rank per host: exit 0, every worker's lines
#           name its own host, each host holds exactly its own rank's files, the
#           result file only the first, every figure agrees with the others;
#   faults  the benchmark again, with node1's scratch a file system of 4 MiB (its
#           transfers run out of space) and node2's a read-only mount: the job still
#           ends with exit 0, each of them warns with its rank and host on standard
#           error, the report and the result file are complete and say so;
#   many    EXE is the benchmark built with its counts and file size divided by
#           DIVISOR, on eight hosts with four slots each (MANY_HOSTS, MANY_SLOTS), one
#           rank a slot, 32 ranks, as a cluster starts them: the console and the result
#           file line for line as the three-process goldens widened to 32 ranks (every
#           worker's lines with its own host, in rank order), every summary's arithmetic,
#           each host's scratch with exactly the files of its four ranks, and READER
#           (drives_results) reads both outputs without a warning. Prints how long rank
#           0's collection took, as its lines reached the console.
#   stall   EXE is the reduced-size benchmark, one rank per host, reports every second:
#           node2's process is stopped (SIGSTOP) while it measures; rank 0's line names
#           rank 2 @node2 after one second of waiting and again after two; once continued
#           (SIGCONT) the job ends with exit 0, the console and the result file have
#           the goldens' shape and standard error holds nothing but such report lines.
# Standard error is judged by the rule of ../lib/driver.sh: the launcher's lines are kept
# apart and shown; every other line must be the program's, as each mode expects.
# Exits 77 (skipped) where the bed cannot be made or the launcher is not OpenMPI.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/bed.sh"

MODE=${1-}
case $MODE in
  bed | clean | faults | many | stall) shift ;;
  *) echo "usage: $0 bed|clean|faults|many|stall MPIEXEC NUMPROC_FLAG EXE WORK [DIVISOR READER]" >&2; exit 2 ;;
esac
SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ARGS=("$@")
parse_args "$@"
if [ "$MODE" = many ]; then
  DIVISOR=${MPIEXEC_FLAGS[0]-} READER=${MPIEXEC_FLAGS[1]-}
  [[ $DIVISOR =~ ^[1-9][0-9]*$ ]] || { echo "many: DIVISOR must be a whole number, not '$DIVISOR'" >&2; exit 2; }
  [ -n "$READER" ] && [ -x "$READER" ] || skip "the reader drives_results is not built (BUILD_RESULTS_READER)"
fi

bed_is_openmpi "$MPIEXEC" ||
  skip "the launcher $MPIEXEC is not OpenMPI's; the hosts are reached through OpenMPI's rsh agent (plm_rsh_agent)"
[ "$MODE" != stall ] || command -v pgrep > /dev/null ||
  skip "the stall test finds the process it stops with pgrep (procps)"
bed_enter "$SCRIPT" "$MODE" "${ARGS[@]}"
bed_probe

BASE=$WORK/hosts-$MODE
bed_lock "$BASE/bed"
rm -rf "$BASE/out"
mkdir -p "$BASE/out" || exit 1
CONSOLE=$BASE/out/console.txt
ERRORS=$BASE/out/stderr.txt
HOSTS=(node0 node1 node2)
RANK_HOSTS=("${HOSTS[@]}")   # the host of each rank, rank 0 first
if [ "$MODE" = many ]; then
  use_size_divisor "$DIVISOR"
  HOSTS=()
  for ((i = 0; i < ${MANY_HOSTS:-8}; i++)); do HOSTS+=("node$i"); done
  BED_SLOTS=${MANY_SLOTS:-4}
  # The launcher fills each host's slots in the order of the hostfile (--map-by slot).
  RANK_HOSTS=()
  for h in "${HOSTS[@]}"; do
    for ((i = 0; i < BED_SLOTS; i++)); do RANK_HOSTS+=("$h"); done
  done
fi
NP=${#RANK_HOSTS[@]}
# The job whose progress reports standard error may hold (../lib/driver.sh).
stderr_job "${RANK_HOSTS[@]}"
# The stall mode's reports come every second, whatever the test's environment says.
INTERVAL=1
[ "$MODE" = stall ] && export DRIVES_PROGRESS_SECONDS=$INTERVAL

# Whatever happens, the bed goes, and the checks that nothing of it is left run.
bed_guard

bed_prepare "${HOSTS[@]}"
if [ "$MODE" = faults ]; then
  bed_small_scratch node1 4m || skip "no tmpfs can be mounted for node1's small scratch"
  bed_ro_scratch node2
fi
T0=$(date +%s.%N)
bed_up || exit 1
echo "bed up in $(awk -v a="$T0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s:" \
  "${HOSTS[*]} on $BED_NET, working directory $BED_WD"
bed_mpiexec_flags

RUN=$BED/scratch/node0
CWD=$BED_WD
HOST0=node0 HOST1=node1 HOST2=node2

# host_listing NAME: what host NAME holds in its scratch, as `ls -l` shows it.
host_listing() {
  echo "files of $1 ($BED_WD there):"
  (cd "$BED/scratch/$1" && LC_ALL=C ls -l --time-style=+ | sed 1d | sed 's/^/    /')
}

# The stall mode's job: runs in the background while rank 2's process on node2 is found,
# stopped once it writes characters (its character file has some; the file measurements
# before leave that name empty, and rank 0 learns node2's host from their records),
# watched and continued. Sets
# START, END, RC and STOPPED_FOR (seconds from SIGSTOP to SIGCONT).
WAIT_RE="^drives: rank 0 @node0: waiting ([0-9]+) s for rank 2 @node2 in (LowerFiles|HigherFiles|LowWrite|LowRead|HighRead|HighWrite); 1 rank has not reported it\$"
stall_job() {
  local job victim= name t stop_at seen
  name=$(basename "$EXE")
  START=$(date +%s)
  bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 3 "$EXE" \
    < /dev/null > "$CONSOLE" 2> "$ERRORS" &
  job=$!
  # Rank 2 is the benchmark's process in node2's PID namespace (a process name is cut
  # to 15 characters).
  for ((t = 0; t < 6000; t++)); do
    victim=$(pgrep --ns "${BED_PIDS[2]}" --nslist pid -x "${name:0:15}" | head -n 1)
    [ -n "$victim" ] && break
    sleep 0.01
  done
  for ((t = 0; t < 6000; t++)); do
    [ -s "$BED/scratch/node2/data64-ppc-2 @node2.tmp" ] && break
    sleep 0.01
  done
  if [ -n "$victim" ] && kill -STOP "$victim"; then
    stop_at=$(date +%s.%N)
    pass "rank 2 (PID $victim on node2) stopped once its character file had characters"
    # Rank 0's reports at one and two seconds of waiting, within a minute of the stop.
    for ((t = 0; t < 600; t++)); do
      seen=$(grep -cE "$WAIT_RE" "$ERRORS")
      [ "$seen" -ge 2 ] && break
      sleep 0.1
    done
    STOPPED_FOR=$(awk -v a="$stop_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    kill -CONT "$victim"
  else
    fail "rank 2's process on node2 was not found (or not stopped)"
    STOPPED_FOR=0
  fi
  wait "$job"
  RC=$?
  END=$(($(date +%s) + 1))
  echo "exit status $RC after $((END - START - 1))-$((END - START)) s; rank 2 was stopped for $STOPPED_FOR s"
  stderr_apart "$ERRORS"
}

if [ "$MODE" = many ]; then
  # More ranks than cores: an idle rank yields its core instead of polling (what the
  # launcher would choose itself had the host file fewer slots than ranks). Each line
  # of the console is stamped with the time it arrived.
  MANY_FLAGS=(--map-by slot --mca mpi_yield_when_idle 1)
  ARRIVALS=$BASE/out/arrivals.txt
  echo "running:$(printf " %q" "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" "${MANY_FLAGS[@]}" "$NUMPROC_FLAG" "$NP" "$EXE")"
  START=$(date +%s)
  bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" "${MANY_FLAGS[@]}" "$NUMPROC_FLAG" "$NP" "$EXE" \
    < /dev/null 2> "$ERRORS" | tee "$CONSOLE" |
    while IFS= read -r line || [ -n "$line" ]; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$ARRIVALS"
  RC=${PIPESTATUS[0]}
  END=$(($(date +%s) + 1))
  echo "exit status $RC after $((END - START - 1))-$((END - START)) s"
  stderr_apart "$ERRORS"
elif [ "$MODE" = stall ]; then
  stall_job
else
  run_job START END RC "$CONSOLE" "$ERRORS" \
    bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 3 "$EXE"
fi
[ "$RC" -eq 0 ] && pass "exit status 0" || fail "exit status $RC"
[ "$MODE" = many ] || for h in "${HOSTS[@]}"; do host_listing "$h"; done

# MPI cleans up its session directories at the end of a job.
for h in "${HOSTS[@]}"; do
  if [ -n "$(ls -A "$BED/tmp/$h")" ]; then
    fail "MPI left files in $h's TMPDIR: $(ls -A "$BED/tmp/$h" | tr '\n' ' ')"
  fi
done

case $MODE in
bed)
  expected=$(printf 'rank %d host node%d\n' 0 0 1 1 2 2)
  if [ "$(cat "$CONSOLE")" = "$expected" ]; then
    pass "every rank runs on its own host and reaches rank 0"
  else
    fail "rank 0 printed:"
    sed 's/^/    /' "$CONSOLE"
  fi
  check_empty "standard error" "$ERRORS"
  for i in 0 1 2; do
    echo "host node$i:"
    check_listing "$BED/scratch/node$i" "standin-$i @node$i"
  done

  # A process whose parent ends is adopted by its host's init, the holder, which must
  # reap it: a zombie keeps its process group alive (Slurm waits for a job step's group).
  for i in 0 1 2; do
    bed_in "$i" sh -c '(sleep 0.2) & exit 0'
  done
  sleep 1
  zombies=
  for i in 0 1 2; do
    for c in $(cat "/proc/${BED_PIDS[i]}/task/${BED_PIDS[i]}/children" 2> /dev/null); do
      [ "$(awk '{ print $3 }' "/proc/$c/stat" 2> /dev/null)" = Z ] && zombies+=" node$i:$c"
    done
  done
  [ -z "$zombies" ] && pass "each host's init reaps the orphans it adopts" ||
    fail "zombies left under the hosts' init:$zombies"
  ;;

clean)
  head -n 12 "$CONSOLE" | sed 's/^/console | /'
  echo "console | ..."
  tail -n 12 "$CONSOLE" | sed 's/^/console | /'
  check_empty "standard error" "$ERRORS"
  find_result_file "$START" "$END"
  # The golden texts of the three-process run: every worker's lines carry its own host.
  compare_golden "console" "$GOLDEN_DIR/np3_console.txt" "$CONSOLE"
  [ -n "$RESULT" ] && compare_golden "result file" "$GOLDEN_DIR/np3_file.txt" "$RESULT"
  check_numbers "$CONSOLE" "$RESULT" 2

  check_host_scratch "$BED/scratch" host "${HOSTS[@]}"

  # The clean-up of node-local scratch: one process per host, in the same directory.
  if [ "$FAILURES" -eq 0 ]; then
    bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" --map-by ppr:1:node sh -c 'rm -f data64-ppc-*' \
      < /dev/null > "$BASE/out/cleanup.txt" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] && pass "the clean-up job ended with status 0" ||
      { fail "the clean-up job ended with status $rc:"; sed 's/^/    /' "$BASE/out/cleanup.txt"; }
    echo "after the clean-up, host node0:"
    check_listing "$RUN" ${RESULT:+"$(basename "$RESULT")"}
    for i in 1 2; do
      echo "after the clean-up, host node$i:"
      check_listing "$BED/scratch/node$i"
    done
  fi
  ;;

stall)
  waits=$(grep -E "$WAIT_RE" "$ERRORS.reports" | sed -E "s/$WAIT_RE/\\1/" | tr '\n' ' ')
  if [ "${waits% }" = "1 2" ] || [[ $waits == "1 2 "* ]]; then
    pass "rank 0 named rank 2 @node2 after 1 s of waiting and again after 2 s (reported: $waits)"
  else
    fail "rank 0's waits for rank 2 were reported after [ $waits] s; expected 1, then 2"
  fi
  # Any process may also report its own measurement, each report of this job in its form
  # (stderr_apart kept them apart); nothing else goes to standard error.
  check_empty "standard error besides the reports" "$ERRORS"
  find_result_file "$START" "$END"
  compare_golden "console" "$GOLDEN_DIR/np3_console.txt" "$CONSOLE"
  [ -n "$RESULT" ] && compare_golden "result file" "$GOLDEN_DIR/np3_file.txt" "$RESULT"
  ;;

faults)
  head -n 12 "$CONSOLE" | sed 's/^/console | /'
  echo "console | ..."
  tail -n 12 "$CONSOLE" | sed 's/^/console | /'
  echo "standard error:"
  sed 's/^/    /' "$ERRORS"

  # node2 cannot create its character file, so its character read says so once on its
  # own standard output, which mpiexec forwards to the console; nothing else differs.
  unable=$(grep -c '^Unable to open file$' "$CONSOLE")
  [ "$unable" -eq 1 ] && pass "one \"Unable to open file\" from node2's character read" ||
    fail "$unable lines \"Unable to open file\" on the console, expected 1"
  grep -v '^Unable to open file$' "$CONSOLE" > "$BASE/out/console-report.txt"

  find_result_file "$START" "$END"
  compare_golden "console" "$GOLDEN_DIR/np3_console.txt" "$BASE/out/console-report.txt"
  [ -n "$RESULT" ] && compare_golden "result file" "$GOLDEN_DIR/np3_file.txt" "$RESULT"
  # node1's block read found what fitted its 4 MiB; node2's found nothing.
  small=$BED/scratch/node1/"data64-ppc-1 @node1.tmp"
  small_size=$(stat -c %s "$small" 2> /dev/null || echo 0)
  if [ "$small_size" -gt 0 ] && [ "$small_size" -lt 16777216 ]; then
    pass "node1's character file stopped at $small_size bytes, where its scratch was full"
  else
    fail "node1's character file has $small_size bytes; expected a part of 16 MiB"
  fi
  check_numbers "$BASE/out/console-report.txt" "$RESULT" 2 "1:$small_size 2:0"

  # Standard error: the warnings of node1 and node2 only, each line with its rank and
  # host; the order between the two workers is not fixed, within each it is.
  full='No space left on device'
  rofs='Read-only file system'
  missing='No such file or directory'
  w1="rank 1 @node1: warning:"
  w2="rank 2 @node2: warning:"
  expected_errors=$(
    printf '%s\n' \
      "$w1 LowWrite: <n> of <m> file operations failed on \"data64-ppc-1 @node1.tmp\" (first: write: $full)" \
      "$w1 LowRead: <n> of <m> file operations failed on \"data64-ppc-1 @node1.tmp\" (first: read: unexpected end of file)" \
      "$w1 HighWrite: <n> of <m> file operations failed on \"data64-ppc-1 @node1\" (first: write: $full)" \
      "$w2 LowerFiles: <n> of <m> file operations failed on \"data64-ppc-2 @node2.tmp\" (first: open: $rofs)" \
      "$w2 HigherFiles: <n> of <m> file operations failed on \"data64-ppc-2 @node2.tmp\" (first: open: $rofs)" \
      "$w2 LowWrite: <n> of <m> file operations failed on \"data64-ppc-2 @node2.tmp\" (first: open: $rofs)" \
      "$w2 LowRead: <n> of <m> file operations failed on \"data64-ppc-2 @node2.tmp\" (first: open: $missing)" \
      "$w2 HighRead: <n> of <m> file operations failed on \"data64-ppc-2 @node2.tmp\" (first: open: $missing)" \
      "$w2 HighWrite: <n> of <m> file operations failed on \"data64-ppc-2 @node2\" (first: open: $rofs)"
  )
  # A warning's counts must read "N of M" with 1 <= N <= M; they are masked once checked.
  actual_errors=$(awk '
    / warning: / && match($0, / [0-9]+ of [0-9]+ file operations /) {
      split(substr($0, RSTART + 1, RLENGTH - 1), f, " ")
      if (f[1] + 0 >= 1 && f[1] + 0 <= f[3] + 0)
        $0 = substr($0, 1, RSTART) "<n> of <m>" substr($0, RSTART + RLENGTH - length(" file operations "))
    }
    { print }' "$ERRORS" | LC_ALL=C sort -s -t: -k1,1)
  if diff -u --label "expected standard error" --label "actual standard error (valid counts masked, by rank)" \
      <(printf '%s\n' "$expected_errors") <(printf '%s\n' "$actual_errors"); then
    pass "standard error holds node1's and node2's warnings, with rank and host, and nothing else"
  else
    fail "standard error differs (diff above)"
  fi

  # The first host is untouched by the faults of the others.
  echo "host node0:"
  check_fill "$RUN/data64-ppc-single.tmp"
  check_fill "$RUN/data64-ppc-single"
  check_listing "$RUN" data64-ppc-single.tmp data64-ppc-single ${RESULT:+"$(basename "$RESULT")"}
  echo "host node1:"
  check_listing "$BED/scratch/node1" "data64-ppc-1 @node1.tmp" "data64-ppc-1 @node1"
  echo "host node2:"
  check_listing "$BED/scratch/node2"
  ;;

many)
  echo "$NP ranks on ${#HOSTS[@]} hosts, $BED_SLOTS a host; counts and file size divided by $DIVISOR"
  head -n 12 "$CONSOLE" | sed 's/^/console | /'
  echo "console | ..."
  tail -n 12 "$CONSOLE" | sed 's/^/console | /'
  check_empty "standard error" "$ERRORS"
  find_result_file "$START" "$END"
  # The goldens of three processes, one run of worker lines per worker: the ranks in
  # order, each with its own host.
  for form in console file; do
    widen_golden "$GOLDEN_DIR/np3_$form.txt" "${RANK_HOSTS[@]}" > "$BASE/out/golden_$form.txt" ||
      fail "the $form golden cannot be widened to $NP ranks"
  done
  compare_golden "console" "$BASE/out/golden_console.txt" "$CONSOLE"
  [ -n "$RESULT" ] && compare_golden "result file" "$BASE/out/golden_file.txt" "$RESULT"
  check_numbers "$CONSOLE" "$RESULT" $((NP - 1))
  check_host_scratch "$BED/scratch" host "${RANK_HOSTS[@]}"

  # The reader, on the console and on the result file: JSON, nothing on standard error,
  # every worker with its rank and host, every figure valid, every summary agreeing.
  for form in console file; do
    input=$CONSOLE
    [ "$form" = file ] && input=$RESULT
    [ -n "$input" ] || continue
    "$READER" "$input" > "$BASE/out/reader_$form.json" 2> "$BASE/out/reader_$form.err"
    rc=$?
    [ "$rc" -eq 0 ] && pass "the reader reads the $form (status 0)" || fail "the reader on the $form: status $rc"
    check_empty "the reader's standard error on the $form" "$BASE/out/reader_$form.err"
    if python3 - "$BASE/out/reader_$form.json" "${RANK_HOSTS[@]}" <<'PY'; then
import json, sys
run_hosts = sys.argv[2:]
doc = json.load(open(sys.argv[1]))
bad = []
runs = doc.get("runs", [])
if len(runs) != 1:
    sys.exit(f"    {len(runs)} runs read, expected 1")
run = runs[0]
want_workers = [(r, run_hosts[r]) for r in range(1, len(run_hosts))]
if run.get("processes") != len(run_hosts):
    bad.append(f"processes {run.get('processes')}, expected {len(run_hosts)}")
if run.get("complete") is not True:
    bad.append(f"complete is {run.get('complete')}")
# A result file comes with a note that it cannot carry standard error; no warning.
for key in ("warnings", "messages"):
    if run.get(key):
        bad.append(f"{key}: {run.get(key)}")
order = ["LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite"]
if list(run.get("measurements", {})) != order:
    bad.append(f"measurements {list(run.get('measurements', {}))}")
for key in order:
    m = run.get("measurements", {}).get(key, {})
    workers = m.get("workers", [])
    got = [(w.get("rank"), w.get("host")) for w in workers]
    if got != want_workers:
        bad.append(f"{key}: workers {got[:4]}..., expected ranks 1 to {len(run_hosts) - 1} on their hosts")
    if not m.get("complete") or not m.get("single", {}).get("valid"):
        bad.append(f"{key}: not complete, or rank 0's figure not valid")
    if not all(w.get("valid") and w.get("rate", 0) > 0 for w in workers):
        bad.append(f"{key}: a worker's figure is not valid or not positive")
    stats = m.get("worker_statistics", {})
    if stats.get("count") != len(run_hosts) - 1 or stats.get("excluded") != 0:
        bad.append(f"{key}: statistics over {stats.get('count')} workers, {stats.get('excluded')} left out")
    checks = m.get("summary", {}).get("checks", [])
    if len(checks) < 3 or not all(c.get("agrees") for c in checks):
        bad.append(f"{key}: summary checks {checks}")
    print(f"    {key:11s} workers {stats.get('count')}: min {stats.get('min'):.6g} median {stats.get('median'):.6g} "
          f"max {stats.get('max'):.6g} cv {stats.get('cv'):.3g} {m.get('unit')}; "
          f"slow ranks {[s['rank'] for s in m.get('slow_ranks', [])]}")
for b in bad:
    print("    " + b)
sys.exit(1 if bad else 0)
PY
      pass "the reader's statistics on the $form: $NP processes, ranks 1 to $((NP - 1)) on their hosts, every figure valid, the summaries agree"
    else
      fail "the reader's JSON on the $form is not that of this run (above)"
    fi
  done
  if [ -n "$RESULT" ] && [ -s "$BASE/out/reader_console.json" ] && [ -s "$BASE/out/reader_file.json" ] &&
      ! python3 -c '
import json, sys
a, b = (json.load(open(p))["runs"][0]["measurements"] for p in sys.argv[1:])
sys.exit(a != b)' "$BASE/out/reader_console.json" "$BASE/out/reader_file.json"; then
    fail "the reader finds other figures in the result file than on the console"
  fi

  # Rank 0's collection, as its lines reached the console: from its first
  # "Multi-Thread Enabled:" to the last summary line, and each measurement's worker lines
  # from the first to the last (a record that waits takes little; one not yet sent, the
  # rest of that worker's measurement). Figures, not checks.
  awk -v np="$NP" '
    BEGIN { split("LowerFiles HigherFiles LowWrite LowRead HighRead HighWrite", key, " ") }
    NR == 1 { start = $1 }
    $2 == "Multi-Thread" && first == "" { first = $1 }
    $2 == "Thread:1" && previous != "Thread:1" { ++m; from[m] = $1 }
    $2 ~ /^Thread:[0-9]+$/ || $2 == "Conventionally," && m > 0 && !(m in done) { to[m] = $1 }
    /^[^ ]+ (Overall,|$)/ && m > 0 { done[m] = 1 }
    /Among all nodes, the average high reading/ { last = $1 }
    { previous = $2 }
    END {
      if (first == "" || last == "") exit
      printf "collection of %d ranks: %.3f s from rank 0'"'"'s first heading to its last summary line" \
        " (rank 0'"'"'s own suite: %.3f s from its first line); worker lines, first to last:", np, last - first, first - start
      for (k = 1; k <= m; k++) printf " %s %.3f s", key[k], to[k] - from[k]
      printf "\n"
    }' "$ARRIVALS"
  ;;
esac

# The 16 MiB files go once everything passed; a failed run keeps them for a look.
[ "$FAILURES" -eq 0 ] && rm -f "$BED"/scratch/*/data64-ppc-*
finish

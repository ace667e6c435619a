#!/usr/bin/env bash
# The tests' rule for standard error (driver.sh) against the reader's: a table of lines a
# job's standard error may hold, each with the class the rule gives it. Put ahead of a
# console capture, every line that the rule calls the program's (a progress report in its
# form, or another line of the program's) the reader keeps as the program's (a warning, a
# progress report or a program message) and every other line as a foreign message, so that
# the tests and the reader agree on what is the program's. A second table holds reports to
# a job of three ranks on node0, node1 and node2: a line that starts like a report and is
# not one of that job in every part stays with the program's lines, where it fails the exact
# checks. Then stderr_apart on a capture: the launcher's lines, Open MPI's help blocks and
# the reports apart, the rest in order.
#
# Usage: stderr_rule_test.sh READER FIXTURES WORK
source "$(dirname "${BASH_SOURCE[0]}")/driver.sh"
READER=$1 FIXTURES=$2 WORK=$3/stderr_rule
rm -rf "$WORK"
mkdir -p "$WORK" || exit 1
# The interval the job was given: a report says at least 2 s.
export DRIVES_PROGRESS_SECONDS=2.5

# CLASS | LINE
CASES=(
  'report   | drives: rank 0 @node0: waiting 2 s for rank 2 @node2 in LowWrite; 1 rank has not reported it'
  'report   | drives: rank 0 @node0: waiting 4 s for rank 1 in LowerFiles; 2 ranks have not reported it'
  'report   | drives: rank 1 @node1: LowWrite running for 2 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'report   | drives: rank 0 @node0: HigherFiles running for 600 s, 0 of 131072 files, file data64-ppc-high.tmp'
  'report   | drives: rank 2 @node2: HighWrite running for 8 s, 100 % of the bytes, file data64-ppc-2 @node2'
  'program  | drives: rank 1 @node1: LowWrite running for 1 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1 @node1: LowWrite running for 1,200 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1 @node1: LowWrite running for 02 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 01 @node1: LowWrite running for 2 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1 @node1: LowWrite running for 2 s, 40 % of the bytes, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1 @node1: LowRead running for 2 s, 40 % of the characters'
  'program  | drives: rank 1 @node1: LowRead running for 2 s, 40 % of the characters, file '
  'program  | drives: rank 1 @node1: LowRead running for 2.5 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1 @node1: MidWrite running for 2 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1 @node1: LowerFiles running for 2 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1: LowWrite running for 2 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1 @node1: waiting 2 s for rank 2 @node2 in LowWrite; 1 rank has not reported it'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 0 @node0 in LowWrite; 1 rank has not reported it'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 1 @node1 in LowWrite; 2 rank has not reported it'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 2 @node2 in LowWrite; 1 ranks have not reported it'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 2 @node2 in LowWrite; 1 rank has not'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 2 @node2 in LowWrite; 1 rank has not reported it.'
  'program  | drives: rank 0 @node0: DRIVES_PROGRESS_SECONDS="x" is not a number of seconds from 0 to 31536000; progress reports come after 300 s'
  'program  | drives: rank 0 @node0: the MPI library allows no second thread, so no process reports its own measurements; rank 0 still names the ranks it waits for'
  'program  | rank 1 @node1: warning: LowWrite: 3 of 5 file operations failed on "data64-ppc-1 @node1.tmp" (first: write: No space left on device)'
  'program  | warning: HighRead: 1 of 9 file operations failed on "data64-ppc-single.tmp" (first: open: No such file or directory)'
  'program  | drives_mpi_ppc64_freebsd: cannot write the result file /x/results.txt: Permission denied'
  'program  | Unable to open file'
  'launcher | [node0:00064] plm:rsh: Warning: setpgid(71,71) failed in parent with errno=Permission denied(13)'
  'launcher | [vm:18014] [[10912,0],0] ORTE_ERROR_LOG: Data unpack had inadequate space in file show_help.c at line 513'
  'launcher | [node0:00064] 1 more process has sent help message help-mpi-btl-tcp.txt / invalid if_inexclude'
  'launcher | [mpiexec@node0] HYDU_sock_write (utils/sock/sock.c:256): write error (Bad file descriptor)'
  'launcher | [proxy:0:1@node1] HYD_pmcd_pmip_control_cmd_cb (pm/pmiserv/pmip_cb.c:878): assert (!closed) failed'
  'launcher | srun: error: node2: task 2: Exited with exit code 1'
  'launcher | slurmstepd: error: *** STEP 12.0 ON node0 CANCELLED AT 2026-01-01T00:00:00 ***'
  'launcher | slurmstepd-node2: error: *** JOB 12 ON node2 CANCELLED AT 2026-01-01T00:00:00 ***'
  'launcher | salloc: Granted job allocation 12'
  'other    | Segmentation fault (core dumped)'
  'other    | [notalauncher] x'
  'other    | drives: something else'
  'other    | WARNING: There was an error initializing an OpenFabrics device.'
)

: > "$WORK/lines.txt"
classes=()
for c in "${CASES[@]}"; do
  class=${c%% |*} class=${class// /} line=${c#*| }
  classes+=("$class")
  printf '%s\n' "$line" >> "$WORK/lines.txt"
  got=$(stderr_class "$line")
  [ "$got" = "$class" ] && pass "$class: $line" || fail "the rule calls it $got, expected $class: $line"
done

# The reader on the lines ahead of a three-process console capture: line N of the input is
# case N.
cat "$WORK/lines.txt" "$FIXTURES/np3_console.txt" > "$WORK/capture.txt"
if "$READER" "$WORK/capture.txt" > "$WORK/capture.json" 2> "$WORK/capture.err"; then
  mapfile -t seen < <(python3 - "$WORK/capture.json" "${#CASES[@]}" << 'PY'
import json, sys
run = json.load(open(sys.argv[1]))["runs"][0]
kind = {}
for w in run["warnings"]: kind[w["line"]] = "program"
for p in run["progress"]: kind[p["line"]] = "program"
for m in run["messages"]: kind[m["line"]] = "program" if m["kind"] == "program" else "foreign"
for n in range(1, int(sys.argv[2]) + 1): print(kind.get(n, "none"))
PY
  )
  for i in "${!CASES[@]}"; do
    want=foreign
    [ "${classes[i]}" = program ] || [ "${classes[i]}" = report ] && want=program
    [ "${seen[i]-none}" = "$want" ] && pass "the reader agrees (${seen[i]}): ${CASES[i]#*| }" ||
      fail "the reader keeps it as ${seen[i]-nothing}, the rule as ${classes[i]}: ${CASES[i]#*| }"
  done
else
  fail "the reader refused the capture: $(cat "$WORK/capture.err")"
fi

# The reports of a job of three ranks on node0, node1 and node2, of the build whose file
# measurements have 512 cycles: a line of another rank, host, file or count is none.
# CLASS | LINE
JOB_CASES=(
  'report   | drives: rank 2 @node2: LowWrite running for 2 s, 3 % of the characters, file data64-ppc-2 @node2.tmp'
  'report   | drives: rank 0 @node0: HighWrite running for 2 s, 0 % of the bytes, file data64-ppc-single'
  'report   | drives: rank 0 @node0: HighRead running for 2 s, 0 % of the bytes, file data64-ppc-single.tmp'
  'report   | drives: rank 0 @node0: LowerFiles running for 3 s, 512 of 512 files, file data64-ppc-low.tmp'
  'report   | drives: rank 1 @node1: HigherFiles running for 3 s, 7 of 512 files, file data64-ppc-1 @node1.tmp'
  'report   | drives: rank 0 @node0: waiting 2 s for rank 1 in LowerFiles; 2 ranks have not reported it'
  'report   | drives: rank 0 @node0: waiting 16 s for rank 2 @node2 in HighRead; 1 rank has not reported it'
  'program  | drives: rank 2 @node1: LowWrite running for 2 s, 3 % of the characters, file data64-ppc-2 @node1.tmp'
  'program  | drives: rank 3 @node3: LowWrite running for 2 s, 3 % of the characters, file data64-ppc-3 @node3.tmp'
  'program  | drives: rank 1 @node1: LowWrite running for 2 s, 3 % of the characters, file data64-ppc-2 @node2.tmp'
  'program  | drives: rank 1 @node1: LowWrite running for 2 s, 3 % of the characters, file data64-ppc-1 @node1.tmpdrives: rank 2 @node2: LowWrite running for 2 s, 3 % of the characters, file data64-ppc-2 @node2.tmp'
  'program  | drives: rank 0 @node0: HighWrite running for 2 s, 0 % of the bytes, file data64-ppc-single.tmp'
  'program  | drives: rank 1 @node1: LowWrite running for 2 s, 140 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 1 @node1: LowWrite running for 2 s, 1000 % of the characters, file data64-ppc-1 @node1.tmp'
  'program  | drives: rank 0 @node0: LowerFiles running for 3 s, 513 of 512 files, file data64-ppc-low.tmp'
  'program  | drives: rank 0 @node0: LowerFiles running for 3 s, 1 of 131072 files, file data64-ppc-low.tmp'
  'program  | drives: rank 0 @node1: waiting 2 s for rank 2 @node2 in LowWrite; 1 rank has not reported it'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 3 @node3 in LowWrite; 1 rank has not reported it'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 2 in LowWrite; 1 rank has not reported it'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 2 @node1 in LowWrite; 1 rank has not reported it'
  'program  | drives: rank 0 @node0: waiting 2 s for rank 2 @node2 in LowWrite; 2 ranks have not reported it'
)
stderr_job node0 node1 node2
STDERR_JOB_CYCLES=512
for c in "${JOB_CASES[@]}"; do
  class=${c%% |*} class=${class// /} line=${c#*| }
  got=$(stderr_class "$line")
  [ "$got" = "$class" ] && pass "in the job, $class: $line" || fail "in the job, the rule calls it $got, expected $class: $line"
done
# Reports off: no line is a report.
DRIVES_PROGRESS_SECONDS=0 stderr_report "${JOB_CASES[0]#*| }" &&
  fail "a report counts as one while DRIVES_PROGRESS_SECONDS=0 turns them off" ||
  pass "with DRIVES_PROGRESS_SECONDS=0 a report is a line of the program's like any other ($REPORT_WHY)"
# Unset, the first interval is 300 s.
(unset DRIVES_PROGRESS_SECONDS; stderr_report "drives: rank 0 @node0: waiting 299 s for rank 2 @node2 in HighRead; 1 rank has not reported it") &&
  fail "a report of 299 s counts as one without DRIVES_PROGRESS_SECONDS (300 s)" ||
  pass "without DRIVES_PROGRESS_SECONDS a report comes after 300 s at the earliest"
(unset DRIVES_PROGRESS_SECONDS; stderr_report "drives: rank 0 @node0: waiting 300 s for rank 2 @node2 in HighRead; 1 rank has not reported it") &&
  pass "without DRIVES_PROGRESS_SECONDS a report of 300 s is one" ||
  fail "without DRIVES_PROGRESS_SECONDS a report of 300 s is none: $REPORT_WHY"
stderr_job
unset STDERR_JOB_CYCLES

# stderr_apart: the launcher's lines and a help block (rule to rule) go apart, and so do the
# reports; a program's line inside a block, a malformed report, the other lines and a rule
# without a second stay, in order.
RULE=$STDERR_HELP_RULE
REPORT1="drives: rank 0 @node0: waiting 2 s for rank 1 @node1 in LowRead; 1 rank has not reported it"
REPORT2="drives: rank 1 @node1: LowRead running for 2 s, 7 % of the characters, file data64-ppc-1 @node1.tmp"
MALFORMED="drives: rank 1 @node1: LowRead running for 2 s, 7 % of the bytes, file data64-ppc-1 @node1.tmp"
printf '%s\n' "[node0:00064] plm:rsh: Warning: setpgid(71,71) failed" "$REPORT1" \
  "$RULE" "WARNING: An invalid value was given for btl_tcp_if_include.  This" "rank 1 @node1: warning: LowRead: 1 of 2 file operations failed on \"f\" (first: read: x)" \
  "  Local host: vm" "$RULE" "Segmentation fault" "$MALFORMED" "srun: error: node2: task 2: Exited" "$REPORT2" "$RULE" \
  "after an unclosed rule" > "$WORK/stderr.txt"
cp "$WORK/stderr.txt" "$WORK/stderr.orig"
stderr_job node0 node1
stderr_apart "$WORK/stderr.txt" > "$WORK/apart.out"
stderr_job
expected_rest=$(printf '%s\n' "rank 1 @node1: warning: LowRead: 1 of 2 file operations failed on \"f\" (first: read: x)" \
  "Segmentation fault" "$MALFORMED" "$RULE" "after an unclosed rule")
expected_apart=$(printf '%s\n' "[node0:00064] plm:rsh: Warning: setpgid(71,71) failed" "$RULE" \
  "WARNING: An invalid value was given for btl_tcp_if_include.  This" "  Local host: vm" "$RULE" "srun: error: node2: task 2: Exited")
[ "$(cat "$WORK/stderr.txt")" = "$expected_rest" ] && pass "stderr_apart leaves the program's other lines, a malformed report and the other lines, in order" ||
  { fail "stderr_apart left:"; sed 's/^/    /' "$WORK/stderr.txt"; }
[ "$(cat "$WORK/stderr.txt.launcher")" = "$expected_apart" ] && pass "stderr_apart keeps the launcher's lines and help block apart" ||
  { fail "stderr_apart kept apart:"; sed 's/^/    /' "$WORK/stderr.txt.launcher"; }
[ "$(cat "$WORK/stderr.txt.reports")" = "$(printf '%s\n' "$REPORT1" "$REPORT2")" ] && pass "stderr_apart keeps the reports apart, in order" ||
  { fail "stderr_apart kept these as reports:"; sed 's/^/    /' "$WORK/stderr.txt.reports"; }
cmp -s "$WORK/stderr.txt.all" "$WORK/stderr.orig" && pass "stderr_apart keeps the whole capture" ||
  fail "the whole capture differs from what was captured"
[ "$(grep -c '    launcher | ' "$WORK/apart.out")" -eq 6 ] && [ "$(grep -c '    report | ' "$WORK/apart.out")" -eq 2 ] &&
  grep -q 'by writing rank: 0: 1 1: 1)' "$WORK/apart.out" && pass "stderr_apart shows each line it keeps apart, and the reports by rank" ||
  { fail "stderr_apart showed:"; sed 's/^/    /' "$WORK/apart.out"; }
# Reports alone: nothing is left.
printf '%s\n' "$REPORT1" > "$WORK/reports_only.txt"
stderr_apart "$WORK/reports_only.txt" > /dev/null
[ ! -s "$WORK/reports_only.txt" ] && [ "$(cat "$WORK/reports_only.txt.reports")" = "$REPORT1" ] &&
  pass "a standard error of reports alone leaves nothing to check" || fail "stderr_apart on reports alone"
: > "$WORK/empty.txt"
stderr_apart "$WORK/empty.txt" > "$WORK/empty.out"
[ ! -s "$WORK/empty.txt" ] && [ ! -s "$WORK/empty.txt.launcher" ] && [ ! -s "$WORK/empty.txt.reports" ] &&
  [ ! -s "$WORK/empty.out" ] &&
  pass "an empty standard error stays empty, with nothing shown" || fail "stderr_apart on an empty file"

finish

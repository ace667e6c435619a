#!/usr/bin/env bash
# The tests' rule for standard error (driver.sh) against the reader's: a table of lines a
# job's standard error may hold, each with the class the rule gives it. Put ahead of a
# console capture, every line that the rule calls the program's the reader keeps as the
# program's (a warning, a progress report or a program message) and every other line as
# a foreign message, so that the tests and the reader agree on what is the program's.
# Then stderr_apart on a capture: the launcher's lines and Open MPI's help blocks apart,
# the rest in order.
#
# Usage: stderr_rule_test.sh READER FIXTURES WORK
source "$(dirname "${BASH_SOURCE[0]}")/driver.sh"
READER=$1 FIXTURES=$2 WORK=$3/stderr_rule
rm -rf "$WORK"
mkdir -p "$WORK" || exit 1

# CLASS | LINE
CASES=(
  'program  | drives: rank 0 @node0: waiting 1 s for rank 2 @node2 in LowWrite; 1 rank has not reported it'
  'program  | drives: rank 1 @node1: LowWrite running for 2 s, 40 % of the characters, file data64-ppc-1 @node1.tmp'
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
    [ "${classes[i]}" = program ] && want=program
    [ "${seen[i]-none}" = "$want" ] && pass "the reader agrees (${seen[i]}): ${CASES[i]#*| }" ||
      fail "the reader keeps it as ${seen[i]-nothing}, the rule as ${classes[i]}: ${CASES[i]#*| }"
  done
else
  fail "the reader refused the capture: $(cat "$WORK/capture.err")"
fi

# stderr_apart: the launcher's lines and a help block (rule to rule) go apart; a program's
# line inside a block, the other lines and a rule without a second stay, in order.
RULE=$STDERR_HELP_RULE
printf '%s\n' "[node0:00064] plm:rsh: Warning: setpgid(71,71) failed" "drives: rank 0 @node0: waiting 1 s for rank 1 @node1 in LowRead; 1 rank has not reported it" \
  "$RULE" "WARNING: An invalid value was given for btl_tcp_if_include.  This" "rank 1 @node1: warning: LowRead: 1 of 2 file operations failed on \"f\" (first: read: x)" \
  "  Local host: vm" "$RULE" "Segmentation fault" "srun: error: node2: task 2: Exited" "$RULE" "after an unclosed rule" > "$WORK/stderr.txt"
cp "$WORK/stderr.txt" "$WORK/stderr.orig"
stderr_apart "$WORK/stderr.txt" > "$WORK/apart.out"
expected_rest=$(printf '%s\n' "drives: rank 0 @node0: waiting 1 s for rank 1 @node1 in LowRead; 1 rank has not reported it" \
  "rank 1 @node1: warning: LowRead: 1 of 2 file operations failed on \"f\" (first: read: x)" "Segmentation fault" "$RULE" "after an unclosed rule")
expected_apart=$(printf '%s\n' "[node0:00064] plm:rsh: Warning: setpgid(71,71) failed" "$RULE" \
  "WARNING: An invalid value was given for btl_tcp_if_include.  This" "  Local host: vm" "$RULE" "srun: error: node2: task 2: Exited")
[ "$(cat "$WORK/stderr.txt")" = "$expected_rest" ] && pass "stderr_apart leaves the program's and the other lines, in order" ||
  { fail "stderr_apart left:"; sed 's/^/    /' "$WORK/stderr.txt"; }
[ "$(cat "$WORK/stderr.txt.launcher")" = "$expected_apart" ] && pass "stderr_apart keeps the launcher's lines and help block apart" ||
  { fail "stderr_apart kept apart:"; sed 's/^/    /' "$WORK/stderr.txt.launcher"; }
cmp -s "$WORK/stderr.txt.all" "$WORK/stderr.orig" && pass "stderr_apart keeps the whole capture" ||
  fail "the whole capture differs from what was captured"
[ "$(grep -c '    launcher | ' "$WORK/apart.out")" -eq 6 ] && pass "stderr_apart shows each line it keeps apart" ||
  { fail "stderr_apart showed:"; sed 's/^/    /' "$WORK/apart.out"; }
: > "$WORK/empty.txt"
stderr_apart "$WORK/empty.txt" > "$WORK/empty.out"
[ ! -s "$WORK/empty.txt" ] && [ ! -s "$WORK/empty.txt.launcher" ] && [ ! -s "$WORK/empty.out" ] &&
  pass "an empty standard error stays empty, with nothing shown" || fail "stderr_apart on an empty file"

finish

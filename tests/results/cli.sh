#!/usr/bin/env bash
# The reader's command line: help and version, exit statuses, standard input, a result
# file under its real name (with its line feed), and output that is complete or absent.
#
# Usage: cli.sh READER FIXTURES WORK
set -u
READER=$1
FIXTURES=$2
WORK=$3/cli
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1

source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"

# expect_status WANT WHAT COMMAND...: runs COMMAND, output in out.txt and err.txt.
expect_status() {
  local want=$1 what=$2 rc
  shift 2
  "$@" > out.txt 2> err.txt < /dev/null
  rc=$?
  if [ "$rc" -eq "$want" ]; then pass "$what: status $rc"; else fail "$what: status $rc, expected $want"; sed 's/^/    /' err.txt; fi
}

# expect_text FILE TEXT WHAT: FILE holds TEXT (fixed string).
expect_text() {
  if grep -qF -- "$2" "$1"; then pass "$3"; else fail "$3: no \"$2\" in $1:"; sed 's/^/    /' "$1" | head -20; fi
}

expect_status 0 "--help" "$READER" --help
for option in --format --output --slow-fraction --fail-on-slow --charts --help --version; do
  expect_text out.txt "$option" "--help shows $option"
done
expect_text out.txt "=json" "--help shows the default format"
expect_text out.txt "=0.8" "--help shows the default slow fraction"
expect_text out.txt "3 slow rank found under --fail-on-slow" "--help lists the exit statuses"
expect_status 0 "--version" "$READER" --version
expect_text out.txt "drives_results" "--version names the program"

# Several runs of one process: the table's heading counts them in words that agree.
expect_status 0 "five one-process runs" "$READER" --format table "$FIXTURES"/compare_np1/disk_*.txt
expect_text out.txt "Over 5 runs of 1 process:" "the table of five one-process runs says \"runs of 1 process\""

expect_status 2 "no input" "$READER"
expect_status 2 "unknown option" "$READER" --colour "$FIXTURES/np3_file.txt"
expect_status 2 "unknown format" "$READER" --format xml "$FIXTURES/np3_file.txt"
expect_status 2 "slow fraction above 1" "$READER" --slow-fraction 2 "$FIXTURES/np3_file.txt"
for value in nan NaN -nan; do
  expect_status 2 "slow fraction $value" "$READER" --slow-fraction "$value" "$FIXTURES/np3_file.txt"
  expect_status 2 "slow deviations $value" "$READER" --slow-deviations "$value" "$FIXTURES/np3_file.txt"
done
expect_status 2 "standard input twice" "$READER" - -

expect_status 1 "missing file" "$READER" "$FIXTURES/no-such-file.txt"
expect_text err.txt "no-such-file.txt:0: cannot open: No such file or directory" "missing file named"
expect_status 1 "directory" "$READER" "$FIXTURES"
expect_status 1 "broken input" "$READER" "$FIXTURES/np3_file.txt" "$FIXTURES/bad_number_file.txt"
expect_text err.txt "bad_number_file.txt:45: expected a number" "broken input named with its line"

# Output goes under its name only when complete; a file already there stays as it was.
expect_status 0 "-o" "$READER" --format csv -o out.csv "$FIXTURES/np3_file.txt"
"$READER" --format csv "$FIXTURES/np3_file.txt" > direct.csv
cmp -s out.csv direct.csv && pass "-o writes what standard output gets" || fail "-o differs from standard output"
echo "earlier" > kept.json
expect_status 1 "-o with broken input" "$READER" -o kept.json "$FIXTURES/np3_file.txt" "$FIXTURES/garbage.bin"
[ "$(cat kept.json)" = earlier ] && pass "the earlier output file is untouched" || fail "kept.json was changed"
expect_status 1 "-o with broken input, new file" "$READER" -o new.json "$FIXTURES/empty.txt"
[ ! -e new.json ] && pass "no output file after an error" || fail "new.json left behind"
leftovers=$(ls -A | grep -c '\.tmp\.' || true)
[ "$leftovers" -eq 0 ] && pass "no temporary file left" || fail "$leftovers temporary files left: $(ls -A)"
expect_status 1 "-o into a missing directory" "$READER" -o missing/dir/out.json "$FIXTURES/np3_file.txt"
expect_text err.txt "cannot create a temporary file beside missing/dir/out.json" "unwritable output named"

# Standard input, and a result file under the name the benchmark gives it.
expect_status 0 "standard input" sh -c '"$0" --format csv - < "$1"' "$READER" "$FIXTURES/np3_file.txt"
"$READER" --format csv - < "$FIXTURES/np3_file.txt" | cut -d, -f3- > stdin.csv
cut -d, -f3- direct.csv > direct3.csv
cmp -s stdin.csv direct3.csv && pass "standard input reads as the file does" || fail "standard input reads differently"
name=$'results_korrowind_freebsd_ppc64_clusters @ JST time Sun Dec 13 18:33:29 2026\n @ node-00.a_b.txt'
cp "$FIXTURES/np3_file.txt" "$name"
expect_status 0 "a result file by glob" sh -c '"$0" --format csv results_korrowind_*' "$READER"
expect_text out.txt ',file,JST,Sun Dec 13 18:33:29 2026,node-00.a_b,3,LowerFiles,files/s,single,0,node-00.a_b,' \
  "zone, date and time and host from the file's name"

# expect_empty FILE WHAT: FILE is empty.
expect_empty() {
  if [ ! -s "$1" ]; then pass "$2"; else fail "$2: $1 holds $(wc -c < "$1") bytes:"; head -c 300 "$1" | sed 's/^/    /'; fi
}

# Nothing on standard output when an input cannot be read or is not a run: into a file
# (cut back to where it began), through a pipe, and after runs already read.
expect_status 1 "missing file after a good one" "$READER" "$FIXTURES/np3_file.txt" "$FIXTURES/no-such-file.txt"
expect_empty out.txt "nothing on standard output for a missing file"
expect_status 1 "not a run after a good one" "$READER" --format table "$FIXTURES/np3_file.txt" "$FIXTURES/garbage.bin"
expect_empty out.txt "nothing on standard output for an input that is not a run"
echo "earlier line" > appended.txt
"$READER" --format csv "$FIXTURES/np3_file.txt" "$FIXTURES/empty.txt" >> appended.txt 2> err.txt
[ "$(cat appended.txt)" = "earlier line" ] && pass "a file appended to keeps what it held" || fail "appended.txt was changed"
"$READER" "$FIXTURES/np3_file.txt" "$FIXTURES/bad_number_file.txt" 2> err.txt | cat > piped.txt
expect_empty piped.txt "nothing through a pipe for an input that is not a run"
expect_text err.txt "bad_number_file.txt:45" "the error names the input through a pipe too"
"$READER" --format csv "$FIXTURES/np3_file.txt" | cat > piped.csv
cmp -s piped.csv direct.csv && pass "a pipe gets the whole report" || fail "a pipe gets another report"

# A read error part-way and a line no run has are errors, not the end of the input.
if [ -r /proc/self/mem ]; then
  expect_status 1 "read error" "$READER" /proc/self/mem
  expect_text err.txt "/proc/self/mem:1: cannot read the input: Input/output error" "read error named"
  expect_empty out.txt "nothing on standard output after a read error"
else
  echo "skip: no /proc/self/mem to fail a read"
fi
expect_status 1 "read error on standard input" sh -c '"$0" - < "$1"' "$READER" "$FIXTURES"
expect_text err.txt "standard input:1: cannot read the input: Is a directory" "read error on standard input named"
{ cat "$FIXTURES/np3_console.txt"; head -c 1100000 /dev/zero | tr '\0' x; echo; } > long_line.txt
expect_status 1 "a line of over 1 MiB" "$READER" long_line.txt
expect_text err.txt "long_line.txt:128: a line longer than 1 MiB" "over-long line named with its line"

# A console capture with the launcher's lines in it is a run, its lines kept as data.
expect_status 0 "a capture with Open MPI's lines in it" "$READER" "$FIXTURES/ompi_warning_block_console.txt"
expect_text out.txt "[vm:18014] 1 more process has sent help message help-mpi-btl-tcp.txt / invalid if_inexclude" \
  "the launcher's line is in the JSON"
expect_status 0 "a run cut by Slurm's time limit" "$READER" --format table "$FIXTURES/slurm_time_limit_console.txt"
expect_text out.txt "INCOMPLETE" "the cut run is marked incomplete"

# The same input twice counts once, with a note: the same file by another name, a hard
# link, or a copy of it.
cp "$FIXTURES/np3_file.txt" copy.txt
ln -f copy.txt hardlink.txt
expect_status 0 "the same file twice" "$READER" copy.txt "$FIXTURES/np3_file.txt" hardlink.txt "$FIXTURES/../fixtures/np3_file.txt" \
  "$FIXTURES/np1_file.txt"
python3 - out.txt "$FIXTURES" << 'PY' && pass "counted once, with notes" || fail "duplicates not counted once"
import json, sys
j = json.load(open(sys.argv[1]))
fixtures = sys.argv[2]
assert [r["source"]["input"] for r in j["runs"]] == ["copy.txt", fixtures + "/np1_file.txt"], j["runs"]
assert j["notes"] == [
    'input "%s/np3_file.txt" has the same content as input "copy.txt", counted once' % fixtures,
    'input "hardlink.txt" is the same file as input "copy.txt", counted once',
    'input "%s/../fixtures/np3_file.txt" is the same file as input "%s/np3_file.txt", counted once' % (fixtures, fixtures),
], j["notes"]
assert sorted(len(g["runs"]) for g in j["run_to_run"]) == [1, 1], j["run_to_run"]
PY
expect_status 0 "the same content from standard input" sh -c '"$0" --format table "$1" - < "$1"' "$READER" "$FIXTURES/np3_file.txt"
expect_text out.txt 'Note: input standard input has the same content as input' "the table shows the note"
[ "$(grep -c '^Run ' out.txt)" -eq 1 ] && pass "the table shows one run" || fail "the table shows $(grep -c '^Run ' out.txt) runs"

# Two FIFOs carrying the same bytes: both read once, the second counted once with the note,
# never opened again (a FIFO's second open would wait for a writer for ever); different
# bytes are two runs. The reader is given 120 s, far more than it needs on a slow machine.
for pair in "np3_file.txt np3_file.txt" "np3_file.txt np1_file.txt"; do
  read -r first second <<< "$pair"
  rm -f a.fifo b.fifo
  mkfifo a.fifo b.fifo
  cat "$FIXTURES/$first" > a.fifo &
  writer_a=$!
  cat "$FIXTURES/$second" > b.fifo &
  writer_b=$!
  expect_status 0 "two FIFOs carrying $first and $second" timeout 120 "$READER" a.fifo b.fifo
  kill "$writer_a" "$writer_b" 2> /dev/null
  wait "$writer_a" "$writer_b" 2> /dev/null
  python3 - out.txt "$first" "$second" << 'PY' && pass "FIFOs of $first and $second: runs and notes" ||
import json, sys
j = json.load(open(sys.argv[1]))
same = sys.argv[2] == sys.argv[3]
assert [r["source"]["input"] for r in j["runs"]] == (["a.fifo"] if same else ["a.fifo", "b.fifo"]), j["runs"]
assert j["notes"] == (['input "b.fifo" has the same content as input "a.fifo", counted once'] if same else []), j["notes"]
PY
    fail "FIFOs of $first and $second: runs or notes wrong"
done
rm -f a.fifo b.fifo

# -o naming one of the inputs is refused before anything is read; -o - is standard output.
cp "$FIXTURES/np3_file.txt" input.txt
ln -sf input.txt link.txt
for target in input.txt ./input.txt "$PWD/input.txt" link.txt; do
  expect_status 2 "-o $target naming an input" "$READER" -o "$target" "$FIXTURES/np1_file.txt" input.txt
  expect_text err.txt "is the input" "-o $target refused with its reason"
  cmp -s input.txt "$FIXTURES/np3_file.txt" && pass "the input is untouched" || fail "-o $target changed the input"
done
"$READER" input.txt >> input.txt 2> err.txt
rc=$?
[ "$rc" -eq 2 ] && pass "standard output into an input refused" || fail "standard output into an input: status $rc"
cmp -s input.txt "$FIXTURES/np3_file.txt" && pass "the input is untouched" || fail "appending to the input changed it"
expect_status 0 "-o -" "$READER" --format csv -o - "$FIXTURES/np3_file.txt"
cmp -s out.txt direct.csv && pass "-o - writes to standard output" || fail "-o - differs from standard output"
[ ! -e ./- ] && pass "no file named -" || fail "a file named - was made"

# Slow ranks: reported always, an exit status of their own only when asked.
expect_status 0 "slow rank without --fail-on-slow" "$READER" --format table "$FIXTURES/np5_file_slow.txt"
expect_text out.txt "3 @node03 (0.39)" "the table flags the slow rank with its ratio to the other hosts' median"
expect_text out.txt "not judged: too short: the workers took 0." "the table says a block measurement is not judged"
expect_status 0 "slow in four measurements" "$READER" --format table "$FIXTURES/np5_file_slow_long.txt"
expect_text out.txt "Slow host: node03 in LowerFiles HigherFiles LowWrite LowRead" "the table names the slow host"
# Clean runs of this machine (fixtures/clean_runs): the default rule flags no rank and no host.
for clean in "$FIXTURES"/clean_runs/*.txt; do
  expect_status 0 "clean run $(basename "$clean"): no slow rank under --fail-on-slow" \
    "$READER" --fail-on-slow --format slow-hosts "$clean"
  if grep -q " slow " out.txt; then fail "clean run $(basename "$clean"): a slow host named"; sed 's/^/    /' out.txt; fi
done
expect_status 3 "slow rank with --fail-on-slow" "$READER" --fail-on-slow "$FIXTURES/np3_file.txt" "$FIXTURES/np5_file_slow.txt"
expect_status 0 "no slow rank with --fail-on-slow" "$READER" --fail-on-slow "$FIXTURES/np3_file.txt"
expect_status 0 "a lower slow fraction" "$READER" --fail-on-slow --slow-fraction 0.3 "$FIXTURES/np5_file_slow.txt"

finish

#!/usr/bin/env bash
# The benchmark on shared storage: a GlusterFS volume with one brick on each of three
# namespaced hosts (volume.sh on the host bed), mounted by FUSE at the same path on every
# host; every rank works in one directory of it, through the file system's client. Runs
# the reduced-size build (its lines have the full-size shape; only the figures differ).
#
# Usage: shared.sh MODE MPIEXEC NUMPROC_FLAG EXE WORK READER
#   clean  one volume, two jobs in two directories of it: one rank per host, then two
#          ranks per host (six). Each: exit 0, nothing on standard error, every console
#          and result-file line of the goldens' shape with each worker's own host, the
#          result file carrying the console's figures; the directory holds exactly the
#          documented files, every rank's under its own name, each file whole on one brick;
#          the reader reads the run with no warning and every summary agreeing.
#   lost   six ranks, the volume without write-behind (see below); while the workers
#          write their character files, the brick server
#          (glusterfsd) of a host that holds some of them, but not the result file, is
#          killed with SIGKILL. The job ends by itself with exit 0; every warning names the
#          rank, its host, one of its own files that lay on the lost brick and the
#          system's reason; every worker writing on that brick warns; every report line
#          is printed and the result file is complete with the console's figures; the
#          reader marks exactly the warned figures not valid.
#   stall  three ranks, one a host, reporting every second (DRIVES_PROGRESS_SECONDS=1),
#          the volume without write-behind and with a client ping timeout of 120 s. Once
#          rank 0 has waited a second for rank 1's LowWrite record while rank 1 writes its
#          character file, the brick server of the host that holds that file is stopped
#          with SIGSTOP. Each rank whose character file lies there unfinished blocks in its
#          next write and reports itself, twice: its rank and host, LowWrite, the
#          percentage that the brick's copy of its file shows, standing still, and that
#          file. Then the brick server is continued (SIGCONT), long before the clients
#          would give up on it. Standard error holds nothing but reports, each of a rank
#          about its own measurement and file or of rank 0 about a rank it waits for (while
#          the brick was stopped, rank 1 in LowWrite), every one read back by the reader;
#          the job ends with exit 0, the console and the result file have the goldens'
#          shape, every data file is whole, and the reader reads the run complete with no
#          warning. A stop that would block no rank fails the test.
# READER is drives_results. Exits 77 (skipped) with the reason where namespaces, FUSE,
# GlusterFS or OpenMPI's launcher are missing; a volume that does not come up where they
# are is a failure.
BED_SUBNET=10.211.11
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/bed.sh"
source "$(dirname "${BASH_SOURCE[0]}")/volume.sh"

MODE=${1-}
case $MODE in
  clean | lost | stall) shift ;;
  *) echo "usage: $0 clean|lost|stall MPIEXEC NUMPROC_FLAG EXE WORK READER" >&2; exit 2 ;;
esac
SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
ARGS=("$@")
parse_args "$@"
READER=${MPIEXEC_FLAGS[0]-}
[ -n "$READER" ] && [ -x "$READER" ] || skip "the reader drives_results is not built (BUILD_RESULTS_READER)"
EXE=$(realpath "$EXE") READER=$(realpath "$READER") WORK=$(realpath "$WORK")

bed_is_openmpi "$MPIEXEC" ||
  skip "the launcher $MPIEXEC is not OpenMPI's; the hosts are reached through OpenMPI's rsh agent (plm_rsh_agent)"
gluster_probe
bed_enter "$SCRIPT" "$MODE" "${ARGS[@]}"
bed_probe

BASE=$WORK/gluster-$MODE
bed_lock "$BASE/bed"
fresh_dir "$BASE/out"
HOSTS=(node0 node1 node2)
# The reduced-size build's character file: 16 MiB / 256.
use_size_divisor 256
FULL=$FILE_SIZE

STOPPED_BRICK=  # the PID of a brick server stopped with SIGSTOP, until it is continued
# GlusterFS goes before the bed (bed_guard).
volume_teardown() {
  # A stopped brick server takes no TERM (nor would its clients end): it goes on first.
  if [ -n "$STOPPED_BRICK" ]; then
    kill -CONT "$STOPPED_BRICK" 2> /dev/null && echo "continued the stopped brick server (PID $STOPPED_BRICK)"
    STOPPED_BRICK=
  fi
  if gluster_down; then
    pass "every FUSE client, brick server and glusterd ended on TERM, by PID"
  else
    fail "GlusterFS's processes did not all end on TERM (above)"
  fi
}
# The bricks go when everything passed; the logs stay with the outputs.
volume_remove() {
  [ "$FAILURES" -eq 0 ] && rm -rf "$GLUSTER"/*/brick "$GLUSTER"/*/lib
  return 0
}
bed_guard volume_teardown volume_remove

# With write-behind (GlusterFS's default) the client acknowledges each write before the
# brick has it: once the brick is lost, the writes still "succeed" for the program, fail
# one by one inside the client, and the clients crawl (under one write a second per rank
# on this bed), so that the run would take hours. Without it, the loss meets the write
# that follows it, as on a file system that writes through.
[ "$MODE" = lost ] && GLUSTER_OPTIONS="performance.write-behind=off"
# A stopped brick server answers nothing: the clients wait for it for the ping timeout (42 s
# by default), then give up on it and fail the calls. The stall mode continues it well
# before 120 s. Without write-behind each character write waits for the brick, so that a
# rank writing there blocks in the next write, its progress where the brick's copy ends.
[ "$MODE" = stall ] && GLUSTER_OPTIONS="performance.write-behind=off network.ping-timeout=120"
BED_SLOTS=2
bed_prepare "${HOSTS[@]}"
gluster_prepare
T0=$(date +%s.%N)
bed_up || exit 1
gluster_up || { fail "the volume did not come up: $GLUSTER_WHY"; exit 1; }
echo "volume $GLUSTER_VOLUME up in $(awk -v a="$T0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s:" \
  "a brick on each of ${HOSTS[*]}, mounted at $GLUSTER_MNT on each"
bed_mpiexec_flags

# host_name INDEX: the host's name, "none" for no index.
host_name() { [ -n "$1" ] && echo "${HOSTS[$1]}" || echo none; }

# view INDEX: the volume's mount as host INDEX sees it, from here.
view() { echo "/proc/${BED_PIDS[$1]}/root$GLUSTER_MNT"; }

# expected_golden GOLDEN RANKS PER_HOST: the golden text of a job of RANKS ranks, PER_HOST
# to a host in rank order: the first worker's lines, repeated for every worker with its
# rank and host in place of the second's; then the usual placeholders.
expected_golden() {
  local hosts=() r
  for ((r = 0; r < $2; r++)); do hosts+=("${HOSTS[r / $3]}"); done
  awk -v ranks="$2" -v hosts="${hosts[*]}" '
    function put(line, key, value,    at) {
      while ((at = index(line, key)) > 0)
        line = substr(line, 1, at - 1) value substr(line, at + length(key))
      return line
    }
    BEGIN { split(hosts, host, " ") }
    $0 == "Thread(s): 3" { print "Thread(s): " ranks; next }
    function flush(    r, k) {
      for (r = 1; r < ranks; r++)
        for (k = 1; k <= n; k++) print put(block[k], "Thread:1 @<HOST1>", "Thread:" r " @" host[r + 1])
      n = 0
    }
    index($0, "Thread:1 @<HOST1>") == 1 { if (skipping) { flush(); skipping = 0 } block[++n] = $0; collecting = 1; next }
    index($0, "Thread:2 @<HOST2>") == 1 { collecting = 0; skipping = 1; next }
    skipping && index($0, "Conventionally, it was:") == 1 { next }
    collecting { block[++n] = $0; next }
    { if (skipping) { flush(); skipping = 0 } print }' "$1" |
    CWD=$CWD ZONE=$ZONE ASCTIME=$ASCTIME HOST0=$HOST0 expand_golden /dev/stdin
}

# check_shape WHAT GOLDEN ACTUAL RANKS PER_HOST
check_shape() {
  if diff -u --label "expected $1" --label "actual $1 (figures masked)" \
      <(expected_golden "$2" "$4" "$5") <(mask_numbers "$3"); then
    pass "$1 has the shape of $(basename "$2") for $4 ranks, each worker with its own host"
  else
    fail "$1 differs from the shape of $(basename "$2") for $4 ranks (diff above)"
  fi
}

# check_file FILE: $FULL bytes, every one of them 0x0B.
check_file() {
  local size others
  size=$(stat -c %s "$1" 2> /dev/null || echo missing)
  others=$(tr -d '\013' < "$1" 2> /dev/null | wc -c)
  [ "$size" = "$FULL" ] && [ "$others" -eq 0 ] && return 0
  fail "$(printf '%q' "$(basename "$1")"): $size bytes, $others of them not 0x0B; expected $FULL bytes of 0x0B"
}

# rank_files RANKS PER_HOST: every file name a job leaves, the result file aside.
rank_files() {
  local r
  echo data64-ppc-single.tmp
  echo data64-ppc-single
  for ((r = 1; r < $1; r++)); do
    echo "data64-ppc-$r @${HOSTS[r / $2]}.tmp"
    echo "data64-ppc-$r @${HOSTS[r / $2]}"
  done
}

# run_bench NAME RANKS PER_HOST: the benchmark in directory NAME of the volume, with
# JOB_FLAGS among mpiexec's options. Sets DIR (as the hosts see it), RUN (as seen here,
# through node1), CONSOLE, ERRORS and JOB (the command).
JOB_FLAGS=()
run_bench() {
  local name=$1 ranks=$2 per_host=$3 map
  DIR=$GLUSTER_MNT/$name
  mkdir "$(view 0)/$name" || { fail "cannot make $DIR on the volume"; return 1; }
  RUN=$(view 1)/$name
  CONSOLE=$BASE/out/$name-console.txt
  ERRORS=$BASE/out/$name-stderr.txt
  map=(--map-by "ppr:$per_host:node")
  local hosts=() r
  for ((r = 0; r < ranks; r++)); do hosts+=("${HOSTS[r / per_host]}"); done
  stderr_job "${hosts[@]}"
  JOB=(bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" "${JOB_FLAGS[@]}" "${map[@]}" --wdir "$DIR" "$NUMPROC_FLAG" "$ranks" "$EXE")
}

# check_reader CONSOLE ERRORS RANKS PER_HOST WARNED UNABLE: the reader on the console with
# standard error: exit 0, nothing on its standard error, the run complete with RANKS
# processes and each worker's host, every summary agreeing with the ranks' figures, the
# warnings exactly the pairs "MEASUREMENT:RANK" of WARNED, the figures not valid exactly
# there, and UNABLE "Unable to open file" messages and no others.
check_reader() {
  local json=$BASE/out/$(basename "$1" -console.txt).json rc hosts=() r
  for ((r = 0; r < $3; r++)); do hosts+=("${HOSTS[r / $4]}"); done
  cat "$1" "$2" "$2.reports" 2> /dev/null | "$READER" - > "$json" 2> "$json.err"
  rc=$?
  [ "$rc" -eq 0 ] || { fail "the reader ended with status $rc: $(cat "$json.err")"; return; }
  check_empty "the reader's standard error" "$json.err"
  if python3 - "$json" "$3" "${hosts[*]}" "$5" "$6" << 'PY'; then
import json, sys
run = json.load(open(sys.argv[1]))["runs"][0]
ranks, hosts = int(sys.argv[2]), sys.argv[3].split()
warned = {tuple(w.split(":")) for w in sys.argv[4].split()}
unable = int(sys.argv[5])
bad = []
if not run["complete"] or run["processes"] != ranks or not run["result_saved"]:
    bad.append("run complete %s, %s processes, result saved %s" % (run["complete"], run["processes"], run["result_saved"]))
got = {(w["measurement"], str(w["rank"])) for w in run["warnings"]}
if got != warned:
    bad.append("warnings read %s, expected %s" % (sorted(got), sorted(warned)))
for m, meas in run["measurements"].items():
    if not meas["complete"]:
        bad.append(m + " incomplete")
    if meas["single"]["valid"] == ((m, "0") in warned):
        bad.append("%s rank 0 valid: %s" % (m, meas["single"]["valid"]))
    workers = meas.get("workers", [])
    if [w["rank"] for w in workers] != list(range(1, ranks)):
        bad.append("%s workers %s" % (m, [w["rank"] for w in workers]))
    for w in workers:
        if w["host"] != hosts[w["rank"]]:
            bad.append("%s rank %d host %s" % (m, w["rank"], w["host"]))
        if w["valid"] == ((m, str(w["rank"])) in warned):
            bad.append("%s rank %d valid: %s" % (m, w["rank"], w["valid"]))
    for check in meas.get("summary", {}).get("checks", []):
        if not check["agrees"]:
            bad.append("%s summary %s disagrees: %s" % (m, check["figure"], check))
messages = [(x["kind"], x["text"]) for x in run["messages"]]
if messages != [("program", "Unable to open file")] * unable:
    bad.append("messages %s, expected %d \"Unable to open file\"" % (messages, unable))
for b in bad:
    print("    " + b)
sys.exit(1 if bad else 0)
PY
    pass "the reader reads the run complete, each worker's host, every summary agreeing," \
      "${5:+warned figures not valid:}${5:-no warning}"
  else
    fail "the reader's view of the run differs (above; $json)"
  fi
}

# check_common RANKS PER_HOST CONSOLE_REPORT: the checks every job passes.
check_common() {
  local ranks=$1 per_host=$2 report=$3
  CWD=$DIR HOST0=node0
  find_result_file "$START" "$END"
  check_shape "console" "$GOLDEN_DIR/np3_console.txt" "$report" "$ranks" "$per_host"
  if [ -n "$RESULT" ]; then
    check_shape "result file" "$GOLDEN_DIR/np3_file.txt" "$RESULT" "$ranks" "$per_host"
    if diff <(extract_numbers "$report") <(extract_numbers "$RESULT") > /dev/null; then
      pass "the result file carries the console's figures"
    else
      fail "the result file's figures differ from the console's"
    fi
  fi
}

# await_job EVENT: the background job (job_pid) must end by itself within 300 s of EVENT,
# far beyond its length, with exit status 0. Sets RC and END; shows standard error.
await_job() {
  for ((t = 0; t < 3000; t++)); do
    kill -0 "$job_pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$job_pid" 2> /dev/null; then
    fail "the job did not end within 300 s of $1; its processes:"
    for pid in $(_bed_members); do echo "    $pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null)"; done
    exit 1
  fi
  wait "$job_pid"
  RC=$?
  END=$(($(date +%s) + 1))
  echo "exit status $RC after $((END - START - 1))-$((END - START)) s"
  [ "$RC" -eq 0 ] && pass "the job ended by itself with exit status 0" || fail "exit status $RC"
  stderr_apart "$ERRORS"
  echo "standard error:"
  sed 's/^/    /' "$ERRORS"
}

# read_bricks NAME: what directory NAME holds on each brick, read from the bricks' own
# directories, never through the volume (which a stopped brick server would hold up):
# ON[FILE] the index of the host whose brick holds FILE, SIZE[FILE] its size there. A
# brick's zero-length pointer to a file on another (mode ---------T) is not the file.
declare -A ON SIZE
read_bricks() {
  local i s f
  ON=() SIZE=()
  for i in "${!HOSTS[@]}"; do
    while read -r s f; do
      ON[$f]=$i SIZE[$f]=$s
    done < <(find "$GLUSTER/${HOSTS[i]}/brick/$1" -maxdepth 1 -type f ! -perm -1000 -printf '%s %f\n' 2> /dev/null)
  done
}

# explain_report LINE: true when LINE is a report this run accounts for, either of a
# process about its own measurement (its rank and host, its own file of that measurement,
# a progress of that measurement's kind within bounds, at least the interval) or of rank 0
# about a worker it waits for (that worker's host once known, a count of ranks that may be
# missing): the tests' rule (stderr_report in ../lib/driver.sh) for the job run_bench
# names. Sets REPORT_KIND (running, waiting), REPORT_RANK (the writer of a running
# report, the awaited rank of a wait), REPORT_MEASUREMENT, REPORT_SECONDS and
# REPORT_PERCENT (characters and bytes); REPORT_WHY says what is wrong otherwise.
explain_report() { stderr_report "$1"; }

case $MODE in
clean)
  for job in "np3 3 1" "np6 6 2"; do
    set -- $job
    name=$1 ranks=$2 per_host=$3
    echo "=== $ranks ranks, $per_host a host, in $GLUSTER_MNT/$name"
    run_bench "$name" "$ranks" "$per_host" || continue
    run_job START END RC "$CONSOLE" "$ERRORS" "${JOB[@]}"
    [ "$RC" -eq 0 ] && pass "exit status 0" || fail "exit status $RC"
    check_empty "standard error" "$ERRORS"
    check_common "$ranks" "$per_host" "$CONSOLE"
    # One directory for all: exactly the documented files, seen alike from every host.
    mapfile -t names < <(rank_files "$ranks" "$per_host")
    check_listing "$RUN" "${names[@]}" ${RESULT:+"$(basename "$RESULT")"}
    for i in 0 2; do
      if diff <(ls -A "$(view "$i")/$name") <(ls -A "$RUN") > /dev/null; then
        pass "${HOSTS[i]} sees the same directory as node1"
      else
        fail "${HOSTS[i]} sees other files than node1: $(ls -A "$(view "$i")/$name" | tr '\n' ' ')"
      fi
    done
    whole=0
    for n in "${names[@]}"; do
      check_file "$RUN/$n" && whole=$((whole + 1))
      brick=$(gluster_brick_host "$name" "$n") || fail "$(printf '%q' "$n") lies on no brick"
      echo "    $(printf '%q' "$n") on ${HOSTS[brick]-?}'s brick"
    done
    [ "$whole" -eq ${#names[@]} ] && pass "every data file: $FULL bytes of 0x0B"
    check_reader "$CONSOLE" "$ERRORS" "$ranks" "$per_host" "" 0
  done
  ;;

lost)
  name=np6 ranks=6 per_host=2
  run_bench "$name" "$ranks" "$per_host" || exit 1
  echo "running:$(printf " %q" "${JOB[@]}")"
  START=$(date +%s)
  "${JOB[@]}" < /dev/null > "$CONSOLE" 2> "$ERRORS" &
  job_pid=$!
  # Wait until every worker writes its character file (size above 0 on a brick), or 60 s.
  declare -A size_at brick_of
  for ((t = 0; t < 600; t++)); do
    writing=0
    for ((r = 1; r < ranks; r++)); do
      n="data64-ppc-$r @${HOSTS[r / per_host]}.tmp"
      b=$(gluster_brick_host "$name" "$n") || continue
      s=$(stat -c %s "$GLUSTER/${HOSTS[b]}/brick/$name/$n" 2> /dev/null || echo 0)
      [ "$s" -gt 0 ] && writing=$((writing + 1))
    done
    [ "$writing" -eq $((ranks - 1)) ] && break
    kill -0 "$job_pid" 2> /dev/null || break
    sleep 0.1
  done
  # The brick to lose: the one with the most workers' character files, the result file not on it.
  shopt -s nullglob
  results=("$GLUSTER"/*/brick/"$name"/results_*)
  shopt -u nullglob
  result_brick=
  for f in "${results[@]}"; do [ -k "$f" ] || result_brick=$(gluster_brick_host "$name" "$(basename "$f")"); done
  declare -a count=(0 0 0)
  for ((r = 1; r < ranks; r++)); do
    n="data64-ppc-$r @${HOSTS[r / per_host]}.tmp"
    b=$(gluster_brick_host "$name" "$n") || continue
    brick_of[$r]=$b
    size_at[$r]=$(stat -c %s "$GLUSTER/${HOSTS[b]}/brick/$name/$n")
    [ "$b" != "$result_brick" ] && count[b]=$((count[b] + 1))
  done
  victim=
  for i in 0 1 2; do
    [ "${count[i]}" -gt 0 ] && { [ -z "$victim" ] || [ "${count[i]}" -gt "${count[victim]}" ]; } && victim=$i
  done
  if [ -z "$victim" ]; then
    fail "no worker's character file lay on a brick other than the result file's ($(host_name "$result_brick")'s); nothing to lose"
    wait "$job_pid"
    exit 1
  fi
  brick_pid=$(gluster_brick_pid "$victim") || { fail "no brick server found on ${HOSTS[victim]}"; exit 1; }
  kill -KILL "$brick_pid"
  echo "killed ${HOSTS[victim]}'s brick server (glusterfsd, PID $brick_pid) with SIGKILL;" \
    "the result file is on $(host_name "$result_brick")'s brick"
  for ((r = 1; r < ranks; r++)); do
    echo "    rank $r: character file on $(host_name "${brick_of[$r]-}")'s brick, ${size_at[$r]-0} bytes written then"
  done
  await_job "the loss"

  # Each warning: its rank, that rank's host, one of its own files, which lay on the lost
  # brick (or was to be made there), and the system's reason. WARNED collects "M:R".
  WARNED= unable_expected=0
  while IFS= read -r line; do
    if [[ $line =~ ^(rank\ ([0-9]+)\ @([^:]+):\ )?warning:\ ([A-Za-z]+):\ ([0-9]+)\ of\ ([0-9]+)\ file\ operations\ failed\ on\ \"(.*)\"\ \(first:\ ([a-z]+):\ (.*)\)$ ]]; then
      r=${BASH_REMATCH[2]:-0} h=${BASH_REMATCH[3]} m=${BASH_REMATCH[4]} f=${BASH_REMATCH[7]}
      op=${BASH_REMATCH[8]} why=${BASH_REMATCH[9]}
      WARNED+=" $m:$r"
      [ "$m" = LowRead ] && [ "$op" = open ] && unable_expected=$((unable_expected + 1))
      if [ "$r" -gt 0 ]; then
        [ "$h" = "${HOSTS[r / per_host]}" ] || fail "rank $r's warning names host $h, not ${HOSTS[r / per_host]}: $line"
        own="data64-ppc-$r @${HOSTS[r / per_host]}"
        [ "$f" = "$own.tmp" ] || [ "$f" = "$own" ] || fail "rank $r's warning names another's file: $line"
      fi
      b=$(gluster_brick_host "$name" "$f")
      [ -z "$b" ] || [ "$b" = "$victim" ] || fail "the warned file lies on ${HOSTS[b]}'s brick, which was not lost: $line"
      case $why in
        "Transport endpoint is not connected" | "No such file or directory" | "unexpected end of file") ;;
        *) fail "rank $r's reason is not the lost server's: $line" ;;
      esac
      [ "${BASH_REMATCH[5]}" -ge 1 ] && [ "${BASH_REMATCH[5]}" -le "${BASH_REMATCH[6]}" ] ||
        fail "the counts of a warning are wrong: $line"
    else
      fail "a line on standard error that is no warning of the benchmark: $line"
    fi
  done < "$ERRORS"
  # Every worker that was writing its character file on the lost brick says so.
  for ((r = 1; r < ranks; r++)); do
    if [ "${brick_of[$r]-}" = "$victim" ] && [ "${size_at[$r]}" -lt "$FULL" ]; then
      [[ " $WARNED " == *" LowWrite:$r "* ]] && pass "rank $r, writing on the lost brick, warns in LowWrite" ||
        fail "rank $r was writing on the lost brick and gave no LowWrite warning"
    fi
  done
  [ -n "$WARNED" ] || fail "no rank warned"

  # Every line of the report is printed: the console, less the character reads'
  # "Unable to open file", has the full shape.
  unable=$(grep -c '^Unable to open file$' "$CONSOLE")
  [ "$unable" -eq "$unable_expected" ] &&
    pass "$unable \"Unable to open file\" on the console, one for each LowRead that could not open" ||
    fail "$unable \"Unable to open file\" on the console, expected $unable_expected"
  grep -v '^Unable to open file$' "$CONSOLE" > "$BASE/out/$name-report.txt"
  check_common "$ranks" "$per_host" "$BASE/out/$name-report.txt"
  check_reader "$CONSOLE" "$ERRORS" "$ranks" "$per_host" "$WARNED" "$unable"
  ;;

stall)
  ranks=3 per_host=1 INTERVAL=1
  # Every rank reports every second, whatever the test's environment says (bed_mpiexec_flags
  # hands the variable on).
  export DRIVES_PROGRESS_SECONDS=$INTERVAL
  bed_mpiexec_flags
  declare -a RANK_HOST CHAR_FILE CHAR_TOTAL
  for ((r = 0; r < ranks; r++)); do
    RANK_HOST[r]=${HOSTS[r / per_host]}
    CHAR_FILE[r]="data64-ppc-$r @${RANK_HOST[r]}.tmp"
    CHAR_TOTAL[r]=$((FULL + FULL / (r + 1)))
  done
  CHAR_FILE[0]=data64-ppc-single.tmp CHAR_TOTAL[0]=$((FULL + FULL / 2))

  name=np3
  run_bench "$name" "$ranks" "$per_host" || exit 1
  echo "running:$(printf " %q" "${JOB[@]}")"
  START=$(date +%s)
  "${JOB[@]}" < /dev/null > "$CONSOLE" 2> "$ERRORS" &
  job_pid=$!

  # The moment and the brick: once rank 0 has waited a second for rank 1's LowWrite record
  # (it has written every line it could before that record and writes nothing, to the
  # console or the result file, until it comes) while rank 1 writes the first pass of its
  # character file (0 < size < FULL: it has writes left, every one of which waits for the
  # brick that holds the file), the brick server of that file's host is stopped. Rank 1
  # cannot send that record before the brick goes on, wherever the result file lies.
  victim= waiting="drives: rank 0 @node0: waiting [0-9]+ s for rank 1 @${RANK_HOST[1]} in LowWrite;"
  for ((t = 0; t < 1800; t++)); do
    kill -0 "$job_pid" 2> /dev/null || break
    if grep -qE "^$waiting" "$ERRORS"; then
      read_bricks "$name"
      b=${ON[${CHAR_FILE[1]}]-} s=${SIZE[${CHAR_FILE[1]}]-0}
      [ -n "$b" ] && [ "$s" -gt 0 ] && [ "$s" -lt "$FULL" ] && victim=$b
      break
    fi
    sleep 0.1
  done
  if [ -z "$victim" ]; then
    if grep -qE "^$waiting" "$ERRORS"; then
      fail "rank 1 was not writing the first pass of its character file when rank 0 had waited a second" \
        "for its LowWrite record (${SIZE[${CHAR_FILE[1]}]-no} bytes on a brick): a stop would have blocked it nowhere"
    else
      fail "rank 0 did not wait a second for rank 1's LowWrite record" \
        "($(kill -0 "$job_pid" 2> /dev/null && echo "in 180 s" || echo "the job ended"))"
    fi
    exit 1
  fi
  result_brick=
  for f in "${!ON[@]}"; do [[ $f == results_* ]] && result_brick=${ON[$f]}; done
  brick_pid=$(gluster_brick_pid "$victim") || { fail "no brick server found on ${HOSTS[victim]}"; exit 1; }
  STOPPED_BRICK=$brick_pid
  kill -STOP "$brick_pid" || { fail "the brick server of ${HOSTS[victim]} (PID $brick_pid) cannot be stopped"; exit 1; }
  stop_at=$(date +%s.%N)
  state=$(awk '{ print $3 }' "/proc/$brick_pid/stat" 2> /dev/null)
  [ "$state" = T ] || fail "the brick server of ${HOSTS[victim]} (PID $brick_pid) is in state '$state', not stopped (T)"
  # What the brick holds once its last write is done; what the ranks report from here on
  # they wrote while it was stopped.
  sleep 0.3
  read_bricks "$name"
  off=$(stat -c %s "$ERRORS")
  echo "stopped ${HOSTS[victim]}'s brick server (glusterfsd, PID $brick_pid) with SIGSTOP" \
    "$(($(date +%s) - START)) s into the job; the result file is on $(host_name "$result_brick")'s brick"
  blocked=()
  declare -A held
  for ((r = 0; r < ranks; r++)); do
    f=${CHAR_FILE[r]} b=${ON[${CHAR_FILE[r]}]-} s=${SIZE[${CHAR_FILE[r]}]-0}
    echo "    rank $r @${RANK_HOST[r]}: $(printf '%q' "$f") on $(host_name "$b")'s brick, $s bytes there"
    if [ "$b" = "$victim" ] && [ "$s" -gt 0 ] && [ "$s" -lt "$FULL" ]; then
      blocked+=("$r")
      held[$r]=$s
    fi
  done
  if [ ${#blocked[@]} -eq 0 ]; then
    fail "the stop blocks no rank: no character file on ${HOSTS[victim]}'s brick was unfinished once it stopped"
    kill -CONT "$brick_pid" && STOPPED_BRICK=
    wait "$job_pid"
    exit 1
  fi
  echo "ranks blocked on it, writing their character files: ${blocked[*]}"

  # Each blocked rank reports at each doubling of the interval: the brick server goes on
  # once every one has reported twice (its progress standing still), or after 60 s, either
  # well within the clients' ping timeout. What standard error got meanwhile is kept; a
  # line that was being written as it was copied counts only when whole.
  stopped_errors=$BASE/out/$name-stderr-stopped.txt
  for ((t = 0; t < 600; t++)); do
    tail -c +$((off + 1)) "$ERRORS" > "$stopped_errors"
    quiet=0
    for r in "${blocked[@]}"; do
      own=${CHAR_FILE[r]//./\\.}
      [ "$(grep -cE "^drives: rank $r @${RANK_HOST[r]}: LowWrite running for [0-9]+ s, [0-9]+ % of the characters, file $own\$" \
        "$stopped_errors")" -ge 2 ] || quiet=$((quiet + 1))
    done
    [ "$quiet" -eq 0 ] && break
    kill -0 "$job_pid" 2> /dev/null || break
    sleep 0.1
  done
  read_bricks "$name"
  frozen=()
  for r in "${blocked[@]}"; do
    [ "${SIZE[${CHAR_FILE[r]}]-}" = "${held[$r]}" ] && frozen+=("$r")
  done
  kill -CONT "$brick_pid"
  STOPPED_BRICK=
  stopped_for=$(awk -v a="$stop_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  echo "continued it (SIGCONT) after $stopped_for s"
  [ "${#frozen[@]}" -eq "${#blocked[@]}" ] &&
    pass "the blocked ranks' character files did not grow on the stopped brick" ||
    fail "of the blocked ranks' character files only those of ranks [${frozen[*]}] stayed as they were on the stopped brick"

  await_job "the brick server's continuation"

  # While the brick was stopped, each rank blocked on it named itself, LowWrite, its
  # character file and the share of it that the brick held, the same in every report: the
  # write in flight may have reached the brick without its answer reaching the rank, so
  # one character less counts too.
  for r in "${blocked[@]}"; do
    lines=0 wrong=0 shown= first=
    lo=$(((held[$r] - 1) * 100 / CHAR_TOTAL[r])) hi=$((held[$r] * 100 / CHAR_TOTAL[r]))
    while IFS= read -r line || [ -n "$line" ]; do
      explain_report "$line" || continue
      [ "$REPORT_KIND" = running ] && [ "$REPORT_RANK" = "$r" ] || continue
      lines=$((lines + 1))
      [ -n "$first" ] || first=$REPORT_PERCENT
      if [ "$REPORT_MEASUREMENT" = LowWrite ] && [ "$REPORT_PERCENT" -ge "$lo" ] && [ "$REPORT_PERCENT" -le "$hi" ] &&
          [ "$REPORT_PERCENT" = "$first" ]; then
        shown+=" $REPORT_SECONDS s: $REPORT_PERCENT %,"
      else
        wrong=$((wrong + 1))
        fail "rank $r, blocked in LowWrite at $hi % of its characters, reported otherwise while stopped: $line"
      fi
    done < "$stopped_errors"
    if [ "$lines" -lt 2 ]; then
      fail "rank $r @${RANK_HOST[r]}, blocked on ${HOSTS[victim]}'s stopped brick, wrote $lines report(s) of its" \
        "own while it was stopped ($stopped_for s); expected 2"
    elif [ "$wrong" -eq 0 ]; then
      pass "rank $r @${RANK_HOST[r]}, blocked on ${HOSTS[victim]}'s brick with ${held[$r]} of ${CHAR_TOTAL[r]}" \
        "characters written, reported LowWrite, its file and its progress, standing still:${shown%,}"
    fi
  done
  # Rank 0 waited for rank 1's LowWrite record all the while; its reports, if any fell
  # within the stop, say so.
  waits=0
  while IFS= read -r line || [ -n "$line" ]; do
    explain_report "$line" && [ "$REPORT_KIND" = waiting ] || continue
    waits=$((waits + 1))
    [ "$REPORT_RANK" = 1 ] && [ "$REPORT_MEASUREMENT" = LowWrite ] ||
      fail "while it waited for rank 1's LowWrite record, rank 0 reported another wait: $line"
  done < "$stopped_errors"
  echo "rank 0 reported its wait for rank 1's LowWrite record $waits time(s) while the brick was stopped"

  # Nothing on standard error but reports that this run accounts for.
  unexplained=0
  while IFS= read -r line; do
    explain_report "$line" && continue
    unexplained=$((unexplained + 1))
    fail "standard error: $REPORT_WHY: $line"
  done < "$ERRORS"
  [ "$unexplained" -eq 0 ] &&
    pass "standard error holds only reports of ranks about their own measurements and files, and rank 0's waits"

  check_common "$ranks" "$per_host" "$CONSOLE"
  mapfile -t names < <(rank_files "$ranks" "$per_host")
  check_listing "$RUN" "${names[@]}" ${RESULT:+"$(basename "$RESULT")"}
  whole=0
  for n in "${names[@]}"; do check_file "$RUN/$n" && whole=$((whole + 1)); done
  [ "$whole" -eq ${#names[@]} ] && pass "every data file: $FULL bytes of 0x0B, the blocked writes included"
  check_reader "$CONSOLE" "$ERRORS" "$ranks" "$per_host" "" 0
  reports=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["runs"][0]["progress"]))' \
    "$BASE/out/$name.json" 2> /dev/null)
  [ "$reports" = "$(wc -l < "$ERRORS.reports")" ] && pass "the reader reads each of the $reports report lines" ||
    fail "the reader reads ${reports:-no} report lines of the $(wc -l < "$ERRORS.reports") on standard error"
  ;;
esac

finish

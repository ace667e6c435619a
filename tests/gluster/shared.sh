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
# READER is drives_results. Exits 77 (skipped) with the reason where namespaces, FUSE,
# GlusterFS or OpenMPI's launcher are missing; a volume that does not come up where they
# are is a failure.
BED_SUBNET=10.211.11
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../hosts/bed.sh"
source "$(dirname "${BASH_SOURCE[0]}")/volume.sh"

skip() {
  echo "SKIPPED: $*"
  exit "$SKIP_CODE"
}

MODE=${1-}
case $MODE in
  clean | lost) shift ;;
  *) echo "usage: $0 clean|lost MPIEXEC NUMPROC_FLAG EXE WORK READER" >&2; exit 2 ;;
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
FULL=65536

exec 8>&1
teardown() {
  local rc=$?
  exec >&8 2>&8
  echo "---"
  if gluster_down; then
    pass "every FUSE client, brick server and glusterd ended on TERM, by PID"
  else
    fail "GlusterFS's processes did not all end on TERM (above)"
  fi
  bed_down
  local left
  left=$(bed_leftovers)
  if [ -n "$left" ]; then
    fail "the bed left behind:"
    echo "$left" | sed 's/^/    /'
  else
    pass "the bed's holders, the processes in its namespaces and its TMPDIRs are gone"
  fi
  # The bricks go when everything passed; the logs stay with the outputs.
  [ "$FAILURES" -eq 0 ] && rm -rf "$GLUSTER"/*/brick "$GLUSTER"/*/lib
  [ "$FAILURES" -ne 0 ] && [ "$rc" -eq 0 ] && rc=1
  [ "$rc" -eq 0 ] && [ "$FAILURES" -eq 0 ] && echo "all checks passed"
  exit "$rc"
}
trap teardown EXIT
trap 'exit 1' INT TERM HUP

# With write-behind (GlusterFS's default) the client acknowledges each write before the
# brick has it: once the brick is lost, the writes still "succeed" for the program, fail
# one by one inside the client, and the clients crawl (under one write a second per rank
# on this bed), so that the run would take hours. Without it, the loss meets the write
# that follows it, as on a file system that writes through.
[ "$MODE" = lost ] && GLUSTER_OPTIONS="performance.write-behind=off"
BED_SLOTS=2
bed_prepare "${HOSTS[@]}"
gluster_prepare
LINKS_BEFORE=$(ip -o link | awk -F': ' '{print $2}' | sort)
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

# run_bench NAME RANKS PER_HOST [BACKGROUND]: the benchmark in directory NAME of the
# volume. Sets DIR (as the hosts see it), RUN (as seen here, through node1), CONSOLE, ERRORS.
run_bench() {
  local name=$1 ranks=$2 per_host=$3 map
  DIR=$GLUSTER_MNT/$name
  mkdir "$(view 0)/$name" || { fail "cannot make $DIR on the volume"; return 1; }
  RUN=$(view 1)/$name
  CONSOLE=$BASE/out/$name-console.txt
  ERRORS=$BASE/out/$name-stderr.txt
  map=(--map-by "ppr:$per_host:node")
  JOB=(bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" "${map[@]}" --wdir "$DIR" "$NUMPROC_FLAG" "$ranks" "$EXE")
}

# check_reader CONSOLE ERRORS RANKS PER_HOST WARNED UNABLE: the reader on the console with
# standard error: exit 0, nothing on its standard error, the run complete with RANKS
# processes and each worker's host, every summary agreeing with the ranks' figures, the
# warnings exactly the pairs "MEASUREMENT:RANK" of WARNED, the figures not valid exactly
# there, and UNABLE "Unable to open file" messages and no others.
check_reader() {
  local json=$BASE/out/$(basename "$1" -console.txt).json rc hosts=() r
  for ((r = 0; r < $3; r++)); do hosts+=("${HOSTS[r / $4]}"); done
  cat "$1" "$2" | "$READER" - > "$json" 2> "$json.err"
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
  # The job must end by itself; 300 s is far beyond its length.
  for ((t = 0; t < 3000; t++)); do
    kill -0 "$job_pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$job_pid" 2> /dev/null; then
    fail "the job did not end within 300 s of the loss; its processes:"
    for pid in $(_bed_members); do echo "    $pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null)"; done
    exit 1
  fi
  wait "$job_pid"
  RC=$?
  END=$(($(date +%s) + 1))
  echo "exit status $RC after $((END - START - 1))-$((END - START)) s"
  [ "$RC" -eq 0 ] && pass "the job ended by itself with exit status 0" || fail "exit status $RC"
  echo "standard error:"
  sed 's/^/    /' "$ERRORS"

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
esac

# No interface was added to the machine's own network.
LINKS_AFTER=$(ip -o link | awk -F': ' '{print $2}' | sort)
[ "$LINKS_BEFORE" = "$LINKS_AFTER" ] && pass "the machine's own interfaces are unchanged" ||
  fail "the machine's interfaces changed: $(diff <(echo "$LINKS_BEFORE") <(echo "$LINKS_AFTER") | tr '\n' ' ')"

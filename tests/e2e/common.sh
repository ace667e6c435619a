# Shared parts of the end-to-end tests: sourced by np1.sh, np3.sh and unwritable.sh.
#
# Every script takes the same arguments:
#   MPIEXEC NUMPROC_FLAG EXE WORK [MPIEXEC_FLAGS...]
# WORK is a directory of the build tree under which each test makes its own fresh
# directory. Checks go on after a failed one, so that one run shows every fault; the
# script exits 1 when any check failed, 77 when the test cannot run on this machine.

source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
GOLDEN_DIR=$E2E_DIR/golden

# The size of the run's files and the divisor of its counts: the full size, unless the
# script runs the reduced-size build and calls use_size_divisor.
SIZE_DIVISOR=1
FILE_SIZE=16777216

# use_size_divisor D: the run is of the build whose counts and file size are divided by D
# (and so are the file measurements' cycles that its progress reports count).
use_size_divisor() {
  SIZE_DIVISOR=$1
  FILE_SIZE=$((16777216 / $1))
  STDERR_JOB_CYCLES=$((131072 / $1))
}

parse_args() {
  if [ $# -lt 4 ]; then
    echo "usage: $0 MPIEXEC NUMPROC_FLAG EXE WORK [MPIEXEC_FLAGS...]" >&2
    exit 2
  fi
  MPIEXEC=$1
  NUMPROC_FLAG=$2
  EXE=$3
  WORK=$4
  shift 4
  MPIEXEC_FLAGS=("$@")
}

# A number as %g prints it, and the units that follow every number of the report.
NUM_RE='-?(inf|nan|[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?)'
UNIT_RE=' +(Secs\.|Files/sec\.|Millions |MB/sec\.|times\.)'

# Prints FILE with every reported figure replaced by <g>.
mask_numbers() {
  sed -E "s# ${NUM_RE}(${UNIT_RE})# <g>\\4#g" "$1"
}

# Prints the reported figures of FILE, one a line, in the order printed.
extract_numbers() {
  sed -nE "s#^.* (${NUM_RE})(${UNIT_RE}).*\$#\\1#p" "$1"
}

# Prints golden file FILE with its placeholders replaced by the values of the
# environment variables of the same names (literal replacement, no patterns):
# <CWD> <ZONE> <ASCTIME> <HOST0> <HOST1> <HOST2>.
expand_golden() {
  awk '
    function put(line, key, value,    at) {
      while ((at = index(line, key)) > 0)
        line = substr(line, 1, at - 1) value substr(line, at + length(key))
      return line
    }
    {
      line = $0
      line = put(line, "<CWD>", ENVIRON["CWD"])
      line = put(line, "<ZONE>", ENVIRON["ZONE"])
      line = put(line, "<ASCTIME>", ENVIRON["ASCTIME"])
      line = put(line, "<HOST0>", ENVIRON["HOST0"])
      line = put(line, "<HOST1>", ENVIRON["HOST1"])
      line = put(line, "<HOST2>", ENVIRON["HOST2"])
      print line
    }' "$1"
}

# compare_golden WHAT GOLDEN ACTUAL: the actual text, figures masked, must equal the
# expanded golden text line for line.
compare_golden() {
  local what=$1 golden=$2 actual=$3
  if diff -u --label "expected $what" --label "actual $what (figures masked)" \
      <(CWD=$CWD ZONE=$ZONE ASCTIME=$ASCTIME HOST0=$HOST0 HOST1=${HOST1-} HOST2=${HOST2-} expand_golden "$golden") \
      <(mask_numbers "$actual"); then
    pass "$what matches $(basename "$golden")"
  else
    fail "$what differs from $(basename "$golden") (diff above)"
  fi
}

# check_result_name NAME START END: NAME must be the result-file name made from the
# local time of some second from START to END (epoch seconds) and rank 0's host:
# "results_korrowind_freebsd_ppc64_clusters @ <zone> time <asctime text with its
# line feed> @ <host, '/' made '_'>.txt". Sets ZONE and ASCTIME (without the line
# feed) from the matching second.
check_result_name() {
  local name=$1 start=$2 end=$3 t stamp zone asc candidate safe_host=${HOST0//\//_}
  ZONE='?' ASCTIME='?'
  for ((t = start; t <= end; t++)); do
    stamp=$(LC_ALL=C date -d "@$t" '+%Z|%a %b %e %H:%M:%S %Y')
    zone=${stamp%%|*}
    asc=${stamp#*|}
    candidate="results_korrowind_freebsd_ppc64_clusters @ $zone time $asc"$'\n'" @ $safe_host.txt"
    if [ "$name" = "$candidate" ]; then
      ZONE=$zone ASCTIME=$asc
      pass "result-file name is made from the local time ($zone) $asc and host $HOST0"
      return 0
    fi
  done
  fail "result-file name $(printf '%q' "$name") is not made from a local time between" \
    "$(LC_ALL=C date -d "@$start") and $(LC_ALL=C date -d "@$end") and host $HOST0"
  # The lines that show the name are still checked against the name found.
  if [[ $name =~ ^results_korrowind_freebsd_ppc64_clusters\ @\ (.*)\ time\ ([^$'\n']*)$'\n' ]]; then
    ZONE=${BASH_REMATCH[1]} ASCTIME=${BASH_REMATCH[2]}
  fi
  return 1
}

# Expects exactly one results_* file in $RUN, written between START and END (seconds);
# sets RESULT to it (empty when there is not exactly one) and checks its name.
find_result_file() {
  local start=$1 end=$2 results
  shopt -s nullglob
  results=("$RUN"/results_*)
  shopt -u nullglob
  if [ ${#results[@]} -ne 1 ]; then
    fail "${#results[@]} results_* files in the working directory, expected 1"
    ZONE='?' ASCTIME='?'
    RESULT=
  else
    pass "one result file"
    RESULT=${results[0]}
    check_result_name "$(basename "$RESULT")" "$start" "$end"
  fi
}

# check_fill FILE: FILE_SIZE bytes (16777216 at full size), every one of them 0x0B.
check_fill() {
  local file=$1 size others
  if [ ! -f "$file" ]; then
    fail "$(printf '%q' "$(basename "$file")") is missing"
    return
  fi
  size=$(stat -c %s "$file")
  others=$(tr -d '\013' < "$file" | wc -c)
  if [ "$size" -eq "$FILE_SIZE" ] && [ "$others" -eq 0 ]; then
    pass "$(printf '%q' "$(basename "$file")"): $FILE_SIZE bytes of 0x0B"
  else
    fail "$(printf '%q' "$(basename "$file")"): $size bytes, $others of them not 0x0B; expected $FILE_SIZE bytes of 0x0B"
  fi
}

# check_listing DIR NAME...: DIR holds exactly the entries NAME... (any order).
check_listing() {
  local dir=$1
  shift
  local expected actual
  expected=$(for n in "$@"; do printf '%q\n' "$n"; done | LC_ALL=C sort)
  actual=$(cd "$dir" && shopt -s dotglob nullglob && for n in *; do printf '%q\n' "$n"; done | LC_ALL=C sort)
  if [ "$expected" = "$actual" ]; then
    pass "the working directory holds exactly the expected files"
  else
    fail "the working directory's entries differ from those expected:"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
  fi
}

# check_numbers CONSOLE FILE WORKERS [BLOCK_SIZES]: the figures agree with each other
# (see numbers.awk; BLOCK_SIZES "R:BYTES ..." for workers whose block read found less
# than 16 MiB), and the result file carries the very figures of the console.
check_numbers() {
  local console=$1 file=$2 workers=$3 block_sizes=${4-}
  if extract_numbers "$console" |
      awk -v workers="$workers" -v block_sizes="$block_sizes" -v divisor="$SIZE_DIVISOR" \
        -f "$E2E_DIR/numbers.awk"; then
    pass "the figures agree with the counts, the elapsed times and each other"
  else
    fail "the figures disagree (above)"
  fi
  if [ -n "$file" ]; then
    if diff <(extract_numbers "$console") <(extract_numbers "$file") > /dev/null; then
      pass "the result file carries the console's figures"
    else
      fail "the result file's figures differ from the console's"
    fi
  fi
}

# check_empty WHAT FILE
check_empty() {
  if [ -s "$2" ]; then
    fail "$1 is not empty:"
    sed 's/^/    /' "$2"
  else
    pass "$1 is empty"
  fi
}

# fresh_dir DIR: an empty directory at DIR, whatever was there before.
fresh_dir() {
  rm -rf "$1"
  mkdir -p "$1"
}

# run_job START_VAR END_VAR RC_VAR OUT ERR COMMAND...: runs the job with standard
# input empty, recording the epoch seconds around it and its exit status; the launcher's
# lines and the program's progress reports (of the job stderr_job names) are kept apart
# from ERR (stderr_apart).
run_job() {
  local -n start_ref=$1 end_ref=$2 rc_ref=$3
  local out=$4 err=$5
  shift 5
  echo "running:$(printf " %q" "$@")"
  start_ref=$(date +%s)
  "$@" < /dev/null > "$out" 2> "$err"
  rc_ref=$?
  end_ref=$(($(date +%s) + 1))
  echo "exit status $rc_ref after $((end_ref - start_ref - 1))-$((end_ref - start_ref)) s"
  stderr_apart "$err"
}

# check_host_scratch ROOT LABEL HOST_OF_RANK...: after a clean run with rank r on host
# HOST_OF_RANK[r] (rank 0 first), each host's scratch ROOT/HOST holds exactly the files
# of its own ranks: rank 0's character and block files and the result file ($RESULT),
# each worker's two files under its rank and host; every data file FILE_SIZE bytes of
# 0x0B. LABEL begins each host's part of the log ("host", "scratch of").
check_host_scratch() {
  local root=$1 label=$2
  shift 2
  local hosts=("$@") seen=" " h r n names
  for h in "${hosts[@]}"; do
    [[ $seen == *" $h "* ]] && continue
    seen+="$h "
    echo "$label $h:"
    names=()
    for r in "${!hosts[@]}"; do
      [ "${hosts[r]}" = "$h" ] || continue
      if [ "$r" -eq 0 ]; then
        names+=(data64-ppc-single.tmp data64-ppc-single)
      else
        names+=("data64-ppc-$r @$h.tmp" "data64-ppc-$r @$h")
      fi
    done
    for n in "${names[@]}"; do check_fill "$root/$h/$n"; done
    [ "${hosts[0]}" = "$h" ] && [ -n "${RESULT-}" ] && names+=("$(basename "$RESULT")")
    check_listing "$root/$h" "${names[@]}"
  done
}

# widen_golden GOLDEN HOST_OF_RANK...: the three-process golden text GOLDEN made into that
# of a job with one rank per HOST_OF_RANK entry (rank 0 first): "Thread(s): " gives the
# job's size, and each run of worker lines (rank 1's, then rank 2's of the same shape)
# becomes one such run per worker in rank order, with the worker's own rank and host.
# The other placeholders (<CWD>, <HOST0>, ...) stay for expand_golden. Exits 1 when
# GOLDEN is not of that shape.
widen_golden() {
  local golden=$1
  shift
  awk -v hosts="$*" '
    BEGIN { n = split(hosts, host, " ") }
    function as_rank(line, r) {
      return "Thread:" r " @" host[r + 1] substr(line, length("Thread:1 @<HOST1>") + 1)
    }
    function emit(    r, k) {
      for (r = 1; r < n; r++)
        for (k = 1; k <= size; k++)
          print (group[k] ~ /^Thread:1 @<HOST1>/ ? as_rank(group[k], r) : group[k])
    }
    state == 0 && $0 ~ /^Thread:1 @<HOST1>/ { state = 1; size = 0 }
    state == 1 && $0 ~ /^Thread:2 @<HOST2>/ { state = 2; seen = 0 }
    state == 1 { group[++size] = $0; next }
    state == 2 {
      want = group[++seen]
      if (want ~ /^Thread:1 @<HOST1>/) want = "Thread:2 @<HOST2>" substr(want, length("Thread:1 @<HOST1>") + 1)
      if ($0 != want) { printf "widen_golden: line %d is not rank 2'"'"'s copy of rank 1'"'"'s\n", NR > "/dev/stderr"; bad = 1; exit 1 }
      if (seen == size) { emit(); state = 0 }
      next
    }
    /^Thread\(s\): 3$/ { print "Thread(s): " n; next }
    { print }
    END { if (bad || state != 0) exit 1 }' "$golden"
}

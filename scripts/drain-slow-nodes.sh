#!/usr/bin/env bash
# drives-drain-slow-nodes: takes the nodes that a run of drives_mpi_ppc64_freebsd found
# slow out of Slurm's service, with a reason of its own; by an operator's hand, also
# returns to service the nodes it took out that a later run finds healthy.
#
# This shell carries out a plan and decides nothing: drives-drain-plan (in C++, tested by
# tables of cases) reads the site's configuration, asks Slurm about the job and its nodes,
# reads the run through the reader and prints the plan, "drain HOST REASON", "resume HOST"
# and "leave HOST WHY" lines among "# " lines for the log. This shell runs it under the time
# limit, then each change of the plan with scontrol, under what is left of that limit. A
# job's output is written by the job's user, who chooses its path, content and name: see
# docs/clusters.md for what the plan believes of it.
#
# Usage:
#   drives-drain-slow-nodes [OPTIONS] FILE...         result files or console captures
#   drives-drain-slow-nodes [OPTIONS] --job ID         the output of job ID (its StdOut)
#   drives-drain-slow-nodes [OPTIONS] --job ID FILE... FILE, believed about job ID's nodes only
#   drives-drain-slow-nodes [OPTIONS]                  as EpilogSlurmctld: the job that just
#                                                      ended, when it is a benchmark job
# Options:
#   --apply                  act; without it, print what would be done and change nothing
#   --job ID                 the job whose output is read (or whose nodes FILE may name)
#   --min-measurements N     a host is slow when the reader finds it slow in at least N
#                            of the six measurements (default 2, as the reader's table
#                            names a slow host)
#   --slow-fraction F        the reader's --slow-fraction (default: the reader's, 0.8)
#   --max-share F            one run drains at most this share of the job's nodes (without
#                            --job: of the run's hosts that are Slurm nodes), and never all
#                            of them; a run that finds more slow points at the storage and
#                            is only reported (default 0.5)
#   --trusted-users LIST     users (comma-separated, exact names) whose jobs may drain from
#                            the epilogue, and whose job outputs may resume by hand
#   --trusted-accounts LIST  accounts (comma-separated, exact names), the same
#   --config FILE            the site's settings (default /etc/drives/drain-slow-nodes.conf;
#                            "none": no file); the file and each directory above it owned
#                            by root and writable by no one else, lines "KEY = VALUE" with
#                            the keys trusted-users, trusted-accounts, max-share
#   --time-limit S           the program ends within S seconds, helpers included (1 to
#                            600, default 60)
#   --reader PATH            drives_results (default: beside this program, else on PATH)
#   --output-reader PATH     drives-read-job-output (default: beside this program, or in
#                            ../libexec/drives)
#   --planner PATH           drives-drain-plan (default: beside this program, or in
#                            ../libexec/drives)
#   -h, --help               this text, on standard output
#
# A host is slow when the reader (drives_results --format slow-hosts) finds one of its
# ranks slow in at least --min-measurements measurements. A slow node is drained with
#   scontrol update NodeName=HOST State=DRAIN Reason="drives: slow in M, R of the median (job J)"
# naming its worst measurement M and that ratio R. Nodes already down, drained or failing
# for any other reason (not starting with "drives:") are never touched. A node drained by
# this program that a run finds healthy is resumed by hand on the operator's own files or
# on the output of a job whose user or account the site trusts; never from the epilogue.
# Hosts are Slurm's NodeNames: the benchmark names each worker by its host name.
#
# As EpilogSlurmctld (SLURM_SCRIPT_CONTEXT=epilog_slurmctld) a job is a benchmark job when
# its name or comment holds the word "drives"; any other job ends the program at once with
# status 0. A benchmark job of a user or account the site does not trust is logged and
# changes nothing (status 0). Slurm runs an epilogue without arguments, so a site's
# epilogue runs this program with --apply (and should end with status 0 itself: see the
# page's EXAMPLES).
#
# Standard output: the plan's log and what is done; standard error: what went wrong.
# Exit status: 0 done (also when nothing was to be done or nothing was trusted), 1 an
# input could not be read, Slurm could not be asked, the time limit ran out, a run named a
# host outside its job, or Slurm refused a change or does not know a host (the message
# says which), 2 usage error.
set -u
export PATH=${PATH:-/usr/sbin:/usr/bin:/sbin:/bin}

prog=drives-drain-slow-nodes

usage() {
  sed -n '/^# Usage:/,/^set -u$/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
}

# esc TEXT: sets ESCAPED to TEXT for a log line, every byte outside printable ASCII as
# \xNN, at most 2000 bytes of it.
esc() {
  local LC_ALL=C s="$*"
  [ ${#s} -le 2000 ] || s="${s:0:2000}..."
  ESCAPED=$s
  [[ $s == *[^[:print:]]* ]] || return 0
  local out='' c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    if [[ $c == [^[:print:]] ]]; then
      printf -v c '\\x%02x' "'$c"
    fi
    out+=$c
  done
  ESCAPED=$out
}

failed=0
error() {
  esc "$@"
  printf '%s: %s\n' "$prog" "$ESCAPED" >&2
  failed=1
}

# The shell's own options; everything else is the planner's, passed on as it is.
apply=no planner='' reader='' output_reader='' time_limit=60
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --*=*) opt=${1%%=*} value=${1#*=} has_value=yes ;;
    *) opt=$1 value='' has_value=no ;;
  esac
  case $opt in
    --job | --min-measurements | --slow-fraction | --max-share | --trusted-users | --trusted-accounts | \
      --config | --time-limit | --reader | --output-reader | --planner)
      if [ "$has_value" = no ]; then
        if [ $# -lt 2 ]; then
          echo "$prog: $opt needs a value" >&2
          echo "Run $prog --help for the usage." >&2
          exit 2
        fi
        value=$2
        shift
      fi ;;
  esac
  case $opt in
    --apply) apply=yes ;;
    --planner) planner=$value ;;
    --reader) reader=$value ;;
    --output-reader) output_reader=$value ;;
    --time-limit)
      [[ $value =~ ^[1-9][0-9]{0,2}$ ]] && [ "$value" -le 600 ] && time_limit=$value
      args+=(--time-limit "$value") ;;
    --job | --min-measurements | --slow-fraction | --max-share | --trusted-users | --trusted-accounts | --config)
      args+=("$opt" "$value") ;;
    -h | --help) usage; exit 0 ;;
    --) args+=("$@"); break ;;
    *) args+=("$1") ;;
  esac
  shift
done

# Everything the program waits for ends by its deadline, whatever a file, the reader, the
# job's user or Slurm does: each program runs under `timeout -s KILL` (a stopped program is
# killed too) with what is left of the time.
command -v timeout > /dev/null || { echo "$prog: timeout not found on PATH ($PATH)" >&2; exit 1; }
now_ms() { local t=${EPOCHREALTIME/[.,]/}; NOW_MS=$((10#$t / 1000)); }
now_ms
deadline_ms=$((NOW_MS + time_limit * 1000 - 100))
# seconds_left: sets LEFT to the seconds left ("12.345"); fails when less than 0.05 s are.
seconds_left() {
  now_ms
  local ms=$((deadline_ms - NOW_MS))
  [ "$ms" -ge 50 ] || return 1
  printf -v LEFT '%d.%03d' $((ms / 1000)) $((ms % 1000))
}
out_of_time() {
  error "the time limit of $time_limit s ran out while $*; stopped, nothing more changed"
  exit 1
}

# The programs: given, beside this program (as installed, or as built in the build tree),
# in ../libexec/drives, or on PATH.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
find_program() {  # find_program VAR NAME: VAR's value, else NAME where it is found
  local -n into=$1
  [ -n "$into" ] && return 0
  [ "$2" = drives_results ] && into=${DRIVES_RESULTS-}
  local candidate
  for candidate in "$here/$2" "$here/../libexec/drives/$2"; do
    [ -z "$into" ] && [ -x "$candidate" ] && into=$candidate
  done
  [ -n "$into" ] || into=$(command -v "$2")
  [ -n "$into" ] || { echo "$prog: $2 not found beside this program, in ../libexec/drives or on PATH" >&2; exit 1; }
}
find_program planner drives-drain-plan
find_program reader drives_results
find_program output_reader drives-read-job-output
for tool in scontrol sinfo squeue; do
  command -v "$tool" > /dev/null || { echo "$prog: $tool not found on PATH ($PATH)" >&2; exit 1; }
done

# The plan: "# " lines shown as they come, the planner's messages (its standard error, in
# the same stream so that they keep their place) on standard error, the changes kept until
# the planner has ended.
seconds_left || out_of_time "starting"
plan=()
while IFS= read -r line; do
  case $line in
    '#') echo ;;
    '# '*) esc "${line#\# }"; printf '%s\n' "$ESCAPED" ;;
    'drain '* | 'resume '* | 'leave '*) plan+=("$line") ;;
    *) esc "$line"; printf '%s\n' "$ESCAPED" >&2 ;;
  esac
done < <(timeout -s KILL "$LEFT" "$planner" --reader "$reader" --output-reader "$output_reader" "${args[@]}" 2>&1)
wait $!
rc=$?
case $rc in
  0) ;;
  1) failed=1 ;;
  2) exit 2 ;;
  137) out_of_time "planning" ;;
  *) error "the planner $planner ended with status $rc; nothing changed"; exit 1 ;;
esac

# scontrol_update ACTION HOST ARGS...: prints the command; runs it under --apply.
scontrol_update() {
  local action=$1 host=$2 out rc arg
  shift 2
  local shown="scontrol update NodeName=$host"
  for arg in "$@"; do
    case $arg in
      Reason=*) shown+=" Reason=\"${arg#Reason=}\"" ;;
      *) shown+=" $arg" ;;
    esac
  done
  esc "$shown"
  shown=$ESCAPED
  if [ "$apply" = no ]; then
    printf '  would %s: %s\n' "$action" "$shown"
    return 0
  fi
  seconds_left || out_of_time "asking Slurm to $action $host"
  out=$(timeout -s KILL "$LEFT" scontrol update "NodeName=$host" "$@" 2>&1)
  rc=$?
  [ "$rc" -eq 137 ] && out_of_time "asking Slurm to $action $host"
  if [ "$rc" -eq 0 ]; then
    printf '  %sed: %s\n' "${action%e}" "$shown"
  else
    error "Slurm refused to $action $host ($shown): ${out:-scontrol exited with status $rc}"
  fi
}

for line in "${plan[@]}"; do
  read -r verb host reason <<< "$line"
  [ "$verb" = leave ] && continue
  if ! [[ $host =~ ^[A-Za-z0-9_][A-Za-z0-9._-]*$ ]]; then
    error "the plan names '$host', which cannot be a Slurm node name; left as it is"
    continue
  fi
  case $verb in
    drain) scontrol_update drain "$host" State=DRAIN "Reason=$reason" ;;
    resume) scontrol_update resume "$host" State=RESUME ;;
  esac
done

[ "$apply" = no ] && echo "(dry run: nothing changed; --apply acts)"
exit "$failed"

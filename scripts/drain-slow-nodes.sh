#!/usr/bin/env bash
# drives-drain-slow-nodes: takes the nodes that a run of drives_mpi_ppc64_freebsd found
# slow out of Slurm's service, with a reason of its own, and returns to service the nodes
# it took out that a later run finds healthy.
#
# Usage:
#   drives-drain-slow-nodes [OPTIONS] FILE...   result files or job outputs (console captures)
#   drives-drain-slow-nodes [OPTIONS] --job ID  the output of job ID (its StdOut)
#   drives-drain-slow-nodes [OPTIONS]           as EpilogSlurmctld: the job that just ended,
#                                               when it is a benchmark job
# Options:
#   --apply               act; without it, print what would be done and change nothing
#   --job ID              the job whose output to read, named in the reason
#   --min-measurements N  a host is slow when slow in at least N of the six measurements
#                         (default 3)
#   --slow-fraction F     the reader's --slow-fraction (default: the reader's, 0.8)
#   --reader PATH         drives_results (default: the one beside this program, else PATH)
#
# A host is slow in a measurement when the reader flags one of its ranks (rate below the
# fraction of the workers' median). The short measurements vary most from run to run, so
# one slow measurement alone does not take a node out. A slow node is drained with
#   scontrol update NodeName=HOST State=DRAIN Reason="drives: slow in M, R of the median (job J)"
# naming its worst measurement M and that ratio R. Nodes already down, drained or failing
# for any other reason (not starting with "drives:") are never touched, whatever the run
# says. A node drained with a "drives:" reason that a run finds healthy (judged, and slow
# in fewer measurements than the limit) is resumed. Hosts are Slurm's NodeNames: the
# benchmark names each worker by its host name.
#
# As EpilogSlurmctld (SLURM_SCRIPT_CONTEXT=epilog_slurmctld), the job is a benchmark job
# when its name or comment holds the word "drives" (sbatch --comment=drives); any other
# job ends the program at once with status 0. Slurm runs an epilogue without arguments,
# so a site's epilogue runs this program with --apply (see docs/clusters.md).
#
# Exit status: 0 done (also when nothing was to be done), 1 an input could not be read or
# Slurm refused a change or does not know a host (the message says which), 2 usage error.
set -u
export PATH=${PATH:-/usr/sbin:/usr/bin:/sbin:/bin}

prog=drives-drain-slow-nodes
prefix="drives:"
apply=no
job=
nodelist= job_nodes=
min_measurements=3
slow_fraction=
reader=
files=()

usage() {
  sed -n '/^# Usage:/,/^# Options:/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
  echo "Options: --apply --job ID --min-measurements N --slow-fraction F --reader PATH (see the program's head)" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case $1 in
    --apply) apply=yes ;;
    --job) [ $# -ge 2 ] || usage; job=$2; shift ;;
    --job=*) job=${1#*=} ;;
    --min-measurements) [ $# -ge 2 ] || usage; min_measurements=$2; shift ;;
    --min-measurements=*) min_measurements=${1#*=} ;;
    --slow-fraction) [ $# -ge 2 ] || usage; slow_fraction=$2; shift ;;
    --slow-fraction=*) slow_fraction=${1#*=} ;;
    --reader) [ $# -ge 2 ] || usage; reader=$2; shift ;;
    --reader=*) reader=${1#*=} ;;
    -h | --help) usage ;;
    --) shift; files+=("$@"); break ;;
    -*) echo "$prog: unknown option $1" >&2; usage ;;
    *) files+=("$1") ;;
  esac
  shift
done
[[ $min_measurements =~ ^[1-6]$ ]] || { echo "$prog: --min-measurements takes 1 to 6, not '$min_measurements'" >&2; exit 2; }
[[ -z $job || $job =~ ^[0-9]+(_[0-9]+)?$ ]] || { echo "$prog: --job takes a job id, not '$job'" >&2; exit 2; }

failed=0
error() {
  echo "$prog: $*" >&2
  failed=1
}

# The job: the one named, or the one whose epilogue this is.
if [ ${#files[@]} -eq 0 ]; then
  epilog=no
  [ "${SLURM_SCRIPT_CONTEXT-}" = epilog_slurmctld ] && epilog=yes
  if [ -z "$job" ]; then
    [ "$epilog" = yes ] && [ -n "${SLURM_JOB_ID-}" ] || {
      echo "$prog: give result files or --job ID (or run as EpilogSlurmctld)" >&2
      usage
    }
    job=$SLURM_JOB_ID
  fi
  if [ "${SLURM_JOB_ID-}" = "$job" ] && [ "$epilog" = yes ]; then
    name=${SLURM_JOB_NAME-} comment=${SLURM_JOB_COMMENT-} stdout=${SLURM_JOB_STDOUT-}
    nodelist=${SLURM_JOB_NODELIST-}
  else
    record=$(scontrol show job -o "$job" 2>&1) || { error "Slurm does not show job $job: $record"; exit 1; }
    name=$(sed -n 's/.* JobName=\(.*\) UserId=.*/\1/p' <<< "$record")
    comment=$(sed -n 's/.* Comment=\(.*\) \(StdErr\|StdIn\|StdOut\|Power\|CpusPerTres\|MemPerTres\|TresPerNode\|MailUser\)=.*/\1/p' <<< "$record")
    stdout=$(sed -n 's/.* StdOut=\(.*\) Power=.*/\1/p' <<< "$record")
    [ -n "$stdout" ] || stdout=$(grep -o 'StdOut=[^ ]*' <<< "$record" | cut -d= -f2-)
    nodelist=$(grep -o ' NodeList=[^ ]*' <<< "$record" | head -n 1 | cut -d= -f2-)
  fi
  if ! [[ " $name " =~ [^[:alnum:]_]drives[^[:alnum:]_] || " $comment " =~ [^[:alnum:]_]drives[^[:alnum:]_] ]]; then
    [ "$epilog" = yes ] && exit 0
    echo "$prog: job $job is not a benchmark job (neither its name nor its comment holds the word \"drives\")" >&2
    exit 1
  fi
  [ -n "$stdout" ] || { error "job $job has no output file"; exit 1; }
  files=("$stdout")
  # The job's output is written by the job's user, so it is believed only about the job's
  # own nodes: a host it names outside them is never drained or resumed.
  if [ -z "$nodelist" ] || [ "$nodelist" = "(null)" ] || ! job_nodes=$(scontrol show hostnames "$nodelist" 2>&1); then
    error "job $job: its node list (${nodelist:-none}) cannot be read${job_nodes:+: $job_nodes}"
    exit 1
  fi
  job_nodes=$'\n'$job_nodes$'\n'
fi

# The reader: given, beside this program (as installed), or on PATH.
if [ -z "$reader" ]; then
  reader=${DRIVES_RESULTS-}
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  [ -z "$reader" ] && [ -x "$here/drives_results" ] && reader=$here/drives_results
  [ -z "$reader" ] && reader=$(command -v drives_results)
  [ -n "$reader" ] || { echo "$prog: drives_results not found beside this program or on PATH (--reader PATH)" >&2; exit 1; }
fi
for tool in scontrol sinfo; do
  command -v "$tool" > /dev/null || { echo "$prog: $tool not found on PATH ($PATH)" >&2; exit 1; }
done

# node_state HOST: sets STATE (sinfo's long state, e.g. idle, drained, draining, down*)
# and REASON ("none" when there is none); returns 1 when Slurm knows no such node.
node_state() {
  local line
  line=$(sinfo -h -N -n "$1" -o '%N|%T|%E' 2> /dev/null | head -n 1)
  [ "${line%%|*}" = "$1" ] || return 1
  line=${line#*|}
  STATE=${line%%|*}
  REASON=${line#*|}
}

# out_of_service STATE: drained, draining, down, failing, in maintenance...
out_of_service() {
  [[ $1 =~ drain|drng|down|fail|maint|reboot|power|future|inval|unknown ]]
}

# scontrol_update ACTION HOST ARGS...: prints the command; runs it under --apply.
scontrol_update() {
  local action=$1 host=$2 out
  shift 2
  local shown="scontrol update NodeName=$host"
  local arg
  for arg in "$@"; do
    case $arg in
      Reason=*) shown+=" Reason=\"${arg#Reason=}\"" ;;
      *) shown+=" $arg" ;;
    esac
  done
  if [ "$apply" = no ]; then
    echo "  would $action: $shown"
    return 0
  fi
  if out=$(scontrol update "NodeName=$host" "$@" 2>&1); then
    echo "  ${action%e}ed: $shown"
  else
    error "Slurm refused to $action $host ($shown): ${out:-scontrol exited with status $?}"
  fi
}

errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT
for file in "${files[@]}"; do
  shown_file=${file//$'\n'/\\n}
  reader_args=(--format slow-hosts)
  [ -n "$slow_fraction" ] && reader_args+=(--slow-fraction "$slow_fraction")
  if ! lines=$("$reader" "${reader_args[@]}" -- "$file" 2> "$errors"); then
    error "cannot read $shown_file: $(cat "$errors")"
    continue
  fi
  echo "$shown_file${job:+ (job $job)}:"
  [ -n "$lines" ] || echo "  no worker host in this run"
  while read -r host status rest; do
    [ -n "$host" ] || continue
    read -r -a slow <<< "$rest"
    count=$((${#slow[@]} / 4))
    if [ "$status" = unjudged ]; then
      echo "$host: not judged in this run (no valid rate beside another worker's); left as it is"
      continue
    fi
    if [ -n "$job_nodes" ] && [[ $job_nodes != *$'\n'"$host"$'\n'* ]]; then
      error "$host, named by the output of job $job, is not one of the job's nodes ($nodelist); left as it is"
      continue
    fi
    known=yes
    node_state "$host" || known=no
    if [ "$status" = slow ] && [ "$count" -ge "$min_measurements" ]; then
      worst=${slow[0]} ratio=${slow[1]}
      if [ "$known" = no ]; then
        error "$host is slow in $count measurements, but Slurm knows no node $host" \
          "(the benchmark names hosts by their host names; they must be the NodeNames)"
        continue
      fi
      echo "$host: slow in $count measurements, worst $worst at $ratio of the median; node $STATE, reason: $REASON"
      if out_of_service "$STATE"; then
        if [[ $REASON == "$prefix"* ]]; then
          echo "  already taken out by this program; left as it is"
        else
          echo "  $STATE for a reason not this program's; left as it is"
        fi
        continue
      fi
      scontrol_update drain "$host" State=DRAIN \
        "Reason=$prefix slow in $worst, $ratio of the median${job:+ (job $job)}"
    else
      what=healthy
      [ "$status" = slow ] && what="healthy (slow in $count measurement(s), fewer than $min_measurements)"
      if [ "$known" = no ]; then
        echo "$host: $what; not a Slurm node, nothing to do"
        continue
      fi
      echo "$host: $what; node $STATE, reason: $REASON"
      if [[ $STATE =~ drain|drng ]] && [[ $REASON == "$prefix"* ]]; then
        scontrol_update resume "$host" State=RESUME
      elif out_of_service "$STATE"; then
        echo "  $STATE for a reason not this program's; left as it is"
      fi
    fi
  done <<< "$lines"
done

[ "$apply" = no ] && echo "(dry run: nothing changed; --apply acts)"
exit "$failed"

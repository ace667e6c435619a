#!/usr/bin/env bash
# drives-drain-slow-nodes: takes the nodes that a run of drives_mpi_ppc64_freebsd found
# slow out of Slurm's service, with a reason of its own; by an operator's hand, also
# returns to service the nodes it took out that a later run finds healthy.
#
# A job's output is written by the job's user, who chooses its path, its content and the
# job's name: the program believes it only about the job's own nodes, reads it only as a
# regular file of that user (with that user's rights when it runs as root), up to a size,
# and ends within a fixed time whatever the file is. As the controller's epilogue it acts
# only for the users and accounts the site names, never returns a node to service, and
# never takes out more than a share of a job's nodes. See docs/clusters.md.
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
#   --min-measurements N     a host is slow when slow in at least N of the six
#                            measurements (default 3)
#   --slow-fraction F        the reader's --slow-fraction (default: the reader's, 0.8)
#   --max-share F            a job's run drains at most this share of the job's nodes, and
#                            never all of them; a run that finds more slow points at the
#                            storage and is only reported (default 0.5)
#   --trusted-users LIST     users (comma-separated) whose jobs may drain from the epilogue
#   --trusted-accounts LIST  accounts (comma-separated) whose jobs may drain from the epilogue
#   --config FILE            the site's settings (default /etc/drives/drain-slow-nodes.conf
#                            when it exists; "none": no file); owned by root, writable by
#                            no one else, lines "KEY = VALUE" with the keys trusted-users,
#                            trusted-accounts, max-share
#   --time-limit S           the program ends within S seconds (1 to 600, default 60)
#   --reader PATH            drives_results (default: beside this program, else on PATH)
#   --output-reader PATH     drives-read-job-output (default: beside this program, or in
#                            ../libexec/drives)
#   -h, --help               this text, on standard output
#
# A host is slow in a measurement when the reader flags one of its ranks (rate below the
# fraction of the workers' median). One slow measurement alone does not take a node out.
# A slow node is drained with
#   scontrol update NodeName=HOST State=DRAIN Reason="drives: slow in M, R of the median (job J)"
# naming its worst measurement M and that ratio R. Nodes already down, drained or failing
# for any other reason (not starting with "drives:") are never touched. By hand, a node
# drained with a "drives:" reason that a run finds healthy is resumed; the epilogue only
# says so. Hosts are Slurm's NodeNames: the benchmark names each worker by its host name.
#
# As EpilogSlurmctld (SLURM_SCRIPT_CONTEXT=epilog_slurmctld) a job is a benchmark job when
# its name or comment holds the word "drives"; any other job ends the program at once with
# status 0. A benchmark job of a user or account the site does not trust is logged and
# changes nothing (status 0). Slurm runs an epilogue without arguments, so a site's
# epilogue runs this program with --apply.
#
# Exit status: 0 done (also when nothing was to be done or nothing was trusted), 1 an
# input could not be read, the time limit ran out, a run named a host outside its job, or
# Slurm refused a change or does not know a host (the message says which), 2 usage error.
set -u
export PATH=${PATH:-/usr/sbin:/usr/bin:/sbin:/bin}

prog=drives-drain-slow-nodes
prefix="drives:"
apply=no
job=
job_nodes= nodelist=
min_measurements=3
slow_fraction=
max_share=
time_limit=60
reader= output_reader=
config=/etc/drives/drain-slow-nodes.conf config_given=no
trusted_users=() trusted_accounts=()
files=()

usage() {
  sed -n '/^# Usage:/,/^set -u$/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
}
usage_error() {
  esc "$@"
  echo "$prog: $ESCAPED" >&2
  echo "Run $prog --help for the usage." >&2
  exit 2
}

# esc TEXT: sets ESCAPED to TEXT for a log line, control bytes (line feed, CR and ESC among
# them) as \xNN, at most 2000 bytes of it.
esc() {
  local LC_ALL=C s="$*"
  [ ${#s} -le 2000 ] || s="${s:0:2000}..."
  ESCAPED=$s
  [[ $s == *[[:cntrl:]]* ]] || return 0
  local out= c i code
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    if [[ $c == [[:cntrl:]] ]]; then
      printf -v code '%d' "'$c"
      printf -v c '\\x%02x' "$code"
    fi
    out+=$c
  done
  ESCAPED=$out
}
say() {
  esc "$@"
  printf '%s\n' "$ESCAPED"
}

failed=0
error() {
  esc "$@"
  printf '%s: %s\n' "$prog" "$ESCAPED" >&2
  failed=1
}

split_list() {  # split_list ARRAY_NAME TEXT: appends TEXT's comma- or space-separated words
  local -n into=$1
  local word
  for word in ${2//,/ }; do into+=("$word"); done
}

while [ $# -gt 0 ]; do
  case $1 in
    --*=*) opt=${1%%=*} value=${1#*=} ;;
    *) opt=$1 value= ;;
  esac
  case $opt in
    --job | --min-measurements | --slow-fraction | --max-share | --trusted-users | \
      --trusted-accounts | --config | --time-limit | --reader | --output-reader)
      if [ "$opt" = "$1" ]; then
        [ $# -ge 2 ] || usage_error "$opt needs a value"
        value=$2
        shift
      fi ;;
  esac
  case $opt in
    --apply) apply=yes ;;
    --job) job=$value ;;
    --min-measurements) min_measurements=$value ;;
    --slow-fraction) slow_fraction=$value ;;
    --max-share) max_share=$value ;;
    --trusted-users) split_list trusted_users "$value" ;;
    --trusted-accounts) split_list trusted_accounts "$value" ;;
    --config) config=$value config_given=yes ;;
    --time-limit) time_limit=$value ;;
    --reader) reader=$value ;;
    --output-reader) output_reader=$value ;;
    -h | --help) usage; exit 0 ;;
    --) shift; files+=("$@"); break ;;
    -*) usage_error "unknown option "$1"" ;;
    *) files+=("$1") ;;
  esac
  shift
done
[[ $min_measurements =~ ^[1-6]$ ]] || usage_error "--min-measurements takes 1 to 6, not '"$min_measurements"'"
[[ -z $job || $job =~ ^[0-9]+(_[0-9]+)?$ ]] || usage_error "--job takes a job id, not '"$job"'"
[[ $time_limit =~ ^[1-9][0-9]{0,2}$ ]] && [ "$time_limit" -le 600 ] ||
  usage_error "--time-limit takes 1 to 600 seconds, not '"$time_limit"'"
share_ok() { [[ $1 =~ ^(0(\.[0-9]+)?|1(\.0*)?|\.[0-9]+)$ ]]; }
[ -z "$max_share" ] || share_ok "$max_share" || usage_error "--max-share takes a fraction from 0 to 1, not '"$max_share"'"
for name in "${trusted_users[@]}" "${trusted_accounts[@]}"; do
  [[ $name =~ ^[A-Za-z0-9._][A-Za-z0-9._@-]*$ ]] || usage_error "not a user or account name: '"$name"'"
done

# Everything the program waits for runs under the time limit: it ends by its deadline,
# whatever a file, the reader or Slurm does.
command -v timeout > /dev/null || { echo "$prog: timeout not found on PATH ($PATH)" >&2; exit 1; }
deadline=$((SECONDS + time_limit - 2))
[ "$time_limit" -le 3 ] && deadline=$((SECONDS + 1))
limited() {
  local left=$((deadline - SECONDS))
  [ "$left" -ge 1 ] || return 124
  timeout -k 1 "$left" "$@"
}
out_of_time() {
  error "the time limit of $time_limit s ran out while $*; stopped, nothing more changed"
  exit 1
}

# The site's settings. Read, never run; believed only when root owns the file and no one
# else may write it.
if [ "$config" != none ] && { [ "$config_given" = yes ] || [ -e "$config" ] || [ -L "$config" ]; }; then
  if [ -z "$(find "$config" -prune -type f -user 0 ! -perm -020 ! -perm -002 2> /dev/null)" ]; then
    error "the configuration $config is not a regular file owned by root and writable by root alone; not used, nothing changed"
    exit 1
  fi
  line_no=0
  while IFS= read -r line || [ -n "$line" ]; do
    line_no=$((line_no + 1))
    line=${line%%#*}
    [[ $line =~ ^[[:space:]]*$ ]] && continue
    if ! [[ $line =~ ^[[:space:]]*([a-z-]+)[[:space:]]*=[[:space:]]*(.*[^[:space:]])?[[:space:]]*$ ]]; then
      error "$config:$line_no: expected KEY = VALUE; nothing changed"
      exit 1
    fi
    key=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    case $key in
      trusted-users) split_list trusted_users "$value" ;;
      trusted-accounts) split_list trusted_accounts "$value" ;;
      max-share)
        share_ok "$value" || { error "$config:$line_no: max-share takes a fraction from 0 to 1; nothing changed"; exit 1; }
        [ -n "$max_share" ] || max_share=$value ;;
      *) error "$config:$line_no: unknown key $key (trusted-users, trusted-accounts, max-share); nothing changed"; exit 1 ;;
    esac
  done < "$config"
  for name in "${trusted_users[@]}" "${trusted_accounts[@]}"; do
    [[ $name =~ ^[A-Za-z0-9._][A-Za-z0-9._@-]*$ ]] || { error "$config: not a user or account name: '$name'"; exit 1; }
  done
fi
[ -n "$max_share" ] || max_share=0.5
# The share in thousandths, for the shell's whole-number arithmetic ("0.5" 500, "1" 1000).
share_millis=1000
if [[ $max_share =~ ^0*\.([0-9]*)$ || $max_share =~ ^(0)$ ]]; then
  digits=${BASH_REMATCH[1]}000
  share_millis=$((10#${digits:0:3}))
fi

for tool in scontrol sinfo squeue; do
  command -v "$tool" > /dev/null || { echo "$prog: $tool not found on PATH ($PATH)" >&2; exit 1; }
done

# get VAR ENV FORMAT...: sets VAR to one field of the job: the epilogue's variable ENV when
# Slurm set it, else the field alone from squeue, so that no string of the job's (its name,
# comment or paths) can pass for another field.
get() {
  local _into=$1 _env=$2 _out _rc
  shift 2
  if [ "$epilog" = yes ] && [ "${SLURM_JOB_ID-}" = "$job" ] && [ -n "${!_env+set}" ]; then
    printf -v "$_into" '%s' "${!_env}"
    return
  fi
  _out=$(limited squeue -h -t all -j "$job" "$@" 2>&1)
  _rc=$?
  [ "$_rc" -eq 124 ] && out_of_time "asking Slurm about job $job"
  if [ "$_rc" -ne 0 ]; then
    error "Slurm does not show job $job: $_out"
    exit 1
  fi
  printf -v "$_into" '%s' "$_out"
}
member() {
  local want=$1 x
  shift
  for x in "$@"; do [ "$x" = "$want" ] && return 0; done
  return 1
}

# expand_name PATTERN: sets EXPANDED to the job's output file name from its pattern, as
# sbatch's --output replaces %j, %A, %a, %u, %x, %N, %n, %s, %t and %% (with a width, e.g.
# %4j, numbers are padded with zeros).
expand_name() {
  local rest=$1 out= width key value
  while [[ $rest =~ ^([^%]*)%([0-9]*)(.)(.*)$ ]]; do
    out+=${BASH_REMATCH[1]} width=${BASH_REMATCH[2]} key=${BASH_REMATCH[3]} rest=${BASH_REMATCH[4]}
    case $key in
      j | J) value=$job ;;
      A) get value SLURM_ARRAY_JOB_ID -o %F ;;
      a) get value SLURM_ARRAY_TASK_ID -o %K ;;
      u) value=$user ;;
      x) value=$name ;;
      N) value=${first_node:-} ;;
      n | t) value=0 ;;
      s) value=batch ;;
      %) value=% ;;
      *) value=%$width$key ;;
    esac
    [[ -n $width && $value =~ ^[0-9]+$ ]] && printf -v value "%0${width}d" "$((10#$value))"
    out+=$value
  done
  EXPANDED=$out$rest
}

epilog=no
[ "${SLURM_SCRIPT_CONTEXT-}" = epilog_slurmctld ] && epilog=yes
[ "$epilog" = yes ] && [ -z "$job" ] && [ ${#files[@]} -eq 0 ] && job=${SLURM_JOB_ID-}
if [ -z "$job" ] && [ ${#files[@]} -eq 0 ]; then
  usage_error "give result files or --job ID (or run as EpilogSlurmctld)"
fi
[[ -z $job || $job =~ ^[0-9]+(_[0-9]+)?$ ]] || { error "not a job id: '$job'"; exit 1; }

job_uid= job_gid=
if [ -n "$job" ]; then
  get name SLURM_JOB_NAME -o %j
  get comment SLURM_JOB_COMMENT -o %k
  if ! [[ " $name " =~ [^[:alnum:]_]drives[^[:alnum:]_] || " $comment " =~ [^[:alnum:]_]drives[^[:alnum:]_] ]]; then
    [ "$epilog" = yes ] && exit 0
    error "job $job is not a benchmark job (neither its name nor its comment holds the word \"drives\")"
    exit 1
  fi
  get user SLURM_JOB_USER -o %u
  get account SLURM_JOB_ACCOUNT -o %a
  get job_uid SLURM_JOB_UID -o %U
  get job_gid SLURM_JOB_GID -o %G
  get nodelist SLURM_JOB_NODELIST -o %N
  [[ $job_uid =~ ^[0-9]+$ && $job_gid =~ ^[0-9]+$ ]] || {
    error "job $job: Slurm gives no numeric user and group ($job_uid, $job_gid)"
    exit 1
  }
  if [ "$epilog" = yes ] && ! member "$user" "${trusted_users[@]}" && ! member "$account" "${trusted_accounts[@]}"; then
    say "job $job of user $user (account $account) is a benchmark job, but neither the user nor the account" \
      "is one the site trusts to drain nodes (trusted-users, trusted-accounts); nothing changed"
    exit 0
  fi
  # The job's output is believed only about the job's own nodes.
  if [ -z "$nodelist" ] || [ "$nodelist" = "(null)" ] || ! job_nodes=$(limited scontrol show hostnames "$nodelist" 2>&1); then
    error "job $job: its node list (${nodelist:-none}) cannot be read${job_nodes:+: $job_nodes}"
    exit 1
  fi
  first_node=${job_nodes%%$'\n'*}
  job_nodes=$'\n'$job_nodes$'\n'
  job_node_count=0
  while read -r n; do [ -n "$n" ] && job_node_count=$((job_node_count + 1)); done <<< "$job_nodes"
  if [ ${#files[@]} -eq 0 ]; then
    get stdout SLURM_JOB_STDOUT -O STDOUT:4096
    stdout=${stdout%"${stdout##*[![:space:]]}"}
    [ -n "$stdout" ] && [ "$stdout" != "(null)" ] || { error "job $job has no output file"; exit 1; }
    if [[ $stdout == *\\* ]]; then
      stdout=${stdout//\\/}   # a backslash: the name is taken as it is
    elif [[ $stdout == *%* ]]; then
      expand_name "$stdout"
      stdout=$EXPANDED
    fi
    if [[ $stdout != /* ]]; then
      get workdir SLURM_JOB_WORK_DIR -o %Z
      stdout=$workdir/$stdout
    fi
    files=("$stdout")
    job_output=yes
  fi
fi

# The reader and the output reader: given, beside this program (as installed, or as built
# in the build tree), or on PATH.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -z "$reader" ]; then
  reader=${DRIVES_RESULTS-}
  [ -z "$reader" ] && [ -x "$here/drives_results" ] && reader=$here/drives_results
  [ -z "$reader" ] && reader=$(command -v drives_results)
  [ -n "$reader" ] || { echo "$prog: drives_results not found beside this program or on PATH (--reader PATH)" >&2; exit 1; }
fi
if [ -z "$output_reader" ]; then
  for candidate in "$here/drives-read-job-output" "$here/../libexec/drives/drives-read-job-output"; do
    [ -x "$candidate" ] && { output_reader=$candidate; break; }
  done
  [ -n "$output_reader" ] || output_reader=$(command -v drives-read-job-output)
  [ -n "$output_reader" ] || {
    echo "$prog: drives-read-job-output not found beside this program or in ../libexec/drives (--output-reader PATH)" >&2
    exit 1
  }
fi

# node_state HOST: sets STATE (sinfo's long state, e.g. idle, drained, draining, down*)
# and REASON ("none" when there is none); returns 1 when Slurm knows no such node.
node_state() {
  local line rc
  line=$(limited sinfo -h -N -n "$1" -o '%N|%T|%E' 2> /dev/null)
  rc=$?
  [ "$rc" -eq 124 ] && out_of_time "asking Slurm about node $1"
  line=${line%%$'\n'*}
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
  local action=$1 host=$2 out rc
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
    say "  would $action: $shown"
    return 0
  fi
  out=$(limited scontrol update "NodeName=$host" "$@" 2>&1)
  rc=$?
  [ "$rc" -eq 124 ] && out_of_time "asking Slurm to $action $host"
  if [ "$rc" -eq 0 ]; then
    say "  ${action%e}ed: $shown"
  else
    error "Slurm refused to $action $host ($shown): ${out:-scontrol exited with status $rc}"
  fi
}

# ended_how STATUS: how a program ended, for a message.
ended_how() {
  if [ "$1" -gt 128 ]; then
    printf 'was ended by signal %d (status %d)' "$(($1 - 128))" "$1"
  else
    printf 'ended with status %d' "$1"
  fi
}

taken=0  # nodes this program's run has decided to drain so far
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
errors=$scratch/errors reader_errors=$scratch/reader-errors verdicts=$scratch/verdicts
for file in "${files[@]}"; do
  # The job's own output is read with the job user's rights and must be that user's
  # regular file; a file the operator names is read as the operator.
  open_args=(--max-bytes $((64 << 20)) --seconds $((deadline - SECONDS > 0 ? deadline - SECONDS : 1)))
  [ "${job_output-}" = yes ] && open_args+=(--uid "$job_uid" --gid "$job_gid")
  reader_args=(--format slow-hosts)
  [ -n "$slow_fraction" ] && reader_args+=(--slow-fraction "$slow_fraction")
  "$output_reader" "${open_args[@]}" -- "$file" 2> "$errors" |
    limited "$reader" "${reader_args[@]}" - > "$verdicts" 2> "$reader_errors"
  statuses=("${PIPESTATUS[@]}")
  if [ "${statuses[0]}" -eq 1 ]; then
    error "$file not read: $(cat "$errors")"
    continue
  elif [ "${statuses[1]}" -eq 124 ]; then
    out_of_time "reading $file"
  elif [ "${statuses[1]}" -gt 128 ]; then
    error "cannot read $file: the reader $reader $(ended_how "${statuses[1]}"): $(cat "$reader_errors")"
    continue
  elif [ "${statuses[0]}" -ne 0 ]; then
    error "$file not read: drives-read-job-output $(ended_how "${statuses[0]}"): $(cat "$errors")"
    continue
  elif [ "${statuses[1]}" -ne 0 ]; then
    error "cannot read $file: $(cat "$reader_errors")"
    continue
  fi
  lines=
  IFS= read -r -d '' lines < "$verdicts"
  lines=${lines%$'\n'}
  say "$file${job:+ (job $job)}:"
  [ -n "$lines" ] || say "  no worker host in this run"

  # First the run's verdicts, then the changes: a run that finds too many of its nodes
  # slow takes none out.
  drains=() resumes=() hosts_in_run=0
  while read -r host status rest; do
    [ -n "$host" ] || continue
    hosts_in_run=$((hosts_in_run + 1))
    read -r -a slow <<< "$rest"
    count=$((${#slow[@]} / 4))
    if [ "$status" = unjudged ]; then
      say "$host: not judged in this run (no valid rate beside another worker's); left as it is"
      continue
    fi
    if [ -n "$job_nodes" ] && [[ $job_nodes != *$'\n'"$host"$'\n'* ]]; then
      error "$host, named by the output of job $job, is not one of the job's nodes ($nodelist); left as it is"
      continue
    fi
    if ! [[ $host =~ ^[A-Za-z0-9_][A-Za-z0-9._-]*$ ]]; then
      error "$host cannot be a Slurm node name; left as it is"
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
      say "$host: slow in $count measurements, worst $worst at $ratio of the median; node $STATE, reason: $REASON"
      if out_of_service "$STATE"; then
        if [[ $REASON == "$prefix"* ]]; then
          say "  already taken out by this program; left as it is"
        else
          say "  $STATE for a reason not this program's; left as it is"
        fi
        continue
      fi
      drains+=("$host|$worst|$ratio")
    else
      what=healthy
      [ "$status" = slow ] && what="healthy (slow in $count measurement(s), fewer than $min_measurements)"
      if [ "$known" = no ]; then
        say "$host: $what; not a Slurm node, nothing to do"
        continue
      fi
      say "$host: $what; node $STATE, reason: $REASON"
      if [[ $STATE =~ drain|drng ]] && [[ $REASON == "$prefix"* ]]; then
        if [ "$epilog" = yes ]; then
          say "  the epilogue never returns a node to service; an operator may, by hand on a run they chose"
        else
          resumes+=("$host")
        fi
      elif out_of_service "$STATE"; then
        say "  $STATE for a reason not this program's; left as it is"
      fi
    fi
  done <<< "$lines"

  # The share: of the job's nodes when a job is named, else of the run's hosts.
  nodes_total=${job_node_count:-$hosts_in_run}
  allowed=$((share_millis * nodes_total / 1000))
  [ "$allowed" -lt "$nodes_total" ] || allowed=$((nodes_total - 1))
  [ "$allowed" -ge 0 ] || allowed=0
  # With a job named, its inputs share the one allowance.
  [ -n "$job" ] && allowed=$((allowed - taken))
  if [ ${#drains[@]} -gt "$allowed" ]; then
    # A finding, not a failure of the program: said on standard error, status unchanged.
    esc "${#drains[@]} of the $nodes_total nodes of this run found slow, more than it may take out" \
      "($allowed: at most $max_share of them, never all): that points at the storage or the run rather" \
      "than at the nodes; none drained"
    printf '%s: %s\n' "$prog" "$ESCAPED" >&2
    drains=()
  fi
  for host in "${resumes[@]}"; do
    scontrol_update resume "$host" State=RESUME
  done
  taken=$((taken + ${#drains[@]}))
  for d in "${drains[@]}"; do
    IFS='|' read -r host worst ratio <<< "$d"
    scontrol_update drain "$host" State=DRAIN "Reason=$prefix slow in $worst, $ratio of the median${job:+ (job $job)}"
  done
done

[ "$apply" = no ] && say "(dry run: nothing changed; --apply acts)"
exit "$failed"

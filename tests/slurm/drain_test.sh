#!/usr/bin/env bash
# The drain program (drives-drain-slow-nodes), against stand-ins for sinfo, squeue and
# scontrol that keep the nodes' states in a file and log every change asked for, with the
# real reader on the fixtures: what is drained and with which reason, what is resumed,
# what is left alone (an operator's reason, a node not judged, a node changed by someone
# else between the plan and the change), dry run against --apply, Slurm's refusal, a host
# Slurm does not know, Slurm out of reach, the epilogue's choice of job; then a table of
# hostile jobs (a crafted name, outputs that are FIFOs, devices, symbolic links, another
# user's or huge files, untrusted users, forged reports, a hanging Slurm, output names of
# huge widths, a helper stopped by the job's user, wildcard names, reports padded with
# invented hosts, host names that read as log lines, names with C1 controls or U+202E,
# configurations in directories others may write) and careless operators (--apply=no),
# each of which must end within its time limit plus a second, change nothing it should
# not and say why. Every output is checked for raw control bytes and bytes beyond ASCII,
# and every line for a start the program writes itself (never a job's text). Seconds, and
# one padded output of 23 MB; no Slurm. As root the job's user is nobody (65534) and its
# files are chowned to it; as another user the cases that need root say so. The real
# cluster is in three_nodes.sh.
#
# Usage: drain_test.sh PROGRAM READER FIXTURES WORK OUTPUT_READER [as-nobody]
# With as-nobody, run by root, the whole table runs again as nobody (setpriv), its work
# under WORK/drain-nobody; without root or setpriv it is skipped (77).
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/slurm_standins.sh"
if [ "${6-}" = as-nobody ]; then
  [ "$(id -u)" -eq 0 ] || skip "running the table as nobody needs root"
  command -v setpriv > /dev/null || skip "setpriv is not installed (util-linux)"
  rm -rf "$4/drain-nobody" && mkdir -p "$4/drain-nobody" && chown 65534:65534 "$4/drain-nobody" || exit 1
  exec setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$4/drain-nobody" \
    bash "$0" "$1" "$2" "$3" "$4/drain-nobody" "$5"
fi
PROGRAM=$1 READER=$2 FIXTURES=$3 WORK=$4/drain OUTPUT_READER=$5
rm -rf "$WORK"
mkdir -p "$WORK/bin" || exit 1

# The stand-ins. NODES holds "NAME|STATE|REASON" lines; LOG every scontrol update.
# squeue gives one field of the job at a time from DRAIN_TEST_JOB_*; scontrol show job
# gives a record whose forged name carries a node list, to catch parsing of it.
NODES=$WORK/nodes LOG=$WORK/scontrol.log
slurm_standins "$WORK/bin"
export PATH=$WORK/bin:$PATH DRAIN_TEST_NODES=$NODES DRAIN_TEST_LOG=$LOG

SLOW=$FIXTURES/np5_file_slow_long.txt  # node03 slow in LowRead (0.29) and three other measurements
CLEAN=$FIXTURES/np3_file.txt      # node-01.cluster_a and n2, both healthy
IDLE4="node01|idle|none
node02|idle|none
node03|idle|none
node04|idle|none"
DRAIN3='NodeName=node03 State=DRAIN Reason=drives: slow in LowRead, 0.29 of the median'

# The job's user and its files: nobody (65534) as root, so that its rights are not
# root's; else the user running the test. They live in a directory anyone may enter.
if [ "$(id -u)" -eq 0 ]; then
  ROOT=yes JUID=65534 JUSER=nobody
else
  ROOT=no JUID=$(id -u) JUSER=$(id -un)
fi
export DRAIN_TEST_UID=$JUID DRAIN_TEST_USER=$JUSER
JOBDIR=$(mktemp -d /tmp/drives-drain-test.XXXXXX) || exit 1
trap 'rm -rf "$JOBDIR"' EXIT
chmod 755 "$JOBDIR"
# as_job FILE...: the files become the job user's.
as_job() { [ "$ROOT" = no ] || chown "$JUID:$JUID" "$@"; }
cp "$SLOW" "$JOBDIR/slow.txt" && as_job "$JOBDIR/slow.txt" || exit 1
# The epilogue's environment of a benchmark job of that user.
EPI=(SLURM_SCRIPT_CONTEXT=epilog_slurmctld SLURM_JOB_NAME=batch SLURM_JOB_COMMENT=drives SLURM_JOB_USER="$JUSER"
  SLURM_JOB_UID="$JUID" SLURM_JOB_GID="$JUID" SLURM_JOB_ACCOUNT=bench)

# check NAME NODES_BEFORE EXPECTED_STATUS EXPECTED_NODES EXPECTED_LOG OUTPUT_PATTERN ENV... -- ARGS...
# Runs the program with ARGS on nodes NODES_BEFORE (and environment ENV), then checks its
# exit status, the nodes afterwards, the changes asked of scontrol (one a line) and that
# its output (standard output and error) matches the extended regular expression, holds
# no raw control byte or byte beyond ASCII, starts every line with a text of its own (a
# job's text only ever follows one), holds no line matching CHECK_NO_LINE if set, is at
# most 64 KiB and a little (the log's bound, and the usage error's lines), and came within
# the time limit (--time-limit, or 60 s) plus a second. The program runs with --config
# none, unless CHECK_CONFIG=default (no --config), in CHECK_CWD if set.
OWN_LINE='^(drives-drain-slow-nodes: |Run drives-drain-slow-nodes --help|input |host |job |health check on |  [a-z(]|not judged in this run, and no Slurm node: |\(dry run: |[0-9]+ line\(s\) left out of this log|$)'
check() {
  local name=$1 before=$2 status=$3 nodes=$4 log=$5 pattern=$6
  shift 6
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  printf '%s\n' "$before" > "$NODES"
  rm -f "$NODES.changed"
  : > "$LOG"
  local out rc ok=yes
  local config=(--config none) readers=(--reader "$READER" --output-reader "$OUTPUT_READER")
  [ "${CHECK_CONFIG-}" = default ] && config=()
  # The health mode uses neither the site's configuration nor the readers, and refuses them.
  [[ " $* " == *" --health "* ]] && config=() readers=()
  local started=${EPOCHREALTIME/[.,]/}
  out=$(cd "${CHECK_CWD:-.}" && env "${envs[@]}" timeout 120 "$PROGRAM" "${readers[@]}" \
    "${config[@]}" "$@" 2>&1)
  rc=$?
  local took_ms=$(((${EPOCHREALTIME/[.,]/} - started) / 1000)) limit=60
  [[ " $* " =~ \ --time-limit\ ([0-9]+)\  ]] && limit=${BASH_REMATCH[1]}
  [ "$took_ms" -le $((limit * 1000 + 1000)) ] ||
    { ok=no; echo "    took $took_ms ms, more than the time limit of $limit s and a second"; }
  [ -n "${CHECK_SHOW_TIME-}" ] && echo "    took $took_ms ms (time limit $limit s), $(printf %s "$out" | wc -c) bytes of output"
  [[ $out == *$'\e'* || $out == *$'\r'* ]] && { ok=no; echo "    its output holds a raw ESC or CR"; }
  LC_ALL=C grep -q $'[\x80-\xff]' <<< "$out" && { ok=no; echo "    its output holds a raw byte beyond ASCII"; }
  local foreign
  foreign=$(LC_ALL=C grep -Ev -- "$OWN_LINE" <<< "$out" | head -3)
  [ -z "$foreign" ] || [ "${CHECK_ANY_LINES-}" = yes ] ||
    { ok=no; echo "    lines that start with no text of the program's:"; sed 's/^/      /' <<< "$foreign"; }
  [ -n "${CHECK_NO_LINE-}" ] && LC_ALL=C grep -Eq -- "$CHECK_NO_LINE" <<< "$out" &&
    { ok=no; echo "    a line matches /$CHECK_NO_LINE/"; }
  [ "$(printf %s "$out" | wc -c)" -le $((64 * 1024 + 200)) ] || { ok=no; echo "    more than 64 KiB of output"; }
  [ "$rc" -eq "$status" ] || { ok=no; echo "    exit status $rc, expected $status"; }
  [ "$(cat "$NODES")" = "$nodes" ] || { ok=no; echo "    nodes afterwards:"; sed 's/^/      /' "$NODES"; }
  [ "$(cat "$LOG")" = "$log" ] || { ok=no; echo "    scontrol update was given:"; sed 's/^/      /' "$LOG"; }
  grep -Eq -- "$pattern" <<< "$out" || { ok=no; echo "    output does not match /$pattern/"; }
  if [ "$ok" = yes ]; then
    pass "$name"
  else
    fail "$name; its output:"
    head -c 20000 <<< "$out" | sed 's/^/      /'
  fi
}

check "dry run: says what it would do, changes nothing" "$IDLE4" 0 "$IDLE4" "" \
  'would drain: scontrol update NodeName=node03 State=DRAIN Reason="drives: slow in LowRead, 0.29 of the median"' \
  -- "$SLOW"
check "--apply --job: node03 drained with the reason naming the job, nothing else" "$IDLE4" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 1234)/' <<< "$IDLE4")" \
  "$DRAIN3 (job 1234)" 'drained: scontrol update NodeName=node03' -- --apply --job 1234 "$SLOW"
operator="$(sed 's/^node03.*/node03|drained|disk swap (ops)/' <<< "$IDLE4")"
check "a node drained by an operator is left alone" "$operator" 0 "$operator" "" \
  "reason not this program's; left as it is" -- --apply "$SLOW"
down="$(sed 's/^node03.*/node03|down*|Not responding/' <<< "$IDLE4")"
check "a node down for Slurm's own reason is left alone" "$down" 0 "$down" "" "left as it is" -- --apply "$SLOW"
ours="$(sed 's/^node03.*/node03|draining|drives: slow in LowWrite, 0.41 of the median (job 7)/' <<< "$IDLE4")"
check "a node this program drained before stays as it is" "$ours" 0 "$ours" "" "already taken out" -- --apply "$SLOW"
mixed="$(sed 's/^node01.*/node01|drained|drives: slow in LowRead, 0.5 of the median (job 9)/;
  s/^node02.*/node02|drained|fan (ops)/' <<< "$IDLE4")"
check "healthy again: this program's node resumed, the operator's not" "$mixed" 0 \
  "$(sed 's/^node01.*/node01|idle|none/; s/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median/' <<< "$mixed")" \
  "NodeName=node01 State=RESUME
$DRAIN3" 'resumed: scontrol update NodeName=node01 State=RESUME' -- --apply "$SLOW"
check "--min-measurements 5: four slow measurements are not enough, and make node03 healthy" \
  "$(sed 's/^node03.*/node03|drained|drives: old/' <<< "$IDLE4")" 0 "$IDLE4" "NodeName=node03 State=RESUME" \
  'node03: healthy \(slow in 4 measurement\(s\), fewer than 5\)' -- --apply --min-measurements 5 "$SLOW"
check "Slurm refuses: status 1 and Slurm's message" "$IDLE4" 1 "$IDLE4" "$DRAIN3" \
  'Slurm refused to drain node03 .*slurm_update error: Access/permission denied' \
  DRAIN_TEST_REFUSE=Access/permission\ denied -- --apply "$SLOW"
check "a slow host that is no Slurm node: status 1, the others still done" "$(grep -v node03 <<< "$IDLE4")" 1 \
  "$(grep -v node03 <<< "$IDLE4")" "" 'Slurm knows no node node03' -- --apply "$SLOW"
check "hosts of a run that are no Slurm nodes but healthy: noted" "$IDLE4" 0 "$IDLE4" "" \
  'n2: healthy; not a Slurm node, nothing to do' -- --apply "$CLEAN"
check "an input that is not a run: status 1, the reader's message" "$IDLE4" 1 "$IDLE4" "" \
  'cannot read .*empty.txt: drives_results: ' -- --apply "$FIXTURES/empty.txt"
check "epilogue of another job: nothing, at once" "$IDLE4" 0 "$IDLE4" "" '^$' \
  SLURM_SCRIPT_CONTEXT=epilog_slurmctld SLURM_JOB_ID=55 SLURM_JOB_NAME=sim SLURM_JOB_COMMENT= \
  SLURM_JOB_STDOUT="$SLOW" -- --apply
check "epilogue of a benchmark job (comment \"drives\"): its output read, the job named" "$IDLE4" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 56)/' <<< "$IDLE4")" \
  "$DRAIN3 (job 56)" 'job 56' \
  "${EPI[@]}" SLURM_JOB_ID=56 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" SLURM_JOB_NODELIST="node0[1-4]" \
  -- --apply --trusted-users "root,$JUSER"
check "epilogue: a host the job's output names outside the job's nodes is left alone, status 1" "$IDLE4" 1 \
  "$IDLE4" "" "the output of job 58 names 2 hosts \\(node03, node04\\) that are not among the job's nodes \\(node0\\[1-2\\]\\)" \
  "${EPI[@]}" SLURM_JOB_ID=58 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" SLURM_JOB_NODELIST="node0[1-2]" \
  DRAIN_TEST_JOB_NODES="node01 node02" -- --apply --trusted-users "$JUSER"
cp "$SLOW" "$JOBDIR/out-batch-0059.txt" && as_job "$JOBDIR/out-batch-0059.txt" || exit 1
check "epilogue: an output name with sbatch's patterns, relative to the job's directory" "$IDLE4" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 59)/' <<< "$IDLE4")" \
  "$DRAIN3 (job 59)" "out-batch-0059.txt \\(job 59\\):" \
  "${EPI[@]}" SLURM_JOB_ID=59 SLURM_JOB_STDOUT="out-%x-%4j.txt" DRAIN_TEST_JOB_WORKDIR="$JOBDIR" \
  -- --apply --trusted-users "$JUSER"
check "--job of a job that is not a benchmark job: refused" "$IDLE4" 1 "$IDLE4" "" \
  'job 57 is not a benchmark job' DRAIN_TEST_JOB_NAME=other -- --apply --job 57
check "no input at all: usage" "$IDLE4" 2 "$IDLE4" "" 'give result files or --job' -- --apply

# ---- Hostile jobs. Each ends within the time limit, changes nothing it should not and
# says why; the program's output never carries a raw ESC or CR (checked for every case).
mkfifo "$JOBDIR/fifo" && as_job "$JOBDIR/fifo" || exit 1
truncate -s 2G "$JOBDIR/huge.txt" && as_job "$JOBDIR/huge.txt" || exit 1
# A forged slow report that only root may read, and the job user's link to it.
cp "$SLOW" "$JOBDIR/secret.txt" && chmod 600 "$JOBDIR/secret.txt" || exit 1
ln -s "$JOBDIR/secret.txt" "$JOBDIR/link" && { [ "$ROOT" = no ] || chown -h "$JUID:$JUID" "$JOBDIR/link"; }
# A report of another owner: root's as root, else a job user that is not the file's.
cp "$SLOW" "$JOBDIR/other.txt" || exit 1
OTHER_UID=$JUID
[ "$ROOT" = no ] && OTHER_UID=$((JUID + 1))
# Every worker of the run on node03, the job's only node: a host is never judged against
# itself, so the run judges none of its nodes (the share limit has its own cases below).
sed 's/@node0[1-4]/@node03/' "$SLOW" > "$JOBDIR/one-node.txt" && as_job "$JOBDIR/one-node.txt" || exit 1
# A reader that crashes.
printf '#!/bin/sh\nkill -SEGV $$\n' > "$WORK/bin/crashing-reader" && chmod 755 "$WORK/bin/crashing-reader"
DRAINED3="$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 90)/' <<< "$IDLE4")"

check "a crafted job name that carries a node list: the job's own nodes from Slurm; node03 left alone" \
  "$IDLE4" 1 "$IDLE4" "" "the output of job 70 names 2 hosts \\(node03, node04\\) that are not among the job's nodes \\(node0\\[1-2\\]\\)" \
  DRAIN_TEST_JOB_NAME="drives NodeList=node03" DRAIN_TEST_JOB_NODELIST="node0[1-2]" \
  DRAIN_TEST_JOB_NODES="node01 node02" DRAIN_TEST_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --job 70
check "--job ID FILE: FILE believed only about the job's nodes" "$IDLE4" 1 "$IDLE4" "" \
  "the output of job 71 names 2 hosts \\(node03, node04\\) that are not among the job's nodes" \
  DRAIN_TEST_JOB_NODELIST="node0[1-2]" DRAIN_TEST_JOB_NODES="node01 node02" -- --apply --job 71 "$SLOW"
# hostile_output NAME STDOUT PATTERN [ENV...]: the epilogue of a trusted benchmark job
# whose output is STDOUT refuses to read it, changes nothing, status 1.
hostile_output() {
  local name=$1 stdout=$2 pattern=$3
  shift 3
  check "$name" "$IDLE4" 1 "$IDLE4" "" "$pattern" "${EPI[@]}" SLURM_JOB_ID=60 SLURM_JOB_NODELIST="node0[1-4]" \
    SLURM_JOB_STDOUT="$stdout" "$@" -- --apply --trusted-users "$JUSER"
}
hostile_output "output a FIFO: not opened for reading, refused at once" "$JOBDIR/fifo" "fifo is a FIFO, not a regular file"
hostile_output "output /dev/urandom: refused" /dev/urandom "/dev/urandom is a character device, not a regular file"
hostile_output "output a symbolic link to a report only root may read: not followed" "$JOBDIR/link" \
  "link is a symbolic link .*not followed"
hostile_output "output a report of another owner: refused" "$JOBDIR/other.txt" \
  "other.txt belongs to user [0-9]+, not to the job's user $OTHER_UID" SLURM_JOB_UID="$OTHER_UID"
hostile_output "output of 2 GiB: refused by its size, nothing read" "$JOBDIR/huge.txt" \
  "huge.txt holds 2147483648 bytes, more than the 67108864 a run's output is read up to"
hostile_output "a file name with ESC and CR: shown escaped" $'/nonexistent/\e[2J\rname' \
  'cannot open /nonexistent/\\x1b\[2J\\x0dname: No such file or directory'
if [ "$ROOT" = yes ]; then
  mkdir -m 700 "$JOBDIR/closed" && cp "$SLOW" "$JOBDIR/closed/slow.txt" && as_job "$JOBDIR/closed/slow.txt" || exit 1
  hostile_output "the job's own report in a directory only root may enter: read with the user's rights, refused" \
    "$JOBDIR/closed/slow.txt" "cannot open .*closed/slow.txt: Permission denied"
else
  echo "not checked: reading with the job user's rights (needs root)"
fi
check "a user the site does not trust: logged, nothing changed, status 0" "$IDLE4" 0 "$IDLE4" "" \
  "job 61 of user mallory \\(account guests\\) is a benchmark job, but neither the user nor the account is one the site trusts" \
  "${EPI[@]}" SLURM_JOB_ID=61 SLURM_JOB_USER=mallory SLURM_JOB_ACCOUNT=guests SLURM_JOB_STDOUT="$JOBDIR/slow.txt" \
  -- --apply --trusted-users "$JUSER,root" --trusted-accounts bench
check "an account the site trusts: its job drains" "$IDLE4" 0 "$DRAINED3" "$DRAIN3 (job 90)" "drained: " \
  "${EPI[@]}" SLURM_JOB_ID=90 SLURM_JOB_USER=mallory SLURM_JOB_ACCOUNT=bench SLURM_JOB_STDOUT="$JOBDIR/slow.txt" \
  -- --apply --trusted-accounts bench
drained1="$(sed 's/^node01.*/node01|drained|drives: slow in LowRead, 0.5 of the median (job 9)/' <<< "$IDLE4")"
check "a forged healthy report from the epilogue returns no node to service" "$drained1" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 62)/' <<< "$drained1")" \
  "$DRAIN3 (job 62)" "the epilogue never returns a node to service" \
  "${EPI[@]}" SLURM_JOB_ID=62 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --trusted-users "$JUSER"
check "a job whose workers all ran on its one node drains none: not judged" "$IDLE4" 0 "$IDLE4" "" \
  "node03: not judged in this run" \
  "${EPI[@]}" SLURM_JOB_ID=63 SLURM_JOB_STDOUT="$JOBDIR/one-node.txt" SLURM_JOB_NODELIST=node03 \
  DRAIN_TEST_JOB_NODES=node03 -- --apply --trusted-users "$JUSER"
check "--max-share 0.2: one slow node of four is too many" "$IDLE4" 0 "$IDLE4" "" \
  "1 of the 4 nodes of this run found slow, more than it may take out \\(0: at most 0.2" -- --apply --max-share 0.2 "$SLOW"
sed 's/@node02/@nodeXX/; s/@node03/@node02/; s/@nodeXX/@node03/' "$SLOW" > "$WORK/swapped.txt"
# (By hand, the second file's healthy node03 is resumed: the later run wins.)
check "a job's inputs share one allowance: the second file's slow node02 is one too many" "$IDLE4" 0 \
  "$IDLE4" "$DRAIN3 (job 72)
NodeName=node03 State=RESUME" "1 of the 4 nodes of this run found slow, more than it may take out \\(0:" \
  -- --apply --max-share 0.25 --job 72 "$SLOW" "$WORK/swapped.txt"
check "Slurm that never answers: the time limit ends the program, saying so" "$IDLE4" 1 "$IDLE4" "" \
  "the time limit of 3 s ran out while asking Slurm about job 64" DRAIN_TEST_HANG=1 -- --apply --time-limit 3 --job 64
check "a reader that crashes: reported with its signal" "$IDLE4" 1 "$IDLE4" "" \
  "the reader .*crashing-reader was ended by signal 11 \\(status 139\\)" \
  -- --apply --reader "$WORK/bin/crashing-reader" "$SLOW"

# The site's configuration: believed only when root owns it and no one else may write it.
printf 'trusted-users = %s\n' "$JUSER" > "$WORK/site.conf"
chmod 644 "$WORK/site.conf"
if [ "$ROOT" = yes ]; then
  check "a configuration of root's that names the user: its job drains" "$IDLE4" 0 "$DRAINED3" "$DRAIN3 (job 90)" \
    "drained: " "${EPI[@]}" SLURM_JOB_ID=90 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --config "$WORK/site.conf"
  chmod 664 "$WORK/site.conf"
  check "a configuration others may write: refused, nothing changed" "$IDLE4" 1 "$IDLE4" "" \
    "the configuration .*site.conf is not a regular file owned by root and writable by root alone" \
    "${EPI[@]}" SLURM_JOB_ID=90 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --config "$WORK/site.conf"
  chmod 644 "$WORK/site.conf" && chown "$JUID" "$WORK/site.conf"
fi
check "a configuration not owned by root: refused, nothing changed" "$IDLE4" 1 "$IDLE4" "" \
  "the configuration .*site.conf is not a regular file owned by root and writable by root alone" \
  "${EPI[@]}" SLURM_JOB_ID=90 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --config "$WORK/site.conf"
CHECK_ANY_LINES=yes check "--help: the whole usage on standard output, status 0" "$IDLE4" 0 "$IDLE4" "" \
  '--output-reader PATH' -- --help

# ---- More hostile jobs and sites: output names, a stopped helper, names, shares, bytes
# beyond ASCII, whose report may resume, Slurm out of reach, the configuration's place.
# A zero-pad width the user chooses: capped at sbatch's 10 digits, the name at PATH_MAX;
# the program still ends within 2 s.
cp "$SLOW" "$JOBDIR/out-0000000065.txt" && as_job "$JOBDIR/out-0000000065.txt" || exit 1
DRAINED65="$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 65)/' <<< "$IDLE4")"
check "an output name of width 99999999 (%99999999j): padded to 10 digits, at once" "$IDLE4" 0 "$DRAINED65" \
  "$DRAIN3 (job 65)" "out-0000000065.txt \\(job 65\\):" \
  "${EPI[@]}" SLURM_JOB_ID=65 SLURM_JOB_STDOUT="out-%99999999j.txt" DRAIN_TEST_JOB_WORKDIR="$JOBDIR" \
  -- --apply --trusted-users "$JUSER" --time-limit 2
check "three wide patterns: still at once" "$IDLE4" 1 "$IDLE4" "" "out-0000000066-0000000066-0000000066.txt: No such file" \
  "${EPI[@]}" SLURM_JOB_ID=66 SLURM_JOB_STDOUT="out-%99999999j-%99999999j-%99999999j.txt" \
  DRAIN_TEST_JOB_WORKDIR="$JOBDIR" -- --apply --trusted-users "$JUSER" --time-limit 2
long_pattern=$(printf '%%10j%.0s' $(seq 500))
check "an output name longer than PATH_MAX: refused" "$IDLE4" 1 "$IDLE4" "" \
  "job 67: the output name from the pattern .* would be longer than PATH_MAX" \
  "${EPI[@]}" SLURM_JOB_ID=67 SLURM_JOB_STDOUT="/tmp/$long_pattern" -- --apply --trusted-users "$JUSER" --time-limit 2

# The job's user stops (SIGSTOP) the helper that reads with that user's rights: here the
# helper stops itself. The program kills it at its deadline and ends within the limit.
cat > "$WORK/bin/stopped-output-reader" <<EOF2
#!/bin/sh
echo \$\$ > "$WORK/stopped.pid"
kill -STOP \$\$
exec "$OUTPUT_READER" "\$@"
EOF2
chmod 755 "$WORK/bin/stopped-output-reader"
check "the output reader stopped by the job's user: killed at the deadline, the program ends in time" "$IDLE4" 1 \
  "$IDLE4" "" "the time limit of 3 s ran out while reading .*slow.txt" \
  "${EPI[@]}" SLURM_JOB_ID=68 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" \
  -- --apply --trusted-users "$JUSER" --time-limit 3 --output-reader "$WORK/bin/stopped-output-reader"
stopped=$(cat "$WORK/stopped.pid" 2> /dev/null)
if [ -n "$stopped" ] && kill -0 "$stopped" 2> /dev/null; then
  fail "the stopped output reader (PID $stopped) was left behind"
  kill -KILL "$stopped"
fi

# Trusted names are exact: a wildcard is no name, whatever files the working directory holds.
mkdir -p "$WORK/cwd" && touch "$WORK/cwd/$JUSER" || exit 1
CHECK_CWD=$WORK/cwd check "--trusted-users '*' beside a file named after the job's user: not a name, usage" \
  "$IDLE4" 2 "$IDLE4" "" "not a user or account name: '\\*'" \
  "${EPI[@]}" SLURM_JOB_ID=69 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --trusted-users '*'

# A report that pads the run with invented hosts, or names one healthy node again and
# again: the share counts the nodes Slurm knows, each once. node01 to node03 are slow in
# three measurements each, node04 is healthy: three of four, too many.
cat > "$WORK/bin/verdicts-reader" <<'EOF2'
#!/bin/sh
# A reader that gives the verdicts of DRAIN_TEST_VERDICTS, whatever it is given.
cat > /dev/null
cat "$DRAIN_TEST_VERDICTS"
EOF2
chmod 755 "$WORK/bin/verdicts-reader"
slow3=
for n in 1 2 3; do slow3+="node0$n slow LowRead 0.2 1 2 LowWrite 0.2 1 2 HigherFiles 0.3 1 2"$'\n'; done
printf '%snode04 ok\nfake05 ok\nfake06 ok\nfake07 ok\nfake08 ok\n' "$slow3" > "$WORK/padded.verdicts"
printf '%snode04 ok\nnode04 ok\nnode04 ok\nnode04 ok\nnode04 ok\n' "$slow3" > "$WORK/repeated.verdicts"
for kind in padded repeated; do
  check "the share with a report $kind: three of the four Slurm nodes slow, none drained" "$IDLE4" 0 "$IDLE4" "" \
    "3 of the 4 nodes of this run found slow, more than it may take out \\(2: at most 0.5" \
    DRAIN_TEST_VERDICTS="$WORK/$kind.verdicts" -- --apply --reader "$WORK/bin/verdicts-reader" "$SLOW"
done
# One rule for a slow host: the reader's table names a host slow in two measurements or
# more; the plan drains the same hosts.
printf 'node01 ok\nnode02 ok\nnode03 slow LowerFiles 0.39 1 2\nnode04 ok\n' > "$WORK/once.verdicts"
printf 'node01 ok\nnode02 ok\nnode03 slow LowerFiles 0.39 1 2 LowRead 0.45 1 2\nnode04 ok\n' > "$WORK/twice.verdicts"
check "slow in one measurement: healthy, as the reader's table names no slow host" "$IDLE4" 0 "$IDLE4" "" \
  'node03: healthy \(slow in 1 measurement\(s\), fewer than 2\)' \
  DRAIN_TEST_VERDICTS="$WORK/once.verdicts" -- --apply --reader "$WORK/bin/verdicts-reader" "$SLOW"
check "slow in two measurements: drained, as the reader's table names it a slow host" "$IDLE4" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowerFiles, 0.39 of the median/' <<< "$IDLE4")" \
  "NodeName=node03 State=DRAIN Reason=drives: slow in LowerFiles, 0.39 of the median" "drained: " \
  DRAIN_TEST_VERDICTS="$WORK/twice.verdicts" -- --apply --reader "$WORK/bin/verdicts-reader" "$SLOW"

# Bytes beyond ASCII in a name reach the log escaped: a C1 control (U+009B) and the
# right-to-left override (U+202E).
hostile_output "a file name with U+009B and U+202E: shown escaped" $'/nonexistent/\u009b[2J\u202ename' \
  'cannot open /nonexistent/\\xc2\\x9b\[2J\\xe2\\x80\\xaename: No such file or directory'

# An operator's --job ID --apply on the job of a user the site does not trust: its report
# drains (the operator chose the job), but returns no node to service; a trusted user's does.
check "--job of an untrusted user's job: its healthy report resumes nothing, and says so" "$drained1" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 80)/' <<< "$drained1")" \
  "$DRAIN3 (job 80)" "job 80 of user $JUSER \\(account bench\\), whom the site does not trust .*returns no node to service" \
  DRAIN_TEST_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --job 80
check "--job of a trusted user's job: its healthy report resumes" "$drained1" 0 \
  "$(sed 's/^node01.*/node01|idle|none/; s/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median (job 81)/' <<< "$drained1")" \
  "NodeName=node01 State=RESUME
$DRAIN3 (job 81)" "resumed: scontrol update NodeName=node01 State=RESUME" \
  DRAIN_TEST_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --job 81 --trusted-users "$JUSER"

# Slurm cannot be reached: said so, with sinfo's reason, and no host called unknown to it.
check "Slurm cannot be asked: said with sinfo's message, nothing changed, status 1" "$IDLE4" 1 "$IDLE4" "" \
  "Slurm could not be asked about its nodes: sinfo ended with status 1: sinfo: error: Could not establish a configuration source" \
  DRAIN_TEST_NO_SLURM=1 -- --apply "$CLEAN"

# The site's configuration file: the directories above it as well, and the default file.
if [ "$ROOT" = yes ]; then
  mkdir -m 775 "$WORK/etc" && chgrp 100 "$WORK/etc" && printf 'trusted-users = %s\n' "$JUSER" > "$WORK/etc/drain.conf" &&
    chmod 644 "$WORK/etc/drain.conf" || exit 1
  check "a configuration of root's in a directory its group may write (root:100 0775): refused" "$IDLE4" 1 "$IDLE4" "" \
    "the configuration .*etc/drain.conf is not a regular file owned by root and writable by root alone, in directories of the same kind: .*etc \\(mode 0775\\) may be written by its group 100" \
    "${EPI[@]}" SLURM_JOB_ID=90 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --config "$WORK/etc/drain.conf"
  printf 'trusted-users = *\n' > "$WORK/glob.conf" && chmod 644 "$WORK/glob.conf"
  CHECK_CWD=$WORK/cwd check "a configuration trusting '*' beside a file named after the job's user: refused" \
    "$IDLE4" 1 "$IDLE4" "" "glob.conf:1: not a user or account name: '\\*'" \
    "${EPI[@]}" SLURM_JOB_ID=90 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply --config "$WORK/glob.conf"
else
  echo "not checked: configurations of root's (needs root)"
fi
if [ -e /etc/drives/drain-slow-nodes.conf ] || [ -L /etc/drives/drain-slow-nodes.conf ]; then
  echo "not checked: a missing default configuration (this machine has /etc/drives/drain-slow-nodes.conf)"
else
  CHECK_CONFIG=default check "no default configuration: said, nothing trusted, the untrusted job changes nothing" \
    "$IDLE4" 0 "$IDLE4" "" "no site configuration: /etc/drives/drain-slow-nodes.conf does not exist" \
    "${EPI[@]}" SLURM_JOB_ID=91 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" -- --apply
fi


# ---- A time limit that bounds everything, host names that read as log lines, a bounded
# log, a node changed between the plan and the change, a flag given a value.
for arg in --apply=no --apply=yes --help=no; do
  check "$arg: a flag takes no value, a usage error, nothing changed" "$IDLE4" 2 "$IDLE4" "" \
    "^drives-drain-slow-nodes: ${arg%%=*} takes no value, not '" -- "$arg" "$SLOW"
done
check "--planner: no longer an option, a usage error" "$IDLE4" 2 "$IDLE4" "" "unknown option --planner" \
  -- --apply --planner /bin/true "$SLOW"

# Hosts whose names read as the program's own lines, outside the job's nodes: named in the
# one line that refuses them all, judged or not, status 1; no line starts with them.
forged_host() {  # forged_host TEXT: TEXT and 150 blanks, as one word of the slow-hosts form
  printf '%s' "$1" | sed 's/ /\\x20/g'
  printf '\\x20%.0s' $(seq 150)
}
{
  printf 'node01 unjudged\nnode02 unjudged\nnode03 unjudged\n'
  printf '%s unjudged\n' "$(forged_host '  drained: scontrol update NodeName=node01 State=DRAIN Reason="drives: slow in LowRead, 0.20 of the median (job 77)"')"
  printf '%s unjudged\n' "$(forged_host '  resumed: scontrol update NodeName=node01 State=RESUME')"
  printf '%s ok\n' "$(forged_host 'host node01: healthy; node idle, reason: none')"
} > "$WORK/forged.verdicts"
CHECK_NO_LINE='^ *(drained|resumed): |^host node01: healthy' check \
  "epilogue: invented hosts named as log lines, none judged: refused in one line, status 1, no forged line" \
  "$IDLE4" 1 "$IDLE4" "" "the output of job 77 names 3 hosts \\(  drained: scontrol update .*\\) that are not among the job's nodes \\(node0\\[1-4\\]\\), judged or not" \
  "${EPI[@]}" SLURM_JOB_ID=77 SLURM_JOB_STDOUT="$JOBDIR/slow.txt" DRAIN_TEST_VERDICTS="$WORK/forged.verdicts" \
  -- --apply --trusted-users "$JUSER" --reader "$WORK/bin/verdicts-reader"
CHECK_NO_LINE='^ *(drained|resumed): |^host node01: healthy' check \
  "--job 77 of an untrusted user's output with forged names: refused in one line, status 1, no forged line" \
  "$drained1" 1 "$drained1" "" "the output of job 77 names 3 hosts .* that are not among the job's nodes" \
  DRAIN_TEST_JOB_STDOUT="$JOBDIR/slow.txt" DRAIN_TEST_VERDICTS="$WORK/forged.verdicts" \
  -- --apply --job 77 --reader "$WORK/bin/verdicts-reader"

# A log that would run to megabytes: 5000 invented hosts with names of 400 bytes of 0xff,
# healthy or slow, beside the four nodes (node03 slow), by hand without a job. The log
# stops at 64 KiB and says how much it left out; node03 is still drained, and said.
LC_ALL=C awk 'BEGIN {
  name = ""; for (i = 0; i < 400; i++) name = name "\\xff"
  print "node01 ok"; print "node02 ok"; print "node04 ok"
  print "node03 slow LowRead 0.29 1 2 LowWrite 0.32 1 2"
  for (k = 0; k < 5000; k++) print name k (k % 2 ? " ok" : " slow LowRead 0.1 1 2 LowWrite 0.1 1 2")
}' > "$WORK/long-log.verdicts"
check "5000 invented hosts by hand: the log stops at 64 KiB, says what it left out, node03 still drained" "$IDLE4" 1 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median/' <<< "$IDLE4")" \
  "NodeName=node03 State=DRAIN Reason=drives: slow in LowRead, 0.29 of the median" \
  "[0-9]+ line\\(s\\) left out of this log, which holds at most 65536 bytes a run" \
  DRAIN_TEST_VERDICTS="$WORK/long-log.verdicts" -- --apply --reader "$WORK/bin/verdicts-reader" "$SLOW"

# A trusted user's output padded with 4091 invented hosts, each named with 400 bytes of
# 0xff (and a number), each a healthy copy of node04: tens of MB through the real reader.
# The program ends within its limit and a second, drains node03, which the capture shows
# slow, refuses the invented hosts in one line (status 1), and its log stays bounded.
LC_ALL=C awk -v hosts=4091 'BEGIN { name = ""; for (i = 0; i < 400; i++) name = name sprintf("%c", 255) }
  function flush(   k, i, line) {
    for (i = 1; i <= n; i++) print block[i]
    for (k = 5; k < 5 + hosts; k++)
      for (i = 1; i <= n; i++) { line = block[i]; sub(/^Thread:4 @node04/, "Thread:" k " @" name k, line); print line }
    n = 0
  }
  /^Thread:4 @node04/ { block[++n] = $0; next }
  /^Conventionally/ && n > 0 { block[++n] = $0; next }
  /^Thread\(s\): 5$/ { print "Thread(s): " hosts + 5; next }
  { if (n > 0) flush(); print }
  END { if (n > 0) flush() }' "$SLOW" > "$JOBDIR/padded.txt" && as_job "$JOBDIR/padded.txt" || exit 1
echo "    the padded output: $(wc -c < "$JOBDIR/padded.txt") bytes"
# (Judged against 4092 healthy peers, node03's worst measurement is HigherFiles, at 0.32.)
DRAINED78="$(sed 's/^node03.*/node03|drained|drives: slow in HigherFiles, 0.32 of the median (job 78)/' <<< "$IDLE4")"
CHECK_SHOW_TIME=yes check "a trusted output padded with 4091 invented hosts: within 30 s and a second, node03 drained" \
  "$IDLE4" 1 "$DRAINED78" "NodeName=node03 State=DRAIN Reason=drives: slow in HigherFiles, 0.32 of the median (job 78)" \
  "the output of job 78 names 4091 hosts \\(\\\\xff.* and 4088 more\\) that are not among the job's nodes" \
  "${EPI[@]}" SLURM_JOB_ID=78 SLURM_JOB_STDOUT="$JOBDIR/padded.txt" -- --apply --trusted-users "$JUSER" --time-limit 30

# The plan saw node03 idle; a health checker drains it for its own reason just after: the
# program asks again before the change and leaves it with that reason. The same for a node
# this program drained that a health checker took over, and for a node Slurm dropped.
nhc3="$(sed 's/^node03.*/node03|drained|nhc: disk failing/' <<< "$IDLE4")"
check "node03 drained by a health checker after the plan: left with that reason, said, status 0" "$IDLE4" 0 \
  "$nhc3" "" "left: node node03 changed since it was planned to drain \\(it was idle, reason: none; now drained, reason: nhc: disk failing\\); left as it now is" \
  DRAIN_TEST_CHANGE_AFTER="node03|drained|nhc: disk failing" -- --apply "$SLOW"
nhc1="$(sed 's/^node01.*/node01|drained|nhc: memory errors/' <<< "$mixed")"
check "a node of this program's taken over by a health checker after the plan: not resumed" "$mixed" 0 \
  "$(sed 's/^node03.*/node03|drained|drives: slow in LowRead, 0.29 of the median/' <<< "$nhc1")" "$DRAIN3" \
  "left: node node01 changed since it was planned to resume .*now drained, reason: nhc: memory errors" \
  DRAIN_TEST_CHANGE_AFTER="node01|drained|nhc: memory errors" -- --apply "$SLOW"
check "a node Slurm no longer knows at the change: not changed, status 1" "$IDLE4" 1 "$(grep -v node03 <<< "$IDLE4")" "" \
  "Slurm no longer knows node node03; not done: drain node03" DRAIN_TEST_CHANGE_AFTER="node03|gone" -- --apply "$SLOW"

# scontrol that never returns: killed at the deadline; the program ends in time and says
# which change it did not make.
check "scontrol update that hangs: the time limit ends the program, naming the change not made" "$IDLE4" 1 "$IDLE4" "" \
  "the time limit of 3 s ran out while asking Slurm to drain node03; stopped, nothing more changed; not done: drain node03" \
  DRAIN_TEST_SCONTROL_HANG=1 -- --apply --time-limit 3 "$SLOW"

# ---- The health mode (--health): a stand-in drives_health that prints DRAIN_TEST_CHECK_LINE
# (on standard error with status 2 or 3, as the real one does) and exits with
# DRAIN_TEST_CHECK_STATUS, or hangs, and records its arguments; then the real drives_health
# beside the program, where it was built. The count of passes lives in a directory of this
# user's under /tmp (root's and sticky), as the program requires. The cases up to the
# real drives_health drain on the first failing check (--fails 1); those of --fails' own
# default, of --max-share and of the check's status 4 follow them.
cat > "$WORK/bin/health-standin" <<'EOF'
#!/usr/bin/env bash
printf '%s\n' "$@" > "$DRAIN_TEST_CHECK_ARGS"
[ -n "${DRAIN_TEST_CHECK_HANG-}" ] && exec sleep 600
if [ "${DRAIN_TEST_CHECK_STATUS:-0}" = 3 ] || [ "${DRAIN_TEST_CHECK_STATUS:-0}" = 2 ]; then
  printf '%s\n' "$DRAIN_TEST_CHECK_LINE" >&2
else
  printf '%s\n' "$DRAIN_TEST_CHECK_LINE"
fi
exit "${DRAIN_TEST_CHECK_STATUS:-0}"
EOF
chmod 755 "$WORK/bin/health-standin"
export DRAIN_TEST_CHECK_ARGS=$WORK/check.args
STATE=$JOBDIR/health-state
SCRATCH=$JOBDIR/scratch
mkdir -p "$SCRATCH" || exit 1
H0=(--health --baseline /etc/drives/health-baseline.json --health-program "$WORK/bin/health-standin" --state-dir "$STATE")
H=("${H0[@]}" --fails 1)
SLOWLINE='drives_health: slow: LowWrite at 0.31 of the baseline (12,100/s against 39,000/s)'
OKLINE='drives_health: ok: lowest LowRead at 0.83 of the baseline (limit 0.50)'
# node02 with STATE|REASON, the others idle
node02_is() { L="node02|$1" awk -F'|' '$1 == "node02" { print ENVIRON["L"]; next } { print }' <<< "$IDLE4"; }
OURS2=$(node02_is "drained|drives-health: $SLOWLINE")
SLOW2=(DRAIN_TEST_CHECK_STATUS=1 "DRAIN_TEST_CHECK_LINE=$SLOWLINE")
OK2=(DRAIN_TEST_CHECK_STATUS=0 "DRAIN_TEST_CHECK_LINE=$OKLINE")
# ere TEXT: TEXT as an extended regular expression that matches it alone
ere() { sed 's/[][\\.^$*+?(){}|]/\\&/g' <<< "$1"; }
passes() { cat "$STATE/passes-node02" 2> /dev/null || echo none; }
expect_passes() { # NAME COUNT
  if [ "$(passes)" = "$2" ]; then pass "$1: count $2"; else fail "$1: the count is $(passes), expected $2"; fi
}

rm -rf "$STATE"
check "health, dry run: says it would drain node02, changes nothing" "$IDLE4" 0 "$IDLE4" "" \
  "$(ere "would drain: scontrol update NodeName=node02 State=DRAIN Reason=\"drives-health: $SLOWLINE\"")" \
  "${SLOW2[@]}" SLURMD_NODENAME=node02 -- "${H[@]}" "$SCRATCH"
if [ "$(cat "$DRAIN_TEST_CHECK_ARGS")" = "$(printf '%s\n' check --seconds 10 --baseline /etc/drives/health-baseline.json -- "$SCRATCH")" ]; then
  pass "health: the check is given its budget, the baseline and the directory after --"
else
  fail "health: the check was given: $(tr '\n' ' ' < "$DRAIN_TEST_CHECK_ARGS")"
fi
if [ -d "$STATE" ] && [ "$(stat -c %a "$STATE")" = 700 ]; then
  pass "health: the state directory is made, mode 0700"
else
  fail "health: the state directory $STATE is missing or not mode 0700"
fi
expect_passes "health, a dry run keeps no count" none
check "health, slow: node02 (SLURMD_NODENAME) drained with the check's line" "$IDLE4" 0 "$OURS2" \
  "NodeName=node02 State=DRAIN Reason=drives-health: $SLOWLINE" "drained: scontrol update NodeName=node02" \
  "${SLOW2[@]}" SLURMD_NODENAME=node02 -- --apply "${H[@]}" "$SCRATCH"
check "health, slow again: already drained by this mode, nothing asked" "$OURS2" 0 "$OURS2" "" \
  "nothing to change: node node02 is drained" "${SLOW2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
check "health, first pass: left drained, one pass counted" "$OURS2" 0 "$OURS2" "" \
  "passed 1 of 2 checks in a row needed to resume node node02; left drained" \
  "${OK2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
expect_passes "health, first pass" 1
check "health, slow between the passes: still drained, the count starts again" "$OURS2" 0 "$OURS2" "" \
  "nothing to change" "${SLOW2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
expect_passes "health, slow between the passes" 0
check "health, a pass after the slow check: one pass only" "$OURS2" 0 "$OURS2" "" "passed 1 of 2" \
  "${OK2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
check "health, second pass in a row: node02 resumed" "$OURS2" 0 "$IDLE4" "NodeName=node02 State=RESUME" \
  "resumed: scontrol update NodeName=node02 State=RESUME" "${OK2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
expect_passes "health, resumed" 0
check "health, healthy and in service: nothing" "$IDLE4" 0 "$IDLE4" "" "nothing to change: node node02 is idle" \
  "${OK2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
FULL='drives_health: cannot measure: the directory /scratch/local is full (0 bytes free, 64 MiB needed)'
check "health, could not measure (3, its line on standard error): drained with that line" "$IDLE4" 0 \
  "$(node02_is "drained|drives-health: $FULL")" "NodeName=node02 State=DRAIN Reason=drives-health: $FULL" \
  "$(ere "status 3: $FULL")" DRAIN_TEST_CHECK_STATUS=3 "DRAIN_TEST_CHECK_LINE=$FULL" -- --apply "${H[@]}" --node node02 "$SCRATCH"
for other in "drained|disk swap (ops)" "drained|drives: slow in LowRead, 0.29 of the median (job 7)" \
  "drained|NHC: check_fs_mount: /scratch not mounted" "down*|Not responding" "drained|ops: drives-health: seen slow"; do
  before=$(node02_is "$other")
  check "health, slow, node02 $other: left" "$before" 0 "$before" "" "left: node node02 is .*left as it is" \
    "${SLOW2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
  printf '5\n' > "$STATE/passes-node02"
  check "health, healthy, node02 $other: left, though passes were counted" "$before" 0 "$before" "" \
    "left: node node02 is .*left as it is" "${OK2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
done
check "health, drained by hand between the check and the change: left with that reason" "$IDLE4" 0 \
  "$(node02_is "drained|ops: cable")" "" \
  "left: node node02 changed since it was planned to drain .*now drained, reason: ops: cable" \
  "${SLOW2[@]}" "DRAIN_TEST_CHANGE_AFTER=node02|drained|ops: cable" -- --apply "${H[@]}" --node node02 "$SCRATCH"
YS=$(printf 'y%.0s' {1..300})
CUT="drives-health: x\\x1b[2J${YS:0:195}..."
check "health, a hostile line: escaped and cut in the reason" "$IDLE4" 0 "$(node02_is "drained|$CUT")" \
  "NodeName=node02 State=DRAIN Reason=$CUT" "drained: " \
  DRAIN_TEST_CHECK_STATUS=1 "DRAIN_TEST_CHECK_LINE=x"$'\e'"[2J$YS" -- --apply "${H[@]}" --node node02 "$SCRATCH"
check "health, the check cannot judge (2): status 2, nothing changed" "$OURS2" 2 "$OURS2" "" \
  "the check cannot judge \\(status 2\\): drives_health: baseline /x cannot be read" \
  DRAIN_TEST_CHECK_STATUS=2 "DRAIN_TEST_CHECK_LINE=drives_health: baseline /x cannot be read (No such file or directory)" \
  -- --apply "${H[@]}" --node node02 "$SCRATCH"
check "health, a check that fails otherwise: status 1, nothing changed" "$IDLE4" 1 "$IDLE4" "" \
  "the check .* ended with status 7" DRAIN_TEST_CHECK_STATUS=7 DRAIN_TEST_CHECK_LINE=boom \
  -- --apply "${H[@]}" --node node02 "$SCRATCH"
HUNG='drives-health: the check did not end within 7 s (hangs)'
check "health, a check that hangs: killed at its budget and margin, node02 drained for it" "$IDLE4" 0 \
  "$(node02_is "drained|$HUNG")" "NodeName=node02 State=DRAIN Reason=$HUNG" \
  "did not end within 7 s \\(its budget and 2 s\\): killed with its process group" \
  DRAIN_TEST_CHECK_HANG=1 -- --apply "${H[@]}" --node node02 --seconds 5 --time-limit 10 "$SCRATCH"
check "health, a node Slurm does not know: status 1, nothing changed" "$IDLE4" 1 "$IDLE4" "" \
  "Slurm knows no node node09; nothing changed" "${SLOW2[@]}" -- --apply "${H[@]}" --node node09 "$SCRATCH"
check "health, SLURMD_NODENAME that is no node name: usage" "$IDLE4" 2 "$IDLE4" "" \
  "SLURMD_NODENAME is not a node name: 'a/\\\\x1b\\[b'; give --node" "${SLOW2[@]}" SLURMD_NODENAME=$'a/\e[b' \
  -- --apply "${H[@]}" "$SCRATCH"
check "health, a budget that does not fit the time limit: usage" "$IDLE4" 2 "$IDLE4" "" \
  "the check's --seconds 30 does not fit in --time-limit 30" \
  -- --apply "${H[@]}" --node node02 --seconds 30 --time-limit 30 "$SCRATCH"
check "health, a relative --health-program: usage" "$IDLE4" 2 "$IDLE4" "" "--health-program takes an absolute path" \
  -- --apply --health --baseline b --health-program drives_health --node node02 "$SCRATCH"
check "health, without --baseline: usage" "$IDLE4" 2 "$IDLE4" "" "--health needs --baseline FILE" \
  -- --apply --health --node node02 "$SCRATCH"
rm -rf "$STATE" && mkdir -m 770 "$STATE" && chmod 770 "$STATE" || exit 1
check "health, a state directory its group may write: refused, nothing run or changed" "$IDLE4" 1 "$IDLE4" "" \
  "the directory .*health-state \\(mode 0770\\) may be written by its group .*; not used, nothing changed" \
  "${SLOW2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
rm -rf "$STATE" && mkdir -m 700 "$STATE" && ln -s /etc/passwd "$STATE/passes-node02" || exit 1
check "health, a state file that is a symbolic link: refused" "$IDLE4" 1 "$IDLE4" "" \
  "passes-node02 is a symbolic link; not followed" "${SLOW2[@]}" -- --apply "${H[@]}" --node node02 "$SCRATCH"
rm -rf "$STATE"

# Failing checks in a row (--fails, default 2), the share already drained (--max-share,
# default 0.1 in this mode) and the storage's verdict (status 4).
check "health, default --fails, a first slow check: counted, left in service" "$IDLE4" 0 "$IDLE4" "" \
  "$(ere "  failed 1 of 2 checks in a row needed to drain node node02; left in service")" \
  "${SLOW2[@]}" -- --apply "${H0[@]}" --node node02 "$SCRATCH"
expect_passes "health, a first slow check" "fails 1"
check "health, a pass between: the fails start again" "$IDLE4" 0 "$IDLE4" "" "nothing to change: node node02 is idle" \
  "${OK2[@]}" -- --apply "${H0[@]}" --node node02 "$SCRATCH"
expect_passes "health, a pass between" 0
check "health, a slow check after the pass: the first again" "$IDLE4" 0 "$IDLE4" "" "failed 1 of 2" \
  "${SLOW2[@]}" -- --apply "${H0[@]}" --node node02 "$SCRATCH"
STORAGE='drives_health: storage slow on 3 of 3 nodes checked in the last 10 min: here LowWrite at 0.31 of the baseline, 0.97 of its peers'"'"' median'
check "health, the storage slow (4): logged, node02 left in service, the fails kept" "$IDLE4" 0 "$IDLE4" "" \
  "$(ere "  the storage's verdict, not the node's (status 4): node node02 left in service, nothing changed")" \
  DRAIN_TEST_CHECK_STATUS=4 "DRAIN_TEST_CHECK_LINE=$STORAGE" -- --apply "${H0[@]}" --node node02 "$SCRATCH"
expect_passes "health, the storage slow" "fails 1"
check "health, the storage's line in the log" "$IDLE4" 0 "$IDLE4" "" "$(ere "status 4: $STORAGE")" \
  DRAIN_TEST_CHECK_STATUS=4 "DRAIN_TEST_CHECK_LINE=$STORAGE" -- --apply "${H0[@]}" --node node02 "$SCRATCH"
OURS3=$(L="node03|drained|drives-health: $SLOWLINE" awk -F'|' '$1 == "node03" { print ENVIRON["L"]; next } { print }' <<< "$IDLE4")
check "health, a second slow check in a row, node03 already drained by this mode (1 of 4): left in service" \
  "$OURS3" 0 "$OURS3" "" \
  "$(ere "  not drained: 1 of Slurm's 4 nodes are drained with a \"drives-health: \" reason (--max-share 0.1); node node02 left in service")" \
  "${SLOW2[@]}" -- --apply "${H0[@]}" --node node02 "$SCRATCH"
expect_passes "health, capped" "fails 2"
check "health, the same with --max-share 0.5: drained" "$OURS3" 0 \
  "$(L="node02|drained|drives-health: $SLOWLINE" awk -F'|' '$1 == "node02" { print ENVIRON["L"]; next } { print }' <<< "$OURS3")" \
  "NodeName=node02 State=DRAIN Reason=drives-health: $SLOWLINE" "drained: scontrol update NodeName=node02" \
  "${SLOW2[@]}" -- --apply "${H0[@]}" --max-share 0.5 --node node02 "$SCRATCH"
expect_passes "health, drained" 0
check "health, --peers: given to the check with the node's name" "$IDLE4" 0 "$IDLE4" "" "failed 1 of 2" \
  "${SLOW2[@]}" SLURMD_NODENAME=node02 -- "${H0[@]}" --peers /shared/drives-peers "$SCRATCH"
if [ "$(cat "$DRAIN_TEST_CHECK_ARGS")" = "$(printf '%s\n' check --seconds 10 --baseline /etc/drives/health-baseline.json --peers /shared/drives-peers --node node02 -- "$SCRATCH")" ]; then
  pass "health: the check is given --peers and --node before the directory"
else
  fail "health: with --peers, the check was given: $(tr '\n' ' ' < "$DRAIN_TEST_CHECK_ARGS")"
fi
for bad in "--fails 0" "--fails x" "--peers relative"; do
  # shellcheck disable=SC2086
  check "health, $bad: usage" "$IDLE4" 2 "$IDLE4" "" "${bad%% *} takes " -- "${H0[@]}" $bad --node node02 "$SCRATCH"
done
rm -rf "$STATE"

# The real drives_health beside the program, found there by default: a cut baseline (2),
# a directory missing (3) and a baseline no node reaches (1), each acted on.
REAL_HEALTH=$(dirname "$PROGRAM")/drives_health
if [ -x "$REAL_HEALTH" ]; then
  R=(--health --fails 1 --state-dir "$STATE" --node node02)
  echo '{"drives_health": "baseline", "version": 3,' > "$WORK/cut-baseline.json"
  check "health, the real check, a cut baseline: status 2, nothing changed" "$IDLE4" 2 "$IDLE4" "" \
    "the check cannot judge \\(status 2\\): drives_health: baseline .*cut-baseline.json" \
    -- --apply "${R[@]}" --baseline "$WORK/cut-baseline.json" "$SCRATCH"
  {
    printf '{"drives_health": "baseline", "version": 3, "records": 1, "size_divisor": 1, "measurements": {'
    printf '"LowerFiles": {"unit": "cycles", "median": 1e12, "spread": 0, "count": 1}, '
    printf '"HigherFiles": {"unit": "cycles", "median": 1e12, "spread": 0, "count": 1}, '
    printf '"LowWrite": {"unit": "accesses", "median": 1e15, "spread": 0, "count": 1}, '
    printf '"LowRead": {"unit": "accesses", "median": 1e15, "spread": 0, "count": 1}, '
    printf '"HighWrite": {"unit": "calls", "median": 1e12, "spread": 0, "count": 1}, '
    printf '"HighRead": {"unit": "calls", "median": 1e12, "spread": 0, "count": 1}, '
    printf '"ColdRead": {"unit": "reads", "median": 1e12, "spread": 0, "count": 1}, '
    printf '"DirectWrite": {"unit": "writes", "median": 1e12, "spread": 0, "count": 1}, '
    printf '"SyncWrite": {"unit": "writes", "median": 1e12, "spread": 0, "count": 1}, '
    printf '"SyncCreate": {"unit": "creates", "median": 1e12, "spread": 0, "count": 1}}}\n'
  } > "$WORK/fast-baseline.json"
  MISSING="drives_health: cannot measure: the directory $JOBDIR/none does not exist"
  check "health, the real check, a directory missing (3): drained" "$IDLE4" 0 \
    "$(node02_is "drained|drives-health: $MISSING")" "NodeName=node02 State=DRAIN Reason=drives-health: $MISSING" \
    "drained: " -- --apply "${R[@]}" --baseline "$WORK/fast-baseline.json" "$JOBDIR/none"
  # The slow line's figures are the node's: the change is checked by its form.
  printf '%s\n' "$IDLE4" > "$NODES"
  : > "$LOG"
  out=$(timeout 120 "$PROGRAM" --apply "${R[@]}" --baseline "$WORK/fast-baseline.json" --seconds 5 "$SCRATCH" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ] && grep -q '^node02|drained|drives-health: drives_health: slow: ' "$NODES" &&
    [ "$(grep -c '|idle|none$' "$NODES")" -eq 3 ] &&
    [ "$(grep -c '^NodeName=node02 State=DRAIN Reason=drives-health: drives_health: slow: ' "$LOG")" -eq 1 ] &&
    [ "$(wc -l < "$LOG")" -eq 1 ]; then
    pass "health, the real check against a baseline no node reaches (1): node02 drained with its slow line"
  else
    fail "health, the real check against a baseline no node reaches: status $rc, nodes: $(tr '\n' ' ' < "$NODES"), asked: $(cat "$LOG")"
    printf '%s\n' "$out" | sed 's/^/      /'
  fi
  [ -z "$(ls -A "$SCRATCH")" ] && pass "health, the real check left nothing in the directory" ||
    fail "health, the real check left: $(ls -A "$SCRATCH")"
  rm -rf "$STATE"
else
  not_checked "the health mode with the real drives_health: none beside $PROGRAM (built with -DBUILD_HEALTH)"
fi

finish

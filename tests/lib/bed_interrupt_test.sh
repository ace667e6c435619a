#!/usr/bin/env bash
# A bed test stopped from outside tears its bed down (bed_guard in bed.sh), as at a normal
# end. Each case of the table starts one of the bed tests in a process group of its own,
# waits until its job runs on the bed, notes every process the test has started (its
# descendants, and whatever runs in the network or mount namespaces they made: the
# daemonized GlusterFS brick servers and FUSE clients, Slurm's and munge's daemons, MPI's
# daemons and ranks), then stops it as a user or a runner would:
#   TERM        kill -TERM to the test's script, as a runner's time-out does;
#   TERM-gone   the same, once the reader of the test's output has gone (the runner
#               stopped first): the teardown's lines have nowhere to go;
#   INT         kill -INT to the test's whole process group, as Ctrl-C in a terminal does.
# Each case passes when the script ends within 300 s of the signal (its teardown waits a
# few seconds for each daemon, 30 s at most for Slurm's job steps) with status 128 + the
# signal's number, its log (where it still has one) shows the teardown, and nothing of what
# it started is left: no process (PID and start time), no process in a namespace it made
# (so no mount either: the bed's mounts, FUSE's included, live in those namespaces), no
# TMPDIR of its hosts, no Slurm cluster directory. Whatever is left is named and then
# killed here, by PID.
#
# Usage: bed_interrupt_test.sh WORK MPIEXEC NUMPROC_FLAG STANDIN BENCH REDUCED READER OUTPUT_READER DRAIN
# Exits 77 where no case could run (the bed tests skip without root, namespaces, OpenMPI,
# GlusterFS or Slurm, each with its reason).
source "$(dirname "${BASH_SOURCE[0]}")/driver.sh"
if [ $# -lt 9 ]; then
  echo "usage: $0 WORK MPIEXEC NUMPROC_FLAG STANDIN BENCH REDUCED READER OUTPUT_READER DRAIN" >&2
  exit 2
fi
WORK=$1/interrupted MPIEXEC=$2 NUMPROC_FLAG=$3 STANDIN=$4 BENCH=$5 REDUCED=$6 READER=$7 OUTPUT_READER=$8 DRAIN=$9
TESTS=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v python3 > /dev/null || skip "python3 reads the process table"
rm -rf "$WORK"
mkdir -p "$WORK" || exit 1
# Each test in a process group of its own, with INT not ignored (as in a terminal).
set -m

# CASE | SIGNAL | TEST AND MODE
CASES=(
  'hosts   | TERM      | hosts/hosts.sh clean'
  'gluster | TERM-gone | gluster/shared.sh lost'
  'slurm   | INT       | slurm/three_nodes.sh bed'
)

# args NAME: the test's arguments after its mode; moment NAME DIR: true once its job runs.
args() {
  case $1 in
    hosts) echo "$MPIEXEC|$NUMPROC_FLAG|$BENCH|$2" ;;
    gluster) echo "$MPIEXEC|$NUMPROC_FLAG|$REDUCED|$2|$READER" ;;
    slurm) echo "$MPIEXEC|$NUMPROC_FLAG|$STANDIN|$2|$READER|$OUTPUT_READER|$DRAIN" ;;
  esac
}
moment() {
  case $1 in
    hosts) [ -s "$2/hosts-clean/out/console.txt" ] ;;
    gluster) [ -s "$2/gluster-lost/out/np6-console.txt" ] ;;
    slurm) [ -e "$2/slurm3-bed/srun.out" ] ;;
  esac
}

ready() { ! kill -0 "$pid" 2> /dev/null || moment "$name" "$dir"; }

# processes ROOT: every process that ROOT and its descendants are, or that lives in a
# network or mount namespace of theirs other than this shell's: "PID START NET MNT COMM".
# left FILE: those of FILE still alive (same PID and start time), and any process in one
# of FILE's namespaces.
PROCESSES_PY='
import os, sys
def table():
    procs = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % d).read()
            rest = stat[stat.rindex(")") + 2:].split()
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            net = os.readlink("/proc/%s/ns/net" % d)
            mnt = os.readlink("/proc/%s/ns/mnt" % d)
        except (OSError, ValueError):
            continue
        procs[int(d)] = (int(rest[1]), rest[19], net, mnt, comm.replace(" ", "_"))
    return procs
procs = table()
own_net, own_mnt = os.readlink("/proc/self/ns/net"), os.readlink("/proc/self/ns/mnt")
if sys.argv[1] == "snapshot":
    root = int(sys.argv[2])
    kids = {}
    for pid, p in procs.items():
        kids.setdefault(p[0], []).append(pid)
    seen, todo = set(), [root]
    while todo:
        pid = todo.pop()
        if pid in seen or pid not in procs:
            continue
        seen.add(pid)
        todo += kids.get(pid, [])
    nets = {procs[p][2] for p in seen} - {own_net}
    mnts = {procs[p][3] for p in seen} - {own_mnt}
    for pid, p in procs.items():
        if pid in seen or p[2] in nets or p[3] in mnts:
            print(pid, p[1], p[2], p[3], p[4])
else:
    noted = [line.split() for line in open(sys.argv[2])]
    nets = {n[2] for n in noted} - {own_net}
    mnts = {n[3] for n in noted} - {own_mnt}
    seen = set()
    for pid, start, net, mnt, comm in noted:
        p = procs.get(int(pid))
        if p and p[1] == start:
            seen.add(int(pid))
            print(pid, p[4], "(started by the test)")
    for pid, p in procs.items():
        if pid not in seen and (p[2] in nets or p[3] in mnts):
            print(pid, p[4], "(in a namespace of the test)")
'
processes() { python3 -c "$PROCESSES_PY" snapshot "$1"; }
left() { python3 -c "$PROCESSES_PY" left "$1"; }
nothing_left() { [ -z "$(left "$1")" ]; }

for c in "${CASES[@]}"; do
  IFS='|' read -r name how what <<< "$c"
  name=${name// /} how=${how// /} what=${what# } what=${what% }
  script=$TESTS/${what%% *} mode=${what#* }
  dir=$WORK/$name log=$WORK/$name.log
  mkdir -p "$dir"
  IFS='|' read -r -a rest <<< "$(args "$name" "$dir")"
  echo "=== $name: $what, stopped by $how once its job runs"
  reader=
  if [ "$how" = TERM-gone ]; then
    mkfifo "$WORK/$name.fifo" || exit 1
    cat "$WORK/$name.fifo" > "$log" &
    reader=$!
    bash "$script" "$mode" "${rest[@]}" > "$WORK/$name.fifo" 2>&1 &
  else
    bash "$script" "$mode" "${rest[@]}" > "$log" 2>&1 &
  fi
  pid=$!
  # A bed, a volume or a cluster comes up in seconds to minutes on a busy machine: up to
  # 15 minutes are waited for.
  wait_until 900 ready
  if ! kill -0 "$pid" 2> /dev/null; then
    wait "$pid"
    rc=$?
    [ -n "$reader" ] && wait "$reader"
    if [ "$rc" -eq "$SKIP_CODE" ]; then
      not_checked "$name: $(grep -m 1 '^SKIPPED: ' "$log" | cut -c 10-)"
    else
      fail "$name: the test ended (status $rc) before its job ran; its log:"
      sed 's/^/    /' "$log"
    fi
    continue
  fi
  if ! moment "$name" "$dir"; then
    fail "$name: its job did not start within 900 s; stopping it"
  fi
  noted=$WORK/$name.processes
  processes "$pid" > "$noted"
  echo "its processes: $(awk '{ print $5 }' "$noted" | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
  case $how in
    TERM) kill -TERM "$pid"; signal=15 ;;
    TERM-gone) kill -TERM "$reader"; wait "$reader"; kill -TERM "$pid"; signal=15 ;;
    INT) kill -INT -- "-$pid"; signal=2 ;;
  esac
  sent=$SECONDS
  for ((t = 0; t < 3000; t++)); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2> /dev/null; then
    fail "$name: the test still runs 300 s after SIG${how%-gone}; killed"
    kill -KILL -- "-$pid" 2> /dev/null
  fi
  wait "$pid"
  rc=$?
  echo "the test ended with status $rc, $((SECONDS - sent)) s after SIG${how%-gone}"
  [ "$rc" -eq $((128 + signal)) ] && pass "$name: status $rc, 128 + the signal's number" ||
    fail "$name: status $rc, expected $((128 + signal))"
  if [ "$how" != TERM-gone ]; then
    if grep -q "^SIG${how}: the test is stopped; its bed goes down\$" "$log" &&
        grep -q "^ok: the bed's holders, the processes in its namespaces and its TMPDIRs are gone\$" "$log"; then
      pass "$name: its log shows the signal and the teardown"
    else
      fail "$name: its log does not show the signal and the teardown; its end:"
      tail -n 20 "$log" | sed 's/^/    /'
    fi
  fi
  # Gone within seconds of the test's end (what it killed may take a moment to be reaped).
  if wait_until 10 nothing_left "$noted"; then
    pass "$name: nothing it started is left ($(wc -l < "$noted") processes noted, and its namespaces are empty)"
  else
    fail "$name: left behind:"
    left "$noted" | sed 's/^/    /'
    kill -KILL $(left "$noted" | awk '{ print $1 }') 2> /dev/null
  fi
  dirs=()
  case $name in
    hosts) dirs=("$dir/hosts-clean/bed/tmp" "$dir/hosts-clean/bed/run") ;;
    gluster) dirs=("$dir/gluster-lost/bed/tmp" "$dir/gluster-lost/bed/run") ;;
    slurm)
      cluster=$(sed -n 's/^three nodes idle after [0-9]* s (SLURM_CONF=\(.*\)\/slurm\.conf)$/\1/p' "$log")
      [ -n "$cluster" ] && dirs=("$cluster") || fail "$name: its log does not name the cluster's directory" ;;
  esac
  for d in "${dirs[@]}"; do
    [ ! -e "$d" ] && pass "$name: $d is gone" || fail "$name: $d is left"
  done
  grep -q " $dir/" /proc/self/mountinfo && fail "$name: a mount under $dir is left in this namespace" ||
    pass "$name: no mount of it is left in this namespace"
done

finish

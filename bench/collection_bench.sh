#!/usr/bin/env bash
# Runs collection_bench for 2 to 64 ranks over shared memory (one host) and over TCP
# across HOSTS namespaced hosts of the test bed (tests/lib/bed.sh, needs root and
# OpenMPI; the ranks dealt out host by host), fits the collection time to
#     t = a + b * messages + c * bytes
# and prints what the fit and the wire give for jobs of 256, 1,024 and 4,096 ranks.
#
# Usage: bench/collection_bench.sh [BUILD_DIR] [ROUNDS] [HOSTS]    (default: build, 15, 3)
# Run it on an otherwise idle machine; it prints the load average with every line.
set -u
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-$REPO/build}" && pwd) || exit 1
ROUNDS=${2:-15}
HOST_COUNT=${3:-3}
[[ $HOST_COUNT =~ ^[1-9][0-9]*$ ]] || { echo "HOSTS must be a number of hosts, not '$HOST_COUNT'" >&2; exit 2; }
BENCH=$BUILD/bench/collection_bench
SIZES=(2 4 8 16 32 64)
[ -x "$BENCH" ] || { echo "no $BENCH: build the project first" >&2; exit 1; }
MPIEXEC=$(command -v mpiexec) || { echo "no mpiexec" >&2; exit 1; }

source "$REPO/tests/lib/bed.sh"
bed_enter "${BASH_SOURCE[0]}" "$@"

OUT=$BUILD/bench/collection-figures.txt
: > "$OUT"
root=()
[ "$(id -u)" -eq 0 ] && root=(--allow-run-as-root)

echo "method: every worker sends the six records of a run at once through the benchmark's"
echo "send_result_record; rank 0 receives them in the benchmark's order through"
echo "receive_result_record. 'waiting': rank 0 starts its clock once every worker's sends"
echo "have returned (as in a run, where rank 0 collects after its own suite); 'live': from the"
echo "start of the sends. Median and minimum over $ROUNDS rounds of each; the fit uses the"
echo "minimum, the least disturbed by other load."

for n in "${SIZES[@]}"; do
  "$MPIEXEC" "${root[@]}" --oversubscribe --bind-to none --mca btl self,vader -n "$n" \
    "$BENCH" --rounds "$ROUNDS" --label shm < /dev/null | tee -a "$OUT"
done

BED_SLOTS=$(((SIZES[-1] + HOST_COUNT - 1) / HOST_COUNT))
bed_probe
bed_lock "$BUILD/bench/collection-bed"
trap 'bed_down' EXIT
HOSTS=()
for ((i = 0; i < HOST_COUNT; i++)); do HOSTS+=("node$i"); done
bed_prepare "${HOSTS[@]}"
bed_up || exit 1
bed_mpiexec_flags
for n in "${SIZES[@]}"; do
  # Ranks dealt out host by host, and TCP for every message, also between two ranks
  # that share a host.
  bed_in 0 "$MPIEXEC" "${BED_MPIEXEC_FLAGS[@]}" --map-by node --mca btl self,tcp -n "$n" \
    "$BENCH" --rounds "$ROUNDS" --label "tcp-$HOST_COUNT-hosts" < /dev/null | tee -a "$OUT"
done
bed_down
trap - EXIT

# Least squares of t = b*M + c*B (messages and bytes; relative errors; no coefficient
# below zero) per
# series, then the figures at scale: bytes into rank 0, what each "waiting" fit gives,
# and the time the bytes alone take on a link of 1, 10 and 100 Gbit/s. The "live"
# series are printed as measured: with more ranks than cores they time the scheduler.
awk '
  function kv(line, key) {
    if (match(line, " " key "=[^ ]+")) return substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 2)
    return ""
  }
  /^label=/ {
    for (w = 1; w <= 2; w++) {
      kind = w == 1 ? "waiting" : "live"
      l = kv(" " $0, "label") "/" kind; k = ++cnt[l]
      M[l, k] = kv($0, "messages"); B[l, k] = kv($0, "bytes"); T[l, k] = kv($0, kind "_min_s")
    }
  }
  # Weighted by 1/t^2: the relative errors count, so the small jobs fix the cost per
  # message and the large ones the cost per byte.
  function fit(l,    r, w, mm, bb, mb, mt, bt, det) {
    mm = bb = mb = mt = bt = 0
    for (r = 1; r <= cnt[l]; r++) {
      w = 1 / (T[l, r] * T[l, r])
      mm += w * M[l, r] * M[l, r]; bb += w * B[l, r] * B[l, r]; mb += w * M[l, r] * B[l, r]
      mt += w * M[l, r] * T[l, r]; bt += w * B[l, r] * T[l, r]
    }
    det = mm * bb - mb * mb
    per_msg[l] = (mt * bb - bt * mb) / det
    per_byte[l] = (bt * mm - mt * mb) / det
    if (per_msg[l] < 0) { per_msg[l] = 0; per_byte[l] = bt / bb }
    if (per_byte[l] < 0) { per_byte[l] = 0; per_msg[l] = mt / mm }
  }
  function bytes_at(n) { return 6 * (n - 1) * (20 * n + 8) }
  END {
    printf "\nfit of the minimum collection time, t = b*messages + c*bytes:\n"
    for (l in cnt) {
      fit(l)
      printf "  %-20s b = %.3g us/message, c = %.3g ns/byte (%.0f MiB/s)\n", l, per_msg[l] * 1e6,
        per_byte[l] * 1e9, (per_byte[l] > 0 ? 1 / per_byte[l] / 1048576 : 0)
      for (r = 1; r <= cnt[l]; r++)
        printf "    %6d messages %10d bytes: measured %.4g s, fit %.4g s\n", M[l, r], B[l, r], T[l, r],
          per_msg[l] * M[l, r] + per_byte[l] * B[l, r]
    }
    printf "\nat scale (8-character host names):\n"
    printf "  %6s %10s %14s", "ranks", "messages", "bytes"
    for (l in cnt) if (l ~ /waiting/) printf " %20s", l
    printf " %10s %10s %10s\n", "1 Gbit/s", "10 Gbit/s", "100 Gbit/s"
    split("256 1024 4096", ns, " ")
    for (q = 1; q <= 3; q++) {
      n = ns[q]; m = 24 * (n - 1); b = bytes_at(n)
      printf "  %6d %10d %14d", n, m, b
      for (l in cnt) if (l ~ /waiting/) printf " %19.3gs", per_msg[l] * m + per_byte[l] * b
      printf " %9.3gs %9.3gs %9.3gs\n", b * 8 / 1e9, b * 8 / 1e10, b * 8 / 1e11
    }
  }' "$OUT"

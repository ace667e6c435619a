#!/usr/bin/env bash
# Fuzzes the reader's targets of a build made with clang's libFuzzer (tests/fuzz), each for
# SECONDS, from its seeds (tests/fuzz/corpus/TARGET, and the reader's fixtures for
# reading) with the grammar's dictionary. What the fuzzer finds new goes into a working
# corpus in the build (BUILD/tests/fuzz/work/TARGET), kept from run to run; the seeds in the
# repository are never written. A finding stops the run: the input that failed is
# BUILD/tests/fuzz/work/TARGET-crash-... (or -leak-, -timeout-, -oom-), printed at the end;
# fixed, it belongs in tests/fuzz/corpus/TARGET as a regression case.
#
# Usage: fuzz.sh BUILD SECONDS [TARGET...]   (targets: reading compare; default both)
#   CI: fuzz.sh build-clang 75   a long run: fuzz.sh build-clang 3600 reading
# Exit status: 0 no finding; 1 a finding; 2 usage, or the build has no libFuzzer targets.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -lt 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BUILD SECONDS [TARGET...]" >&2
  exit 2
fi
build=$1 seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(reading compare)
fuzz_build=$build/tests/fuzz
if [ "$(cat "$fuzz_build/fuzz_mode" 2> /dev/null)" != libfuzzer ]; then
  echo "$0: $build has no libFuzzer targets (configure it with clang, with libFuzzer's runtime:" \
    "Debian's libclang-rt-14-dev), only replay drivers" >&2
  exit 2
fi
status=0
for target in "${targets[@]}"; do
  case $target in
    reading) seeds=("$here/corpus/reading" "$here/../results/fixtures") max_len=8192 ;;
    compare) seeds=("$here/corpus/compare") max_len=32768 ;;
    *)
      echo "$0: no target $target (reading, compare)" >&2
      exit 2
      ;;
  esac
  work=$fuzz_build/work/$target
  mkdir -p "$work"
  echo "== fuzzing $target for $seconds s"
  start=$SECONDS
  # -max_len: the longest input mutated, a run or two for reading, several a side for
  # compare (a longer seed is cut there). -timeout: an input that takes 25 s (a thousand
  # times the usual) is a finding. -rss_limit_mb: memory past 2 GiB is one.
  # -use_value_profile: comparisons guide the mutations towards the words the grammar
  # expects; -entropic=0: libFuzzer 14's entropic schedule spends half the time on its
  # bookkeeping of those many features.
  "$fuzz_build/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 -rss_limit_mb=2048 \
    -entropic=0 -use_value_profile=1 -dict="$here/reader.dict" -artifact_prefix="$work-" -print_final_stats=1 \
    "$work" "${seeds[@]}" > "$work.log" 2>&1
  rc=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ +DONE)' "$work.log" | sed 's/^/   /'
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "== $target: a finding after $((SECONDS - start)) s (exit $rc); the fuzzer's report:"
    grep -v -E '^#[0-9]+ ' "$work.log" | tail -60
    ls -1 "$work"-* 2> /dev/null | sed 's/^/   input: /'
  else
    echo "== $target: no finding in $((SECONDS - start)) s"
  fi
done
exit $status

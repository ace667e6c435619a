#!/usr/bin/env bash
# drives_preview where the benchmark could not run: a directory its user cannot write (run
# as an unprivileged user, uid 65534, since root ignores permission bits) and a full disk
# (a 1 MiB tmpfs filled to the last byte, in a mount namespace of the test's own). Two
# ranks each time. Each case: a non-zero exit, every rank named on standard error with
# the reason, and no forecast on standard output.
#
# Usage: bad_input.sh MPIEXEC NUMPROC_FLAG PREVIEW WORK [MPIEXEC_FLAGS...]
# Needs root and setpriv (the unwritable case) or mount namespaces and tmpfs (the full
# disk); a case the machine cannot make is skipped with its reason, and the test exits 77
# when it could make neither.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
parse_args "$@"
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root to run as another user and to mount a tmpfs"; exit "$SKIP_CODE"; }

OUT=$WORK/preview-bad-input
fresh_dir "$OUT"
BASE=$(mktemp -d /tmp/drives-preview-bad.XXXXXX) || exit 1
trap 'rm -rf "$BASE"' EXIT
chmod 755 "$BASE"
mkdir -p "$BASE/bin" "$BASE/home/tmp" "$BASE/run" "$BASE/full"
cp "$EXE" "$BASE/bin/" || exit 1
chmod 755 "$BASE/bin" "$BASE/bin/"* "$BASE/run"
chown -R 65534:65534 "$BASE/home"
PROGRAM=$BASE/bin/$(basename "$EXE")
HOST=$(uname -n)
RAN=0

# expect_refusal CASE REASON: the job of CASE (its outputs in OUT/CASE.*) ended non-zero,
# both ranks said why with REASON, and nothing of a forecast reached standard output.
expect_refusal() {
  local name=$1 reason=$2 r
  RAN=$((RAN + 1))
  [ "$RC" -ne 0 ] && pass "$name: exit status $RC" || fail "$name: exit status 0"
  stderr_apart "$OUT/$name.err"
  for r in 0 1; do
    grep -qF "drives_preview: rank $r @$HOST: $reason" "$OUT/$name.err" &&
      pass "$name: rank $r named: $reason" || fail "$name: no line naming rank $r: $reason"
  done
  [ -s "$OUT/$name.out" ] && fail "$name: standard output is not empty:" && sed 's/^/    /' "$OUT/$name.out"
  grep -qvE "^drives_preview: rank [01] @" "$OUT/$name.err" && fail "$name: other lines on standard error"
  grep -qE "SBATCH|whole run|Slice rate" "$OUT/$name.err" && fail "$name: a forecast on standard error"
  echo "$name: standard error:"
  sed 's/^/    /' "$OUT/$name.err"
}

if command -v setpriv > /dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2> /dev/null &&
  ! setpriv --reuid=65534 --regid=65534 --clear-groups sh -c ': > "$1/probe"' sh "$BASE/run" 2> /dev/null; then
  cd "$BASE/run" || exit 1
  setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$BASE/home" TMPDIR="$BASE/home/tmp" \
    "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 2 "$PROGRAM" < /dev/null > "$OUT/unwritable.out" 2> "$OUT/unwritable.err"
  RC=$?
  cd / || exit 1
  expect_refusal unwritable "cannot create a file in the directory (Permission denied); no forecast"
  [ -z "$(ls -A "$BASE/run")" ] && pass "unwritable: the directory stays empty" || fail "unwritable: files appeared"
else
  echo "SKIPPED (unwritable): setpriv cannot run as uid 65534 here, or that user can write $BASE/run"
fi

if unshare --mount --propagation private true 2> /dev/null; then
  # The tmpfs lives in the namespace of this one command and goes with it.
  unshare --mount --propagation private bash -c '
    mount -t tmpfs -o size=1m,mode=0755 preview-full "$1" || exit 90
    dd if=/dev/zero of="$1/filler" bs=64k > /dev/null 2>&1
    cd "$1" && shift && "$@" < /dev/null' \
    sh "$BASE/full" "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 2 "$PROGRAM" > "$OUT/full.out" 2> "$OUT/full.err"
  RC=$?
  if [ "$RC" -eq 90 ]; then
    echo "SKIPPED (full disk): no tmpfs can be mounted here"
  else
    expect_refusal full "the directory's file system has 0 bytes free, and the benchmark's 2 rank(s) on this host need"
  fi
else
  echo "SKIPPED (full disk): no mount namespace can be made here (unshare --mount)"
fi

[ "$RAN" -gt 0 ] || { echo "SKIPPED: neither case could be made"; exit "$SKIP_CODE"; }
finish

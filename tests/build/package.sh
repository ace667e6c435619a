#!/usr/bin/env bash
# The packages of a build: cpack makes a .deb and a .tar.gz; the .deb's control data
# names the Debian packages of the MPI the benchmark is linked with and launched by (and
# gnuplot-nox as recommended with the reader); unpacked with dpkg -x, its benchmark runs a
# one-process job and its reader reads that job's result file.
#
# The job is a short one: it runs as an unprivileged user (uid 65534) in a directory
# with the sticky bit, where root has put read-only, empty files under the benchmark's
# scratch names. Every write measurement fails at its first open and the reads find
# nothing, so the run takes seconds instead of minutes, but the result file is written
# as in any run.
#
# Needs dpkg-deb, root and setpriv or runuser; skips (77) without them.
# Usage: package.sh BUILD WORK MPIEXEC NUMPROC_FLAG [MPIEXEC_FLAGS...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
BUILD=$1 WORK=$2 MPIEXEC=$3 NUMPROC_FLAG=$4
shift 4
MPIEXEC_FLAGS=("$@")

command -v dpkg-deb > /dev/null && command -v dpkg-query > /dev/null || skip "no dpkg-deb and dpkg-query here"
grep -q '^set(CPACK_GENERATOR "[^"]*DEB' "$BUILD/CPackConfig.cmake" ||
  skip "the build makes no .deb (its MPI is not from a Debian package; configure says so)"

rm -rf "$WORK"
mkdir -p "$WORK"
if cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/packages" > "$WORK/cpack.out" 2>&1; then
  pass "cpack"
else
  fail "cpack failed:"
  cat "$WORK/cpack.out"
  finish
fi
shopt -s nullglob
debs=("$WORK"/packages/drives_*.deb)
tars=("$WORK"/packages/drives-*.tar.gz)
shopt -u nullglob
[ ${#tars[@]} -eq 1 ] && pass "one .tar.gz: $(basename "${tars[0]}")" || fail "${#tars[@]} .tar.gz packages, expected 1"
if [ ${#tars[@]} -eq 1 ]; then
  tar -tzf "${tars[0]}" | grep -q '^[^/]*/bin/drives_mpi_ppc64_freebsd$' &&
    pass "the .tar.gz holds bin/drives_mpi_ppc64_freebsd" || fail "the .tar.gz has no bin/drives_mpi_ppc64_freebsd"
fi
[ ${#debs[@]} -eq 1 ] || { fail "${#debs[@]} .deb packages, expected 1"; finish; }
DEB=${debs[0]}
pass "one .deb: $(basename "$DEB")"

# The dependencies expected: the owners of the MPI library the benchmark is linked with
# (as the dynamic linker finds it) and of the launcher.
owner() { dpkg-query -S "$(readlink -f "$1")" 2> /dev/null | sed -n '1s/[:,].*//p'; }
mpi_library=$(ldd "$BUILD/drives_mpi_ppc64_freebsd" | awk '$1 ~ /^lib(mpi|mpich)\.so/ { print $3; exit }')
runtime=$(owner "$mpi_library")
launcher=$(owner "$MPIEXEC")
echo "the MPI: library $mpi_library ($runtime), launcher $MPIEXEC ($launcher)"
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
for p in "$runtime" "$launcher"; do
  if [ -z "$p" ]; then
    fail "no Debian package owns the MPI's library or launcher, yet a .deb was made"
  elif [[ ", $depends," =~ ,\ $p[\ ,] ]]; then
    pass "Depends names $p"
  else
    fail "Depends does not name $p"
  fi
done
with_reader=false
[ -x "$BUILD/drives_results" ] && with_reader=true
recommends=$(dpkg-deb -f "$DEB" Recommends)
if $with_reader; then
  [ "$recommends" = gnuplot-nox ] && pass "Recommends: gnuplot-nox" || fail "Recommends is \"$recommends\", expected gnuplot-nox"
fi

ROOT=$WORK/unpacked
dpkg -x "$DEB" "$ROOT" || fail "dpkg -x failed"
BENCHMARK=$ROOT/usr/bin/drives_mpi_ppc64_freebsd
READER=$ROOT/usr/bin/drives_results
check_file "$BENCHMARK" "$ROOT/usr/share/man/man1/drives_mpi_ppc64_freebsd.1" \
  "$ROOT/usr/share/doc/drives/README.md" "$ROOT/usr/share/modulefiles/drives/$(dpkg-deb -f "$DEB" Version).lua"
$with_reader && check_file "$READER" "$ROOT/usr/share/man/man1/drives_results.1"
[ -x "$BUILD/drives_preview" ] && check_file "$ROOT/usr/bin/drives_preview" "$ROOT/usr/share/man/man1/drives_preview.1"
[ -x "$BUILD/drives_health" ] && check_file "$ROOT/usr/bin/drives_health" "$ROOT/usr/share/man/man1/drives_health.1"
# The drain program and its helper.
check_file "$ROOT/usr/bin/drives-drain-slow-nodes" "$ROOT/usr/libexec/drives/drives-read-job-output" \
  "$ROOT/usr/share/man/man1/drives-drain-slow-nodes.1"

# ---- The job, as uid 65534 (the unpacked tree is root's and readable by all).
[ "$(id -u)" -eq 0 ] || { not_checked "a job of the unpacked benchmark: needs root to run it as another user"; finish; }
if command -v setpriv > /dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2> /dev/null; then
  AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
elif command -v runuser > /dev/null && runuser -u nobody -- true 2> /dev/null; then
  AS_USER=(runuser -u nobody --)
else
  not_checked "a job of the unpacked benchmark: neither setpriv nor runuser can switch to uid 65534"
  finish
fi
# Under /tmp, since the build tree may be closed to other users.
BASE=$(mktemp -d /tmp/drives-package.XXXXXX) || exit 1
trap 'rm -rf "$BASE"' EXIT
chmod 755 "$BASE"
cp -a "$ROOT" "$BASE/root"
mkdir -p "$BASE/home/tmp" "$BASE/run"
chown -R 65534:65534 "$BASE/home"
chmod 1777 "$BASE/run"
for scratch in data64-ppc-low.tmp data64-ppc-high.tmp data64-ppc-single.tmp data64-ppc-single; do
  : > "$BASE/run/$scratch"
  chmod 444 "$BASE/run/$scratch"
done
echo "running: ${AS_USER[*]} $MPIEXEC ${MPIEXEC_FLAGS[*]} $NUMPROC_FLAG 1 $BASE/root/usr/bin/drives_mpi_ppc64_freebsd"
start=$SECONDS
(cd "$BASE/run" && "${AS_USER[@]}" env HOME="$BASE/home" TMPDIR="$BASE/home/tmp" \
  "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 1 "$BASE/root/usr/bin/drives_mpi_ppc64_freebsd" \
  < /dev/null > "$WORK/console.txt" 2> "$WORK/stderr.txt")
rc=$?
echo "exit status $rc after $((SECONDS - start)) s"
[ "$rc" -eq 0 ] && pass "the job of the unpacked benchmark ended with status 0" ||
  { fail "the job ended with status $rc:"; cat "$WORK/stderr.txt"; }
shopt -s nullglob
results=("$BASE"/run/results_*)
shopt -u nullglob
[ ${#results[@]} -eq 1 ] && pass "the job wrote its result file" || { fail "${#results[@]} result files, expected 1"; finish; }
cp "${results[0]}" "$WORK/result.txt"

if ! $with_reader; then
  not_checked "reading the result: the build has no reader"
  finish
fi
if "$BASE/root/usr/bin/drives_results" --format json "${results[0]}" > "$WORK/result.json" 2> "$WORK/reader.err"; then
  pass "the unpacked reader read the result file"
else
  fail "the unpacked reader failed on the result file:"
  cat "$WORK/reader.err"
fi
# One complete run of one process on this host, with the six measurements.
if python3 - "$WORK/result.json" "$(uname -n)" <<'PY'; then
import json, sys
doc = json.load(open(sys.argv[1]))
runs = doc["runs"]
assert len(runs) == 1, f"{len(runs)} runs"
run = runs[0]
assert run["processes"] == 1, f"processes {run['processes']}"
assert run["complete"] is True, "run not complete"
assert run["source"]["host"] == sys.argv[2], f"host {run['source']['host']}"
names = sorted(run["measurements"])
want = sorted(["LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite"])
assert names == want, f"measurements {names}"
PY
  pass "the reader found one complete one-process run of this host with its six measurements"
else
  fail "the reader's account of the run is not that of the job (above)"
fi
finish

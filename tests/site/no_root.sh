#!/usr/bin/env bash
# A site without root, as a new user meets it on a cluster's login node: in a mount
# namespace where apt-get, dpkg-query and sudo refuse, as an ordinary user (nobody) with
# a HOME of its own, the MPI reached only through an Lmod module that puts plainly named
# mpicc and mpiexec on PATH (MPICH's, or OpenMPI's where MPICH is not installed). In a
# copy of the repository (its git files) the README's run command builds and runs a
# two-process job at full size to its end; `cmake --install` puts the build under the
# user's prefix; `module load drives` from that prefix puts the installed programs on
# PATH and their pages on MANPATH; the installed reader reads the job's result file.
#
# Usage: no_root.sh REPO WORK
# Needs root (for the namespace, and to become nobody), unshare, setpriv, Lmod, man, git
# and MPICH or OpenMPI; exits 77 (skipped) with the reason where one is missing.
set -u

REPO=${1:?usage: $0 REPO WORK}
WORK=${2:?usage: $0 REPO WORK}/site
LMOD_INIT=/usr/share/lmod/lmod/init/bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"

[ "$(id -u)" -eq 0 ] || skip "not root: the mount namespace and the change to an ordinary user need root"
for tool in unshare setpriv mount git man python3; do
  command -v "$tool" > /dev/null 2>&1 || skip "no $tool on PATH"
done
unshare -m --propagation private true 2> /dev/null || skip "no mount namespace can be made here (unshare -m)"
[ -f "$LMOD_INIT" ] || skip "no Lmod ($LMOD_INIT)"
git -C "$REPO" rev-parse --is-inside-work-tree > /dev/null 2>&1 || skip "$REPO is not a git work tree"
USER_UID=$(id -u nobody 2> /dev/null) && USER_GID=$(id -g nobody) || skip "no user nobody"
if command -v mpicc.mpich > /dev/null && command -v mpiexec.mpich > /dev/null; then
  MPI=mpich MPI_CC=$(command -v mpicc.mpich) MPI_EXEC=$(command -v mpiexec.mpich)
elif command -v mpicc.openmpi > /dev/null && command -v mpiexec.openmpi > /dev/null; then
  MPI=openmpi MPI_CC=$(command -v mpicc.openmpi) MPI_EXEC=$(command -v mpiexec.openmpi)
else
  skip "neither MPICH (mpicc.mpich, mpiexec.mpich) nor OpenMPI (mpicc.openmpi, mpiexec.openmpi) is installed"
fi

rm -rf "$WORK"
mkdir -p "$WORK"
# The user's HOME: under the temporary directory, where nobody can reach it (a build
# tree under root's home may not be).
TOP=$(mktemp -d "${TMPDIR:-/tmp}/drives-site.XXXXXX") || exit 1
trap 'rm -rf "$TOP"' EXIT
chmod 755 "$TOP"
H=$TOP/home
mkdir -p "$H/drives" "$H/modulefiles/mpi" "$H/mpi/$MPI/bin" "$TOP/refuse"

# The repository as a user gets it: its files, nothing of a build.
git -C "$REPO" ls-files -z | tar -C "$REPO" --null -T - -cf - | tar -C "$H/drives" -xf - ||
  { echo "FAIL: copying the repository's files"; exit 1; }
# The site's MPI under its plain names, and the module that puts them on PATH. Wrappers
# rather than links: MPICH's launcher looks for its proxy beside the name it was started by.
printf '#!/bin/sh\nexec %q "$@"\n' "$MPI_CC" > "$H/mpi/$MPI/bin/mpicc"
printf '#!/bin/sh\nexec %q "$@"\n' "$MPI_EXEC" > "$H/mpi/$MPI/bin/mpiexec"
chmod 755 "$H/mpi/$MPI/bin/mpicc" "$H/mpi/$MPI/bin/mpiexec"
cat > "$H/modulefiles/mpi/$MPI.lua" << EOF
whatis("The site's $MPI")
prepend_path("PATH", "$H/mpi/$MPI/bin")
EOF
chown -R "$USER_UID:$USER_GID" "$H"

# What refuses: apt-get, dpkg-query and sudo where they are; sudo, when there is none,
# on PATH ahead of the system.
printf '#!/bin/sh\necho "$(basename "$0"): refused" >&2\nexit 1\n' > "$TOP/refuse/refused"
chmod 755 "$TOP/refuse" "$TOP/refuse/refused"
[ -e /usr/bin/sudo ] || ln -s "$TOP/refuse/refused" "$TOP/refuse/sudo"

# The user's part: prints ok:/FAIL: lines and exits 1 when a check failed. Everything
# it starts ends before it returns (the job with its launcher).
cat > "$TOP/as_user.sh" << 'EOF'
set -u
H=$HOME MPI=$1
# pass, fail and the end-to-end tests' check of the figures.
source "$H/drives/tests/e2e/common.sh"
# expect WHAT WANT GOT
expect() { if [ "$2" = "$3" ]; then pass "$1: $3"; else fail "$1: '$3', expected '$2'"; fi; }

[ "$(id -u)" -ne 0 ] && pass "running as $(id -un 2> /dev/null || id -u), not root" || fail "running as root"
for tool in apt-get dpkg-query sudo; do
  if "$tool" --version > /dev/null 2>&1; then fail "$tool does not refuse"; else pass "$tool refuses"; fi
done

source /usr/share/lmod/lmod/init/bash
module use "$H/modulefiles"
module load "mpi/$MPI"
expect "mpicc after module load mpi/$MPI" "$H/mpi/$MPI/bin/mpicc" "$(command -v mpicc)"

# The README's run command.
cd "$H/drives" || exit 1
start=$(date +%s)
bash scripts/run-benchmark.sh 2 < /dev/null > "$H/console.txt" 2> "$H/stderr.txt"
rc=$?
echo "run command: exit status $rc after $(($(date +%s) - start)) s"
expect "run command's exit status" 0 "$rc"
if grep -q "Installing\|refused\|sudo" "$H/stderr.txt" "$H/console.txt"; then
  fail "the run command tried to install:"
  grep "Installing\|refused\|sudo" "$H/stderr.txt" "$H/console.txt" | sed 's/^/    /'
else
  pass "the run command installed nothing and asked no one"
fi
expect "the build's MPI compiler wrapper" "$H/mpi/$MPI/bin/mpicc" \
  "$(sed -n 's/^MPI_C_COMPILER:[A-Z]*=//p' build/CMakeCache.txt 2> /dev/null)"
expect "the build's launcher" "$H/mpi/$MPI/bin/mpiexec" \
  "$(sed -n 's/^MPIEXEC_EXECUTABLE:[A-Z]*=//p' build/CMakeCache.txt 2> /dev/null)"
shopt -s nullglob
results=(results_*)
shopt -u nullglob
expect "result files in the working directory" 1 "${#results[@]}"
grep -q "^Press Enter to Exit.$" "$H/console.txt" && pass "the job ran to its end" ||
  fail "the job did not reach its end"
[ ${#results[@]} -eq 1 ] && check_numbers "$H/console.txt" "${results[0]}" 1

# Installing into the user's prefix, and the module it brings.
cmake --install build --prefix "$H/prefix" > "$H/install.txt" 2>&1
expect "cmake --install's exit status" 0 "$?"
module use "$H/prefix/share/modulefiles"
module load drives
expect "module load drives" 0 "$?"
for program in drives_mpi_ppc64_freebsd drives_results; do
  expect "$program on PATH" "$H/prefix/bin/$program" "$(command -v "$program")"
  expect "its page" "$H/prefix/share/man/man1/$program.1" "$(man -w "$program" 2> /dev/null)"
done

# The installed reader reads the job's result file.
if [ ${#results[@]} -eq 1 ]; then
  drives_results --format json "${results[0]}" > "$H/reader.json" 2> "$H/reader.err"
  expect "the reader's exit status" 0 "$?"
  cat > "$H/reader_check.py" << 'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
runs = doc["runs"]
ok = len(runs) == 1 and runs[0]["processes"] == 2 and runs[0]["complete"] is True
ok = ok and len(runs[0]["measurements"]) > 0 and all(
    [w["rank"] for w in m["workers"]] == [1] for m in runs[0]["measurements"].values())
sys.exit(0 if ok else 1)
PY
  if python3 "$H/reader_check.py" "$H/reader.json"; then
    pass "the reader finds the complete two-process run and its worker's figures"
  else
    fail "the reader's JSON:"
    head -c 2000 "$H/reader.json" | sed 's/^/    /'
    sed 's/^/    /' "$H/reader.err"
  fi
fi

[ "$FAILURES" -eq 0 ] || exit 1
EOF
chmod 644 "$TOP/as_user.sh"

# In the namespace, as root: the stand-ins over the package tools, then the user's part.
cat > "$TOP/inside.sh" << 'EOF'
set -u
TOP=$1 H=$2 USER_UID=$3 USER_GID=$4 MPI=$5
for tool in /usr/bin/apt-get /usr/bin/dpkg-query /usr/bin/sudo; do
  [ -e "$tool" ] || continue
  mount --bind "$TOP/refuse/refused" "$tool" || { echo "FAIL: cannot cover $tool"; exit 1; }
done
exec setpriv --reuid="$USER_UID" --regid="$USER_GID" --clear-groups \
  env -i HOME="$H" USER=nobody LOGNAME=nobody LANG=C.UTF-8 TERM=dumb \
  PATH="$TOP/refuse:/usr/local/bin:/usr/bin:/bin" bash "$TOP/as_user.sh" "$MPI"
EOF

echo "user nobody, MPI $MPI through a module, HOME $H"
unshare -m --propagation private bash "$TOP/inside.sh" "$TOP" "$H" "$USER_UID" "$USER_GID" "$MPI"
rc=$?
# What the user's part wrote, kept for a look after the temporary HOME is gone.
cp "$H"/*.txt "$H"/reader.* "$WORK"/ 2> /dev/null
# The job's result file belongs to the user.
owner=$(stat -c %u "$H"/drives/results_* 2> /dev/null | head -n 1)
if [ "$owner" = "$USER_UID" ]; then
  echo "ok: the result file belongs to the user"
else
  echo "FAIL: the result file belongs to '${owner:-nobody: there is none}', not to $USER_UID"
  rc=1
fi
if [ "$rc" -ne 0 ]; then
  echo "the run command's standard error and the end of its output:"
  sed 's/^/    /' "$H/stderr.txt" 2> /dev/null
  tail -n 20 "$H/console.txt" 2> /dev/null | sed 's/^/    /'
  echo "check(s) failed"
  exit 1
fi
echo "all checks passed"

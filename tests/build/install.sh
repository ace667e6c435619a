#!/usr/bin/env bash
# Installing into a prefix: `cmake --install` puts the programs, their man pages, the
# documentation and the Lmod module where the layout says; `module use PREFIX/share/modulefiles;
# module load drives` puts both programs on PATH and their pages on MANPATH; and after
# the whole tree is moved elsewhere, the module finds it at its new place.
#
# Needs Lmod (/usr/share/lmod/lmod/init/bash, or LMOD_INIT) and man for those parts and
# skips them (77) without.
# Usage: install.sh SOURCE BUILD WORK
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
SOURCE=$1 BUILD=$2 WORK=$3
rm -rf "$WORK"
mkdir -p "$WORK"
PREFIX=$WORK/prefix

if cmake --install "$BUILD" --prefix "$PREFIX" > "$WORK/install.out" 2>&1; then
  pass "cmake --install --prefix $PREFIX"
else
  fail "cmake --install failed:"
  cat "$WORK/install.out"
  finish
fi
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
with_reader=false
[ -x "$BUILD/drives_results" ] && with_reader=true

# ---- The layout.
programs=(drives_mpi_ppc64_freebsd)
$with_reader && programs+=(drives_results)
[ -x "$BUILD/drives_preview" ] && programs+=(drives_preview)
[ -x "$BUILD/drives_health" ] && programs+=(drives_health)
expected=()
for p in "${programs[@]}"; do
  expected+=("bin/$p" "share/man/man1/$p.1")
done
expected+=(share/doc/drives/README.md "share/modulefiles/drives/$VERSION.lua")
for doc in "$SOURCE"/docs/*.md; do
  [ -e "$doc" ] && expected+=("share/doc/drives/docs/$(basename "$doc")")
done
for image in "$SOURCE"/docs/images/*.png "$SOURCE"/docs/images/*.svg; do
  [ -e "$image" ] && expected+=("share/doc/drives/docs/images/$(basename "$image")")
done
for unit in "$SOURCE"/docs/systemd/*; do
  [ -e "$unit" ] && expected+=("share/doc/drives/docs/systemd/$(basename "$unit")")
done
expected+=(bin/drives-drain-slow-nodes share/man/man1/drives-drain-slow-nodes.1 libexec/drives/drives-read-job-output)
for f in "${expected[@]}"; do
  [ -f "$PREFIX/$f" ] && pass "$f" || fail "$f is missing"
done
for p in bin/drives_mpi_ppc64_freebsd bin/drives_results bin/drives_preview bin/drives_health bin/drives-drain-slow-nodes \
  libexec/drives/drives-read-job-output; do
  [ -e "$PREFIX/$p" ] || continue
  [ -x "$PREFIX/$p" ] && pass "$p is executable" || fail "$p is not executable"
done
for p in "${programs[@]}" drives-drain-slow-nodes; do
  [ -e "$PREFIX/share/man/man1/$p.1" ] && check_page "$PREFIX/share/man/man1/$p.1"
done
# Every image that the installed documents show is installed where their links lead.
images=0
while IFS=$'\t' read -r doc link; do
  images=$((images + 1))
  [ -f "$(dirname "$doc")/$link" ] && pass "${doc#"$PREFIX"/} shows $link, which is installed" ||
    fail "${doc#"$PREFIX"/} shows $link, which is not installed"
done < <(find "$PREFIX/share/doc/drives" -name '*.md' -exec awk '
    { s = $0
      while (match(s, /!\[[^]]*\]\([^) ]+/)) {
        link = substr(s, RSTART, RLENGTH); sub(/^!\[[^]]*\]\(/, "", link)
        if (link !~ /^[a-z]+:/) print FILENAME "\t" link
        s = substr(s, RSTART + RLENGTH)
      } }' {} +)
[ "$images" -gt 0 ] && pass "the installed documents show $images image(s)" ||
  fail "no image link found in the installed documents (README.md shows one)"
# The installed drain program finds its helper and the reader, without options: it reads
# the file (then asks Slurm, which this machine may not have: sinfo's failure is said).
if [ -x "$PREFIX/bin/drives-drain-slow-nodes" ] && $with_reader; then
  out=$(PATH=/usr/bin:/bin "$PREFIX/bin/drives-drain-slow-nodes" --config none "$SOURCE/tests/results/fixtures/np3_file.txt" 2>&1)
  if grep -q 'dry run' <<< "$out" && grep -q '^input .*np3_file.txt:$' <<< "$out"; then
    pass "the installed drives-drain-slow-nodes finds drives_results and drives-read-job-output"
  else
    fail "the installed drives-drain-slow-nodes: $out"
  fi
fi
# Nothing else lands in the prefix.
unexpected=$(cd "$PREFIX" && find . -type f | sed 's|^\./||' | grep -vxF -f <(printf '%s\n' "${expected[@]}"))
[ -z "$unexpected" ] && pass "nothing else is installed" || fail "installed besides: $unexpected"

# ---- The module, from the prefix and from a moved copy of it.
LMOD_INIT=${LMOD_INIT:-/usr/share/lmod/lmod/init/bash}
if [ ! -f "$LMOD_INIT" ]; then
  not_checked "the module: no Lmod ($LMOD_INIT)"
  finish
fi
if ! command -v man > /dev/null; then
  not_checked "the pages through MANPATH: no man"
fi

module_programs=("${programs[@]}")
module_programs+=(drives-drain-slow-nodes)
# check_module PREFIX: a fresh shell that loads drives from PREFIX finds the programs
# and pages there.
check_module() {
  local prefix=$1 out
  out=$(env -i HOME="$WORK" PATH=/usr/bin:/bin TERM=dumb bash --norc --noprofile -c '
    source "$1" > /dev/null 2>&1 || exit 3
    module use "$2/share/modulefiles" && module load drives || exit 4
    module help drives 2>&1 | grep -q "drives-drain-slow-nodes" && echo "help names the drain program"
    shift 2
    for p in "$@"; do echo "path $p $(command -v "$p")"; done
    if command -v man > /dev/null; then
      for p in "$@"; do echo "page $p $(man -w "$p" 2> /dev/null)"; done
      echo "system page $(man -w ls 2> /dev/null)"
    fi
    module unload drives && echo "unloaded $(command -v drives_mpi_ppc64_freebsd)"
  ' bash "$LMOD_INIT" "$prefix" "${module_programs[@]}" 2>&1)
  local rc=$?
  echo "$out" | sed 's/^/    /'
  if [ "$rc" -ne 0 ]; then
    fail "module use/load from $prefix failed (status $rc)"
    return
  fi
  local p
  for p in "${module_programs[@]}"; do
    grep -qxF "path $p $prefix/bin/$p" <<< "$out" && pass "module load drives: $p is $prefix/bin/$p" ||
      fail "module load drives: $p is not $prefix/bin/$p"
    if command -v man > /dev/null; then
      grep -qxF "page $p $prefix/share/man/man1/$p.1" <<< "$out" && pass "man -w $p finds $prefix/share/man/man1/$p.1" ||
        fail "man -w $p does not find $prefix/share/man/man1/$p.1"
    fi
  done
  grep -qx 'help names the drain program' <<< "$out" && pass "module help drives names drives-drain-slow-nodes" ||
    fail "module help drives does not name drives-drain-slow-nodes"
  if command -v man > /dev/null && [ -n "$(man -w ls 2> /dev/null)" ]; then
    grep -q '^system page /' <<< "$out" && pass "the system's pages are still found" ||
      fail "with the module loaded, man no longer finds the system's pages"
  fi
  grep -qx 'unloaded ' <<< "$out" && pass "module unload drives takes it off PATH" ||
    fail "module unload drives leaves the benchmark on PATH"
}
check_module "$PREFIX"
mv "$PREFIX" "$WORK/moved"
check_module "$WORK/moved"

finish

#!/usr/bin/env bash
# The layers of a program's sources, checked from their #include lines:
#   layers_test.sh SRC PROGRAM LAYER[:BELOW,...]...
# SRC/PROGRAM holds one folder per layer, the layers given from the bottom up. A file may
# include files of its own layer and of the layers below it: those named after the colon,
# or, without a colon, every layer given before it. Never one above or beside it; a
# folder the list does not name fails. Across the whole program no module (a .h and its
# .cpp) reaches itself through others: no two files include each other, no circle inside
# a folder.
set -euo pipefail
src=$1 program=$2
shift 2
declare -A below  # below[LAYER]: " A B ... " the layers it may include besides itself
layers=()
for spec in "$@"; do
  layer=${spec%%:*}
  if [[ $spec == *:* ]]; then
    below[$layer]=" ${spec#*:} "
    below[$layer]=${below[$layer]//,/ }
  else
    below[$layer]=" ${layers[*]:-} "
  fi
  layers+=("$layer")
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
cd "$src"
while IFS= read -r file; do
  layer=${file#"$program"/}
  layer=${layer%%/*}
  [ -n "${below[$layer]+set}" ] || { fail "$file: its folder $layer is no layer of $program"; continue; }
  module=${file%.*}
  echo "$module $module" >> "$edges"
  while IFS= read -r included; do
    [ -f "$included" ] || continue  # another program's or the system's
    to=${included#"$program"/}
    to=${to%%/*}
    if [ -z "${below[$to]+set}" ]; then
      fail "$file includes $included, in $to: no layer of $program"
    elif [ "$to" != "$layer" ] && [[ ${below[$layer]} != *" $to "* ]]; then
      fail "$file ($layer) includes $included from $to, which is not below it"
    fi
    [ "${included%.*}" = "$module" ] || echo "${included%.*} $module" >> "$edges"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$program" -name '*.h' -o -name '*.cpp' | sort)

# tsort names the modules of every circle it meets on standard error.
if ! circles=$(tsort "$edges" 2>&1 >/dev/null) || [ -n "$circles" ]; then
  fail "modules that reach themselves through their includes:"
  echo "$circles"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "ok: $program in layers $*, no circle of includes"

#!/usr/bin/env bash
# drives-drain-slow-nodes: --help prints its usage on standard output with status 0, and
# its page's OPTIONS name the same options as the usage's Options, no more, no fewer; the
# page's EXAMPLES and docs/clusters.md give a site the same epilogue script.
# Usage: drain_page_test.sh PROGRAM PAGE CLUSTERS_MD
set -u
PROGRAM=$1 PAGE=$2 CLUSTERS=$3
failures=0
help=$("$PROGRAM" --help 2> /dev/null)
rc=$?
if [ "$rc" -eq 0 ] && grep -q '^Usage:' <<< "$help" && grep -q '^Exit status:' <<< "$help"; then
  echo "ok: --help prints the whole usage on standard output, status 0"
else
  echo "FAIL: --help: status $rc, or no Usage or Exit status on standard output"
  failures=1
fi
from_help=$(sed -n '/^Options:/,/^$/p' <<< "$help" | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+|-[a-z]' | sort -u)
from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$PAGE" | grep -E '^\.B[IR]? ' | sed 's/\\-/-/g' |
  grep -oE -- '--[a-z-]+|(^|[ "])-[a-z]' | tr -d ' "' | sort -u)
if [ -n "$from_help" ] && [ "$from_help" = "$from_page" ]; then
  echo "ok: the page and --help name the same $(wc -l <<< "$from_help") options"
else
  echo "FAIL: the options differ (< --help, > the page):"
  diff <(echo "$from_help") <(echo "$from_page") | sed 's/^/    /'
  failures=1
fi
# The epilogue: the page's first example, and the docs' sh block that starts with
# "#!/bin/sh" and names epilog-slurmctld.
from_page=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$PAGE" | sed -n '/^\.nf$/,/^\.fi$/{/^\.nf$/d;/^\.fi$/q;p}' |
  sed 's/\\-/-/g; s/\\e/\\/g')
from_docs=$(awk '/^```sh$/ { block = ""; inside = 1; next }
  inside && /^```$/ { if (block ~ /^#!\/bin\/sh\n/ && block ~ /epilog-slurmctld/) { printf "%s", block; exit } inside = 0; next }
  inside { block = block $0 "\n" }' "$CLUSTERS")
if [ -n "$from_page" ] && [ "$from_page" = "$from_docs" ]; then
  echo "ok: the page and docs/clusters.md give the same epilogue ($(wc -l <<< "$from_page") lines)"
else
  echo "FAIL: the epilogues differ (< the page, > docs/clusters.md):"
  diff <(echo "$from_page") <(echo "$from_docs") | sed 's/^/    /'
  failures=1
fi
exit "$failures"

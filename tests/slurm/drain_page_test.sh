#!/usr/bin/env bash
# drives-drain-slow-nodes: --help prints its usage on standard output with status 0, and
# its page's OPTIONS name the same options as the usage's Options, no more, no fewer.
# Usage: drain_page_test.sh SCRIPT PAGE
set -u
SCRIPT=$1 PAGE=$2
failures=0
help=$(bash "$SCRIPT" --help 2> /dev/null)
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
exit "$failures"

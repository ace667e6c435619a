# Shared parts of the build, install and package tests. Checks go on after a failed one;
# finish exits 1 when any failed, 77 (skipped) when none failed but a part this machine
# lacks left checks out, 0 otherwise.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"

# check_file PATH...: each is a regular file.
check_file() {
  local f
  for f in "$@"; do
    [ -f "$f" ] && pass "$f is there" || fail "$f is missing"
  done
}

# check_page FILE: the roff of a man page renders without a warning of groff's.
check_page() {
  local warnings
  if ! command -v man > /dev/null; then
    not_checked "no man here to render $(basename "$1")"
    return
  fi
  warnings=$(MANWIDTH=80 man --warnings -l -P cat "$1" 2>&1 > /dev/null)
  [ -z "$warnings" ] && pass "$(basename "$1") renders without warnings" ||
    fail "$(basename "$1") renders with warnings: $warnings"
}

#!/usr/bin/env bash
# The reader's HTML pages in a real browser: writes the pages and the JSON of real runs
# (one three-process run, one with slow ranks, several runs, a comparison, and the trend
# page of a history) and has
# report_test.js open them in headless Chromium through puppeteer-core, which npm installs
# from the lock file into WORK the first time.
#
# Usage: run.sh READER FIXTURES WORK        (exit 77: Chromium, node or npm missing)
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"
READER=$(realpath "$1")
FIXTURES=$(realpath "$2")
WORK=$(realpath -m "$3/browser")
HERE=$(cd "$(dirname "$0")" && pwd)
SCALE=$HERE/../results/scale_run.py

CHROMIUM=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$CHROMIUM" ]; then skip "no Chromium (chromium) on this machine"; fi
if ! command -v node > /dev/null; then skip "no node on this machine"; fi

mkdir -p "$WORK"
cd "$WORK" || exit 1
if ! cmp -s "$HERE/package-lock.json" package-lock.json || [ ! -d node_modules/puppeteer-core ]; then
  if ! command -v npm > /dev/null; then skip "no npm to install puppeteer-core"; fi
  cp "$HERE/package.json" "$HERE/package-lock.json" .
  if ! npm ci --no-audit --no-fund --loglevel=error > npm.log 2>&1; then
    cat npm.log
    skip "npm could not install puppeteer-core (is the npm registry reachable?)"
  fi
fi

# page NAME KIND ARGS...: the page and the JSON of the same inputs.
page() {
  local name=$1 kind=$2
  shift 2
  "$READER" "$@" --format json -o "$name.json"
  local rc=$?
  "$READER" "$@" --format html -o "$name.html"
  if [ $? -ne "$rc" ] || [ ! -s "$name.html" ]; then echo "FAIL: $name: the html form did not write as the json did"; exit 1; fi
  PAGES+=("$WORK/$name.html:$WORK/$name.json:$kind")
}
PAGES=()
page np3 runs "$FIXTURES/np3_console_warnings.txt"
page np5_slow runs "$FIXTURES/np5_file_slow.txt"
page several runs "$FIXTURES/np3_file.txt" "$FIXTURES/np3_console_warnings.txt" "$FIXTURES/np5_file_slow.txt" \
  "$FIXTURES/truncated_file.txt"
page compare compare compare --baseline "$FIXTURES/np3_file.txt" "$FIXTURES/np5_file_slow.txt" \
  --candidate "$FIXTURES/np3_console_warnings.txt" "$FIXTURES/np3_console.txt"
# Five runs a side made from a real one: the file-handling rates 30 % down (slower), the
# transfer rates the same (no clear difference), 2 % noise.
python3 - "$SCALE" "$FIXTURES/np3_file.txt" <<'PY' || exit 1
import importlib.util, sys
spec = importlib.util.spec_from_file_location("scale_run", sys.argv[1])
scale_run = importlib.util.module_from_spec(spec)
spec.loader.exec_module(scale_run)
for i in range(5):
    noise = 1 + 0.01 * (i * 3 % 5 - 2)
    scale_run.scale_file(sys.argv[2], f"base{i}.txt", noise, noise)
    scale_run.scale_file(sys.argv[2], f"cand{i}.txt", 0.7 * noise, noise)
PY
BASE=() CAND=()
for i in 0 1 2 3 4; do BASE+=("$WORK/base$i.txt") CAND+=("$WORK/cand$i.txt"); done
page compare_mixed compare compare --baseline "${BASE[@]}" --candidate "${CAND[@]}"

# A history of 14 daily runs made from the same real run, 2 % noise independent from run to
# run: the file-handling rates 30 % down in the last four (a step to slower), the transfer
# rates steady; kept in an archive by archive add, the runs' days their files' modification
# times.
python3 - "$SCALE" "$FIXTURES/np3_file.txt" <<'PY' || exit 1
import importlib.util, os, random, sys
spec = importlib.util.spec_from_file_location("scale_run", sys.argv[1])
scale_run = importlib.util.module_from_spec(spec)
spec.loader.exec_module(scale_run)
random_numbers = random.Random(45)
for i in range(14):
    noise = 1 + random_numbers.uniform(-0.02, 0.02)
    scale_run.scale_file(sys.argv[2], f"history{i:02d}.txt", (0.7 if i >= 10 else 1) * noise, noise)
    os.utime(f"history{i:02d}.txt", (1790812800 + i * 86400,) * 2)
PY
rm -f history.sqlite
"$READER" archive add --db history.sqlite history[0-9][0-9].txt || { echo "FAIL: archive add"; exit 1; }
page history history history --db "$WORK/history.sqlite"

NODE_PATH="$WORK/node_modules" exec node "$HERE/report_test.js" "$CHROMIUM" "$WORK" "${PAGES[@]}"

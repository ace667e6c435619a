#!/usr/bin/env bash
# drives_results archive on the command line: exit statuses and messages, the default
# place of the database, a read-only directory as an ordinary user, a network file system
# refused (a FUSE mount), and the site's lines as docs/results.md and docs/systemd give
# them: jobs spooling at once, then the ingest of the timer's service and of the cron line,
# twice; the unit files checked by systemd-analyze.
#
# Usage: archive_cli.sh READER FIXTURES DOCS WORK
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../lib/driver.sh"
READER=$(realpath "$1")
FIXTURES=$(realpath "$2")
DOCS=$(realpath "$3")
WORK=$(realpath -m "$4/archive_cli")
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1

# expect_status WANT WHAT COMMAND...: runs COMMAND, output in out.txt and err.txt.
expect_status() {
  local want=$1 what=$2 rc
  shift 2
  "$@" > out.txt 2> err.txt < /dev/null
  rc=$?
  if [ "$rc" -eq "$want" ]; then pass "$what: status $rc"; else fail "$what: status $rc, expected $want"; sed 's/^/    /' err.txt out.txt; fi
}

# expect_same FILE TEXT WHAT: FILE holds exactly TEXT.
expect_same() {
  if [ "$(cat "$1")" = "$2" ]; then pass "$3"; else fail "$3: expected \"$2\", got:"; sed 's/^/    /' "$1"; fi
}

# expect_text FILE TEXT WHAT: FILE holds TEXT (fixed string).
expect_text() {
  if grep -qF -- "$2" "$1"; then pass "$3"; else fail "$3: no \"$2\" in $1:"; sed 's/^/    /' "$1" | head -20; fi
}

runs_in() { sqlite3 "$1" "SELECT count(*) FROM runs"; }

# ---- Usage and the add's own statuses ----
expect_status 2 "archive without a subcommand" "$READER" archive
expect_status 2 "archive add without inputs" "$READER" archive add --db a.sqlite
expect_text err.txt "archive add needs an INPUT or --spool DIR" "says what add needs"
expect_status 2 "standard input twice" "$READER" archive add --db a.sqlite - -
expect_status 2 "archive spool without a directory" "$READER" archive spool
expect_status 0 "archive --help" "$READER" archive add --help
expect_text out.txt "--spool" "add's help names --spool"

DB=$WORK/a.sqlite
expect_status 0 "add three runs" "$READER" archive add --db "$DB" "$FIXTURES/np3_file.txt" "$FIXTURES/np1_file.txt" \
  "$FIXTURES/truncated_file.txt"
expect_same out.txt "added 3 runs to $DB; the archive holds 3 runs" "the add says what it did"
expect_status 0 "the same runs again" "$READER" archive add --db "$DB" "$FIXTURES/np3_file.txt" "$FIXTURES/np1_file.txt"
expect_same out.txt "added 0 runs to $DB; 2 runs kept already; the archive holds 3 runs" "the same run kept once"
expect_status 0 "a run from standard input" sh -c "\"$READER\" archive add --db \"$DB\" - < \"$FIXTURES/np3_console.txt\""
expect_same out.txt "added 1 run to $DB; the archive holds 4 runs" "standard input read"
sleep 1  # the run's time from the clock differs; the run is the same
expect_status 0 "the same run from standard input again" sh -c "\"$READER\" archive add --db \"$DB\" - < \"$FIXTURES/np3_console.txt\""
expect_same out.txt "added 0 runs to $DB; 1 run kept already; the archive holds 4 runs" "standard input's run kept once"

# The same input given twice in one add or spool counts once, with a note, as the report
# counts it: the same file by another name, and a copy with the same bytes.
cp "$FIXTURES/np5_file_slow.txt" copy_of_np5.txt
ln -sf "$FIXTURES/np5_file_slow.txt" link_to_np5.txt
expect_status 0 "one run given three times" "$READER" archive add --db twice.sqlite "$FIXTURES/np5_file_slow.txt" \
  link_to_np5.txt copy_of_np5.txt
expect_same out.txt "added 1 run to twice.sqlite; the archive holds 1 run" "a run given three times added once"
expect_same err.txt "drives_results: input \"link_to_np5.txt\" is the same file as input \"$FIXTURES/np5_file_slow.txt\", counted once
drives_results: input \"copy_of_np5.txt\" has the same content as input \"$FIXTURES/np5_file_slow.txt\", counted once" \
  "the add's notes on the inputs counted once"
mkdir -p twice_spool
expect_status 0 "one run spooled three times" "$READER" archive spool twice_spool "$FIXTURES/np5_file_slow.txt" \
  link_to_np5.txt copy_of_np5.txt
expect_same out.txt "spooled 1 run into twice_spool" "a run given three times spooled once"
[ "$(ls twice_spool | wc -l)" = 1 ] && pass "one document in the spool" || fail "the spool holds $(ls twice_spool)"

# An input that is not a run among good ones: nothing of the add is kept.
expect_status 1 "an input that is not a run" "$READER" archive add --db "$DB" "$FIXTURES/np5_file_slow.txt" \
  "$FIXTURES/garbage.bin"
expect_text err.txt "; nothing was added" "the failed add says nothing was kept"
[ "$(runs_in "$DB")" = 4 ] && pass "the failed add kept nothing" || fail "the failed add changed the archive"
[ "$(sqlite3 "$DB" 'PRAGMA integrity_check')" = ok ] && pass "integrity after the failed add" || fail "integrity"

# Two adds at once: the second waits for the first's lock, and both are kept.
"$READER" archive add --db "$WORK/both.sqlite" "$FIXTURES"/clean_runs/np3_*_console.txt > both1.txt 2>&1 &
first=$!
"$READER" archive add --db "$WORK/both.sqlite" "$FIXTURES"/clean_runs/np4_*_console.txt > both2.txt 2>&1 &
second=$!
wait "$first" && wait "$second" && [ "$(runs_in "$WORK/both.sqlite")" = 10 ] &&
  pass "two adds at once: both kept" || fail "two adds at once: $(cat both1.txt both2.txt)"

cp "$FIXTURES/garbage.bin" not_sqlite.db
expect_status 1 "a database that is not SQLite" "$READER" archive add --db not_sqlite.db "$FIXTURES/np1_file.txt"
expect_same err.txt "drives_results: \"not_sqlite.db\" is not an SQLite database, so not an archive of drives_results; give another --db; nothing was added" \
  "names the file that is not SQLite"
cmp -s not_sqlite.db "$FIXTURES/garbage.bin" && pass "the file that is not SQLite untouched" || fail "it was changed"

# ---- The default place ----
mkdir -p home
expect_status 0 "add without --db" env -u DRIVES_DB -u XDG_DATA_HOME HOME="$WORK/home" "$READER" archive add \
  "$FIXTURES/np1_file.txt"
[ -s home/.local/share/drives/archive.sqlite ] && pass "default ~/.local/share/drives/archive.sqlite" ||
  fail "no archive in ~/.local/share/drives"
expect_status 0 "add under XDG_DATA_HOME" env -u DRIVES_DB XDG_DATA_HOME="$WORK/xdg" "$READER" archive add \
  "$FIXTURES/np1_file.txt"
[ -s xdg/drives/archive.sqlite ] && pass "default under XDG_DATA_HOME" || fail "no archive under XDG_DATA_HOME"
expect_status 0 "add under DRIVES_DB" env DRIVES_DB="$WORK/env.sqlite" "$READER" archive add "$FIXTURES/np1_file.txt"
[ -s env.sqlite ] && pass "DRIVES_DB sets the database" || fail "DRIVES_DB not followed"

# ---- A read-only directory, as an ordinary user meets it ----
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir -p ro && cp "$DB" ro/a.sqlite && chmod 0666 ro/a.sqlite && chmod 0755 ro "$WORK"
  chmod o+x "$(dirname "$WORK")" 2> /dev/null
  expect_status 1 "a read-only directory" "${AS_USER[@]}" "$READER" archive add --db "$WORK/ro/a.sqlite" \
    "$FIXTURES/np5_file_slow.txt"
  expect_text err.txt "cannot write in \"$WORK/ro\", the directory of the archive: Permission denied" \
    "names the read-only directory"
elif [ "$(id -u)" != 0 ]; then
  mkdir -p ro && cp "$DB" ro/a.sqlite && chmod 0555 ro
  expect_status 1 "a read-only directory" "$READER" archive add --db "$WORK/ro/a.sqlite" "$FIXTURES/np5_file_slow.txt"
  expect_text err.txt "the directory of the archive: Permission denied" "names the read-only directory"
  chmod 0755 ro
else
  not_checked "a read-only directory: no setpriv to become an ordinary user"
fi

# ---- A network file system: a FUSE mount (GlusterFS's kind) is refused, naming the spool ----
FUSE_PID=
fuse_down() {
  if [ -n "$FUSE_PID" ]; then
    fusermount3 -u "$WORK/fuse" 2> /dev/null || umount -l "$WORK/fuse" 2> /dev/null
    stop_pids -q 5 "$FUSE_PID"
    FUSE_PID=
  fi
}
trap fuse_down EXIT
HELLO=/usr/share/doc/libfuse3-dev/examples/hello.c
if [ -e /dev/fuse ] && [ -r "$HELLO" ] && command -v fusermount3 > /dev/null && pkg-config --exists fuse3 &&
  cc -o hello_fs "$HELLO" $(pkg-config --cflags --libs fuse3) 2> cc.txt; then
  mkdir -p fuse
  ./hello_fs -f fuse 2> fuse.txt &
  FUSE_PID=$!
  if wait_until 10 test -e fuse/hello; then
    expect_status 1 "a database on a FUSE mount" "$READER" archive add --db "$WORK/fuse/a.sqlite" "$FIXTURES/np1_file.txt"
    expect_text err.txt "lies on a network file system (fuse" "names the network file system"
    expect_text err.txt "drives_results archive spool DIR INPUT..." "names the spool instead"
  else
    not_checked "a FUSE mount did not come up: $(head -c 300 fuse.txt)"
  fi
  fuse_down
else
  not_checked "a network file system: no FUSE here (/dev/fuse, libfuse3-dev's example, fusermount3)"
fi

# ---- The site's lines: nightly jobs spool, the timer's service ingests ----
mkdir -p spool state
# The batch job's line of docs/results.md, run by eight jobs at once in their own working
# directories, two of which hold the same runs.
JOB_LINE=$(grep -m1 -E '^drives_results archive spool /shared/drives-spool results_korrowind_\*$' "$DOCS/results.md")
[ -n "$JOB_LINE" ] && pass "docs/results.md gives the batch job's line" || fail "no batch job's line in docs/results.md"
JOB_LINE=${JOB_LINE//\/shared\/drives-spool/$WORK/spool}
CLEAN=("$FIXTURES"/clean_runs/*_console.txt)
pids=()
for job in 0 1 2 3 4 5 6 7; do
  mkdir -p "job$job"
  first=$(((job % 7) * 2))
  for i in 0 1; do cp "${CLEAN[$(((first + i) % ${#CLEAN[@]}))]}" "job$job/results_korrowind_$i"; done
  (cd "job$job" && PATH="$(dirname "$READER"):$PATH" eval "$JOB_LINE" > out.txt 2> err.txt) &
  pids+=($!)
done
spool_failed=0
for pid in "${pids[@]}"; do wait "$pid" || spool_failed=1; done
[ "$spool_failed" = 0 ] && pass "eight jobs spooled at once" || fail "a job's spool failed: $(cat job*/err.txt)"
DOCUMENTS=$(ls spool | grep -cE '^[0-9a-f]{64}\.json$')
[ "$DOCUMENTS" = "${#CLEAN[@]}" ] && pass "one document per run ($DOCUMENTS)" ||
  fail "$DOCUMENTS documents for ${#CLEAN[@]} runs: $(ls -a spool)"
[ -z "$(ls -A spool | grep -vE '^[0-9a-f]{64}\.json$')" ] && pass "no temporary file left in the spool" ||
  fail "left in the spool: $(ls -A spool)"

# An input that is not a run: nothing is spooled.
expect_status 1 "spool of an input that is not a run" "$READER" archive spool spool "$FIXTURES/np1_file.txt" \
  "$FIXTURES/empty.txt"
[ "$(ls spool | wc -l)" = "$DOCUMENTS" ] && pass "the spool unchanged by the failed spool" || fail "the spool changed"
expect_status 1 "spool into a directory that is not there" "$READER" archive spool nowhere "$FIXTURES/np1_file.txt"
expect_text err.txt "cannot use the spool nowhere: No such file or directory" "names the missing spool"

# The service's command line, as the unit file has it, with this test's paths.
SERVICE=$DOCS/systemd/drives-archive-ingest.service
INGEST=$(sed -n 's/^ExecStart=//p' "$SERVICE")
INGEST=${INGEST//\/usr\/bin\/drives_results/$READER}
INGEST=${INGEST//\/shared\/drives-spool/$WORK/spool}
INGEST=${INGEST//\/var\/lib\/drives/$WORK/state}
expect_status 0 "the service's ingest" sh -c "$INGEST"
expect_same out.txt "added $DOCUMENTS runs to $WORK/state/archive.sqlite; the archive holds $DOCUMENTS runs" \
  "the ingest adds every spooled run"
expect_status 0 "the service's ingest again" sh -c "$INGEST"
expect_same out.txt "added 0 runs to $WORK/state/archive.sqlite; $DOCUMENTS spool documents ingested before; the archive holds $DOCUMENTS runs" \
  "the second ingest adds nothing and reads nothing again"
# The cron line: the same command under flock, as the user field's command.
CRON=$(grep -vE '^(#|$)' "$DOCS/systemd/drives-archive-ingest.cron" | cut -d' ' -f7-)
CRON=${CRON//\/usr\/bin\/drives_results/$READER}
CRON=${CRON//\/shared\/drives-spool/$WORK/spool}
CRON=${CRON//\/var\/lib\/drives/$WORK/state}
cp "$FIXTURES/np4_improvements_file.txt" job0/results_korrowind_new
(cd job0 && PATH="$(dirname "$READER"):$PATH" eval "$JOB_LINE" > out.txt 2>&1)
expect_status 0 "the cron line's ingest" sh -c "$CRON"
expect_same out.txt "" "the cron line says nothing on success"
[ "$(runs_in "$WORK/state/archive.sqlite")" = $((DOCUMENTS + 1)) ] && pass "the cron line ingests the new run" ||
  fail "the cron line's ingest: $(runs_in "$WORK/state/archive.sqlite") runs, expected $((DOCUMENTS + 1))"

if command -v systemd-analyze > /dev/null; then
  mkdir -p units
  sed "s|/usr/bin/drives_results|$READER|" "$SERVICE" > units/drives-archive-ingest.service
  cp "$DOCS/systemd/drives-archive-ingest.timer" units/
  expect_status 0 "systemd-analyze verify of the service and the timer" \
    systemd-analyze verify --man=no units/drives-archive-ingest.service units/drives-archive-ingest.timer
else
  not_checked "the unit files: no systemd-analyze"
fi

finish

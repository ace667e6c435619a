#!/usr/bin/env bash
# Watching storage over time, end to end: a reduced-size three-rank run of the benchmark,
# `drives_results --textfile-dir` into a directory of this test's own (a file per rank-0
# host and process count), Debian's node_exporter serving it through its textfile
# collector and Debian's Prometheus scraping that with the docs' alert rules loaded, both
# on free loopback ports with their configuration and storage in the test's directory,
# both stopped by PID. Beside the run, copies of its result file under other host names,
# each written by a job of its own at the same time: one holding a double quote, a
# backslash and a line feed, 30 days old; two that differ only in a byte that is not
# UTF-8. Through Prometheus's HTTP API: the run's overall LowWrite rate equals the
# report's figure at %g precision, the worker hosts' rates add up to it,
# node_textfile_scrape_error is 0 and node_exporter logs no error (no series twice), every
# host name comes back as a label value of its own, every alert rule evaluates without
# error on these series, and DrivesRunTooOld fires for the old copy alone. A history of
# copies of the run, archived and judged with `drives_results history --textfile-dir` into
# the same directory: DrivesHistorySlower fires for each series it found slower. promtool checks
# the files written and the docs' alert rules (tests/prometheus/alerts_test.yml); the
# rules quoted in docs/results.md are those of docs/prometheus/drives-alerts.yml.
#
# Skips (77) where prometheus, prometheus-node-exporter, promtool or python3 is missing.
#
# Usage: textfile.sh READER SOURCE_DIR MPIEXEC NUMPROC_FLAG EXE WORK [MPIEXEC_FLAGS...]
READER=$1
SOURCE_DIR=$2
shift 2
source "$SOURCE_DIR/tests/e2e/common.sh"
parse_args "$@"

PROMETHEUS=$(command -v prometheus) || skip "no prometheus (Debian's package prometheus)"
NODE_EXPORTER=$(command -v prometheus-node-exporter) ||
  skip "no prometheus-node-exporter (Debian's package prometheus-node-exporter)"
PROMTOOL=$(command -v promtool) || skip "no promtool (Debian's package prometheus)"
command -v python3 > /dev/null || skip "no python3 to read Prometheus's answers"

OUT=$WORK/prometheus_textfile
fresh_dir "$OUT"
OUT=$(cd "$OUT" && pwd -P)
RUN=$OUT/run
TEXTFILES=$OUT/textfile
mkdir -p "$RUN" "$TEXTFILES" "$OUT/prometheus-data"

PIDS=()
stop_all() {
  [ ${#PIDS[@]} -eq 0 ] || stop_pids 10 "${PIDS[@]}" || fail "a server ignored TERM"
  PIDS=()
}
trap stop_all EXIT

# A free loopback port: bound and let go by the kernel's choice; taken again at once.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# ---- The run and its file ----

cd "$RUN" || exit 1
run_job START END RC "$OUT/console.txt" "$OUT/stderr.txt" \
  "$MPIEXEC" "${MPIEXEC_FLAGS[@]}" "$NUMPROC_FLAG" 3 "$EXE"
[ "$RC" -eq 0 ] && pass "the three-rank run: exit status 0" || fail "the three-rank run: exit status $RC"
shopt -s nullglob
results=("$RUN"/results_korrowind_*)
shopt -u nullglob
if [ "${#results[@]}" -ne 1 ]; then
  fail "expected one result file in $RUN, found ${#results[@]}"
  finish
fi
RESULT=${results[0]}
# The report's overall LowWrite rate: the first overall line of the low block.
REPORT_LOW_WRITE=$(awk '/^Low writing/ { low = 1 } low && /^Overall, It was: / { print $4; exit }' "$RESULT")
[ -n "$REPORT_LOW_WRITE" ] || fail "no overall LowWrite line in the result file"
RUN_HOST=$(sed -n 's/^ @ \(.*\)\.txt$/\1/p' <<< "${RESULT##*$'\n'}")
[ -n "$RUN_HOST" ] || fail "no host in the result file's name"

# The same run under a host name of a double quote, a backslash and a line feed, 30 days
# ago, and under two names that differ only in a byte that is not UTF-8 (figures a little
# apart, so that the reader counts each copy as a run of its own).
HOSTILE=$'odd"host\\name\nline'
MONTH_AGO=$(python3 -c 'import time; print(time.asctime(time.gmtime(time.time() - 30 * 86400)))')
COPY=$RUN/"results_korrowind_freebsd_ppc64_clusters @ UTC time $MONTH_AGO"$'\n @ '"$HOSTILE.txt"
NAME_PREFIX="${RESULT%$'\n'*}"$'\n @ '
COPY_FF=${NAME_PREFIX}w$'\xff'.txt
COPY_FE=${NAME_PREFIX}w$'\xfe'.txt
python3 "$SOURCE_DIR/tests/results/scale_run.py" "$RESULT" "$COPY" 1.01 &&
  python3 "$SOURCE_DIR/tests/results/scale_run.py" "$RESULT" "$COPY_FF" 1.02 &&
  python3 "$SOURCE_DIR/tests/results/scale_run.py" "$RESULT" "$COPY_FE" 1.03 ||
  fail "cannot write the copies under other host names"

# Each as a job of its own, all at once, as jobs that end together on one node.
umask 077  # the files are for node_exporter's user all the same: 0644
writers=()
n=0
for input in "$RESULT" "$COPY" "$COPY_FF" "$COPY_FE"; do
  "$READER" --textfile-dir "$TEXTFILES" "$input" > "$OUT/reader$n.out" 2> "$OUT/reader$n.err" &
  writers+=($!)
  n=$((n + 1))
done
n=0
for pid in "${writers[@]}"; do
  if wait "$pid"; then
    pass "drives_results --textfile-dir, job $n: exit status 0"
  else
    fail "drives_results --textfile-dir, job $n: exit status $? ($(head -c 300 "$OUT/reader$n.err"))"
  fi
  n=$((n + 1))
done
umask 022
shopt -s nullglob
proms=("$TEXTFILES"/*.prom)
shopt -u nullglob
[ "${#proms[@]}" -eq 4 ] && pass "four jobs, four files in the directory" ||
  fail "the textfile directory holds: $(ls -A "$TEXTFILES" | tr '\n' ' ')"
PROM=$TEXTFILES/drives_run_np3_$RUN_HOST.prom
[ -f "$PROM" ] && pass "the run's file is drives_run_np3_$RUN_HOST.prom" || fail "no drives_run_np3_$RUN_HOST.prom"
for prom in "${proms[@]}"; do
  [ "$(stat -c %a "$prom" 2> /dev/null)" = 644 ] && pass "${prom##*/} has mode 0644" ||
    fail "${prom##*/} has mode $(stat -c %a "$prom" 2> /dev/null)"
  if "$PROMTOOL" check metrics < "$prom" > "$OUT/promtool.out" 2>&1; then
    pass "promtool check metrics accepts ${prom##*/}"
  else
    fail "promtool check metrics ${prom##*/}: $(head -c 500 "$OUT/promtool.out")"
  fi
done

# A history of the run: 14 copies of its result file a day apart, up to yesterday, 2 %
# noise independent from run to run, the file-handling rates 30 % down in the last four; kept in an archive of the
# test's own, judged into the same directory (status 4: slower).
HISTORY=$OUT/history
mkdir -p "$HISTORY"
python3 - "$SOURCE_DIR/tests/results/scale_run.py" "$RESULT" "$HISTORY" "$RUN_HOST" << 'EOF' || fail "cannot write the history's runs"
import importlib.util, random, sys, time
spec = importlib.util.spec_from_file_location("scale_run", sys.argv[1])
scale_run = importlib.util.module_from_spec(spec)
spec.loader.exec_module(scale_run)
random_numbers = random.Random(45)
for i in range(14):
    when = time.asctime(time.gmtime(time.time() - (14 - i) * 86400))
    noise = 1 + random_numbers.uniform(-0.02, 0.02)
    name = f"{sys.argv[3]}/results_korrowind_freebsd_ppc64_clusters @ UTC time {when}\n @ {sys.argv[4]}.txt"
    scale_run.scale_file(sys.argv[2], name, (0.7 if i >= 10 else 1) * noise, noise)
EOF
"$READER" archive add --db "$OUT/archive.sqlite" "$HISTORY"/results_korrowind_* > "$OUT/archive.out" 2>&1 ||
  fail "archive add of the history's runs: $(head -c 300 "$OUT/archive.out")"
"$READER" history --db "$OUT/archive.sqlite" --format json -o "$OUT/history.json" 2> "$OUT/history.err"
"$READER" history --db "$OUT/archive.sqlite" --textfile-dir "$TEXTFILES" 2>> "$OUT/history.err"
RC=$?
[ "$RC" -eq 4 ] && pass "drives_results history --textfile-dir: exit status 4 (slower)" ||
  fail "drives_results history --textfile-dir: exit status $RC ($(head -c 300 "$OUT/history.err"))"
if "$PROMTOOL" check metrics < "$TEXTFILES/drives_history.prom" > "$OUT/promtool.out" 2>&1; then
  pass "promtool check metrics accepts drives_history.prom"
else
  fail "promtool check metrics drives_history.prom: $(head -c 500 "$OUT/promtool.out")"
fi

# The docs' alert rules: quoted whole in docs/results.md, and fire only where they should.
rules=$SOURCE_DIR/docs/prometheus/drives-alerts.yml
if python3 - "$SOURCE_DIR/docs/results.md" "$rules" << 'EOF'; then
import sys
doc, rules = (open(p).read() for p in sys.argv[1:3])
sys.exit(0 if "```yaml\n" + rules + "```\n" in doc else 1)
EOF
  pass "docs/results.md quotes docs/prometheus/drives-alerts.yml whole"
else
  fail "docs/results.md does not quote docs/prometheus/drives-alerts.yml as it is"
fi
if (cd "$SOURCE_DIR/tests/prometheus" && "$PROMTOOL" test rules alerts_test.yml) > "$OUT/rules.out" 2>&1; then
  pass "promtool test rules: the alert rules fire where they should and nowhere else"
else
  cat "$OUT/rules.out"
  fail "promtool test rules alerts_test.yml"
fi

# ---- node_exporter and Prometheus on loopback ----

EXPORTER_PORT=$(free_port)
"$NODE_EXPORTER" --web.listen-address="127.0.0.1:$EXPORTER_PORT" --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$TEXTFILES" > "$OUT/node_exporter.log" 2>&1 &
PIDS+=($!)
metrics() { curl -fsS "http://127.0.0.1:$EXPORTER_PORT/metrics" > "$OUT/metrics.txt" 2> /dev/null; }
if ! command -v curl > /dev/null; then
  metrics() {
    python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())' \
      "http://127.0.0.1:$EXPORTER_PORT/metrics" > "$OUT/metrics.txt" 2> /dev/null
  }
fi
if ! wait_until 30 metrics; then
  cat "$OUT/node_exporter.log"
  fail "node_exporter does not answer on 127.0.0.1:$EXPORTER_PORT within 30 s"
  stop_all
  finish
fi
grep -q '^drives_run_info' "$OUT/metrics.txt" && pass "node_exporter serves the files" ||
  fail "node_exporter's metrics hold no drives_run_info"

PROMETHEUS_PORT=$(free_port)
cat > "$OUT/prometheus.yml" << EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ["127.0.0.1:$EXPORTER_PORT"]
EOF
"$PROMETHEUS" --config.file="$OUT/prometheus.yml" --storage.tsdb.path="$OUT/prometheus-data" \
  --web.listen-address="127.0.0.1:$PROMETHEUS_PORT" > "$OUT/prometheus.log" 2>&1 &
PIDS+=($!)

# query PROMQL: the answer's samples as "LABELS_JSON<TAB>VALUE" lines into $OUT/answer.txt.
query() {
  python3 - "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/query" "$1" > "$OUT/answer.txt" 2> /dev/null << 'EOF'
import json, sys, urllib.parse, urllib.request
url = sys.argv[1] + "?" + urllib.parse.urlencode({"query": sys.argv[2]})
answer = json.load(urllib.request.urlopen(url, timeout=5))
if answer["status"] != "success" or not answer["data"]["result"]:
    sys.exit(1)
for sample in answer["data"]["result"]:
    print(json.dumps(sample["metric"], sort_keys=True) + "\t" + sample["value"][1])
EOF
}
if ! wait_until 60 query 'drives_run_info'; then
  tail -20 "$OUT/prometheus.log"
  fail "Prometheus has not scraped drives_run_info within 60 s"
  stop_all
  finish
fi

# The run's overall LowWrite rate, in accesses per second; the report's is in millions.
PROMQL="drives_overall_accesses_per_second{measurement=\"LowWrite\",rank0_host=\"$RUN_HOST\"}"
if query "$PROMQL"; then
  got=$(cut -f2 "$OUT/answer.txt")
  got_g=$(python3 -c 'import sys; print("%g" % (float(sys.argv[1]) / 1e6))' "$got")
  [ "$got_g" = "$REPORT_LOW_WRITE" ] &&
    pass "the overall LowWrite rate through Prometheus, $got/s, is the report's $REPORT_LOW_WRITE millions at %g" ||
    fail "the overall LowWrite rate through Prometheus is $got/s (%g of millions: $got_g), the report's $REPORT_LOW_WRITE"
else
  fail "no answer to $PROMQL"
fi

if query 'node_textfile_scrape_error'; then
  [ "$(cut -f2 "$OUT/answer.txt")" = 0 ] && pass "node_textfile_scrape_error is 0" ||
    fail "node_textfile_scrape_error is $(cut -f2 "$OUT/answer.txt")"
else
  fail "no answer to node_textfile_scrape_error"
fi

grep -qi 'level=error' "$OUT/node_exporter.log" &&
  fail "node_exporter logs errors: $(grep -i 'level=error' "$OUT/node_exporter.log" | head -3)" ||
  pass "node_exporter logs no error (no series twice)"

if query 'drives_run_info'; then
  if python3 - "$OUT/answer.txt" "$HOSTILE" "$RUN_HOST" 'w\xFF' 'w\xFE' << 'EOF'; then
import json, sys
hosts = sorted(json.loads(line.split("\t")[0]).get("rank0_host") for line in open(sys.argv[1]))
expected = sorted(sys.argv[2:6])
print("rank0_host of drives_run_info:", json.dumps(hosts))
sys.exit(0 if hosts == expected else 1)
EOF
    pass "each host name comes back as a label value of its own, a quote, backslash and line feed as they were"
  else
    fail "the rank0_host label values differ from the hosts of the runs"
  fi
fi

# The worker hosts' rates add up to the overall rate.
if query "sum by (measurement) (drives_worker_accesses_per_second{rank0_host=\"$RUN_HOST\"}) / on (measurement) drives_overall_accesses_per_second{rank0_host=\"$RUN_HOST\"}"; then
  awk -F'\t' '{ if ($2 < 0.9999 || $2 > 1.0001) bad = 1 } END { exit bad || NR != 2 }' "$OUT/answer.txt" &&
    pass "sum by (measurement) of the worker hosts' rates is the overall rate" ||
    fail "the worker hosts' rates over the overall rate: $(cut -f2 "$OUT/answer.txt" | tr '\n' ' ')"
else
  fail "no answer to the sum of the worker hosts' rates"
fi

# The alert rules on these series: every one of the docs' file evaluated without error;
# DrivesRunTooOld for the copy of 30 days ago alone.
RULE_COUNT=$(grep -c '^ *- alert: ' "$rules")
rules_health() {
  python3 - "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/rules" "$RULE_COUNT" > "$OUT/rules_health.txt" 2>&1 << 'EOF'
import json, sys, urllib.request
answer = json.load(urllib.request.urlopen(sys.argv[1], timeout=5))
rules = [r for g in answer["data"]["groups"] for r in g["rules"]]
for r in rules:
    print(r["name"], r["health"], r.get("lastError", ""))
sys.exit(0 if len(rules) == int(sys.argv[2]) and all(r["health"] == "ok" for r in rules) else 1)
EOF
}
if wait_until 60 rules_health; then
  pass "Prometheus evaluates the docs' $RULE_COUNT alert rules without error"
else
  cat "$OUT/rules_health.txt"
  fail "not every one of the docs' $RULE_COUNT alert rules evaluates: $(grep -v ' ok' "$OUT/rules_health.txt" | head -3)"
fi
too_old() {
  query 'ALERTS{alertname="DrivesRunTooOld",alertstate="firing"}' &&
    python3 - "$OUT/answer.txt" "$HOSTILE" > "$OUT/too_old.txt" << 'EOF'
import json, sys
hosts = [json.loads(line.split("\t")[0]).get("rank0_host") for line in open(sys.argv[1])]
print("DrivesRunTooOld:", json.dumps(hosts))
sys.exit(0 if hosts == [sys.argv[2]] else 1)
EOF
}
if wait_until 60 too_old; then
  pass "DrivesRunTooOld fires for the run of 30 days ago alone"
else
  fail "DrivesRunTooOld does not fire for the run of 30 days ago alone: $(cat "$OUT/too_old.txt" 2> /dev/null)"
fi

# DrivesHistorySlower for each series the history found slower, and for no other.
history_slower() {
  query 'ALERTS{alertname="DrivesHistorySlower",alertstate="firing"}' &&
    python3 - "$OUT/answer.txt" "$OUT/history.json" > "$OUT/history_slower.txt" << 'EOF'
import json, sys
fired = sorted((m["measurement"], m["scope"], m.get("host", "")) for m in
               (json.loads(line.split("\t")[0]) for line in open(sys.argv[1])))
slower = sorted((s["measurement"], s["scope"], s["host"] or "") for s in json.load(open(sys.argv[2]))["series"]
                if s["state"] == "slower")
print("DrivesHistorySlower:", fired, "slower:", slower)
sys.exit(0 if fired == slower and len(slower) >= 2 else 1)
EOF
}
if wait_until 60 history_slower; then
  pass "DrivesHistorySlower fires for each series the history found slower, and for no other"
else
  fail "DrivesHistorySlower: $(cat "$OUT/history_slower.txt" 2> /dev/null)"
fi

# The docs' Grafana query of each measurement answers with the run's overall rate.
mapfile -t PANELS < <(python3 - "$SOURCE_DIR/docs/results.md" << 'EOF'
import re, sys
section = open(sys.argv[1]).read().split("### Grafana", 1)[-1].split("\n#", 1)[0]
for measurement, promql in re.findall(r"^\| (\w+) \| `([^`]+)` \|$", section, re.M):
    print(measurement + "\t" + promql)
EOF
)
[ "${#PANELS[@]}" -eq 6 ] && pass "docs/results.md gives a Grafana query for each of the six measurements" ||
  fail "docs/results.md gives ${#PANELS[@]} Grafana queries, expected 6"
for panel in "${PANELS[@]}"; do
  measurement=${panel%%$'\t'*}
  if query "${panel#*$'\t'}" && grep -q "\"measurement\": \"$measurement\", .*\"rank0_host\": \"$RUN_HOST\"" "$OUT/answer.txt"; then
    pass "the docs' Grafana query of $measurement answers with the run's overall rate"
  else
    fail "the docs' Grafana query of $measurement: no answer for host $RUN_HOST"
  fi
done

stop_all
finish

#!/usr/bin/env bash
# Watching storage over time, end to end: a reduced-size three-rank run of the benchmark,
# `drives_results --textfile-dir` into a directory of this test's own, Debian's
# node_exporter serving it through its textfile collector and Debian's Prometheus scraping
# that, both on free loopback ports with their configuration and storage in the test's
# directory, both stopped by PID. Through Prometheus's HTTP API: the run's overall
# LowWrite rate equals the report's figure at %g precision, node_textfile_scrape_error is
# 0, and a host name holding a double quote, a backslash and a line feed (a copy of the
# result file under such a name) comes back as the same label value. promtool checks the
# file written and the docs' alert rules (tests/prometheus/alerts_test.yml); the rules
# quoted in docs/results.md are those of docs/prometheus/drives-alerts.yml.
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

# The same run under a host name of a double quote, a backslash and a line feed, at an
# earlier time, so that both are the latest of their host (figures a little apart, so
# that the reader counts the copy as a run of its own).
HOSTILE=$'odd"host\\name\nline'
COPY=$RUN/$'results_korrowind_freebsd_ppc64_clusters @ UTC time Sun Dec 13 09:00:00 2026\n @ '"$HOSTILE.txt"
python3 "$SOURCE_DIR/tests/results/scale_run.py" "$RESULT" "$COPY" 1.01 ||
  fail "cannot write the copy under the odd host name"

umask 077  # the file is for node_exporter's user all the same: 0644
if "$READER" --textfile-dir "$TEXTFILES" "$RESULT" "$COPY" > "$OUT/reader.out" 2> "$OUT/reader.err"; then
  pass "drives_results --textfile-dir: exit status 0"
else
  fail "drives_results --textfile-dir: exit status $? ($(head -c 300 "$OUT/reader.err"))"
fi
umask 022
PROM=$TEXTFILES/drives.prom
[ "$(ls -A "$TEXTFILES")" = drives.prom ] && pass "drives.prom alone in the directory" ||
  fail "the textfile directory holds: $(ls -A "$TEXTFILES" | tr '\n' ' ')"
[ "$(stat -c %a "$PROM" 2> /dev/null)" = 644 ] && pass "drives.prom has mode 0644" ||
  fail "drives.prom has mode $(stat -c %a "$PROM" 2> /dev/null)"
if "$PROMTOOL" check metrics < "$PROM" > "$OUT/promtool.out" 2>&1; then
  pass "promtool check metrics accepts drives.prom"
else
  fail "promtool check metrics: $(head -c 500 "$OUT/promtool.out")"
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
grep -q '^drives_run_info' "$OUT/metrics.txt" && pass "node_exporter serves drives.prom" ||
  fail "node_exporter's metrics hold no drives_run_info"

PROMETHEUS_PORT=$(free_port)
cat > "$OUT/prometheus.yml" << EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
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
PROMQL="drives_accesses_per_second{measurement=\"LowWrite\",role=\"overall\",host=\"$RUN_HOST\"}"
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

if query 'drives_run_info'; then
  if python3 - "$OUT/answer.txt" "$HOSTILE" "$RUN_HOST" << 'EOF'; then
import json, sys
hosts = sorted(json.loads(line.split("\t")[0]).get("host") for line in open(sys.argv[1]))
expected = sorted(sys.argv[2:4])
print("hosts of drives_run_info:", json.dumps(hosts))
sys.exit(0 if hosts == expected else 1)
EOF
    pass "the host name holding a quote, a backslash and a line feed comes back as the same label value"
  else
    fail "the host label values differ from the hosts of the runs"
  fi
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
  if query "${panel#*$'\t'}" && grep -q "\"host\": \"$RUN_HOST\", .*\"measurement\": \"$measurement\"" "$OUT/answer.txt"; then
    pass "the docs' Grafana query of $measurement answers with the run's overall rate"
  else
    fail "the docs' Grafana query of $measurement: no answer for host $RUN_HOST"
  fi
done

stop_all
finish

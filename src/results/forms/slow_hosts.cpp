// The "slow-hosts" form: one line per worker host of each run, words separated by single
// spaces, so that a shell script reads it with `read` or awk and needs no JSON parser:
//
//   HOST ok
//   HOST slow MEASUREMENT RATIO RATE MEDIAN [MEASUREMENT RATIO RATE MEDIAN ...]
//   HOST unjudged
//
// "slow": one of the host's ranks was slow in each measurement named, worst first; RATIO
// is that rank's rate over MEDIAN, the median of the workers of the other hosts (two
// decimals, as the table shows it); RATE and MEDIAN are in the measurement's unit (files/s
// or MB/s), with the six significant digits the benchmark prints. "ok": judged in at least
// one measurement (a valid rate in a measurement long enough to judge, beside another
// host's workers) and slow in none. "unjudged": no measurement could judge the host (every
// worker on this one host, or every measurement too short). Hosts come in the order of their first
// rank; runs in input order, so that a host may appear once per run. A worker whose host the
// output never names (a run cut off before the workers' lines) has no line. Bytes of a host name
// that would split a word or a line are written as \xNN.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "results/forms/slow_hosts.h"
#include "results/model/text.h"

namespace results {

namespace {

std::string word(const std::string& text) {
  return hex_escaped(text, [](unsigned char c) { return c <= ' ' || c == 0x7f || c == '\\'; });
}

struct HostLine {
  std::string host;
  bool judged = false;
  struct Slow {
    int measurement;
    double ratio, rate, median;
  };
  std::vector<Slow> slow;  // the host's slowest rank in each measurement where one was slow
};

class SlowHostsWriter : public ReportWriter {
 public:
  explicit SlowHostsWriter(std::ostream& out) : out_(out) {}

  void run(std::size_t, const Run& run, const RunStats& stats) override {
    std::vector<HostLine> lines;
    const auto line_of = [&](const std::string& host) -> HostLine& {
      for (HostLine& l : lines)
        if (l.host == host) return l;
      lines.push_back({host, false, {}});
      return lines.back();
    };
    for (std::size_t rank = 1; rank < run.hosts.size(); ++rank) line_of(run.hosts[rank]);
    for (int m = 0; m < kMeasurementCount; ++m) {
      const MeasurementStats& ms = stats.measurements[m];
      for (std::size_t rank = 1; rank < ms.judged.size() && rank < run.hosts.size(); ++rank)
        if (ms.judged[rank]) line_of(run.hosts[rank]).judged = true;
      for (const SlowRank& s : ms.slow) {
        HostLine& l = line_of(s.host);
        auto same = std::find_if(l.slow.begin(), l.slow.end(), [&](const HostLine::Slow& x) { return x.measurement == m; });
        if (same == l.slow.end())
          l.slow.push_back({m, s.ratio, s.rate, s.reference});
        else if (s.ratio < same->ratio)
          *same = {m, s.ratio, s.rate, s.reference};
      }
    }
    for (HostLine& l : lines) {
      if (l.host.empty()) continue;  // a worker the output never named (a run cut off early)
      out_ << word(l.host);
      if (!l.slow.empty()) {
        std::stable_sort(l.slow.begin(), l.slow.end(),
                         [](const HostLine::Slow& a, const HostLine::Slow& b) { return a.ratio < b.ratio; });
        out_ << " slow";
        for (const HostLine::Slow& s : l.slow) {
          char figures[96];
          std::snprintf(figures, sizeof figures, " %.2f %.6g %.6g", s.ratio, s.rate, s.median);
          out_ << ' ' << measurement_key(s.measurement) << figures;
        }
      } else {
        out_ << (l.judged ? " ok" : " unjudged");
      }
      out_ << '\n';
    }
  }

 private:
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_slow_hosts_writer(std::ostream& out) {
  return std::make_unique<SlowHostsWriter>(out);
}

}  // namespace results

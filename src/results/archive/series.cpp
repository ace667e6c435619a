/*
 * Turns the archive's rows into series of points. load_series walks the runs in time order and,
 * for each run, reruns two prepared statements: one for its figures, one for its summaries. Rank
 * 0's rates and the overall figures become points at once, while workers' rates are set aside and
 * reduced to one median per host at the end of the run. Figures have to be read before summaries,
 * because an overall point's validity depends on the workers' warnings. Points pass the host
 * filter on their way into Gather, which appends them to the series of their key and hands the
 * series back in key order.
 */
#include "results/archive/series.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "results/archive/database.h"

namespace results::archive {

namespace {

using history::Point;
using history::Scope;
using history::Series;
using history::SeriesKey;

using KeyTuple = std::tuple<int, int, std::string, int, std::string>;  // measurement, processes, rank0_host, scope, host

// The order of the tuple's fields is the order of the returned series. Scope compares by its
// enumerator's integer value, so renumbering the enumeration would reorder the result.
KeyTuple tuple_of(const SeriesKey& k) {
  return {k.measurement, k.processes, k.rank0_host, static_cast<int>(k.scope), k.host};
}

/// The series being gathered, found by key.
class Gather {
 public:
  // A new key is given the index its series is about to take: with two series stored, the third
  // key maps to 2 and the push makes that true. The tuple copies the key before the key is moved
  // from. Points keep their order of arrival, so the caller must add them oldest first.
  void add(SeriesKey key, const Point& point) {
    auto [at, fresh] = index_.try_emplace(tuple_of(key), series_.size());
    if (fresh) series_.push_back({std::move(key), {}});
    series_[at->second].points.push_back(point);
  }
  // Walks the map, not the vector, so series come out sorted by key instead of by first
  // appearance. They are moved out, which leaves the gatherer spent.
  std::vector<Series> take() {
    std::vector<Series> out;
    out.reserve(series_.size());
    for (const auto& [key, index] : index_) out.push_back(std::move(series_[index]));
    return out;
  }

 private:
  // Holds positions, not pointers, since series_ may reallocate as it grows.
  std::map<KeyTuple, std::size_t> index_;
  std::vector<Series> series_;
};

// With host "a", a run whose rank 0 ran on "a" passes with all its series; a run led by "b" passes
// only with the worker series of "a".
bool wanted(const SeriesFilter& filter, const SeriesKey& key) {
  return filter.host.empty() || key.rank0_host == filter.host || (key.scope == Scope::Host && key.host == filter.host);
}

// One worker's figure in the current run; rate is NaN where the row has none.
struct RankRate {
  std::string host;
  double rate;
  bool valid;
};

// Sorts the caller's vector in place. It must hold at least one value and no NaN, which would
// break the sort's ordering. {40, 10, 30, 20} gives (20 + 30) / 2 = 25.
double median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

std::vector<Series> load_series(const std::string& db_path, const SeriesFilter& filter) {
  OpenOptions options;
  options.read_only = true;
  Database db(db_path, options);
  sqlite3* handle = db.handle();
  // Runs in time order; each run's figures and summaries by its key (both tables are kept
  // in (run, measurement[, rank]) order), so memory grows with the points returned only.
  Statement runs(handle, "SELECT id, time, processes, rank0_host FROM runs WHERE time >= ?1 ORDER BY time, id",
                 db_path);
  // Without a lower bound the smallest integer is bound, so one statement serves both cases.
  sqlite3_bind_int64(runs.get(), 1, filter.since ? *filter.since : INT64_MIN);
  // Parameter ?2 exists only in the filtered texts, so the binds below repeat this same test.
  // Measurement 0 is a real one; negative means all.
  const char* figures_sql = filter.measurement >= 0
                                ? "SELECT measurement, rank, host, rate, warned FROM figures WHERE run = ?1 AND "
                                  "measurement = ?2 ORDER BY measurement, rank"
                                : "SELECT measurement, rank, host, rate, warned FROM figures WHERE run = ?1 "
                                  "ORDER BY measurement, rank";
  const char* summaries_sql = filter.measurement >= 0
                                  ? "SELECT measurement, overall FROM summaries WHERE run = ?1 AND measurement = ?2"
                                  : "SELECT measurement, overall FROM summaries WHERE run = ?1";
  Statement figures(handle, figures_sql, db_path);
  Statement summaries(handle, summaries_sql, db_path);
  Gather gather;
  std::array<std::vector<RankRate>, kMeasurementCount> workers;
  std::array<bool, kMeasurementCount> worker_warned{};
  while (runs.step()) {
    const std::int64_t id = sqlite3_column_int64(runs.get(), 0);
    const std::int64_t time = sqlite3_column_int64(runs.get(), 1);
    const int processes = sqlite3_column_int(runs.get(), 2);
    const auto* host_text = reinterpret_cast<const char*>(sqlite3_column_text(runs.get(), 3));
    const std::string rank0_host = host_text ? host_text : "";
    const auto key = [&](int m, Scope scope, const std::string& host) {
      SeriesKey k;
      k.measurement = m;
      k.scope = scope;
      k.host = host;
      k.processes = processes;
      k.rank0_host = rank0_host;
      return k;
    };
    // Points that are not valid are still kept in their series, only marked: an unwarned rate of 0
    // is stored with valid false.
    const auto point = [&](double value, bool valid) {
      Point p;
      p.time = time;
      p.value = value;
      p.run = id;
      p.valid = valid && std::isfinite(value) && value > 0;
      return p;
    };
    const auto put = [&](SeriesKey k, const Point& p) {
      if (wanted(filter, k)) gather.add(std::move(k), p);
    };
    for (auto& w : workers) w.clear();
    worker_warned.fill(false);

    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first.
    figures.reset();
    sqlite3_bind_int64(figures.get(), 1, id);
    if (filter.measurement >= 0) sqlite3_bind_int(figures.get(), 2, filter.measurement);
    while (figures.step()) {
      sqlite3_stmt* f = figures.get();
      const int m = sqlite3_column_int(f, 0);
      // m indexes the fixed arrays below, so a row outside their range is skipped.
      if (m < 0 || m >= kMeasurementCount) continue;
      const int rank = sqlite3_column_int(f, 1);
      // SQLite reads a NULL as 0.0, so the type is asked first and a missing rate becomes NaN.
      const bool present = sqlite3_column_type(f, 3) != SQLITE_NULL;
      const double rate = present ? sqlite3_column_double(f, 3) : std::nan("");
      const bool warned = sqlite3_column_int(f, 4) != 0;
      // Rank 0's warning affects its own point only; it never reaches worker_warned.
      if (rank == 0) {
        put(key(m, Scope::Rank0, std::string()), point(rate, present && !warned));
        continue;
      }
      const auto* h = reinterpret_cast<const char*>(sqlite3_column_text(f, 2));
      workers[m].push_back({h ? h : "", rate, present && !warned && std::isfinite(rate) && rate > 0});
      worker_warned[m] = worker_warned[m] || warned;
    }
    summaries.reset();
    sqlite3_bind_int64(summaries.get(), 1, id);
    if (filter.measurement >= 0) sqlite3_bind_int(summaries.get(), 2, filter.measurement);
    while (summaries.step()) {
      sqlite3_stmt* s = summaries.get();
      const int m = sqlite3_column_int(s, 0);
      // A NULL overall figure gives no point, unlike a missing rank 0 rate, which gives one that
      // is not valid.
      if (m < 0 || m >= kMeasurementCount || sqlite3_column_type(s, 1) == SQLITE_NULL) continue;
      put(key(m, Scope::Overall, std::string()), point(sqlite3_column_double(s, 1), !worker_warned[m]));
    }
    for (int m = 0; m < kMeasurementCount; ++m) {
      std::vector<RankRate>& ranks = workers[m];
      // Brings each host's ranks together, as the grouping below compares neighbours only.
      std::stable_sort(ranks.begin(), ranks.end(), [](const RankRate& a, const RankRate& b) { return a.host < b.host; });
      std::vector<double> rates;
      for (std::size_t from = 0; from < ranks.size();) {
        std::size_t to = from;
        bool valid = true;
        rates.clear();
        // Hosts a, a, b give the groups [0, 2) and [2, 3). Rates of 100, NaN and 300 on one host
        // give the median 200, but the missing one makes the point not valid.
        while (to < ranks.size() && ranks[to].host == ranks[from].host) {
          valid = valid && ranks[to].valid;
          if (std::isfinite(ranks[to].rate)) rates.push_back(ranks[to].rate);
          ++to;
        }
        put(key(m, Scope::Host, ranks[from].host), point(rates.empty() ? std::nan("") : median(rates), valid));
        from = to;
      }
    }
  }
  return gather.take();
}

}  // namespace results::archive

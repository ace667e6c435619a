/*
 * Turns a report of judged series into an HTML page and, separately, into data and scripts that
 * gnuplot draws. The page leads with heat maps whose cells link to the figures below; each figure
 * pairs a time chart with a box plot, and both use one Plot frame that the time chart fills first.
 * A series and its verdict stand under the same index in report.series and report.verdict.each,
 * and that index plus one names the series in anchors and file names. One test of a usable run
 * decides which runs count towards the scale, the median level and the drift line.
 */
#include "results/forms/history_page.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "results/forms/charts.h"
#include "results/forms/numbers.h"
#include "results/forms/page.h"
#include "results/model/run.h"
#include "results/statistics/history_box.h"

namespace results {

using namespace history;
using namespace page;

namespace {

constexpr double kDay = 86400;
constexpr double kMonth = 30 * kDay;  // as Drift::per_month counts
constexpr std::size_t kHostBytes = 80;

// Some class names are put together at run time: heat_maps writes q and the quartile number, 0 to
// 4, plus the state of a changed series, and series_figure writes state- and the state's words. A
// state or class that is renamed has to change in both places, or its colour is lost without an
// error.
const char* kHistoryStyle = R"CSS(
.pair{display:flex;gap:6px;align-items:flex-start}.pair svg.chart{flex:1 1 auto;min-width:0}
svg.box{width:130px;flex:0 0 130px;height:auto;background:#fff}svg.box text{font:11px system-ui,sans-serif;fill:#444}
p.rate-statement{font-weight:600}
table.heatmap td{text-align:center;min-width:6.5em;font-variant-numeric:tabular-nums}
table.heatmap td.q1{background:#f4a9a9}table.heatmap td.q2{background:#fbdcdc}
table.heatmap td.q3{background:#dbe7fb}table.heatmap td.q4{background:#a9c6f4}
table.heatmap td.q0{background:#eef0f2;color:var(--muted)}
table.heatmap td.slower{outline:3px solid var(--slow);outline-offset:-3px;font-weight:700}
table.heatmap td.faster{outline:3px solid #1a7f37;outline-offset:-3px;font-weight:700}
figure.series figcaption .state-slower{color:var(--slow);font-weight:600}
figure.series figcaption .state-faster{color:#1a7f37;font-weight:600}
@media print{table.heatmap td{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)CSS";

// drift_line takes the logarithm of the value, so zero and negative rates must not pass, and
// isfinite keeps an infinite one out of the medians and the chart's scale. A valid run with a rate
// of 0 therefore counts as left out.
bool usable(const Point& p) { return p.valid && std::isfinite(p.value) && p.value > 0; }

// The share is a fraction: -0.123 gives "-12 %". NaN and infinity give a dash, so that no "nan %"
// reaches the page.
std::string signed_percent(double share) {
  return std::isfinite(share) ? fmt("%+.0f %%", share * 100) : std::string("-");
}

/// The figure's words, as the heat map's rows name them.
std::string figure_label(const SeriesKey& key) {
  // The host's name is escaped here, so the result is ready markup and must not be escaped again.
  if (key.scope == Scope::Host) return "host " + html_text(key.host, kHostBytes);
  return key.scope == Scope::Rank0 ? "rank 0 alone" : "overall";
}

/// The level a series' line follows at time t, on the log scale a drift is fitted on: a
/// Theil-Sen line through the valid runs' median of log value less the slope times time.
struct DriftLine {
  double slope = 0, intercept = 0;  // log value per second, log value at time 0
  double at(double t) const { return std::exp(intercept + slope * t); }
};

DriftLine drift_line(const Series& series, const Drift& d) {
  DriftLine line;
  // per_month is a fraction per 30 days: -0.05 gives log1p(-0.05) = -0.0513, spread over 2592000
  // seconds.
  line.slope = std::log1p(d.per_month) / kMonth;
  // Each usable run, moved back along the slope to time 0, gives one estimate of the intercept.
  std::vector<double> rest;
  for (const Point& p : series.points)
    if (usable(p)) rest.push_back(std::log(p.value) - line.slope * static_cast<double>(p.time));
  std::sort(rest.begin(), rest.end());
  // An even count takes the mean of the two middle values, here of logarithms, so the level is
  // their geometric mean. With no usable run the intercept stays 0.
  if (!rest.empty()) line.intercept = rest.size() % 2 ? rest[rest.size() / 2] : (rest[rest.size() / 2 - 1] + rest[rest.size() / 2]) / 2;
  return line;
}

/// The series over time: each run a dot (left-out runs grey), the fitted levels (the
/// two sides of a step, else one median), the step marked where it begins, the drift's
/// line.
/// `p` receives the chart's frame, for the box plot beside it.
std::string series_chart(const Series& series, const SeriesVerdict& v, double top, Plot& p) {
  const auto& points = series.points;
  // The series must hold at least one run, which write_history_html sees to by passing over empty
  // ones. The first and last points serve as the ends of the axis, so the points have to be in
  // order of time.
  const double t0 = static_cast<double>(points.front().time);
  const double days = (static_cast<double>(points.back().time) - t0) / kDay;
  p.x_min = 0;
  // A single run, or runs all at one moment, would leave an axis of no width; one day is the
  // least.
  p.x_max = std::max(days, 1.0);
  // Times become days since the first run before they are scaled: a run 129600 s after it lies at
  // 1.5.
  const auto day_x = [&](std::int64_t t) { return p.x((static_cast<double>(t) - t0) / kDay); };
  std::ostringstream s;
  const int m = series.key.measurement;
  // The top of the scale goes in here and p.y_max is read below, so nothing may be placed by p.y
  // before this call. The label function undoes day_x's shift to turn days back into dates.
  plot_start(s, p, history_series_name(series.key) + ": rate per run over time", rate_unit(m), "date (UTC)", top,
             true, [&](double day) { return history_date(static_cast<std::int64_t>(t0 + day * kDay)); });
  // One dot a pixel is enough; a history longer than the chart is wide is drawn as the
  // span of its valid runs in each column of pixels, so that a page of long histories
  // stays small.
  std::size_t usable_points = 0;
  for (const Point& pt : points) usable_points += usable(pt);
  // The limit is two runs per unit of plot width: were the plot 600 wide, 1200 usable runs would
  // still be dots and 1201 would be columns. Left-out runs do not count here and stay dots either
  // way.
  const bool columns = usable_points > 2 * static_cast<std::size_t>(Plot::W - Plot::L - Plot::R);
  std::map<long, std::pair<double, double>> span;  // column: lowest and highest y
  // Index 0 is for usable runs and 1 for left-out ones. Runs of one kind that round to the same
  // pixel are written once; separate sets keep a grey dot from suppressing a blue one.
  std::set<std::pair<long, long>> drawn[2];
  std::string dots[2];
  for (const Point& pt : points) {
    // A value of 0 passes, though it is not usable, and shows as a grey dot on the axis. Negative
    // and non-finite values have no place on the chart.
    if (!std::isfinite(pt.value) || pt.value < 0) continue;
    // The scale is set by usable runs alone, so a left-out run may exceed it; it is held at the
    // top edge.
    const double x = day_x(pt.time), y = p.y(std::min(pt.value, p.y_max));
    const int kind = usable(pt) ? 0 : 1;
    if (kind == 0 && columns) {
      // try_emplace leaves an existing column alone and says so through fresh: the first run opens
      // the span with its own y at both ends, and later ones widen it.
      auto [at, fresh] = span.try_emplace(std::lround(x), y, y);
      if (!fresh) at->second = {std::min(at->second.first, y), std::max(at->second.second, y)};
      continue;
    }
    if (!drawn[kind].insert({std::lround(x), std::lround(y)}).second) continue;
    dots[kind] += "M" + coord(x) + " " + coord(y) + "h0";
  }
  // Each span is stretched by one unit at both ends, so a column with a single run is still a
  // stroke 2 high. With butt caps a stroke of no length would not show.
  for (const auto& [x, ys] : span)
    dots[0] += "M" + std::to_string(x) + " " + coord(ys.first - 1) + "V" + coord(ys.second + 1);
  const bool few = points.size() <= 200;
  if (!dots[0].empty())
    s << "<path class=\"runs\" d=\"" << dots[0] << "\" stroke=\"#2a6fdb\" stroke-width=\""
      << (columns ? 1.5 : few ? 5 : 3) << "\" stroke-linecap=\"" << (columns ? "butt" : "round")
      << "\" fill=\"none\"/>";
  if (!dots[1].empty())
    s << "<path class=\"left-out\" d=\"" << dots[1] << "\" stroke=\"#9a9a9a\" stroke-width=\"" << (few ? 5 : 3)
      << "\" stroke-linecap=\"round\" fill=\"none\"><title>not valid: left out</title></path>";
  const auto segment = [&](std::int64_t from, std::int64_t to, double level, const char* colour, const char* cls,
                           const std::string& title) {
    // Written as a negation so that NaN, for which every comparison is false, is turned away too.
    if (!(level > 0) || !std::isfinite(level)) return;
    s << "<line class=\"" << cls << "\" x1=\"" << coord(day_x(from)) << "\" x2=\"" << coord(day_x(to)) << "\" y1=\""
      << coord(p.y(level)) << "\" y2=\"" << coord(p.y(level)) << "\" stroke=\"" << colour
      << "\" stroke-width=\"2\"><title>" << html_text(title, kOwnWords) << "</title></line>";
  };
  const Step& st = v.step;
  // st.at is the index of the first run after the step. The bounds keep points[st.at - 1] within
  // the series: with 10 runs and at = 6 the first level spans runs 0 to 5 and the second ends at
  // run 9. A step outside the bounds is drawn as if there were none.
  if (st.found && st.at > 0 && st.at < points.size()) {
    const char* colour = st.direction == Direction::Slower ? "#d1242f" : "#1a7f37";
    segment(points.front().time, points[st.at - 1].time, st.level_before, "#0b2f6b", "level",
            "level before: " + short_number(st.level_before));
    segment(st.time, points.back().time, st.level_after, colour, "level",
            "level after: " + short_number(st.level_after));
    const std::string x = coord(day_x(st.time));
    const bool right = day_x(st.time) > (Plot::L + Plot::W - Plot::R) / 2;
    s << "<g class=\"step\"><line x1=\"" << x << "\" x2=\"" << x << "\" y1=\"" << Plot::T << "\" y2=\""
      << coord(p.y(0)) << "\" stroke=\"" << colour << "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/><text x=\""
      // In the chart's right half the label goes left of the line.
      << coord(day_x(st.time) + (right ? -4 : 4)) << "\" y=\"" << Plot::T + 12 << "\" text-anchor=\""
      << (right ? "end" : "start") << "\" style=\"fill:" << colour << "\">"
      << signed_percent(st.change) << " since " << history_date(st.time) << "</text></g>";
  } else {
    // For an even count this takes the upper of the two middle values: of four runs, the third
    // smallest. nth_element reorders values, which is a copy, so the points keep their order in
    // time.
    std::vector<double> values;
    for (const Point& pt : points)
      if (usable(pt)) values.push_back(pt.value);
    if (!values.empty()) {
      std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
      segment(points.front().time, points.back().time, values[values.size() / 2], "#0b2f6b", "level",
              "level: " + short_number(values[values.size() / 2]));
    }
  }
  const Drift& d = v.drift;
  // A drift is drawn whether or not there is a step, so its label sits at T + 26, below the step's
  // at T + 12. Both ends are capped at y_max because the fit may run above the scale.
  if (d.found) {
    const DriftLine line = drift_line(series, d);
    const char* colour = d.direction == Direction::Slower ? "#d1242f" : "#1a7f37";
    s << "<g class=\"drift\"><line x1=\"" << coord(day_x(d.from)) << "\" x2=\"" << coord(day_x(d.to)) << "\" y1=\""
      << coord(p.y(std::min(line.at(static_cast<double>(d.from)), p.y_max))) << "\" y2=\""
      << coord(p.y(std::min(line.at(static_cast<double>(d.to)), p.y_max))) << "\" stroke=\"" << colour
      << "\" stroke-width=\"2\" stroke-dasharray=\"2 3\"/><text x=\"" << coord(Plot::W - Plot::R - 2) << "\" y=\""
      << coord(Plot::T + 26) << "\" text-anchor=\"end\" style=\"fill:" << colour << "\">"
      << fmt("%+.1f", d.per_month * 100) << " % a month</text></g>";
  }
  s << "</svg>";
  return s.str();
}

/// The box plot of the series' past on the same scale as its chart, the latest run
/// marked by the quarter of the past it falls in.
std::string box_chart(const Series& series, const HistoryBox& box, const Plot& p) {
  // p must already carry the frame from series_chart: the heights of box and marker come from p.y,
  // and the viewBox is H high, so a rate has the same y in both drawings.
  std::ostringstream s;
  s << "<svg class=\"box\" viewBox=\"0 0 130 " << Plot::H << "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" "
    << "aria-label=\"" << html_text(history_series_name(series.key), kOwnWords) << ": box plot of the past\"><title>"
    << html_text(history_series_name(series.key), kOwnWords) << ": the past runs, 5 to 95 %, and the latest</title>";
  if (box.runs == 0) {
    s << "<text x=\"65\" y=\"" << Plot::H / 2 << "\" text-anchor=\"middle\">no past runs</text></svg>";
    return s.str();
  }
  // SVG's y grows downward, so the box starts at the 75 % mark and its height is y(p25) less
  // y(p75). The least height of 0.5 keeps it visible when the two are equal.
  const double cx = 50;
  s << "<g class=\"past\" data-runs=\"" << box.runs << "\"><line x1=\"" << cx << "\" x2=\"" << cx << "\" y1=\""
    << coord(p.y(box.p5)) << "\" y2=\"" << coord(p.y(box.p95)) << "\" stroke=\"#5b6570\"/>"
    << "<line x1=\"" << cx - 10 << "\" x2=\"" << cx + 10 << "\" y1=\"" << coord(p.y(box.p5)) << "\" y2=\""
    << coord(p.y(box.p5)) << "\" stroke=\"#5b6570\"/><line x1=\"" << cx - 10 << "\" x2=\"" << cx + 10 << "\" y1=\""
    << coord(p.y(box.p95)) << "\" y2=\"" << coord(p.y(box.p95)) << "\" stroke=\"#5b6570\"/>"
    << "<rect x=\"" << cx - 20 << "\" y=\"" << coord(p.y(box.p75)) << "\" width=\"40\" height=\""
    << coord(std::max(0.5, p.y(box.p25) - p.y(box.p75))) << "\" fill=\"#dbe7fb\" stroke=\"#2a6fdb\"/>"
    << "<line x1=\"" << cx - 20 << "\" x2=\"" << cx + 20 << "\" y1=\"" << coord(p.y(box.median)) << "\" y2=\""
    << coord(p.y(box.median)) << "\" stroke=\"#0b2f6b\" stroke-width=\"2\"/><title>past " << box.runs
    << " runs: 5 % " << short_number(box.p5) << ", 25 % " << short_number(box.p25) << ", median "
    << short_number(box.median) << ", 75 % " << short_number(box.p75) << ", 95 % " << short_number(box.p95)
    << "</title></g>";
  // Only the outer quarters stand out, red for the lowest rates and green for the highest.
  // Quartile 0 means that no quarter was assigned; it gets the neutral colour and a dash.
  const char* colour = box.quartile == 1 ? "#d1242f" : box.quartile == 4 ? "#1a7f37" : "#1b1f24";
  const std::string quarter = box.quartile ? "Q" + std::to_string(box.quartile) : std::string("-");
  // The diamond's path starts 6 above its centre, so the centre marks the latest value, or the top
  // edge where the value exceeds the scale.
  s << "<g class=\"latest\" data-quartile=\"" << box.quartile << "\"><path d=\"M" << cx << ' '
    << coord(p.y(std::min(box.latest_value, p.y_max)) - 6) << "l6 6l-6 6l-6 -6z\" fill=\"" << colour
    << "\"/><text x=\"" << cx + 12 << "\" y=\"" << coord(p.y(std::min(box.latest_value, p.y_max)) + 4)
    << "\" style=\"fill:" << colour << "\">" << quarter << "</text><title>latest " << short_number(box.latest_value)
    << " (" << signed_percent(box.to_median) << " of the past's median), quarter " << quarter
    << "</title></g><text x=\"65\" y=\"" << Plot::H - 6 << "\" text-anchor=\"middle\">past " << box.runs
    << ", latest " << quarter << "</text></svg>";
  return s.str();
}

std::string series_figure(std::size_t index, const Series& series, const SeriesVerdict& v, const Settings& settings) {
  const HistoryBox box = history_box(series);
  double top = 0;
  for (const Point& pt : series.points)
    if (usable(pt)) top = std::max(top, pt.value);
  // Leaves 8 % of room above the best usable run: a rate of 1000 gives a top of 1080.
  top *= 1.08;
  const char* state = history_state(v);
  std::string state_class = state;
  // A space would split the state into two class names.
  std::replace(state_class.begin(), state_class.end(), ' ', '-');
  Plot p;
  // This has to run before box_chart, which reads the frame that it puts into p.
  const std::string chart = series_chart(series, v, top, p);
  std::ostringstream s;
  s << "<figure class=\"series\" id=\"series-" << index + 1 << "\" data-series=\"" << index + 1 << "\" data-state=\""
    << state << "\" data-scope=\"" << scope_key(series.key.scope) << "\"><div class=\"pair\">"
    << chart << box_chart(series, box, p) << "</div><figcaption><strong>"
    << html_text(history_series_name(series.key), kOwnWords) << "</strong>: <span class=\"state-" << state_class
    << "\">" << state << "</span>, " << v.valid_runs << " valid of " << series.points.size()
    << " runs. <span class=\"step\">Step: " << html_text(history_step_words(series, v, settings), kOwnWords)
    << ".</span> <span class=\"drift\">Drift: " << html_text(history_drift_words(v, settings), kOwnWords)
    << ".</span></figcaption></figure>\n";
  return s.str();
}

/// The heat maps: per process count and rank-0 host, a row per figure (rank 0 alone,
/// overall, each host), a column per measurement; a cell is the latest run against the
/// series' past, coloured by its quarter and outlined where a change was found.
std::string heat_maps(const HistoryReport& report) {
  using Group = std::pair<int, std::string>;
  using Row = std::pair<int, std::string>;  // scope, host
  // Keeps the groups in the order they first appear, which the maps, sorted by key, would lose.
  std::vector<Group> groups;
  std::map<Group, std::vector<Row>> rows;
  // A cell holds an index into report.series, because the same number finds the verdict and makes
  // the link to the figure.
  std::map<Group, std::map<Row, std::map<int, std::size_t>>> cells;
  std::map<Group, std::set<int>> columns;
  for (std::size_t i = 0; i < report.series.size(); ++i) {
    const SeriesKey& key = report.series[i].key;
    const Group g{key.processes, key.rank0_host};
    // The test must come before rows[g] below, which creates the entry and would make a new group
    // look known.
    if (!rows.count(g)) groups.push_back(g);
    const Row r{static_cast<int>(key.scope), key.host};
    auto& row_list = rows[g];
    if (std::find(row_list.begin(), row_list.end(), r) == row_list.end()) row_list.push_back(r);
    cells[g][r][key.measurement] = i;
    columns[g].insert(key.measurement);
  }
  std::ostringstream s;
  s << "<section class=\"heatmaps\" id=\"heatmap\"><h2>The latest run against each series' own past</h2>\n"
       "<p class=\"lead\">Each cell: the latest valid run over the median of the runs before it, coloured by the "
       "quarter of that past it falls in (red: the lowest quarter, blue: the highest, grey: fewer than "
    << kMinBoxRuns << " past runs); outlined where a step or a drift was found.</p>\n";
  for (const Group& g : groups) {
    std::vector<Row>& row_list = rows[g];
    // Sorting by scope alone, and stably, leaves the hosts in order of first appearance.
    std::stable_sort(row_list.begin(), row_list.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
    s << "<table class=\"heatmap\" data-processes=\"" << g.first << "\"><caption class=\"lead\">" << g.first
      << (g.first == 1 ? " process" : " processes")
      << (g.second.empty() ? std::string() : ", rank 0 on " + html_text(g.second, kHostBytes))
      << "</caption><thead><tr><th scope=\"col\">figure</th>";
    for (int m : columns[g]) s << "<th scope=\"col\">" << measurement_key(m) << "</th>";
    s << "</tr></thead><tbody>\n";
    for (const Row& r : row_list) {
      // The cells of a row share scope and host, so the first can name it. begin() is valid
      // because a row is listed only together with a cell.
      const SeriesKey& any = report.series[cells[g][r].begin()->second].key;
      s << "<tr data-scope=\"" << scope_key(any.scope) << "\"><th scope=\"row\">" << figure_label(any) << "</th>";
      for (int m : columns[g]) {
        const auto found = cells[g][r].find(m);
        // A measurement that other rows have and this one lacks still takes a cell, or the later
        // columns would shift left.
        if (found == cells[g][r].end()) {
          s << "<td class=\"none\">-</td>";
          continue;
        }
        const std::size_t i = found->second;
        const HistoryBox box = history_box(report.series[i]);
        const char* state = history_state(report.verdict.each[i]);
        // Entries 0 and 1 are also the states that write_history_html puts first as changed, so
        // the two tests have to stay alike.
        const bool changed = state == kHistoryStates[0] || state == kHistoryStates[1];
        s << "<td class=\"q" << box.quartile << (changed ? std::string(" ") + state : std::string())
          << "\" data-series=\"" << i + 1 << "\" data-quartile=\"" << box.quartile << "\"><a href=\"#series-" << i + 1
          << "\" title=\"" << html_text(history_series_name(report.series[i].key), kOwnWords) << ": " << state << "\">"
          << (box.runs ? signed_percent(box.to_median) : std::string("-")) << "</a></td>";
      }
      s << "</tr>\n";
    }
    s << "</tbody></table>\n";
  }
  s << "</section>\n";
  return s.str();
}

}  // namespace

void write_history_html(std::ostream& out, const HistoryReport& report) {
  const Settings& settings = report.settings;
  page_start(out, "drives_results: history of " + std::to_string(report.series.size()) + " series", kHistoryStyle);
  out << "<header><h1>Storage history</h1><p class=\"lead counts\">" << html_text(history_counts(report), kOwnWords)
      << " A step: the latest runs against those before them (at least " << settings.min_before << " before and "
      << settings.min_after << " after, a change of at least " << short_number(settings.min_change * 100)
      << " %); a drift: a steady slope over at least " << settings.min_drift_runs << " runs. Judged on "
      << history_date(report.written) << ".</p>\n<p class=\"rate-statement\">"
      << html_text(report.verdict.rate_statement, kOwnWords) << "</p></header>\n";
  // The page is closed on this way out too, as page_end must follow page_start.
  if (report.series.empty()) {
    out << "<p class=\"lead\">No series: the archive holds no run that the filter lets through.</p>\n";
    page_end(out);
    return;
  }
  out << heat_maps(report);
  for (int m = 0; m < kMeasurementCount; ++m) {
    // The figures of one measurement are gathered before any is written, because the changed ones
    // have to precede the others whatever their order in the report.
    std::string changed, rest;
    std::size_t steady = 0, short_history = 0;
    for (std::size_t i = 0; i < report.series.size(); ++i) {
      const Series& series = report.series[i];
      if (series.key.measurement != m || series.points.empty()) continue;
      const SeriesVerdict& v = report.verdict.each[i];
      const char* state = history_state(v);
      const std::string figure = series_figure(i, series, v, settings);
      if (state == kHistoryStates[0] || state == kHistoryStates[1]) {
        changed += figure;
      } else {
        rest += figure;
        // The conditional picks the counter to raise: entry 2 is steady, and whatever remains
        // counts as without enough history.
        ++(state == kHistoryStates[2] ? steady : short_history);
      }
    }
    if (changed.empty() && rest.empty()) continue;
    out << "<section class=\"measurement\" id=\"m-" << measurement_key(m) << "\" data-measurement=\""
        << measurement_key(m) << "\"><h2>" << measurement_key(m) << " (" << rate_unit(m) << ")</h2>\n" << changed;
    // The folded list starts open when nothing changed, so the section does not look empty.
    if (!rest.empty())
      out << "<details" << (changed.empty() ? " open" : "") << "><summary>" << steady << " steady, " << short_history
          << " without enough history</summary>\n" << rest << "</details>\n";
    out << "</section>\n";
  }
  page_end(out);
}

// Makes a data file and a script for each series that has a usable run. The number in the name is
// the series' place in the report, so a skipped series leaves a gap: if the second has no usable
// run, history_1 is followed by history_3.
std::vector<std::string> write_history_charts(const std::string& dir, const HistoryReport& report,
                                              const std::string& gnuplot) {
  ChartWriter charts(dir, gnuplot);
  for (std::size_t i = 0; i < report.series.size(); ++i) {
    const Series& series = report.series[i];
    const SeriesVerdict& v = report.verdict.each[i];
    const int m = series.key.measurement;
    const Step& st = v.step;
    std::string data = "# " + history_series_name(series.key) + "\n# time(s since the epoch, UTC) rate(" +
                       rate_unit(m) + ") valid run level\n";
    int valid = 0, left_out = 0;
    std::vector<double> values;
    for (const Point& p : series.points)
      if (usable(p)) values.push_back(p.value);
    std::sort(values.begin(), values.end());
    // The upper middle value for an even count, as in series_chart, so that both outputs draw a
    // series without a step at one level.
    const double median = values.empty() ? 0 : values[values.size() / 2];
    for (std::size_t k = 0; k < series.points.size(); ++k) {
      const Point& p = series.points[k];
      if (!std::isfinite(p.value)) continue;
      // st.at counts all points, so k has to advance over the ones that are not written as well.
      const double level = !st.found ? median : k < st.at ? st.level_before : st.level_after;
      data += std::to_string(p.time) + ' ' + format_number(p.value) + ' ' + (usable(p) ? "1" : "0") + ' ' +
              std::to_string(p.run) + ' ' + format_number(level) + '\n';
      ++(usable(p) ? valid : left_out);
    }
    if (valid == 0) continue;
    const std::string base = "history_" + std::to_string(i + 1) + "_" + measurement_key(m);
    // The format %s reads column 1 as seconds since the epoch, and noenhanced keeps underscores in
    // the title from being taken as subscripts. Arrows and labels are cleared here, so the step's
    // own must be added afterwards.
    std::string plot = "set title '" + gp_text(history_series_name(series.key) + ": " + history_state(v)) +
                       "' noenhanced\nset xdata time\nset timefmt '%s'\nset format x '%Y-%m-%d'\n"
                       "set xlabel 'date (UTC)'\nset ylabel '" + std::string(rate_unit(m)) +
                       "'\nset key off\nset grid ytics\nset yrange [0:*]\nunset arrow\nunset label\n";
    if (st.found)
      plot += "set arrow from " + std::to_string(st.time) + ", graph 0 to " + std::to_string(st.time) +
              ", graph 1 nohead lc rgb '#d62728' dt 2\nset label '" +
              gp_text(signed_percent(st.change) + " since " + history_date(st.time)) + "' at " +
              std::to_string(st.time) + ", graph 0.95 offset 1,0 tc rgb '#d62728'\n";
    const std::string file = "'" + base + ".dat'";
    // In gnuplot 1/0 is undefined and its point is not drawn, so one file serves both styles: rows
    // with 1 in column 3 here, those with 0 in the next clause.
    plot += "plot " + file + " using 1:($3 == 1 ? $2 : 1/0) with points pt 7 ps 0.6 lc rgb '#1f77b4'";
    if (left_out) plot += ", " + file + " using 1:($3 == 0 ? $2 : 1/0) with points pt 6 ps 0.6 lc rgb '#7f7f7f'";
    // Lines join neighbouring rows, so at a step the two levels are linked by a slanting piece
    // between the last run before it and the first after.
    plot += ", " + file + " using 1:5 with lines lw 2 lc rgb '#0b2f6b'\n";
    charts.add(base, data, plot);
  }
  return charts.finish({}, {});
}

}  // namespace results

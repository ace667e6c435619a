/*
 * Renders one finished comparison as JSON, CSV or a plain-text table, without computing any
 * statistics of its own. The three public functions at the end hand straight over to the writers
 * in the unnamed namespace, which walk the groups and, inside each, the compared figures. Values
 * that are not finite need care in each form: JSON writes null, CSV an empty field, the table a
 * dash or inf. JSON and CSV carry a row for each host figure, while the table counts the hosts and
 * lists those with a decided verdict, up to a limit. No state is kept between calls.
 */
#include "results/forms/compare_output.h"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "results/forms/numbers.h"
#include "results/forms/output.h"
#include "results/model/text.h"

namespace results {

namespace {

using Json = nlohmann::ordered_json;

// JSON has no infinity or NaN, so both become null. An interval open at one end therefore looks
// the same here as a missing value, while fixed3 tells the two apart.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The infinity test has to come first: isfinite is false for infinities too, and would turn an
// open interval end into a dash.
std::string fixed3(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";  // an interval open at that end
  if (!std::isfinite(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Three significant digits rather than three decimals, so that a small p stays readable:
// 0.000012345 gives 1.23e-05, where fixed3 would give 0.000.
std::string p_text(double v) {
  if (!std::isfinite(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// Runs are numbered from 1 by their place in the vector. one_based gives a group's runs the same
// numbers, so a reader of the JSON can look a group's run up in this list.
Json side_json(const std::vector<RunSample>& side) {
  Json runs = Json::array();
  for (std::size_t i = 0; i < side.size(); ++i)
    runs.push_back({{"run", i + 1}, {"input", side[i].source}, {"processes", side[i].processes}});
  return runs;
}

// Turns positions counted from 0 into the run numbers that side_json prints: {0, 2} becomes {1,
// 3}.
std::vector<std::size_t> one_based(const std::vector<std::size_t>& v) {
  std::vector<std::size_t> out;
  for (std::size_t i : v) out.push_back(i + 1);
  return out;
}

Json figure_json(const ComparedFigure& f) {
  const FigureComparison& c = f.result;
  Json j;
  j["measurement"] = measurement_key(f.measurement);
  j["unit"] = rate_unit(f.measurement);
  j["figure"] = figure_key(f.kind);
  // Null rather than an empty string for a figure that belongs to no single host.
  j["host"] = f.kind == FigureKind::Host ? Json(f.host) : Json(nullptr);
  j["baseline"] = {{"n", c.n_baseline}, {"median", number(c.median_baseline)}};
  j["candidate"] = {{"n", c.n_candidate}, {"median", number(c.median_candidate)}};
  j["ratio"] = number(c.ratio);
  j["ci_low"] = number(c.interval.low);
  j["ci_high"] = number(c.interval.high);
  j["p_value"] = number(c.test.p);
  // Without a finite p the exact flag describes no test that was done, so the method is null along
  // with p_value. The CSV row follows the same rule with an empty field.
  j["p_method"] = std::isfinite(c.test.p) ? Json(c.test.exact ? "exact" : "normal") : Json(nullptr);
  j["p_adjusted"] = number(c.p_adjusted);
  j["family"] = c.family;
  j["verdict"] = verdict_name(c.verdict);
  j["reason"] = c.reason;
  j["runs_needed"] = c.runs_needed ? Json(*c.runs_needed) : Json(nullptr);
  return j;
}

// The ordered JSON type keeps keys as they are first assigned, so the order of the statements
// below is the order in the output. The description of the method is put together from the
// constants themselves, so a changed resample count or seed shows up in the text.
void write_json(std::ostream& out, const Comparison& cmp, const std::vector<RunSample>& baseline,
                const std::vector<RunSample>& candidate) {
  Json j;
  j["format_version"] = kFormatVersion;
  j["comparison"] = {{"tolerance", cmp.tolerance},
                     {"confidence", kConfidence},
                     {"interval", "percentile bootstrap of the ratio of medians, each side resampled with "
                                  "replacement, " + std::to_string(kResamples) + " resamples, seed " +
                                      std::to_string(kBootstrapSeed)},
                     {"rank_test", "Mann-Whitney U; p_value two-sided, p_adjusted one-sided in the interval's "
                                   "direction and adjusted by Holm's method over the figure's family"},
                     {"families", "rank 0 alone and overall (these decide the exit status); median worker; host"},
                     {"alpha", kFamilyAlpha},
                     {"min_runs", kMinRuns}};
  // Both sides are listed in full ahead of the groups, so the run numbers inside a group can refer
  // back to them.
  j["baseline"] = side_json(baseline);
  j["candidate"] = side_json(candidate);
  Json groups = Json::array();
  for (const ComparedGroup& g : cmp.groups) {
    Json gj;
    gj["processes"] = g.processes;
    gj["baseline_runs"] = one_based(g.baseline);
    gj["candidate_runs"] = one_based(g.candidate);
    // An empty status marks a group that was compared, and becomes null. The figures are written
    // either way, unlike in write_table, which leaves the group at a non-empty status.
    gj["status"] = g.status.empty() ? Json(nullptr) : Json(g.status);
    Json figures = Json::array();
    for (const ComparedFigure& f : g.figures) figures.push_back(figure_json(f));
    gj["figures"] = figures;
    groups.push_back(gj);
  }
  j["groups"] = groups;
  j["verdicts"] = {{"faster", cmp.count(Verdict::Faster)},
                   {"slower", cmp.count(Verdict::Slower)},
                   {"no clear difference", cmp.count(Verdict::NoClearDifference)},
                   {"undecided", cmp.count(Verdict::Undecided)}};
  j["notes"] = cmp.notes;
  // Sources, host names and notes may hold bytes that are not valid UTF-8. The library's default
  // handler throws on those; replace puts the Unicode replacement character in their place and the
  // document still gets written.
  out << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// A field is quoted when it holds a comma, a quote or a line break, and quotes inside it are
// doubled: a,"b" becomes "a,""b""". Other text goes out unchanged.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Leaves the field empty for NaN and for either infinity, so an interval end that is open is blank
// in the CSV.
std::string opt(double v) { return std::isfinite(v) ? format_number(v) : std::string(); }

// Nothing but position ties a value to its column: a field added to the header needs its value at
// the same place in the row. A group's status and the comparison's notes have no column, so a
// group without figures leaves no trace in this form.
void write_csv(std::ostream& out, const Comparison& cmp) {
  out << "processes,measurement,unit,figure,host,baseline_n,baseline_median,candidate_n,candidate_median,ratio,"
         "ci_low,ci_high,p_value,p_method,p_adjusted,verdict,runs_needed,reason\n";
  for (const ComparedGroup& g : cmp.groups)
    for (const ComparedFigure& f : g.figures) {
      const FigureComparison& c = f.result;
      out << g.processes << ',' << measurement_key(f.measurement) << ',' << rate_unit(f.measurement) << ','
          << figure_key(f.kind) << ',' << csv_field(f.host) << ',' << c.n_baseline << ',' << opt(c.median_baseline)
          << ',' << c.n_candidate << ',' << opt(c.median_candidate) << ',' << opt(c.ratio) << ','
          << opt(c.interval.low) << ',' << opt(c.interval.high) << ',' << opt(c.test.p) << ','
          << (std::isfinite(c.test.p) ? (c.test.exact ? "exact" : "normal") : "") << ',' << opt(c.p_adjusted)
          << ',' << verdict_name(c.verdict) << ',' << (c.runs_needed ? std::to_string(*c.runs_needed) : std::string())
          << ',' << csv_field(c.reason) << '\n';
    }
}

// The widths repeat those of the heading in write_table, so the two must change together. setw
// pads but does not cut: a host label, whose name may take up to 40 bytes in a column of 16,
// pushes the rest of its row to the right.
void table_row(std::ostream& t, const ComparedFigure& f) {
  const FigureComparison& c = f.result;
  std::string what = f.kind == FigureKind::Host ? "host " + printable(f.host, 40) : figure_label(f.kind);
  // A side with no run of the figure has no median to show.
  const std::string median_baseline = c.n_baseline ? short_number(c.median_baseline) : "-";
  const std::string median_candidate = c.n_candidate ? short_number(c.median_candidate) : "-";
  // The interval is joined into one string first because setw applies to the next item alone. It
  // is tested for NaN, not for being finite, so that an interval open at the top still shows, as
  // in "0.950 - inf".
  t << std::left << std::setw(12) << measurement_key(f.measurement) << std::setw(8) << rate_unit(f.measurement)
    << std::setw(16) << what << std::right << std::setw(4) << c.n_baseline << std::setw(12) << median_baseline
    << std::setw(4) << c.n_candidate << std::setw(12) << median_candidate << std::setw(8) << fixed3(c.ratio)
    << std::setw(17)
    << (!std::isnan(c.interval.low) ? fixed3(c.interval.low) + " - " + fixed3(c.interval.high) : "-")
    << std::setw(9) << p_text(c.test.p) << "  " << verdict_name(c.verdict);
  // The reason is given for undecided figures alone, to keep the other rows short; JSON and CSV
  // carry it for each figure.
  if (c.verdict == Verdict::Undecided) {
    t << " (" << c.reason;
    if (c.runs_needed) t << "; about " << *c.runs_needed << " runs a side would decide";
    t << ')';
  }
  t << '\n';
}

void write_table(std::ostream& out, const Comparison& cmp) {
  char tol[32];
  // The tolerance is a fraction and is shown in percent without trailing zeros: 0.05 gives 5,
  // 0.025 gives 2.5.
  std::snprintf(tol, sizeof tol, "%g", cmp.tolerance * 100);
  out << "Candidate against baseline: ratio of medians (candidate / baseline), its 95 % interval (bootstrap), "
         "Mann-Whitney p; tolerance "
      << tol << " %.\n";
  for (const ComparedGroup& g : cmp.groups) {
    // "1 baseline run and 1 candidate run", "5 baseline runs and 1 candidate run".
    out << '\n' << g.processes << (g.processes == 1 ? " process" : " processes") << ": " << g.baseline.size()
        << (g.baseline.size() == 1 ? " baseline run" : " baseline runs") << " and " << g.candidate.size()
        << (g.candidate.size() == 1 ? " candidate run\n" : " candidate runs\n");
    // A non-empty status says why the group was not compared; it takes the place of the whole
    // table.
    if (!g.status.empty()) {
      out << "Not compared: " << g.status << '\n';
      continue;
    }
    // The rows go to a stream of their own because left and right alignment stay set on a stream
    // after use; this way the caller's stream keeps its own formatting.
    std::ostringstream t;
    t << std::left << std::setw(12) << "measurement" << std::setw(8) << "unit" << std::setw(16) << "figure"
      << std::right << std::setw(4) << "n" << std::setw(12) << "baseline" << std::setw(4) << "n" << std::setw(12)
      << "candidate" << std::setw(8) << "ratio" << std::setw(17) << "95 % interval" << std::setw(9) << "p"
      << "  verdict\n";
    // Indexed by the number behind the verdict. The summary line below reads 0 as faster, 1 as
    // slower, 2 as no clear difference and 3 as undecided, so the order of the enum has to match,
    // and a further verdict would need a larger array.
    int host_counts[4] = {0, 0, 0, 0}, hosts = 0;
    // Pointers into g.figures, which stays unchanged while they are in use.
    std::vector<const ComparedFigure*> host_rows;
    for (const ComparedFigure& f : g.figures) {
      if (f.kind != FigureKind::Host) {
        table_row(t, f);
        continue;
      }
      ++hosts;
      ++host_counts[static_cast<int>(f.result.verdict)];
      if (f.result.verdict == Verdict::Slower || f.result.verdict == Verdict::Faster) host_rows.push_back(&f);
    }
    out << t.str();
    if (hosts > 0) {
      out << "Hosts on both sides, " << hosts << " figures: " << host_counts[1] << " slower, " << host_counts[0]
          << " faster, " << host_counts[2] << " no clear difference, " << host_counts[3] << " undecided"
          << (host_rows.empty() ? "" : "; slower and faster:") << '\n';
      std::ostringstream h;
      // With 23 decided hosts, the first 20 get a row in the group's order and the line after them
      // says 3 more.
      for (std::size_t k = 0; k < host_rows.size() && k < 20; ++k) table_row(h, *host_rows[k]);
      if (host_rows.size() > 20) h << "... and " << host_rows.size() - 20 << " more (all in JSON and CSV)\n";
      out << h.str();
    }
  }
  for (const std::string& note : cmp.notes_besides_statuses()) out << "Note: " << printable(note, 400) << '\n';
  out << "\nVerdicts: " << cmp.count(Verdict::Slower) << " slower, " << cmp.count(Verdict::Faster) << " faster, "
      << cmp.count(Verdict::NoClearDifference) << " no clear difference, " << cmp.count(Verdict::Undecided)
      << " undecided\n";
}

}  // namespace

// The two vectors must be the ones the comparison was made from, in the same order, because its
// groups refer to runs by position.
void write_comparison_json(std::ostream& out, const Comparison& comparison, const std::vector<RunSample>& baseline,
                           const std::vector<RunSample>& candidate) {
  write_json(out, comparison, baseline, candidate);
}

void write_comparison_csv(std::ostream& out, const Comparison& comparison) { write_csv(out, comparison); }

void write_comparison_table(std::ostream& out, const Comparison& comparison) { write_table(out, comparison); }

}  // namespace results

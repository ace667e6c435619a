/*
 * Loads archived runs as series, judges them, and writes the report and optional charts.
 * history_main() settles the options first, then load_series() feeds judge_history(), and one
 * HistoryReport carries series, settings and verdict to whichever form is chosen. Standard output
 * goes through HeldOutput and a file through AtomicOutput, so a failure on the way leaves no
 * partial report. The verdict then sets the exit status. The date helpers serve --since only,
 * turning UTC text into seconds since 1970.
 */
#include "results/command_line/history_cli.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "results/archive/location.h"
#include "results/archive/series.h"
#include "results/command_line/format.h"
#include "results/command_line/held_output.h"
#include "results/command_line/options.h"
#include "results/forms/history_output.h"
#include "results/forms/history_page.h"
#include "results/model/run.h"

namespace results {

namespace {

constexpr int kHistoryChange = 4;    // a step or a drift to slower, as compare's regression
constexpr int kNotEnoughHistory = 3;

/// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end: January and February
  // belong to the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division in C++ truncates toward zero, so 399 is subtracted first for negative years to round
  // down: -1 gives era -1, and yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March as 0, and the integer division yields the days before each: 0 for March,
  // 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

/// A time in UTC: YYYY-MM-DD, or with its time of day, YYYY-MM-DDTHH:MM[:SS][Z] (a space
/// for the T). Empty for anything else.
std::optional<std::int64_t> parse_utc(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  char sep = 0;
  // %n stores how many characters were consumed and is not counted in the result. Demanding 10
  // refuses shortened months and days such as 2024-1-05, which stops at 9; it also makes
  // substr(10) below valid.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return std::nullopt;
  std::string rest = text.substr(10);
  if (!rest.empty()) {
    int m = 0;
    // %c does not skip white space, so a space separator is read as itself. The separator and
    // HH:MM take exactly 6 characters; a Z straight after the date fails here, as it is accepted
    // only behind a time of day.
    if (std::sscanf(rest.c_str(), "%c%2d:%2d%n", &sep, &h, &mi, &m) != 3 || (sep != 'T' && sep != ' ') || m != 6)
      return std::nullopt;
    rest = rest.substr(6);
    if (!rest.empty() && rest[0] == ':') {
      if (std::sscanf(rest.c_str(), ":%2d%n", &s, &m) != 1 || m != 3) return std::nullopt;
      rest = rest.substr(3);
    }
    if (rest == "Z") rest.clear();
    if (!rest.empty()) return std::nullopt;
  }
  // February is allowed 29 days here, and the leap-year test below takes the day back in common
  // years: 2000-02-29 passes, 1900-02-29 does not.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 59) return std::nullopt;
  if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return std::nullopt;
  // days_from_civil() returns 64 bits, which keeps the product clear of 32-bit overflow;
  // 1970-01-02T01:00 gives 86400 + 3600 = 90000.
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

void write_form(Format format, std::ostream& out, const HistoryReport& report) {
  switch (format) {
    case Format::Table: write_history_table(out, report); break;
    case Format::Csv: write_history_csv(out, report); break;
    case Format::Html: write_history_html(out, report); break;
    case Format::Prometheus: write_history_prometheus(out, report); break;
    default: write_history_json(out, report); break;
  }
}

}  // namespace

int history_main(int argc, char** argv) {
  CLI::App app{
      "Judges the runs of an archive (drives_results archive add) as series: for each measurement rank 0's "
      "single-process rate, the overall rate and each worker host's rate, per process count and rank 0's host, in "
      "time order. A step: the latest runs against the runs before them, on log rates with far-off runs clipped, "
      "searched over the split points, confirmed by the latest runs. A drift: a steady slope over the whole series (Mann-Kendall, corrected for autocorrelation; "
      "Theil-Sen's slope in % a month). The false alarms are held down over every series judged at once, and "
      "their rate is stated with the verdicts.",
      "drives_results history"};
  app.get_formatter()->column_width(30);
  std::string db, since_text, host, measurement_text, output, charts, textfile_dir;
  std::string format_text = "table";
  history::Settings settings;
  app.add_option("--db", db,
                 "The archive (SQLite) that drives_results archive add fills; default: $DRIVES_DB, else "
                 "$XDG_DATA_HOME/drives/archive.sqlite, else ~/.local/share/drives/archive.sqlite")
      ->type_name("FILE");
  app.add_option("--since", since_text, "Only runs from this time on (UTC): YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS")
      ->type_name("DATE");
  app.add_option("--host", host, "Only the series of this worker host, and of runs whose rank 0 ran on it")
      ->type_name("H");
  std::vector<std::string> measurements;
  for (int m = 0; m < kMeasurementCount; ++m) measurements.push_back(measurement_key(m));
  app.add_option("--measurement", measurement_text, "Only the series of this measurement")
      ->check(CLI::IsMember(measurements))
      ->type_name("M");
  auto* format_option =
      app.add_option("--format", format_text,
                     "Output form: table, json, csv, html (the trend page) or prometheus (the text format of "
                     "node_exporter's textfile collector: each series' state, steps and drifts)")
          ->check(CLI::IsMember(std::vector<std::string>{"table", "json", "csv", "html", "prometheus"}))
          ->capture_default_str();
  auto* output_option =
      app.add_option("-o,--output", output,
                     "Write to FILE (complete or not at all) instead of standard output; - is standard output")
          ->type_name("FILE");
  app.add_option("--textfile-dir", textfile_dir,
                 std::string("Write the prometheus form to DIR/") + kHistoryTextfileName +
                     " for node_exporter's textfile collector: a temporary file in DIR renamed over it when "
                     "complete, mode 0644")
      ->type_name("DIR")
      ->excludes(output_option);
  app.add_option("--charts", charts,
                 "Also draw each series with gnuplot into DIR: history_K_M.svg and .png, with the data and the "
                 "script beside them")
      ->type_name("DIR");
  app.add_option("--false-alarm-rate", settings.family_rate,
                 "The chance, over every series judged at once, of a verdict where nothing changed")
      ->check(CLI::Range(1e-6, 0.5))
      ->check(not_nan())
      ->capture_default_str();
  // The footer is composed before parsing, from the defaults in settings, so the help text follows
  // a change of those defaults. lround matters because a product such as 0.29 * 100 falls just
  // below 29 and a plain cast would print 28.
  app.footer(
      "A step needs " + std::to_string(settings.min_before) + " valid runs before it and " +
      std::to_string(settings.min_after) + " after, the latest included, and a change of at least " +
      std::to_string(static_cast<int>(std::lround(settings.min_change * 100))) + " %; a drift needs " +
      std::to_string(settings.min_drift_runs) +
      " valid runs. Runs with warnings about a measurement, and figures that are not finite, are left out of that "
      "measurement's series. Each verdict comes with its date, its size and interval, and the "
      "runs it rests on; a series too short to judge says so.\n"
      "Exit status: 0 judged, and no step or drift to slower; 1 an archive that cannot be read, or output that "
      "cannot be written; 2 usage error; 3 no series had enough history to be judged (never a pass); 4 some "
      "series has a step or a drift to slower.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kUsageError;
  }
  Format format = *format_of(format_text);  // one of the names the check lets through
  if (!textfile_dir.empty()) {
    if (format_option->count() > 0 && format != Format::Prometheus) {
      std::cerr << "drives_results history: --textfile-dir writes the prometheus form, not " << format_text << '\n';
      return kUsageError;
    }
    format = Format::Prometheus;
    output = textfile_dir + "/" + kHistoryTextfileName;
  }
  archive::SeriesFilter filter;
  if (!since_text.empty()) {
    // A date that cannot be parsed is refused, since going on with an empty value would look the
    // same as no --since at all.
    filter.since = parse_utc(since_text);
    if (!filter.since) {
      std::cerr << "drives_results history: --since " << since_text
                << ": not a date (YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS in UTC)\n";
      return kUsageError;
    }
  }
  filter.host = host;
  for (int m = 0; m < kMeasurementCount; ++m)
    if (measurement_text == measurement_key(m)) filter.measurement = m;

  // Declared outside the try block so that the handler can still reach it to withdraw what was
  // written.
  HeldOutput held;
  try {
    if (db.empty()) db = archive::default_database_path();
    if (db.empty()) throw std::runtime_error("no archive: give --db FILE or set DRIVES_DB");
    HistoryReport report;
    report.series = archive::load_series(db, filter);
    report.settings = settings;
    report.verdict = history::judge_history(report.series, settings);
    report.written = static_cast<std::int64_t>(std::time(nullptr));
    if (output.empty() || output == "-") {
      std::ostream out(&held);
      write_form(format, out, report);
      held.release();
    } else {
      // The mode follows the form, so a prometheus file given with -o is 0644 too, not just one
      // under --textfile-dir.
      AtomicOutput file(output, format == Format::Prometheus ? std::optional<mode_t>(0644) : std::nullopt);
      write_form(format, file.stream(), report);
      // Flushing brings out a late write failure while the file still has its temporary name;
      // commit() must come after the test.
      file.stream().flush();
      if (!file.stream()) throw std::runtime_error("cannot write the output");
      file.commit();
    }
    // The charts come after the report, so a failure here returns kInputError when an output file
    // is already in place.
    if (!charts.empty()) write_history_charts(charts, report);
    if (report.verdict.any_slower()) return kHistoryChange;
    // With nothing judged, the absence of a slower verdict proves nothing, so this gets its own
    // status instead of kOk.
    if (report.verdict.judged == 0) {
      std::cerr << "drives_results history: no series had enough history to be judged ("
                << report.series.size() << (report.series.size() == 1 ? " series" : " series")
                << "; a step needs " << settings.min_before + settings.min_after << " valid runs, a drift "
                << settings.min_drift_runs << ")\n";
      return kNotEnoughHistory;
    }
    return kOk;
  } catch (const std::exception& e) {
    held.withdraw();
    std::cerr << "drives_results history: " << e.what() << '\n';
    return kInputError;
  }
}

}  // namespace results

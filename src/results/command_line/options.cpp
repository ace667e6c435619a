/*
 * Turns the command line into an Options value, or into the exit status with which the program
 * should end. CLI11 options are bound to the fields of the caller's Options, so parsing fills them
 * directly, except the form, which is parsed as text and converted afterwards. Rules about a
 * single value are validators run during the parse. Rules that join the form with another option
 * are checked after it, since the final form is known only then. Whether the inputs and the output
 * clash is left to the caller.
 */
#include "results/command_line/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>

namespace results {

namespace {

// The project's version, as the build says it (its page and packages carry the same).
constexpr const char* kVersion = "drives_results " DRIVES_VERSION " (JSON format_version 2)";

}  // namespace

const CLI::Validator& not_nan() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const CLI::Validator check(
      [](std::string& input) {
        double value = 0;
        // Text that does not convert to a number passes here and is left to the range check and to
        // CLI11's own conversion, which report it. An empty string means the value is accepted.
        if (CLI::detail::lexical_cast(input, value) && std::isnan(value))
          return "Value " + input + " is not a number";
        return std::string();
      },
      "");
  return check;
}

// The defaults shown in the help are the values `o` holds on entry, because capture_default_str
// reads each bound variable when it is called. After a usage error `o` may be partly filled.
std::optional<int> parse_options(int argc, char** argv, Options& o) {
  CLI::App app{
      "Reads runs of drives_mpi_ppc64_freebsd, from their result files (results_korrowind_*) or captured "
      "console output, and writes them as JSON, CSV, a table, one HTML page or the list of slow hosts: every "
      "rank's figures, the summaries, slow ranks and hosts, statistics over several runs, and charts; or as "
      "Prometheus series for node_exporter's textfile collector.",
      "drives_results"};
  app.get_formatter()->column_width(28);
  app.add_option("INPUT", o.inputs,
                 "Result file or console capture (mpiexec ... | tee run.txt; 2>&1 adds the warnings); - reads "
                 "standard input. Give several to compare runs.")
      ->required();
  // Starts as the name of the default form, so that without --format the conversion after the
  // parse gives o.format back unchanged. CLI11 keeps a reference to this string, so it must
  // outlive the parse.
  std::string format = format_name(o.format);
  auto* format_option =
      app.add_option("--format", format,
                     "Output form: json, csv, table, html (one self-contained page), slow-hosts (one line per worker "
                     "host: HOST ok, HOST slow and each slow measurement's name, ratio to the median, rate and "
                     "median, worst first, or HOST unjudged where no measurement could judge the host), or "
                     "prometheus (the text format of node_exporter's textfile collector: gauges drives_*, the latest "
                     "run of each rank-0 host and process count; -o FILE gets mode 0644)")
          ->check(CLI::IsMember(report_format_names()))
          ->capture_default_str();
  // The pointer is kept so that --textfile-dir can exclude this option: giving both is a parse
  // error.
  auto* output = app.add_option("-o,--output", o.output,
                 "Write to FILE (complete or not at all) instead of standard output; - is standard output")
      ->type_name("FILE");
  app.add_option("--textfile-dir", o.textfile_dir,
                 "Write the prometheus form for node_exporter's textfile collector into DIR, a file for each rank-0 "
                 "host and process count (drives_run_np<N>_<host>.prom, kept until a later run of the same host and "
                 "count replaces it): a temporary file in DIR renamed over it when complete, mode 0644")
      ->type_name("DIR")
      ->excludes(output);
  // Accepted here with every form; the check that it fits the form has to wait until
  // --textfile-dir has had its say.
  app.add_flag("--per-rank", o.per_rank,
               "In the prometheus form, a series per worker rank (label rank) instead of one per worker host, the "
               "median of its ranks");
  // Both limits are included, so 0 and 1 are accepted.
  app.add_option("--slow-fraction", o.slow_fraction,
                 "A worker whose rate is below this fraction of the median of the other hosts' workers is slow (a "
                 "host is never judged against itself)")
      ->check(CLI::Range(0.0, 1.0))
      ->check(not_nan())
      ->capture_default_str();
  app.add_option("--slow-deviations", o.slow_deviations,
                 "With 10 or more workers, a slow worker must also lie more than K robust standard deviations "
                 "(1.4826 x the median absolute deviation) below the median; 0: the fraction alone decides")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber)
      ->check(not_nan())
      ->capture_default_str();
  app.add_flag("--fail-on-slow", o.fail_on_slow, "Exit with status 3 when a slow rank is found (default: off)");
  app.add_option("--charts", o.charts, "Also draw charts (SVG and PNG, with their data) into DIR (default: none)")
      ->type_name("DIR");
  app.set_version_flag("--version", kVersion);
  // The statuses listed here must stay in step with Exit. Status 4 is not among its values: it
  // belongs to compare, which main hands over before this parser runs.
  app.footer(
      "Exit status: 0 success, 1 input that cannot be read or is not a run (the message names file, line and what "
      "was expected; nothing is written), 2 usage error (also an output that is one of the inputs), 3 slow rank "
      "found under --fail-on-slow; 4 (drives_results compare) a figure is slower. The same input given twice counts "
      "once, with a note.\n"
      "Slow ranks and hosts: each worker is judged against the workers of the other hosts only. A measurement is "
      "not judged (said as 'not judged: REASON', or HOST unjudged in the slow-hosts form when no measurement "
      "judges the host) where every worker is on one host, or where the workers took under 1 s: so short a "
      "measurement moves by more than any slow fraction with a scheduler's delay. A host slow in two or more "
      "measurements is a slow host.\n"
      "drives_results compare --baseline FILE... --candidate FILE...: compares two sets of runs (see its --help).\n"
      "drives_results archive add [--db FILE] INPUT... and archive spool DIR INPUT...: keep runs in an archive for "
      "their history (see their --help).\n"
      "drives_results history [--db FILE]: judges the archive's runs for a step or a drift in each series, at a "
      "stated false-alarm rate (see its --help).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive here as exceptions, with code 0; exit prints their text or
    // the error message. CLI11's own error codes, such as 106 for a missing INPUT, are folded into
    // kUsageError, so that callers see the documented 2.
    const int code = app.exit(e);
    return code == 0 ? kOk : kUsageError;
  }
  o.format = *format_of(format);  // one of the names the check lets through
  if (!o.textfile_dir.empty()) {
    // The count tells a form that was typed from the default. With --textfile-dir alone the form
    // is still json here and is replaced below; with --format json typed as well, the
    // contradiction is refused.
    if (format_option->count() > 0 && o.format != Format::Prometheus) {
      std::cerr << "drives_results: --textfile-dir writes the prometheus form, not " << format << '\n';
      return kUsageError;
    }
    o.format = Format::Prometheus;
  }
  // Must follow the switch above: --textfile-dir D --per-rank passes because the form is
  // Prometheus by now, while --per-rank alone still has json and is refused.
  if (o.per_rank && o.format != Format::Prometheus) {
    std::cerr << "drives_results: --per-rank belongs to the prometheus form, not " << format << '\n';
    return kUsageError;
  }
  return std::nullopt;
}

}  // namespace results

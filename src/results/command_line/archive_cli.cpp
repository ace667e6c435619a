/*
 * Implements the archive command with its two subcommands, add and spool. archive_main parses the
 * arguments, rejects unusable combinations before anything is opened, and turns exceptions into a
 * message and an exit status. Both subcommands read their inputs through read_records, which makes
 * one record per distinct run. add puts the records, and those of any spool directories, into the
 * database in a single transaction; spool collects them in memory and then writes a document for
 * each. Results go to standard output, notes and errors to standard error.
 */
#include "results/command_line/archive_cli.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "results/archive/database.h"
#include "results/archive/location.h"
#include "results/archive/spool.h"
#include "results/command_line/format.h"
#include "results/command_line/inputs.h"
#include "results/command_line/options.h"

namespace results {

namespace {

/// When the run started, as the Prometheus form places it: its result-file name's time in
/// a known zone, else its input's modification time, else now.
std::int64_t run_time(const Run& run) {
  // The sources are tried from the most to the least specific, and the clock is read only when
  // both others give nothing. Fractions round to the nearest second: 1000.5 becomes 1001.
  std::optional<double> time = prometheus_run_epoch(run);
  if (!time) time = input_modification_time(run);
  return time ? static_cast<std::int64_t>(std::llround(*time)) : static_cast<std::int64_t>(std::time(nullptr));
}

/// Reads every input (each once, as the report does), handing each run's record to `take`.
/// Returns the notes on inputs counted once.
template <typename Take>
std::vector<std::string> read_records(const std::vector<std::string>& inputs, Take take) {
  // take is called during the reading, once per distinct run, with a temporary record. A callback
  // may therefore take it by value and keep it, as spool does, or only look at it, as add does.
  return read_distinct_runs(inputs, [&](const Run& run, const InputDigest& digest) {
    take(archive::make_record(run, run_time(run), digest, DRIVES_VERSION));
  });
}

// Standard input is used up by its first reading, so a second "-" could not give the same run. For
// the inputs "-", "a", "-" the count is 2: the message is printed here and the caller only returns
// the status.
bool stdin_twice(const std::vector<std::string>& inputs) {
  int from_stdin = 0;
  for (const std::string& input : inputs) from_stdin += input == "-";
  if (from_stdin <= 1) return false;
  std::cerr << "drives_results: standard input (-) can be read only once\n";
  return true;
}

// Gives "0 runs", "1 run", "2 runs".
std::string runs(std::size_t n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

// Returns kInputError when a spool document was left out, even though everything else has been
// committed by then; the status does not mean that nothing was added.
int add(const std::string& db_path, bool default_path, const std::vector<std::string>& spools,
        const std::vector<std::string>& inputs, double busy_seconds, bool quiet) {
  archive::OpenOptions options;
  // 0.25 seconds becomes 250 ms. The option's upper limit of 86400 seconds gives 86,400,000, which
  // still fits an int.
  options.busy_timeout_ms = static_cast<int>(busy_seconds * 1000);
  // Missing directories are asked for only on the default path, not on one the user named.
  options.create_directories = default_path;
  archive::Database db(db_path, options);
  std::size_t added = 0, kept = 0, seen = 0;
  std::vector<std::string> bad;
  // Stands before the try block: if the transaction cannot begin, there is none to roll back.
  db.begin();
  std::vector<std::string> notes;
  try {
    // The conditional picks one of the two counters by reference, and that one is raised.
    notes = read_records(inputs, [&](const archive::ArchivedRun& record) { (db.add(record) ? added : kept) += 1; });
    // Spools follow the inputs in the same transaction, so a run given both ways counts once as
    // added, from the input, and once as kept, from the spool.
    for (const std::string& dir : spools) {
      const archive::SpoolIngest ingest = archive::ingest_spool(db, dir);
      added += ingest.added;
      kept += ingest.kept;
      seen += ingest.seen;
      bad.insert(bad.end(), ingest.bad.begin(), ingest.bad.end());
    }
    // Nothing is reported before this succeeds, so the counts printed below describe stored runs.
    db.commit();
  } catch (...) {
    // Any exception, from an input, a spool directory or the database, undoes the records added so
    // far and goes on to archive_main.
    db.rollback();
    throw;
  }
  for (const std::string& note : notes) std::cerr << "drives_results: " << note << '\n';
  for (const std::string& b : bad) std::cerr << "drives_results: left out " << b << '\n';
  // Quiet drops only the summary; the notes and the documents left out have been printed already,
  // and the status is the same either way.
  if (quiet) return bad.empty() ? kOk : kInputError;
  std::cout << "added " << runs(added) << " to " << db_path;
  if (kept) std::cout << "; " << runs(kept) << " kept already";
  if (seen) std::cout << "; " << seen << " spool " << (seen == 1 ? "document" : "documents") << " ingested before";
  std::cout << "; the archive holds " << runs(static_cast<std::size_t>(db.run_count())) << '\n';
  return bad.empty() ? kOk : kInputError;
}

int spool(const std::string& dir, const std::vector<std::string>& inputs) {
  // Every input is read before the first document is written: an input that is not a run
  // leaves the spool as it was.
  std::vector<archive::ArchivedRun> records;
  // The record is taken by value and moved into the vector, so all the runs are in memory at once
  // before writing starts.
  const auto notes = read_records(inputs, [&](archive::ArchivedRun record) { records.push_back(std::move(record)); });
  std::size_t written = 0;
  // Each true counts as 1. If a write throws, the documents written before it stay in the spool,
  // and a repeated command finds them there already.
  for (const archive::ArchivedRun& record : records) written += archive::write_to_spool(dir, record);
  for (const std::string& note : notes) std::cerr << "drives_results: " << note << '\n';
  std::cout << "spooled " << runs(written) << " into " << dir;
  // With 5 records and 3 written, the line ends with "2 runs there already".
  if (written < records.size()) std::cout << "; " << runs(records.size() - written) << " there already";
  std::cout << '\n';
  return kOk;
}

}  // namespace

// The option variables are bound by reference and filled during parse, so they are declared here,
// where they outlive it, and hold no user input before it.
int archive_main(int argc, char** argv) {
  CLI::App app{"Keeps runs of drives_mpi_ppc64_freebsd in an archive (an SQLite database on a local disk), for "
               "drives_results history; or writes them into a spool directory, shared storage allowed, for a "
               "later archive add --spool.",
               "drives_results archive"};
  app.get_formatter()->column_width(28);
  // Exactly one subcommand is demanded, which is why the code below may take "not add" to mean
  // spool.
  app.require_subcommand(1);
  // Needed before parsing because the help text shows it; an empty result is shown there as
  // "unknown".
  const std::string default_db = archive::default_database_path();

  CLI::App* add_command = app.add_subcommand(
      "add", "Adds runs (result files, console captures, cut runs) to the archive, all in one transaction: every "
             "input is added or none. A run kept already (the same content) is kept once.");
  std::string db_path;
  std::vector<std::string> spools, add_inputs;
  double busy_seconds = 10;
  bool quiet = false;
  add_command->add_option("--db", db_path,
                          "The archive's database (default $DRIVES_DB, else $XDG_DATA_HOME/drives/archive.sqlite, "
                          "else ~/.local/share/drives/archive.sqlite; now " +
                              (default_db.empty() ? std::string("unknown") : default_db) +
                              "). Refused on a network file system: use a spool there")
      ->type_name("FILE");
  add_command->add_option("--spool", spools, "Also ingest the run documents of spool DIR not ingested before")
      ->type_name("DIR");
  add_command->add_option("--busy-timeout", busy_seconds,
                          "Wait this long for another process that holds the archive, then fail")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  add_command->add_flag("-q,--quiet", quiet, "Say nothing on success (for cron); notes and errors still go to standard error");
  // Not marked required, unlike spool's INPUT, because --spool alone is enough; the check after
  // parsing catches the case where both are absent.
  add_command->add_option("INPUT", add_inputs, "Result file or console capture; - reads standard input");

  CLI::App* spool_command = app.add_subcommand(
      "spool", "Writes each run as one immutable JSON document <hash>.json into DIR (safe on shared storage and "
               "from many jobs at once); a run there already is left as it is.");
  std::string spool_dir;
  std::vector<std::string> spool_inputs;
  spool_command->add_option("DIR", spool_dir, "The spool directory")->required();
  spool_command->add_option("INPUT", spool_inputs, "Result file or console capture; - reads standard input")
      ->required();
  app.footer("Exit status: 0 success, 1 an input that is not a run, an archive that cannot be used (not SQLite, "
             "another application's, a newer schema, locked, read-only, on a network file system, a full disk) or "
             "a spool document left out, 2 usage error.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError. exit prints the help or the error and
    // returns 0 for help; its various other codes all become kUsageError.
    const int code = app.exit(e);
    return code == 0 ? kOk : kUsageError;
  }
  try {
    if (add_command->parsed()) {
      // These checks come before add is called, so a usage error does not open or create a
      // database.
      if (add_inputs.empty() && spools.empty()) {
        std::cerr << "drives_results: archive add needs an INPUT or --spool DIR\n";
        return kUsageError;
      }
      if (stdin_twice(add_inputs)) return kUsageError;
      // An empty db_path selects the default, and the flag carries that choice to add, which
      // treats the two kinds of path differently.
      const bool default_path = db_path.empty();
      return add(default_path ? default_db : db_path, default_path, spools, add_inputs, busy_seconds, quiet);
    }
    if (stdin_twice(spool_inputs)) return kUsageError;
    return spool(spool_dir, spool_inputs);
  } catch (const std::exception& e) {
    std::cerr << "drives_results: " << e.what() << (add_command->parsed() ? "; nothing was added" : "") << '\n';
    return kInputError;
  }
}

}  // namespace results

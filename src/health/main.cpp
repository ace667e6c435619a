// drives_health: one process on one node, without MPI, checks the node's path to the
// storage under a directory in seconds: it runs the benchmark's six workloads in short
// slices, as drives_preview does, in a scratch directory that it removes, and judges the
// best slice of each against a baseline that healthy nodes' records made. For slurmd's
// health check, NHC, cron or a timer; its one line is the reason they show.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/ranks.h"
#include "base/sizes.h"
#include <nlohmann/json.hpp>

#include "health/as_user.h"
#include "health/child.h"
#include "health/documents.h"
#include "health/filesystem.h"
#include "health/measure.h"
#include "health/peer_files.h"
#include "health/peers.h"
#include "health/rule.h"
#include "health/scratch.h"
#include "health/probes.h"
#include "health/textfile.h"
#include "slices/units.h"

namespace {

using health::Clock;

// Set before main runs, so that the time budget also covers option parsing, reading the baseline
// and the directory's checks. measure_in derives its deadline from it and elapsed() the reported
// duration.
const Clock::time_point kStarted = Clock::now();

// How long the directory's checks and the making of the scratch directory may take.
constexpr double kProbeSeconds = 1.5;

// Cores busy with other processes would pass for slow storage: the measuring asks for a
// higher scheduling priority where it may (root, as slurmd and NHC run it). An ordinary
// user's check keeps its own. The slices' threads, made afterwards, inherit it.
constexpr int kNiceness = -10;

// getpriority may return -1 as a valid niceness, so errno, cleared beforehand, is what tells a
// failure. A process already at -10 or lower is left as it is, and a refused setpriority is
// ignored, since the check can run without it.
void raise_priority() {
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && now > kNiceness) setpriority(PRIO_PROCESS, 0, kNiceness);
}

double elapsed() { return std::chrono::duration<double>(Clock::now() - kStarted).count(); }

// Gives the host name in the form passed to make_scratch. The buffer is zeroed and its last byte
// withheld from gethostname, so a truncated name still ends in a zero byte.
std::string safe_host() {
  char name[kProcNameCapacity] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::snprintf(name, sizeof name, "%s", "unknown");
  char safe[kProcNameCapacity];
  file_safe_name(name, safe, sizeof safe);
  return safe;
}

/// What the measurement gave: the rates and the directory's file system, or the status
/// and line of what stopped it.
struct Outcome {
  health::Status status = health::kHealthy;
  std::string line;
  std::array<health::Rate, health::kCount> rates;
  health::FileSystem file_system;
  std::string leftover;  // the line of a scratch directory not removed, where the rates stand
};

// The account the measuring runs as (--as-user), if one was chosen.
std::optional<health::Account> measuring_account;

// The child's figures on one line of JSON, for the parent.
std::string outcome_text(const Outcome& o) {
  nlohmann::json rates = nlohmann::json::array();
  for (const health::Rate& r : o.rates) rates.push_back({r.present, r.per_second, r.seconds, r.slices});
  const health::FileSystem& fs = o.file_system;
  return nlohmann::json{{"status", int(o.status)},
                        {"line", o.line},
                        {"rates", rates},
                        {"leftover", o.leftover},
                        {"fs", {fs.type, fs.device, fs.options, fs.id, fs.free_bytes, fs.total_bytes}}}
      .dump();
}

Outcome outcome_of(const std::string& text) {
  Outcome o;
  try {
    const nlohmann::json doc = nlohmann::json::parse(text);
    o.status = health::Status(doc.at("status").get<int>());
    o.line = doc.at("line").get<std::string>();
    o.leftover = doc.at("leftover").get<std::string>();
    for (int k = 0; k < health::kCount; ++k) {
      const nlohmann::json& r = doc.at("rates").at(std::size_t(k));
      o.rates[k] = {r.at(0).get<bool>(), r.at(1).get<double>(), r.at(2).get<double>(), r.at(3).get<int>()};
    }
    const nlohmann::json& fs = doc.at("fs");
    o.file_system = {fs.at(0).get<std::string>(), fs.at(1).get<std::string>(), fs.at(2).get<std::string>(),
                     fs.at(3).get<std::string>(), fs.at(4).get<double>(), fs.at(5).get<double>()};
  } catch (const nlohmann::json::exception& e) {
    o.status = health::kCannotMeasure;
    o.line = std::string("drives_health: cannot measure: the measuring process sent no figures (") + e.what() + ")";
  }
  return o;
}

// What the budget keeps for the parent after the child's deadline: its line and textfile.
constexpr double kParentSeconds = 0.25;

// Bytes a check writes at most: the workloads' files and the probes'.
constexpr double kNeededBytes =
    4.0 * double(kCharPassLength) + double(health::kProbeFiles) * double(health::kProbeFileBytes);

/// Measures `dir` in a child process (child.h). `baseline_fs`, where given, is the
/// baseline's file system: a directory on another is refused (status 2) before any
/// measurement, naming `baseline_path`.
Outcome measure_in(const std::string& dir, double budget, bool hang_is_unhealthy, const health::Doubt& in_doubt,
                   const health::FileSystem* baseline_fs = nullptr, const std::string& baseline_path = "") {
  if (const std::string odd = health::odd_dir_argument(dir); !odd.empty()) {
    Outcome out;
    out.status = health::kUsage;
    out.line = "drives_health: " + odd;
    return out;
  }
  raise_priority();  // before the child becomes an ordinary user, who could not
  const std::optional<health::Account> account = measuring_account;
  const std::string host = safe_host();
  const Clock::time_point deadline =
      kStarted + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
  const auto work = [&](const health::Note& note) {
    Outcome out;
    std::string why;
    if (account && !health::become(*account, why)) {
      out.status = health::kCannotMeasure;
      out.line = "drives_health: cannot measure: " + why;
      return outcome_text(out);
    }
    struct Prepared {
      health::Refusal refusal;
      std::string mismatch;
      health::FileSystem fs;
    };
    auto prepared = std::make_shared<Prepared>();
    auto scratch = std::make_shared<health::Scratch>();
    note("the directory's checks");
    const health::FileSystem expected = baseline_fs != nullptr ? *baseline_fs : health::FileSystem{};
    const bool judged = baseline_fs != nullptr;
    if (!within(kProbeSeconds, [prepared, scratch, dir, host, expected, judged] {
          prepared->fs = health::file_system_of(dir);
          if (judged) prepared->mismatch = health::file_system_mismatch(expected, prepared->fs);
          if (prepared->mismatch.empty())
            prepared->refusal = health::make_scratch(dir, host, kNeededBytes, *scratch);
        })) {
      out.status = health::kCannotMeasure;
      out.line = "drives_health: cannot measure: the storage of " + dir + " did not answer within " +
                 std::to_string(kProbeSeconds).substr(0, 3) + " s";
      return outcome_text(out);
    }
    out.file_system = prepared->fs;
    if (!prepared->mismatch.empty()) {
      out.status = health::kUsage;
      out.line = "drives_health: baseline " + baseline_path + " " + prepared->mismatch + " (" + dir + ")";
      return outcome_text(out);
    }
    if (!prepared->refusal.reason.empty()) {
      const bool usage = prepared->refusal.usage;
      out.status = usage ? health::kUsage : health::kCannotMeasure;
      out.line = std::string("drives_health: ") + (usage ? "" : "cannot measure: ") + prepared->refusal.reason;
      return outcome_text(out);
    }
    // The slices' and probes' files by names relative to the scratch directory, which is
    // the working directory while they run: no name in DIR is looked up again.
    const std::string shown = scratch->shown();
    const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fchdir(scratch->fd()) != 0) {
      out.status = health::kCannotMeasure;
      out.line = "drives_health: cannot measure: cannot enter " + shown + " (" + std::strerror(errno) + ")";
      if (back >= 0) close(back);
      return outcome_text(out);
    }
    const ScratchFiles files = health::files_in(".");
    const health::Measured measured =
        health::measure(files, ".", deadline, health::slice_seconds_for(budget), in_doubt,
                        [&note](int k) { note(health::name_of(k)); });
    // Back, unless a call still hangs in the scratch directory: its next relative names
    // must land nowhere else.
    if (!measured.stalled && (back < 0 || fchdir(back) != 0)) {
      const int ignored = chdir("/");  // never the scratch directory, which goes
      (void)ignored;
    }
    if (back >= 0) close(back);
    const std::string name = health::name_of(measured.failed_in);
    if (measured.stalled) {
      // The hanging call keeps its files; the next check removes them.
      out.status = hang_is_unhealthy ? health::kUnhealthy : health::kCannotMeasure;
      out.line = std::string("drives_health: ") + (hang_is_unhealthy ? "hangs: " : "cannot measure: ") + name +
                 ": a call to the storage had not returned " + std::to_string(int(health::kGraceSeconds)) +
                 " s after its slice's end; " + shown + " may remain until the next check";
      return outcome_text(out);
    }
    if (measured.no_room) {
      // The probes' files of 1 MiB made durable took the budget: the storage writes slowly,
      // or a backlog of writes waits before them.
      out.status = hang_is_unhealthy ? health::kUnhealthy : health::kCannotMeasure;
      out.line = std::string("drives_health: ") + (hang_is_unhealthy ? "slow: " : "cannot measure: ") +
                 "writing the probes' files (" + human_bytes(double(health::kProbeFiles) * double(health::kProbeFileBytes)) +
                 ", made durable) took " + health::rate_text(measured.prepare_seconds) +
                 " s and left no room in the budget to measure";
    }
    auto removal = std::make_shared<std::string>();
    const bool removed = within(health::kRemovalSeconds, [removal, scratch] { scratch->remove(*removal); });
    if (measured.failed) {
      const int error = measured.failed_errno;
      out.status = health::kCannotMeasure;
      if (error == ENOSPC || error == EDQUOT)
        out.line = "drives_health: cannot measure: the directory " + dir + " is full (" + name + ": " +
                   measured.failed_op + ": " + std::strerror(error) + ")";
      else
        out.line = "drives_health: cannot measure: " + name + ": " + measured.failed_op + " failed in " + dir + " (" +
                   (error != 0 ? std::strerror(error) : "unexpected end of file") + ")";
      return outcome_text(out);
    }
    if (measured.no_room) return outcome_text(out);
    out.rates = measured.rates;
    // The probes' figures stand; a directory that stays is said where they find nothing
    // slow.
    if (!removed || !removal->empty())
      out.leftover = "drives_health: cannot measure: its scratch directory was not removed: " +
                     (removed ? *removal : "the storage did not answer within " +
                                               std::to_string(int(health::kRemovalSeconds)) + " s");
    return outcome_text(out);
  };
  const health::ChildEnd end = health::run_in_child(
      deadline - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kParentSeconds)), work);
  if (end.kind == health::ChildEnd::Finished) return outcome_of(end.result);
  Outcome out;
  out.status = health::kCannotMeasure;
  if (end.kind == health::ChildEnd::Failed) {
    out.line = "drives_health: cannot measure: " + end.failure;
    return out;
  }
  // The child overran the budget: a call to the storage never returned. Its process
  // group is killed; a process asleep in the storage is left to end when its call does.
  if (hang_is_unhealthy) out.status = health::kUnhealthy;
  out.line = std::string("drives_health: ") + (hang_is_unhealthy ? "hangs: " : "cannot measure: ") +
             (end.progress.empty() ? "the directory's checks" : end.progress) +
             ": a call to the storage had not returned when the check's budget of " + health::rate_text(budget) +
             " s ran out; the measuring process was killed, its scratch directory in " + dir +
             " may remain until the next check";
  return out;
}

// Failures go to stderr, so a redirected record or baseline never has an error line mixed into its
// JSON.
int fail(int status, const std::string& line) {
  std::cerr << line << '\n';
  return status;
}

int record_verb(const std::string& dir, double budget) {
  Outcome outcome = measure_in(dir, budget, false, nullptr);
  if (outcome.status != health::kHealthy) return fail(outcome.status, outcome.line);
  if (!outcome.leftover.empty()) return fail(health::kCannotMeasure, outcome.leftover);
  health::Record record;
  char name[kProcNameCapacity] = {};
  gethostname(name, sizeof name - 1);
  record.host = name;
  record.size_divisor = kSizeDivisor;
  record.file_system = outcome.file_system;
  record.rates = outcome.rates;
  std::cout << health::record_json(record, budget);
  return 0;
}

int baseline_verb(const std::vector<std::string>& paths) {
  std::vector<health::Record> records;
  for (const std::string& path : paths) {
    try {
      records.push_back(health::parse_record(health::read_document(path)));
    } catch (const health::DocumentError& e) {
      return fail(health::kUsage, "drives_health: record " + path + " " + e.what());
    }
    if (records.back().size_divisor != records.front().size_divisor)
      return fail(health::kUsage, "drives_health: record " + path + " was measured at a size divisor of " +
                                      std::to_string(records.back().size_divisor) + ", the first at " +
                                      std::to_string(records.front().size_divisor));
  }
  std::string conflict;
  const health::Baseline baseline = health::make_baseline(records, &conflict);
  if (!conflict.empty())
    return fail(health::kUsage, "drives_health: the records were measured on file systems of different types (" +
                                    conflict + "); a baseline judges one file system");
  bool any = false;
  for (const health::Reference& r : baseline.references) any = any || r.present;
  if (!any) return fail(health::kUsage, "drives_health: the records hold no measurement");
  if (baseline.records < health::kFewestRecords)
    std::cerr << "drives_health: warning: a baseline of " << baseline.records << " record"
              << (baseline.records == 1 ? "" : "s") << " has no spread to speak of; make it of "
              << health::kFewestRecords << " or more (healthy nodes', or one node's several)\n";
  std::cout << health::baseline_json(baseline);
  return 0;
}

/// The check's peers (--peers): their directory, this node's name, the window.
struct Peers {
  std::string dir, node;
  double window = health::kDefaultPeerWindowSeconds;
};

int check_verb(const std::string& baseline_path, const std::string& dir, double budget, const std::string& textfile_dir,
               const Peers& peers) {
  health::CheckFigures figures;
  health::PeerVerdict beside;
  health::Baseline baseline;
  health::Verdict verdict;
  std::string line;
  try {
    baseline = health::parse_baseline(health::read_document(baseline_path));
    if (baseline.size_divisor != kSizeDivisor)
      throw health::DocumentError("was made at a size divisor of " + std::to_string(baseline.size_divisor) +
                                  "; this drives_health measures at " + std::to_string(kSizeDivisor));
    figures.baseline = &baseline;
  } catch (const health::DocumentError& e) {
    figures.status = health::kUsage;
    line = "drives_health: baseline " + baseline_path + " " + e.what();
  }
  if (figures.baseline != nullptr) {
    // Slices beyond the first rounds go to the measurements that look slow so far, or that
    // no slice has measured yet.
    // The peers' directory is read and written within the budget, after the measuring.
    const double measuring = peers.dir.empty() ? budget : budget - health::kPeerSeconds;
    const Outcome outcome = measure_in(
        dir, measuring, true,
        [&baseline](int k, const health::Rate& best) {
          return health::in_doubt(k, baseline.references[k], best);
        },
        &baseline.file_system, baseline_path);
    figures.rates = outcome.rates;
    if (outcome.status != health::kHealthy) {
      figures.status = outcome.status;
      line = outcome.line;
    } else {
      verdict = health::judge(baseline, outcome.rates);
      health::full_before_slow(verdict, outcome.file_system, kNeededBytes, dir);
      if (!peers.dir.empty() && (verdict.status == health::kHealthy || verdict.status == health::kUnhealthy)) {
        beside = health::check_beside(peers.dir, peers.node, peers.window, baseline, outcome.rates, verdict,
                                      double(std::time(nullptr)));
        verdict = beside.verdict;
        figures.peers = &beside;
      }
      if (verdict.status == health::kHealthy && !outcome.leftover.empty()) {
        verdict.status = health::kCannotMeasure;
        verdict.line = outcome.leftover;
      }
      figures.status = verdict.status;
      figures.verdict = &verdict;
      line = verdict.line;
    }
  }
  figures.duration_seconds = elapsed();
  figures.end_time = double(std::time(nullptr));
  std::string complaint;
  if (!textfile_dir.empty() && !health::write_textfile(textfile_dir, figures, complaint))
    std::cerr << "drives_health: --textfile-dir: " << complaint << '\n';
  (figures.status == health::kHealthy || figures.status == health::kUnhealthy ||
           figures.status == health::kStorageSlow
       ? std::cout : std::cerr) << line << '\n';
  return figures.status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Checks this node's path to the storage under a directory in seconds, against a baseline of healthy nodes,\n"
      "without MPI. It runs the six workloads of drives_mpi_ppc64_freebsd in short slices in a scratch directory\n"
      "that it removes, within a time budget, and judges each measurement's best slice. Exit status: 0 healthy,\n"
      "1 slow or hanging, 2 a usage or baseline problem, 3 could not measure (the directory missing, unwritable\n"
      "or full), 4 the storage slow on most of the nodes checked (with --peers: the storage's verdict, not\n"
      "the node's).",
      "drives_health"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(DRIVES_VERSION));
  double budget = 10;
  const auto budget_option = [&](CLI::App* verb) {
    verb->add_option("-s,--seconds", budget, "The whole run's time budget in seconds, removal of its files included")
        ->check(CLI::Range(health::kMinBudgetSeconds, 3600.0))
        ->capture_default_str();
  };
  std::string dir, baseline_path, textfile_dir;
  std::vector<std::string> records;

  CLI::App* record = app.add_subcommand("record", "Measure the directory and print this node's rates as JSON");
  record->add_option("DIR", dir, "The directory to measure")->required();
  std::string as_user;
  const auto account_option = [&](CLI::App* verb) {
    verb->add_option("--as-user", as_user,
                     "Measure as this ordinary account (run as root): the measuring process drops its groups and "
                     "becomes that user, at the niceness root gave it; DIR must then be root's or that user's");
  };
  budget_option(record);
  account_option(record);

  CLI::App* baseline =
      app.add_subcommand("baseline", "Make a baseline (JSON) of records of healthy nodes: median, spread, count");
  baseline->add_option("RECORD", records, "Record files made by drives_health record")->required();

  CLI::App* check = app.add_subcommand("check", "Measure the directory and judge it against a baseline");
  check->add_option("--baseline", baseline_path, "The baseline file made by drives_health baseline")->required();
  check->add_option("DIR", dir, "The directory to measure")->required();
  budget_option(check);
  account_option(check);
  check->add_option("--textfile-dir", textfile_dir,
                    "Also write the figures and the verdict to DIR/drives_health.prom for node_exporter's textfile "
                    "collector: a temporary file in DIR renamed over it when complete, mode 0644");

  Peers peers;
  check->add_option("--peers", peers.dir,
                    "A directory the nodes checking the same storage share (absolute; it and each directory above "
                    "it root's or this user's, writable by no one else): each check leaves its figures in "
                    "NODE.peer there and judges the node beside the others' of the --peer-window; with at least "
                    "2 of them (3 nodes), a measurement is slow only where also below 0.8 of their median, and where most "
                    "of them are slow too the storage is (status 4)");
  check->add_option("--node", peers.node, "This node's name in the peers' directory (default: the host name)");
  check->add_option("--peer-window", peers.window,
                    "Peers' figures older than this many seconds are stale (default 600: twice a check interval "
                    "of 5 minutes)")
      ->check(CLI::Range(10.0, 86400.0));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : health::kUsage;
  }
  if (!as_user.empty()) {
    health::Account account;
    std::string why;
    if (!health::find_account(as_user, account, why)) return fail(health::kUsage, "drives_health: " + why);
    measuring_account = account;
  }
  if (record->parsed()) return record_verb(dir, budget);
  if (baseline->parsed()) return baseline_verb(records);
  if (!peers.dir.empty()) {
    if (peers.dir[0] != '/') return fail(health::kUsage, "drives_health: --peers takes an absolute path");
    if (peers.node.empty()) {
      char name[256] = {};
      gethostname(name, sizeof name - 1);
      peers.node = name;
    }
    if (!health::is_peer_name(peers.node))
      return fail(health::kUsage, "drives_health: --node takes a node name (letters, digits, '_', '.', '-'), not '" +
                                      peers.node + "'");
  } else if (!peers.node.empty() || check->count("--peer-window") > 0) {
    return fail(health::kUsage, "drives_health: --node and --peer-window are for --peers");
  }
  return check_verb(baseline_path, dir, budget, textfile_dir, peers);
}

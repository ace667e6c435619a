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
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/ranks.h"
#include "base/sizes.h"
#include "health/documents.h"
#include "health/measure.h"
#include "health/peer_files.h"
#include "health/peers.h"
#include "health/rule.h"
#include "health/scratch.h"
#include "health/textfile.h"
#include "slices/units.h"

namespace {

using health::Clock;

const Clock::time_point kStarted = Clock::now();

// How long the directory's checks and the making of the scratch directory may take.
constexpr double kProbeSeconds = 1.5;

// Cores busy with other processes would pass for slow storage: the measuring asks for a
// higher scheduling priority where it may (root, as slurmd and NHC run it). An ordinary
// user's check keeps its own. The slices' threads, made afterwards, inherit it.
constexpr int kNiceness = -10;

void raise_priority() {
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && now > kNiceness) setpriority(PRIO_PROCESS, 0, kNiceness);
}

double elapsed() { return std::chrono::duration<double>(Clock::now() - kStarted).count(); }

std::string safe_host() {
  char name[kProcNameCapacity] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::snprintf(name, sizeof name, "%s", "unknown");
  char safe[kProcNameCapacity];
  file_safe_name(name, safe, sizeof safe);
  return safe;
}

/// What the measurement gave: the rates, or the status and line of what stopped it.
struct Outcome {
  health::Status status = health::kHealthy;
  std::string line;
  std::array<health::Rate, health::kCount> rates;
};

Outcome measure_in(const std::string& dir, double budget, bool hang_is_unhealthy, const health::Doubt& in_doubt) {
  Outcome out;
  const std::string host = safe_host();
  if (const std::string odd = health::odd_dir_argument(dir); !odd.empty()) {
    out.status = health::kUsage;
    out.line = "drives_health: " + odd;
    return out;
  }
  auto scratch = std::make_shared<health::Scratch>();
  auto refusal = std::make_shared<health::Refusal>();
  const double needed = 4.0 * double(kCharPassLength);
  raise_priority();
  if (!within(kProbeSeconds, [scratch, refusal, dir, host, needed] {
        *refusal = health::make_scratch(dir, host, needed, *scratch);
      })) {
    out.status = health::kCannotMeasure;
    out.line = "drives_health: cannot measure: the storage of " + dir + " did not answer within " +
               std::to_string(kProbeSeconds).substr(0, 3) + " s";
    return out;
  }
  if (!refusal->reason.empty()) {
    out.status = refusal->usage ? health::kUsage : health::kCannotMeasure;
    out.line = std::string("drives_health: ") + (refusal->usage ? "" : "cannot measure: ") + refusal->reason;
    return out;
  }
  // The slices' files by names relative to the scratch directory, which is the working
  // directory while they run: no name in DIR is looked up again.
  const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fchdir(scratch->fd()) != 0) {
    out.status = health::kCannotMeasure;
    out.line = "drives_health: cannot measure: cannot enter " + scratch->shown() + " (" + std::strerror(errno) + ")";
    if (back >= 0) close(back);
    return out;
  }
  const std::string shown = scratch->shown();
  const Clock::time_point deadline =
      kStarted + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
  const health::Measured measured =
      health::measure(health::files_in("."), deadline, health::slice_seconds_for(budget), in_doubt);
  if (back < 0 || fchdir(back) != 0) {
    const int ignored = chdir("/");  // never the scratch directory, which goes
    (void)ignored;
  }
  if (back >= 0) close(back);
  const std::string name = measurement_name(kSuiteOrder[measured.failed_in]);
  if (measured.stalled) {
    // The hanging call keeps its files; the next check removes them.
    out.status = hang_is_unhealthy ? health::kUnhealthy : health::kCannotMeasure;
    out.line = std::string("drives_health: ") + (hang_is_unhealthy ? "hangs: " : "cannot measure: ") + name +
               ": a call to the storage had not returned " + std::to_string(int(health::kGraceSeconds)) +
               " s after its slice's end; " + shown + " may remain until the next check";
    return out;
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
    return out;
  }
  if (!removed || !removal->empty()) {
    out.status = health::kCannotMeasure;
    out.line = "drives_health: cannot measure: its scratch directory was not removed: " +
               (removed ? *removal : "the storage did not answer within " +
                                         std::to_string(int(health::kRemovalSeconds)) + " s");
    return out;
  }
  out.rates = measured.rates;
  return out;
}

int fail(int status, const std::string& line) {
  std::cerr << line << '\n';
  return status;
}

int record_verb(const std::string& dir, double budget) {
  Outcome outcome = measure_in(dir, budget, false, nullptr);
  if (outcome.status != health::kHealthy) return fail(outcome.status, outcome.line);
  health::Record record;
  char name[kProcNameCapacity] = {};
  gethostname(name, sizeof name - 1);
  record.host = name;
  record.size_divisor = kSizeDivisor;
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
  const health::Baseline baseline = health::make_baseline(records);
  bool any = false;
  for (const health::Reference& r : baseline.references) any = any || r.present;
  if (!any) return fail(health::kUsage, "drives_health: the records hold no measurement");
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
    const Outcome outcome = measure_in(dir, measuring, true, [&baseline](int k, const health::Rate& best) {
      const health::Judgement j = health::judge_measurement(baseline.references[k], best).judgement;
      return j == health::Judgement::Slow || j == health::Judgement::NotMeasured;
    });
    figures.rates = outcome.rates;
    if (outcome.status != health::kHealthy) {
      figures.status = outcome.status;
      line = outcome.line;
    } else {
      verdict = health::judge(baseline, outcome.rates);
      if (!peers.dir.empty()) {
        beside = health::check_beside(peers.dir, peers.node, peers.window, baseline, outcome.rates, verdict,
                                      double(std::time(nullptr)));
        verdict = beside.verdict;
        figures.peers = &beside;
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
  budget_option(record);

  CLI::App* baseline =
      app.add_subcommand("baseline", "Make a baseline (JSON) of records of healthy nodes: median, spread, count");
  baseline->add_option("RECORD", records, "Record files made by drives_health record")->required();

  CLI::App* check = app.add_subcommand("check", "Measure the directory and judge it against a baseline");
  check->add_option("--baseline", baseline_path, "The baseline file made by drives_health baseline")->required();
  check->add_option("DIR", dir, "The directory to measure")->required();
  budget_option(check);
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

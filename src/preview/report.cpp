/*
 * Turns what the slices measured into a forecast and prints it as text or JSON. make_forecast runs
 * first: it predicts each rank's time per measurement, hands the table to run_sequence for the
 * whole run, then derives scratch space, a batch time limit and how sure that limit is. write_text
 * and write_json take the same findings together with that forecast and predict nothing
 * themselves. Tables are indexed by rank first and then by place in kSuiteOrder, and rank 0 stands
 * apart from the workers throughout.
 */
#include "preview/report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "base/sizes.h"

namespace {

// Bytes one block call of rank `rank` moves: the file, then its part again.
double block_call_bytes(int rank) {
  // The second part uses integer division, so a fraction of a byte is dropped. With the divisor 2
  // of rank 0 a call moves one and a half times kCharPassLength; a worker with divisor 4 moves one
  // and a quarter times.
  const double size = double(kCharPassLength);
  return size + double(std::int64_t(kCharPassLength) / second_pass_divisor(rank));
}

// A rank's slice rate in the unit people read: cycles, accesses or bytes per second.
double shown_rate(Measurement m, int rank, const SliceRate& slice) {
  // Guards the division: a slice that made no call has 0 seconds. A slice that ran but finished no
  // step also comes out as 0, so a caller needs slice.done to know that the true rate is merely
  // below a bound.
  if (slice.seconds <= 0) return 0;
  const double per_second = slice.done / slice.seconds;
  return slice_unit(m) == SliceUnit::Calls ? per_second * block_call_bytes(rank) : per_second;
}

// Must stay in step with in_unit, which does the scaling that the MiB label promises. write_json
// prints block rates unscaled and therefore puts its own "bytes/s" in place of this label.
const char* rate_unit(Measurement m) {
  switch (slice_unit(m)) {
    case SliceUnit::Cycles: return "files/s";
    case SliceUnit::Accesses: return "accesses/s";
    default: return "MiB/s";
  }
}

// Only block rates arrive in bytes and are divided by 1048576 (3145728 bytes per second reads as
// 3); file cycles and accesses pass through as they are.
double in_unit(Measurement m, double rate) { return slice_unit(m) == SliceUnit::Calls ? rate / 1048576 : rate; }

// The flag speaks of the time: a step known to take at least so long means a rate of at most so
// much, hence "< " in front of the number.
std::string rate_text(Measurement m, double rate, bool at_least) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%.4g %s", at_least ? "< " : "", in_unit(m, rate), rate_unit(m));
  return text;
}

std::string predicted_text(const Predicted& p) {
  // Tested before bounded, because a pure lower bound has both flags set and would otherwise read
  // as an estimate with one uncertain part.
  if (p.at_least) return "more than " + human_duration(p.seconds);
  if (p.bounded) return human_duration(p.seconds) + " or longer (a part only bounded from below)";
  return human_duration(p.seconds);
}

// Needs one host entry per rank, in rank order, as the gathering on rank 0 delivers them.
std::string who(const PreviewFindings& f, int rank) { return "rank " + std::to_string(rank) + " @" + f.hosts[rank]; }

// What the slices cannot tell about a full run, per measurement; empty where nothing.
const char* caveat(Measurement m) {
  switch (m) {
    case Measurement::LowRead:
      return "reads the file its rank has just written: the page cache may answer it in the slice and in the run "
             "alike, or only in one of them; not predicted beyond the slice";
    case Measurement::HighRead:
      return "reads in one transfer the file its rank has just written: a read from the page cache is not "
             "predicted beyond the slice";
    case Measurement::LowWrite:
      return "a client that acknowledges writes before the server has them (write-behind) may be fast in the "
             "slice and slow down once its buffers fill; not predicted beyond the slice";
    case Measurement::HighWrite:
      return "the write may end in the page cache or a client's write-behind, and the system writes it back "
             "later; not predicted beyond the slice";
    // The file-handling measurements have no caveat. The empty string, not a null pointer, lets
    // callers test the first character with *caveat(m).
    default: return "";
  }
}

using FindingsLoad = PreviewFindings::Load;

}  // namespace

// Needs at least one rank in f.rates: the median and rank 0's figures are read without a check.
// Only rank 0 holds the gathered rates, so only rank 0 can call it.
PreviewForecast make_forecast(const PreviewFindings& f) {
  PreviewForecast out;
  // The number of ranks comes from the size of f.rates, and the loops below index f.hosts and the
  // other per-rank lists by it.
  const int ranks = int(f.rates.size());
  std::vector<std::vector<Predicted>> times, apart;
  times.assign(std::size_t(ranks), std::vector<Predicted>(std::size_t(kMeasurements)));
  // Stays empty for a single process, or where no slices were taken with one side idle.
  // run_sequence then gets an empty table and works from the together rates alone.
  if (int(f.apart_rates.size()) == ranks && ranks > 1)
    apart.assign(std::size_t(ranks), std::vector<Predicted>(std::size_t(kMeasurements)));
  for (int k = 0; k < kMeasurements; ++k) {
    const Measurement m = kSuiteOrder[k];
    MeasurementForecast mf{m, 0, 0, 0, false, {}, {}, 0};
    std::vector<double> rates;
    for (int r = 0; r < ranks; ++r) {
      const SliceRate& slice = f.rates[r][k];
      // full_count depends on the rank as well as on the measurement, so two ranks with equal
      // rates can have different times.
      times[r][k] = predict(full_count(m, r), slice);
      if (!apart.empty()) {
        // A slice without the other side that finished nothing says nothing more than the
        // one with every rank.
        const SliceRate& alone = f.apart_rates[r][k];
        apart[r][k] = alone.done > 0 ? predict(full_count(m, r), alone) : times[r][k];
      }
      const double rate = shown_rate(m, r, slice);
      rates.push_back(rate);
      // Rank 0 seeds the search. A rank that finished no step has rate 0 and so beats every rank
      // with a real rate; on a tie the lower rank stays, because the comparison is strict.
      if (r == 0 || rate < mf.slowest_rate) {
        mf.slowest_rate = rate;
        mf.slowest_rank = r;
        mf.slowest_at_least = slice.done <= 0;
      }
      // Rank 0 is never a worker, so a slowest_worker_rank of 0 means none chosen yet. Workers are
      // compared by predicted time, not by rate, so this rank may differ from slowest_rank: the
      // amount of work varies with the rank.
      if (r > 0 && (mf.slowest_worker_rank == 0 || times[r][k].seconds > mf.slowest_worker.seconds)) {
        mf.slowest_worker = times[r][k];
        mf.slowest_worker_rank = r;
      }
    }
    const double slowest_seconds = f.rates[mf.slowest_rank][k].seconds;
    // No step finished, so the 0 is replaced by the highest rate still possible, one step in the
    // time the calls ran: 2.5 s without a finished file cycle gives "< 0.4 files/s". For a block
    // measurement the one step is a whole call's bytes. It stays 0 where nothing was measured.
    if (mf.slowest_at_least)
      mf.slowest_rate = slowest_seconds <= 0 ? 0
                                             : 1 / slowest_seconds *
                                                   (slice_unit(m) == SliceUnit::Calls ? block_call_bytes(mf.slowest_rank) : 1);
    // Sorting loses which rate belongs to which rank, so it comes after the search for the
    // slowest. Ranks without a finished step enter the median as 0, not at their upper bound.
    std::sort(rates.begin(), rates.end());
    const std::size_t n = rates.size();
    // An even number of ranks takes the mean of the middle two: rates 10, 20, 40 and 80 give 30.
    mf.median_rate = n % 2 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
    mf.rank0 = times[0][k];
    out.measurements.push_back(mf);
  }
  // The sequence needs every rank's time of every measurement, so it is worked out only after the
  // loop has filled both tables.
  out.run = run_sequence(times, f.waiting_records, kSecondsPerRecord, apart);
  // Slot 0 of worker_end is unused, so 0 again serves as "none yet". With one process the loop
  // does not run and no worker is chosen.
  for (int r = 1; r < ranks; ++r)
    if (out.slowest_worker == 0 || out.run.worker_end[r].seconds > out.run.worker_end[out.slowest_worker].seconds)
      out.slowest_worker = r;
  out.scratch_per_rank = double(scratch_bytes_per_rank());
  std::map<std::string, int> per_host;
  int most = 0;
  // Raises the host's count and keeps the highest seen. Hosts a, b, a give counts 1, 1, 2, so the
  // fullest host needs two ranks' space and a shared directory three.
  for (const std::string& host : f.hosts) most = std::max(most, ++per_host[host]);
  out.scratch_largest_host = most * out.scratch_per_rank;
  out.scratch_shared = ranks * out.scratch_per_rank;
  // Always a limit: from the estimate, with each part known only from below at its bound.
  out.time_limit = {time_limit_seconds(out.run.whole.seconds), out.run.whole.at_least, out.run.whole.bounded};
  // One part known only from below is enough for "low", since the limit is computed from that
  // bound. The reasons name every rank and measurement concerned, and the seconds of the slice
  // tell a step that did not finish from a slice that made no call.
  if (out.run.whole.bounded || out.run.whole.at_least) {
    out.sureness = "low";
    for (int k = 0; k < kMeasurements; ++k)
      for (int r = 0; r < ranks; ++r)
        if (times[r][k].at_least)
          out.sureness_reasons.push_back(
              who(f, r) + "'s " + measurement_name(kSuiteOrder[k]) +
              (f.rates[r][k].seconds > 0 ? " finished no step in its slice, nor when tried again: it counts as " +
                                               human_duration(times[r][k].seconds) + ", a lower bound"
                                         : " was not measured: it counts as 0 s"));
    out.sureness_reasons.push_back("the limit may be short by more than the forecast's margin");
  }
  // Ranks on one host read the same machine's load at slightly different moments, so the highest
  // reading stands for the host and a busy host is reported once, not once per rank.
  std::map<std::string, FindingsLoad> busiest;
  for (int r = 0; r < ranks && r < int(f.loads.size()); ++r) {
    FindingsLoad& host = busiest[f.hosts[r]];
    host.before = std::max(host.before, f.loads[r].before);
    host.after = std::max(host.after, f.loads[r].after);
    host.cores = std::max(host.cores, f.loads[r].cores);
  }
  for (const auto& [host, load] : busiest) {
    // A host with an unknown number of processors cannot be judged and is passed over. A load
    // equal to the cores is still fine: 8.0 on 8 cores passes, 8.1 does not.
    if (load.cores <= 0 || std::max(load.before, load.after) <= load.cores) continue;
    // Only "high" is lowered, so a busy host never lifts a "low" from above back to "reduced". The
    // reason is added in either case.
    if (out.sureness == "high") out.sureness = "reduced";
    char text[256];
    std::snprintf(text, sizeof text,
                  "host %s was busy: load average %.1f before the slices and %.1f after, on %.0f cores; the rates may "
                  "differ on a quieter machine: run the preview again then, or in the run's own allocation",
                  host.c_str(), load.before, load.after, load.cores);
    out.sureness_reasons.push_back(text);
  }
  return out;
}

void write_text(std::ostream& out, const PreviewFindings& f, const PreviewForecast& fc) {
  const int ranks = int(f.rates.size());
  char line[512];
  out << "drives_preview: a forecast of drives_mpi_ppc64_freebsd, not its result\n";
  out << "Directory: " << f.directory << "\n";
  // Used for its size alone, the number of different hosts.
  std::map<std::string, int> hosts;
  for (const std::string& host : f.hosts) ++hosts[host];
  out << "Job: " << ranks << (ranks == 1 ? " process" : " processes") << " on " << hosts.size()
      << (hosts.size() == 1 ? " host" : " hosts") << "; every rank ran each workload at once for " << f.slice_seconds
      << " s on its own scratch files";
  // The halves named here must match the lengths the slices were run with. Filled apart_rates mean
  // that each workload had three phases; waiting records mean that those after the first were
  // split in two.
  if (!f.apart_rates.empty())
    out << ", then rank 0 alone and the workers alone for " << f.slice_seconds / 2 << " s each";
  else if (ranks > 1 && f.waiting_records > 0)
    out << " (after the first, rank 0 alone and then the workers alone for " << f.slice_seconds / 2 << " s each)";
  out << "\n";
  if (f.size_divisor != 1)
    out << "Sizes: every count divided by " << f.size_divisor
        << " (a reduced test build; it forecasts the benchmark built with the same divisor)\n";
  out << "\n";
  // The column widths are repeated in the format of the rows below; change both together or the
  // table no longer lines up.
  std::snprintf(line, sizeof line, "%-12s %-22s %-32s %-16s %s\n", "Measurement", "Slice rate, median",
                "Slice rate, slowest (rank)", "Run: rank 0", "Run: slowest worker (rank)");
  out << line;
  for (const MeasurementForecast& mf : fc.measurements) {
    const std::string slowest =
        rate_text(mf.measurement, mf.slowest_rate, mf.slowest_at_least) + " (" + std::to_string(mf.slowest_rank) + ")";
    // A single process has no worker, so the column shows a dash instead of the unset prediction.
    const std::string worker = ranks > 1 ? predicted_text(mf.slowest_worker) + " (" +
                                               std::to_string(mf.slowest_worker_rank) + ")"
                                         : "-";
    std::snprintf(line, sizeof line, "%-12s %-22s %-32s %-16s %s\n", measurement_name(mf.measurement),
                  rate_text(mf.measurement, mf.median_rate, false).c_str(), slowest.c_str(),
                  predicted_text(mf.rank0).c_str(), worker.c_str());
    out << line;
  }
  out << "\n";
  for (const MeasurementForecast& mf : fc.measurements) {
    // Names only the slowest rank of the measurement. Other ranks that finished no step appear
    // among the reasons below the time limit.
    if (mf.slowest_at_least)
      out << "Slice too short: " << who(f, mf.slowest_rank) << " did not finish one step of "
          << measurement_name(mf.measurement) << " in " << f.slice_seconds
          << " s, nor when tried again; its time is known only from below\n";
  }
  for (const auto& [r, k] : f.unprepared)
    out << "Unprepared: " << who(f, r) << " had not written the file its " << measurement_name(kSuiteOrder[k])
        << " slice reads within 10 s; that call was not measured\n";
  for (int r = 0; r < ranks; ++r)
    if (f.stalled[r])
      out << "Stalled: a file operation of " << who(f, r)
          << " had not returned two seconds after its slice; the rank measured nothing more, and its later times are "
             "not known\n";
  if (f.tried_again > 0)
    out << "Tried again: " << f.tried_again << " slice(s) that finished no step at first (a node frozen for a moment, "
        << "a disk busy with another job)\n";
  out << "Whole run, in the program's sequence:\n";
  out << "  rank 0's single-process suite: " << predicted_text(fc.run.rank0_suite) << "\n";
  // Indexing worker_end by slowest_worker makes sense only with at least two ranks; with one there
  // is neither a worker nor a collection to report.
  if (ranks > 1) {
    out << "  the workers' suites, at the same time: the last ends after "
        << predicted_text(fc.run.worker_end[fc.slowest_worker]) << " (" << who(f, fc.slowest_worker) << ")\n";
    if (f.waiting_records == 0)
      out << "  records: a worker's sends return at once, so the workers run straight through\n";
    else if (f.waiting_records == 1)
      out << "  records: a worker's first send waits until rank 0 takes it after its suite (MPI connects the two "
             "only then), the later ones return at once\n";
    else
      out << "  records: every send of a worker waits until rank 0 takes it (beyond MPI's eager limit), so each "
             "worker's next measurement starts only after rank 0's suite and its collection of the last\n";
    out << "  rank 0's collection ends after: " << predicted_text(fc.run.whole) << "\n";
  }
  out << "  whole run: " << predicted_text(fc.run.whole) << ", plus the launch\n";
  out << "Scratch space: " << human_bytes(fc.scratch_per_rank) << " per rank, left after the run; "
      << human_bytes(fc.scratch_largest_host) << " on the host with the most ranks where each host has its own disk, "
      << human_bytes(fc.scratch_shared) << " where all ranks share the directory\n";
  // How steady the slices were: the machine's load around them, per host.
  std::map<std::string, FindingsLoad> host_load;
  // The same folding per host as in make_forecast, but here every host is listed, busy or not.
  for (int r = 0; r < ranks && r < int(f.loads.size()); ++r) {
    FindingsLoad& host = host_load[f.hosts[r]];
    host.before = std::max(host.before, f.loads[r].before);
    host.after = std::max(host.after, f.loads[r].after);
    host.cores = std::max(host.cores, f.loads[r].cores);
  }
  if (!host_load.empty()) {
    out << "Load: the load average over a minute before and after the slices:";
    const char* separator = " ";
    for (const auto& [host, load] : host_load) {
      // A negative value marks a load or processor count that the system did not tell.
      if (load.before < 0 || load.cores < 0) {
        out << separator << host << " not known";
      } else {
        std::snprintf(line, sizeof line, "%s %.1f and %.1f on %.0f cores", host.c_str(), load.before, load.after,
                      load.cores);
        out << separator << line;
      }
      separator = "; ";
    }
    out << (f.tried_again > 0 ? "; slices tried again: " + std::to_string(f.tried_again) : std::string()) << "\n";
  }
  // For a forecast of 125 s the limit is 3 x 125 + 300 = 675 s, rounded up to whole minutes: 720
  // s, printed as 00:12:00.
  out << "Batch time limit (3 times the forecast plus 5 minutes: it covers every run of the preview's bench, whose "
         "forecasts missed by up to 2.95 times; sure: "
      << fc.sureness << "):\n#SBATCH --time=" << slurm_time(fc.time_limit.seconds) << "\n";
  for (const std::string& why : fc.sureness_reasons) out << "  " << why << "\n";
  // Zero or more is a real MaxTime and -1 means unlimited; -2, no answer from Slurm, prints
  // nothing.
  if (f.partition_max_seconds >= 0) {
    const std::string name = f.partition.empty() ? "the default partition" : "partition " + f.partition;
    // Compares the padded limit, not the forecast: a run predicted at 100 s asks for 600 s, and so
    // draws the warning on a partition that allows 300 s.
    if (fc.time_limit.seconds > f.partition_max_seconds)
      out << "Slurm: " << name << " allows at most " << slurm_time(f.partition_max_seconds)
          << " (MaxTime), less than the limit: the run may be stopped before its end; choose a partition that "
             "allows more, or fewer processes\n";
    else
      out << "Slurm: " << name << " allows " << slurm_time(f.partition_max_seconds) << " (MaxTime); the limit fits\n";
  } else if (f.partition_max_seconds == -1) {
    out << "Slurm: " << (f.partition.empty() ? "the default partition" : "partition " + f.partition)
        << " sets no MaxTime\n";
  }
  for (int r = 0; r < ranks && r < int(f.drain_seconds.size()); ++r) {
    const double drain = f.drain_seconds[r];
    // A negative time means that the wait for the client ran out. The 4 s in the text repeats
    // kDrainSeconds of the main program and must change with it.
    if (drain < 0)
      out << "Write-behind: the client of " << who(f, r)
          << " had still not sent its acknowledged characters 4 s after the LowWrite slice\n";
    else if (drain > 0.5 && drain > 0.25 * f.slice_seconds)
      out << "Write-behind: the client of " << who(f, r) << " took " << human_duration(drain)
          << " after the LowWrite slice to send characters it had acknowledged; the run's LowWrite counts only the "
             "acknowledgements, and the sending goes on after it\n";
  }
  out << "Not predicted beyond the slices:\n";
  for (const MeasurementForecast& mf : fc.measurements)
    if (*caveat(mf.measurement)) out << "  " << measurement_name(mf.measurement) << ": " << caveat(mf.measurement) << "\n";
  out.flush();
}

void write_json(std::ostream& out, const PreviewFindings& f, const PreviewForecast& fc) {
  using nlohmann::json;
  // Keeps both flags beside the seconds, so that a reader of the JSON can tell an estimate from a
  // lower bound without parsing words.
  const auto predicted = [](const Predicted& p) {
    return json{{"seconds", p.seconds}, {"at_least", p.at_least}, {"bounded", p.bounded}};
  };
  json doc;
  doc["kind"] = "drives_preview forecast";
  doc["directory"] = f.directory;
  doc["processes"] = f.rates.size();
  doc["slice_seconds"] = f.slice_seconds;
  doc["size_divisor"] = f.size_divisor;
  doc["waiting_records"] = f.waiting_records;
  // Set to an array explicitly, as are the other lists below: a fresh json value is null, and a
  // list that received no entry would be printed as null instead of [].
  doc["measurements"] = json::array();
  for (const MeasurementForecast& mf : fc.measurements) {
    // Rates stay in bytes, files or accesses per second, without the text's scaling to MiB. The
    // at_least flag becomes "slowest_rate_at_most", since a lower bound on time is an upper bound
    // on rate.
    json m{{"name", measurement_name(mf.measurement)},
           {"rate_unit", slice_unit(mf.measurement) == SliceUnit::Calls ? "bytes/s" : rate_unit(mf.measurement)},
           {"median_rate", mf.median_rate},
           {"slowest_rate", mf.slowest_rate},
           {"slowest_rate_at_most", mf.slowest_at_least},
           {"slowest_rank", mf.slowest_rank},
           {"rank0", predicted(mf.rank0)}};
    // The worker keys are left out for a single process, so a reader must test for them.
    if (f.rates.size() > 1) {
      m["slowest_worker"] = predicted(mf.slowest_worker);
      m["slowest_worker_rank"] = mf.slowest_worker_rank;
    }
    if (*caveat(mf.measurement)) m["not_predicted"] = caveat(mf.measurement);
    doc["measurements"].push_back(m);
  }
  doc["run"] = {{"rank0_suite", predicted(fc.run.rank0_suite)}, {"whole", predicted(fc.run.whole)}};
  if (f.rates.size() > 1) {
    doc["run"]["slowest_worker"] = predicted(fc.run.worker_end[fc.slowest_worker]);
    doc["run"]["slowest_worker_rank"] = fc.slowest_worker;
  }
  doc["write_behind_seconds"] = f.drain_seconds;
  doc["stalled_ranks"] = json::array();
  // Stores the rank numbers of the stalled ranks, not one flag per rank.
  for (std::size_t r = 0; r < f.stalled.size(); ++r)
    if (f.stalled[r]) doc["stalled_ranks"].push_back(r);
  doc["scratch_bytes"] = {{"per_rank", fc.scratch_per_rank},
                          {"largest_host", fc.scratch_largest_host},
                          {"shared", fc.scratch_shared}};
  doc["sbatch_time"] = slurm_time(fc.time_limit.seconds);
  doc["sureness"] = {{"level", fc.sureness}, {"reasons", fc.sureness_reasons}};
  doc["tried_again"] = f.tried_again;
  doc["loads"] = json::array();
  for (std::size_t r = 0; r < f.loads.size(); ++r)
    doc["loads"].push_back({{"before", f.loads[r].before}, {"after", f.loads[r].after}, {"cores", f.loads[r].cores}});
  // The key is missing where Slurm gave no answer; an unlimited partition is present with
  // max_seconds -1.
  if (f.partition_max_seconds != -2)
    doc["partition"] = {{"name", f.partition}, {"max_seconds", f.partition_max_seconds}};
  out << doc.dump(2) << "\n";
  out.flush();
}

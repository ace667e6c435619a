// What rank 0 prints of a preview: the slices' rates across the ranks, the predicted
// times at full size, the whole run in its sequence, the scratch space and a batch time
// limit, as text or as JSON.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "preview/forecast.h"

/// Everything the ranks found, gathered on rank 0.
struct PreviewFindings {
  std::string directory;
  double slice_seconds = 2;
  long size_divisor = 1;
  int waiting_records = 0;  // how many of a worker's records, from the first, wait for rank 0
  std::vector<std::string> hosts;                          // per rank
  std::vector<std::array<SliceRate, kMeasurements>> rates; // per rank, suite order
  std::vector<bool> stalled;                               // per rank: a call never returned
  std::vector<double> drain_seconds;  // per rank: its written characters reaching the storage after the
                                      // LowWrite slice (write-behind); -1 when not within the bound
  // Per rank, where records go out at once and there are workers: the slices without the
  // other side (rank 0 alone; the workers while rank 0 is idle). Empty otherwise.
  std::vector<std::array<SliceRate, kMeasurements>> apart_rates;
  std::vector<std::pair<int, int>> unprepared;  // (rank, measurement index) whose file to read was not written in time
  int tried_again = 0;                          // slices taken again for finishing no step
  struct Load {
    double before = -1, after = -1, cores = -1;  // load average over a minute; -1 unknown
  };
  std::vector<Load> loads;                      // per rank
  std::string partition;                        // the Slurm partition asked about
  double partition_max_seconds = -2;            // its MaxTime; -1 unlimited, -2 not known
};

/// Per measurement, across the ranks.
struct MeasurementForecast {
  Measurement measurement;
  double median_rate = 0;   // steps per second
  double slowest_rate = 0;
  int slowest_rank = 0;
  bool slowest_at_least = false;  // the slowest rank finished no step: its rate is below this
  Predicted rank0;
  Predicted slowest_worker;
  int slowest_worker_rank = 0;   // 0 in a job of one process
};

struct PreviewForecast {
  std::vector<MeasurementForecast> measurements;
  RunTimes run;
  int slowest_worker = 0;  // whose suite ends last
  double scratch_per_rank = 0;
  double scratch_largest_host = 0;  // bytes on the host with the most ranks
  double scratch_shared = 0;        // all ranks in one directory
  Predicted time_limit;
  // How sure the limit is: "high" where every part was measured on a machine no busier
  // than its cores; "reduced" where the load was higher; "low" where a part is only a
  // lower bound. The reasons, one a line, for the lower levels.
  std::string sureness = "high";
  std::vector<std::string> sureness_reasons;
};

/// Rank 0's cost of one record and its lines in the collection.
constexpr double kSecondsPerRecord = 0.001;

PreviewForecast make_forecast(const PreviewFindings& findings);

void write_text(std::ostream& out, const PreviewFindings& findings, const PreviewForecast& forecast);
void write_json(std::ostream& out, const PreviewFindings& findings, const PreviewForecast& forecast);

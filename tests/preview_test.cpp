// The preview's arithmetic: what each rank does at full size, the time at a slice's rate,
// the run's sequence with records that go out at once or wait, and the batch time limit.
#include <gtest/gtest.h>

#include <vector>

#include "preview/forecast.h"
#include "preview/report.h"

namespace {

constexpr double kFile = 16777216;

TEST(PreviewCounts, EachRankDoesWhatTheRunMakesItDo) {
  struct Case {
    Measurement m;
    int rank;
    double count;
  };
  const Case cases[] = {
      {Measurement::LowerFiles, 0, 131072},           {Measurement::HigherFiles, 7, 131072},
      {Measurement::LowWrite, 0, kFile + kFile / 2},  // rank 0's second pass is one half
      {Measurement::LowWrite, 1, kFile + kFile / 2},  // worker 1's as well: 16 MiB / (1 + 1)
      {Measurement::LowWrite, 2, kFile + 5592405},    // 16 MiB / 3, rounded down
      {Measurement::LowWrite, 4095, kFile + 4096},
      {Measurement::LowRead, 0, kFile + 1 + kFile / 2},  // one get more: the end of the file
      {Measurement::LowRead, 3, kFile + 1 + kFile / 4},
      {Measurement::HighRead, 0, 1},                   {Measurement::HighWrite, 9, 1},  // one call, repeated as it is
  };
  for (const Case& c : cases)
    EXPECT_EQ(full_count(c.m, c.rank), c.count) << measurement_name(c.m) << " rank " << c.rank;
  EXPECT_EQ(second_pass_divisor(0), 2);
  EXPECT_EQ(second_pass_divisor(1), 2);
  EXPECT_EQ(second_pass_divisor(5), 6);
  EXPECT_EQ(scratch_bytes_per_rank(), 2 * 16777216u);
}

TEST(PreviewTime, SliceRateScalesToFullSizeOrBoundsIt) {
  struct Case {
    double count;
    SliceRate slice;
    Predicted want;
  };
  const Case cases[] = {
      {131072, {65536, 2.0}, {4.0, false}},
      {25165824, {1000, 2.5}, {62914.56, false}},
      {1, {2.5, 2.0}, {0.8, false}},       // block calls: 2.5 calls in 2 s
      {131072, {0, 2.0}, {262144, true}},  // not one cycle in 2 s: more than 2 s each
      {1, {0, 3.0}, {3.0, true}},
  };
  for (const Case& c : cases) {
    const Predicted p = predict(c.count, c.slice);
    EXPECT_DOUBLE_EQ(p.seconds, c.want.seconds) << c.count;
    EXPECT_EQ(p.at_least, c.want.at_least) << c.count;
  }
  const Predicted sum = add({3, false}, {4, true});
  EXPECT_DOUBLE_EQ(sum.seconds, 7);
  EXPECT_TRUE(sum.at_least);
  const Predicted last = later({9, false}, {4, true});
  EXPECT_DOUBLE_EQ(last.seconds, 9);
  EXPECT_TRUE(last.at_least);  // the bounded part may end later still
  EXPECT_FALSE(later({9, false}, {4, false}).at_least);
}

std::vector<Predicted> row(std::vector<double> seconds, int bounded = -1) {
  std::vector<Predicted> out;
  for (std::size_t k = 0; k < seconds.size(); ++k) out.push_back({seconds[k], int(k) == bounded});
  return out;
}

TEST(PreviewSequence, SuitesRecordsAndCollection) {
  struct Case {
    const char* what;
    std::vector<std::vector<Predicted>> times;
    int waiting_records;
    double per_record;
    double rank0_suite, whole;
    std::vector<double> worker_end;  // from rank 1
    bool at_least;
  };
  const std::vector<Predicted> ones = row({1, 1, 1, 1, 1, 1});
  const Case cases[] = {
      {"one process: its suite alone", {row({1, 2, 3, 4, 5, 6})}, 0, 0.001, 21, 21, {}, false},
      {"records go out: the slower worker sets the end", {ones, row({2, 2, 2, 2, 2, 2})}, 0, 0, 6, 12, {12}, false},
      {"records go out: rank 0 slower, collection after its suite", {row({3, 3, 3, 3, 3, 3}), ones}, 0, 0.5, 18,
       21, {6}, false},
      // Worker 1 sends its first record at 2 and waits until rank 0, done at 6, takes
      // it; each later measurement starts when the one before was collected.
      {"records wait: each measurement after the last was collected", {ones, row({2, 2, 2, 2, 2, 2})}, 6, 0, 6, 16,
       {16}, false},
      {"records wait: two workers in rank order",
       {ones, row({2, 2, 2, 2, 2, 2}), row({3, 3, 3, 3, 3, 3})}, 6, 0.5, 6, 24.5, {21.5, 24.5}, false},
      // Only the first record waits: after it the workers run on, each at its own pace.
      {"the first record waits: two workers",
       {ones, row({2, 2, 2, 2, 2, 2}), row({3, 3, 3, 3, 3, 3})}, 1, 0.5, 6, 22.5, {16.5, 22}, false},
      {"records go out: two workers", {ones, row({2, 2, 2, 2, 2, 2}), row({3, 3, 3, 3, 3, 3})}, 0, 0.5, 6, 18.5,
       {12, 18}, false},
      {"a slice that finished nothing bounds the run", {ones, row({2, 2, 2, 50, 2, 2}, 3)}, 0, 0, 6, 60, {60}, true},
  };
  for (const Case& c : cases) {
    const RunTimes run = run_sequence(c.times, c.waiting_records, c.per_record);
    EXPECT_DOUBLE_EQ(run.rank0_suite.seconds, c.rank0_suite) << c.what;
    EXPECT_DOUBLE_EQ(run.whole.seconds, c.whole) << c.what;
    EXPECT_EQ(run.whole.at_least, c.at_least) << c.what;
    ASSERT_EQ(run.worker_end.size(), c.times.size()) << c.what;
    for (std::size_t r = 1; r < c.times.size(); ++r)
      EXPECT_DOUBLE_EQ(run.worker_end[r].seconds, c.worker_end[r - 1]) << c.what << ", rank " << r;
  }
}

TEST(PreviewLimit, TwiceTheForecastPlusFiveMinutesInSlurmsForm) {
  struct Case {
    double forecast;
    const char* limit;
  };
  const Case cases[] = {
      {0, "00:05:00"},          {59.5, "00:07:00"},      {600, "00:25:00"},
      {3600, "02:05:00"},       {43200, "1-00:05:00"},   {666000, "15-10:05:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(slurm_time(time_limit_seconds(c.forecast)), c.limit) << c.forecast;
  EXPECT_EQ(slurm_time(0.2), "00:00:01");  // rounded up: a limit is never short
  EXPECT_EQ(slurm_time(86399), "23:59:59");
  EXPECT_EQ(slurm_time(86400), "1-00:00:00");
}

TEST(PreviewForecast, MedianSlowestAndTheirRanks) {
  PreviewFindings f;
  f.hosts = {"a", "b", "b"};
  f.stalled = {false, false, false};
  f.rates.resize(3);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < kMeasurements; ++k) f.rates[r][k] = {1000.0 * (r + 1), 1.0};
  f.rates[1][2] = {0, 2.0};  // rank 1 wrote not one character in its LowWrite slice
  const PreviewForecast fc = make_forecast(f);
  const MeasurementForecast& lower = fc.measurements[0];
  EXPECT_DOUBLE_EQ(lower.median_rate, 2000);
  EXPECT_DOUBLE_EQ(lower.slowest_rate, 1000);
  EXPECT_EQ(lower.slowest_rank, 0);
  EXPECT_DOUBLE_EQ(lower.rank0.seconds, 131.072);
  EXPECT_EQ(lower.slowest_worker_rank, 1);
  EXPECT_DOUBLE_EQ(lower.slowest_worker.seconds, 65.536);
  const MeasurementForecast& write = fc.measurements[2];
  EXPECT_EQ(write.slowest_rank, 1);
  EXPECT_TRUE(write.slowest_at_least);
  EXPECT_DOUBLE_EQ(write.slowest_rate, 0.5);  // below one access in its 2 s
  EXPECT_TRUE(write.slowest_worker.at_least);
  EXPECT_TRUE(fc.run.whole.at_least);
  EXPECT_EQ(fc.slowest_worker, 1);
  EXPECT_DOUBLE_EQ(fc.scratch_largest_host, 2 * 2 * kFile);  // host b holds two ranks
  EXPECT_DOUBLE_EQ(fc.scratch_shared, 3 * 2 * kFile);
}

}  // namespace

// The preview's arithmetic: what each rank does at full size, the time at a slice's rate,
// the run's sequence with records that go out at once or wait, and the batch time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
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

// Complete, partial and stalled slices: a rate where a step finished, a bound of one
// step's time where none did, nothing where no call was made.
TEST(PreviewTime, SliceRateScalesToFullSizeOrBoundsOneStep) {
  struct Case {
    const char* what;
    double count;
    SliceRate slice;
    Predicted want;
  };
  const Case cases[] = {
      {"complete: cycles", 131072, {65536, 2.0}, {4.0, false, false}},
      {"complete: accesses", 25165824, {1000, 2.5}, {62914.56, false, false}},
      {"complete: block calls, 2.5 in 2 s", 1, {2.5, 2.0}, {0.8, false, false}},
      {"partial: a block call 0.4 done in 2 s", 1, {0.4, 2.0}, {5.0, false, false}},
      // One open that hung for the slice says nothing of the other 131071 cycles: the run
      // takes more than the one step that was seen, not 131072 times it.
      {"stalled: not one cycle in 2 s", 131072, {0, 2.0}, {2.0, true, true}},
      {"stalled: not one character in 1.4 s", 25165824, {0, 1.4}, {1.4, true, true}},
      {"stalled: the block call ran 3 s", 1, {0, 3.0}, {3.0, true, true}},
      {"not measured: its file was never written", 1, {0, 0}, {0, true, true}},
  };
  for (const Case& c : cases) {
    const Predicted p = predict(c.count, c.slice);
    EXPECT_DOUBLE_EQ(p.seconds, c.want.seconds) << c.what;
    EXPECT_EQ(p.at_least, c.want.at_least) << c.what;
    EXPECT_EQ(p.bounded, c.want.bounded) << c.what;
  }
}

// A bound stays a bound only where everything it is made of is one.
TEST(PreviewTime, SumsAndEndsCarryBoundsOnlyWhereTheyAreBounds) {
  struct Case {
    const char* what;
    bool sum;  // add, else later
    Predicted a, b, want;
  };
  const Predicted est3{3, false, false}, est9{9, false, false}, bound4{4, true, true}, bound12{12, true, true};
  const Case cases[] = {
      {"estimates add up to an estimate", true, est3, est9, {12, false, false}},
      {"an estimate and a bound: neither, a part bounded", true, est3, bound4, {7, false, true}},
      {"two bounds add up to a bound", true, bound4, bound12, {16, true, true}},
      {"nothing and a bound: the bound", true, Predicted{}, bound4, {4, true, true}},
      {"a bound and nothing: the bound", true, bound4, Predicted{}, {4, true, true}},
      {"a bounded sum and an estimate", true, {7, false, true}, est3, {10, false, true}},
      {"the later is an estimate, the earlier a bound", false, est9, bound4, {9, false, true}},
      {"the later is a bound: a bound", false, est9, bound12, {12, true, true}},
      {"two estimates", false, est9, est3, {9, false, false}},
  };
  for (const Case& c : cases) {
    const Predicted p = c.sum ? add(c.a, c.b) : later(c.a, c.b);
    EXPECT_DOUBLE_EQ(p.seconds, c.want.seconds) << c.what;
    EXPECT_EQ(p.at_least, c.want.at_least) << c.what;
    EXPECT_EQ(p.bounded, c.want.bounded) << c.what;
  }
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
      // The worker's fourth part is known only from below: the run's end is no bound.
      {"a slice that finished nothing leaves the run bounded in part", {ones, row({2, 2, 2, 50, 2, 2}, 3)}, 0, 0, 6,
       60, {60}, false},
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

// Where records go out at once, a rank that ends its suite early leaves the storage to
// the others: the time line follows who is still at work.
TEST(PreviewSequence, RanksDriftApart) {
  struct Case {
    const char* what;
    std::vector<std::vector<Predicted>> together, apart;
    double rank0_suite, worker_end;
  };
  const std::vector<Predicted> ones = row({1, 1, 1, 1, 1, 1}), twos = row({2, 2, 2, 2, 2, 2});
  const Case cases[] = {
      {"alone as together: each rank's own sum", {twos, ones}, {twos, ones}, 12, 6},
      // The worker ends at 6; rank 0 has done three of its measurements by then and
      // runs the other three alone, at 1 s each.
      {"the worker ends first: rank 0 alone after", {twos, ones}, {ones, ones}, 9, 6},
      // Rank 0 ends at 6; the worker has done three and runs the rest without it.
      {"rank 0 ends first: the worker without it after", {ones, twos}, {ones, ones}, 6, 9},
      // The worker ends at 5.5, in rank 0's second measurement (5.5 / 3 = 1.83 done): its
      // last sixth at 1 s, then four at 1 s: 5.5 + 1/6 + 4.
      {"the change in the middle of a measurement", {row({3, 3, 3, 3, 3, 3}), row({1, 1, 1, 1, 1, 0.5})},
       {ones, row({1, 1, 1, 1, 1, 0.5})}, 5.5 + 1.0 / 6 + 4, 5.5},
  };
  for (const Case& c : cases) {
    const RunTimes run = run_sequence(c.together, 0, 0, c.apart);
    EXPECT_NEAR(run.rank0_suite.seconds, c.rank0_suite, 1e-9) << c.what;
    EXPECT_NEAR(run.worker_end[1].seconds, c.worker_end, 1e-9) << c.what;
    EXPECT_NEAR(run.whole.seconds, std::max(c.rank0_suite, c.worker_end), 1e-9) << c.what;
    EXPECT_FALSE(run.whole.bounded) << c.what;
  }
  // Two workers, one ending early: rank 0 runs at its together rate while both work, and
  // half way between together and alone while one does.
  const RunTimes three = run_sequence({row({4, 4, 4, 4, 4, 4}), row({1, 1, 1, 1, 1, 1}), row({10, 10, 10, 10, 10, 10})},
                                      0, 0, {row({2, 2, 2, 2, 2, 2}), ones, row({10, 10, 10, 10, 10, 10})});
  // 0-6: rank 0 at 4 s each: 1.5 done; after, at 3 s each: 4.5 left, 13.5 more.
  EXPECT_NEAR(three.rank0_suite.seconds, 19.5, 1e-9);
  EXPECT_NEAR(three.worker_end[2].seconds, 60, 1e-9);
  // Where records wait the preview takes the slices apart already: the times as given.
  const RunTimes waiting = run_sequence({twos, ones}, 6, 0, {ones, ones});
  EXPECT_DOUBLE_EQ(waiting.rank0_suite.seconds, 12);
}

TEST(PreviewLimit, ThreeTimesTheForecastPlusFiveMinutesInSlurmsForm) {
  struct Case {
    double forecast;
    const char* limit;
  };
  const Case cases[] = {
      {0, "00:05:00"},          {59.5, "00:08:00"},      {600, "00:35:00"},
      {3600, "03:05:00"},       {43200, "1-12:05:00"},   {666000, "23-03:05:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(slurm_time(time_limit_seconds(c.forecast)), c.limit) << c.forecast;
  EXPECT_EQ(slurm_time(0.2), "00:00:01");  // rounded up: a limit is never short
  EXPECT_EQ(slurm_time(86399), "23:59:59");
  EXPECT_EQ(slurm_time(86400), "1-00:00:00");
}

TEST(PreviewLimit, PartitionMaxTimeFromScontrol) {
  struct Duration {
    const char* text;
    double seconds;
  };
  const Duration durations[] = {
      {"30", 1800},          {"30:15", 1815},        {"02:00:00", 7200},  {"1-00:00:00", 86400},
      {"2-12", 216000},      {"2-12:30", 217800},    {"UNLIMITED", -1},   {"INFINITE", -1},
      {"", -2},              {"abc", -2},            {"1:2:3:4", -2},     {"-5", -2},
  };
  for (const Duration& d : durations) EXPECT_DOUBLE_EQ(slurm_seconds(d.text), d.seconds) << d.text;
  const std::string one_line =
      "PartitionName=debug AllowGroups=ALL Default=YES MaxNodes=UNLIMITED MaxTime=01:00:00 MinNodes=0\n"
      "PartitionName=long AllowGroups=ALL Default=NO MaxTime=7-00:00:00 MinNodes=0\n"
      "PartitionName=open Default=NO MaxTime=UNLIMITED\n";
  const std::string several = "PartitionName=batch\n   AllowGroups=ALL Default=YES QoS=N/A\n   MaxNodes=UNLIMITED "
                              "MaxTime=2-00:00:00 MinNodes=0\n";
  struct Case {
    const std::string* output;
    const char* name;
    double seconds;
  };
  const Case cases[] = {
      {&one_line, "", 3600},        // the default partition
      {&one_line, "long", 604800},  {&one_line, "open", -1},
      {&one_line, "deb", -2},       // no such partition: a name is matched whole
      {&several, "", 172800},       {&several, "batch", 172800},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(partition_max_time(*c.output, c.name), c.seconds) << c.name;
  EXPECT_DOUBLE_EQ(partition_max_time("", ""), -2);
  EXPECT_DOUBLE_EQ(partition_max_time("slurm_load_partitions: Unable to contact slurm controller", ""), -2);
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
  // Rank 1's character took longer than its 2 s, and no more is known: rank 2's estimate
  // is the longer time.
  EXPECT_EQ(write.slowest_worker_rank, 2);
  EXPECT_FALSE(write.slowest_worker.at_least);
  // The run is not bounded by that one part, only less sure; its limit is still given.
  EXPECT_FALSE(fc.run.whole.at_least);
  EXPECT_TRUE(fc.run.whole.bounded);
  EXPECT_EQ(fc.sureness, "low");
  EXPECT_GT(fc.time_limit.seconds, 3 * fc.run.whole.seconds);
  EXPECT_EQ(fc.slowest_worker, 2);
  ASSERT_EQ(fc.sureness_reasons.size(), 2u);
  EXPECT_EQ(fc.sureness_reasons[0],
            "rank 1 @b's LowWrite finished no step in its slice, nor when tried again: it counts as 2 s, a lower bound");
  EXPECT_DOUBLE_EQ(fc.scratch_largest_host, 2 * 2 * kFile);  // host b holds two ranks
  EXPECT_DOUBLE_EQ(fc.scratch_shared, 3 * 2 * kFile);
}

}  // namespace

namespace {

// One process whose slices ran complete (1000 steps a second), partly (a block call 0.4
// done) or stalled (no step): the run's forecast, whether it is a bound, and the limit.
TEST(PreviewForecast, StalledPartialAndCompleteSlicesGiveALimitAlways) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, SliceRate>> slices;  // measurement index and its slice, the others complete
    double load;
    double whole;
    bool at_least, bounded;
    const char* sureness;
  };
  // Complete: 131.072 s for each file measurement, 25165.824 and 25165.825 for the
  // character ones, 1 ms for a block call.
  const double complete = 2 * 131.072 + 25165.824 + 25165.825 + 0.002;
  const Case cases[] = {
      {"every slice complete", {}, 0.5, complete, false, false, "high"},
      {"a block call 0.4 done in 2 s", {{4, {0.4, 2.0}}}, 0.5, complete - 0.001 + 5, false, false, "high"},
      // Its preparation took the window and the read never ran: nothing is known of it.
      {"the read not measured", {{4, {0, 0}}}, 0.5, complete - 0.001, false, true, "low"},
      // One open hung for 2 s: that, not 131072 times it.
      {"no cycle in 2 s", {{0, {0, 2.0}}}, 0.5, complete - 131.072 + 2, false, true, "low"},
      {"every slice stalled",
       {{0, {0, 2}}, {1, {0, 2}}, {2, {0, 2}}, {3, {0, 2}}, {4, {0, 2}}, {5, {0, 2}}}, 0.5, 12, true, true, "low"},
      {"complete on a busy machine", {}, 7.5, complete, false, false, "reduced"},
  };
  for (const Case& c : cases) {
    PreviewFindings f;
    f.hosts = {"a"};
    f.stalled = {false};
    f.rates.resize(1);
    for (int k = 0; k < kMeasurements; ++k) f.rates[0][k] = {1000.0, 1.0};
    for (const auto& [k, slice] : c.slices) f.rates[0][k] = slice;
    f.loads = {{c.load, c.load, 2}};
    const PreviewForecast fc = make_forecast(f);
    EXPECT_NEAR(fc.run.whole.seconds, c.whole, 1e-6) << c.what;
    EXPECT_EQ(fc.run.whole.at_least, c.at_least) << c.what;
    EXPECT_EQ(fc.run.whole.bounded, c.bounded) << c.what;
    EXPECT_EQ(fc.sureness, c.sureness) << c.what;
    EXPECT_EQ(fc.time_limit.seconds, time_limit_seconds(c.whole)) << c.what;
    std::ostringstream text;
    write_text(text, f, fc);
    EXPECT_NE(text.str().find("\n#SBATCH --time=" + slurm_time(time_limit_seconds(c.whole)) + "\n"), std::string::npos)
        << c.what << ":\n" << text.str();
    EXPECT_NE(text.str().find("sure: " + std::string(c.sureness) + ")"), std::string::npos) << c.what;
  }
}

}  // namespace

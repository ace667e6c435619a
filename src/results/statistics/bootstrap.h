// The percentile bootstrap of the ratio of two medians, seeded so that the same values
// always give the same interval.
#pragma once

#include <cstdint>
#include <vector>

namespace results {

struct Interval {
  double low = 0, high = 0;
};

/// Percentile bootstrap interval of median(candidate) / median(baseline): each side
/// resampled with replacement `resamples` times, from a generator seeded with `seed`, so
/// the same values always give the same interval.
Interval bootstrap_ratio_interval(const std::vector<double>& baseline, const std::vector<double>& candidate,
                                  double confidence, int resamples, std::uint64_t seed);

constexpr double kConfidence = 0.95;
constexpr int kResamples = 4000;
constexpr std::uint64_t kBootstrapSeed = 20151115;

}  // namespace results

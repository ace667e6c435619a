// The standard normal distribution's tail and quantile, for tests whose statistic is taken
// as normal (the Mann-Kendall statistic, a standardised step).
#pragma once

namespace results {

/// P(Z > z) for a standard normal Z, accurate in the far tail (no 1 - Phi cancellation).
double normal_upper_tail(double z);
/// The z with P(Z > z) = p, for 0 < p < 1 (about 1e-9 relative error; refined by Newton).
double normal_upper_quantile(double p);

}  // namespace results

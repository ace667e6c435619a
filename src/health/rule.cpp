/*
 * Reduces the baseline's records to a median and a spread for each measurement, and judges a
 * check's rates against them. `make_baseline` builds the references, `judge_measurement` applies
 * the rule to one of them, and `judge` and `in_doubt` both go through it, so a change there moves
 * them together. `judge` gathers the results into a status and one line, which `full_before_slow`
 * may then replace. An index `k` means the same measurement in names, units, references and rates.
 */
#include "health/rule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "slices/units.h"

namespace health {

const char* unit_name(Measurement m) {
  switch (slice_unit(m)) {
    case SliceUnit::Cycles: return "cycles";
    case SliceUnit::Accesses: return "accesses";
    case SliceUnit::Calls: return "calls";
  }
  return "steps";
}

// Workloads come first in suite order, then the probes, shifted down by kWorkloads. `k` is not
// checked, so it must lie in 0 to kCount - 1.
const char* name_of(int k) { return k < kWorkloads ? measurement_name(kSuiteOrder[k]) : probe_name(kProbeOrder[k - kWorkloads]); }

const char* unit_of(int k) { return k < kWorkloads ? unit_name(kSuiteOrder[k]) : probe_unit(kProbeOrder[k - kWorkloads]); }

// Sorts its own copy, so the caller's order stays. An even count gives the mean of the middle two:
// 1, 2, 4, 10 give 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `conflict` may be null; otherwise it must come in empty, and it keeps the first difference
// between file systems that is found. The size divisor is that of the first record.
Baseline make_baseline(const std::vector<Record>& records, std::string* conflict) {
  Baseline baseline;
  baseline.records = int(records.size());
  if (!records.empty()) {
    baseline.size_divisor = records.front().size_divisor;
    baseline.file_system = records.front().file_system;
  }
  for (const Record& record : records) {
    std::string differs;
    baseline.file_system = common_file_system(baseline.file_system, record.file_system, differs);
    if (!differs.empty() && conflict != nullptr && conflict->empty()) *conflict = differs;
  }
  for (int k = 0; k < kCount; ++k) {
    std::vector<double> rates;
    // Rates that are not finite or not above 0 are dropped, which keeps the median above 0 for the
    // division below.
    for (const Record& record : records)
      if (record.rates[k].present && std::isfinite(record.rates[k].per_second) && record.rates[k].per_second > 0)
        rates.push_back(record.rates[k].per_second);
    Reference& ref = baseline.references[k];
    if (rates.empty()) continue;
    ref.present = true;
    ref.count = int(rates.size());
    ref.median = median(rates);
    // The spread is the median distance from the median, as a share of it, so one odd record
    // hardly moves it: 90, 100 and 130 give distances 10, 0 and 30, hence 0.1. A single record
    // gives 0.
    std::vector<double> deviations;
    for (double r : rates) deviations.push_back(std::fabs(r - ref.median));
    ref.spread = median(deviations) / ref.median;
  }
  return baseline;
}

// The result stays within 0.75 to 0.8: a spread of 0.1 gives 0.75, 0.26 gives 0.78 and 0.3 gives
// 0.8. The limit, 1 less this, therefore never falls to 0, where no rate could be slow.
double tolerance(double spread) {
  if (!std::isfinite(spread) || spread < 0) spread = 0;
  return std::min(0.8, std::max(0.75, 3 * spread));
}

namespace {

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

}  // namespace

std::string rate_text(double value) {
  if (!std::isfinite(value)) return value > 0 ? "inf" : "nan";
  // Zero and negative values leave here too, so the logarithm below sees only values from 100 up.
  if (value < 100) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g", value);
    return buf;
  }
  // Three significant figures, then the integer part grouped by thousands.
  const double scale = std::pow(10.0, std::floor(std::log10(value)) - 2);
  // For 12345 the scale is 100, and 123 times that gives "12300", printed as "12,300".
  const std::string digits = fixed(std::round(value / scale) * scale, 0);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// When the reference or the rate is absent, the limit, expected count and ratio keep their initial
// values, so look at the judgement before using them.
Judged judge_measurement(const Reference& ref, const Rate& rate) {
  Judged j;
  if (!ref.present || !(ref.median > 0)) {
    j.judgement = Judgement::NotInBaseline;
    return j;
  }
  if (!rate.present) {
    j.judgement = Judgement::NotMeasured;
    return j;
  }
  j.limit = 1 - tolerance(ref.spread);
  // Counted at the baseline's rate, not the node's own: a slow node gets few steps done, and by
  // its own count would be excused as too short. A median of 1000 over 0.5 s expects 500.
  j.expected = ref.median * rate.seconds;
  j.ratio = rate.per_second / ref.median;
  if (j.expected < kMinExpectedSteps)
    j.judgement = Judgement::TooShort;
  else
    j.judgement = j.ratio < j.limit ? Judgement::Slow : Judgement::Fine;
  return j;
}

// A measurement that is too short or not in the baseline is not in doubt; a Fine one is when it
// lies just above its limit.
bool in_doubt(int k, const Reference& reference, const Rate& best) {
  if (!judged_on(k)) return false;
  const Judged j = judge_measurement(reference, best);
  return j.judgement == Judgement::Slow || j.judgement == Judgement::NotMeasured ||
         (j.judgement == Judgement::Fine && j.ratio < kDoubtMargin * j.limit);
}

Verdict judge(const Baseline& baseline, const std::array<Rate, kCount>& measured) {
  Verdict verdict;
  int judged = 0, slow = 0, lowest = -1;
  std::vector<std::string> short_ones, missing;
  for (int k = 0; k < kCount; ++k) {
    if (!judged_on(k)) continue;
    const Reference& ref = baseline.references[k];
    const Rate& rate = measured[k];
    Judged& j = verdict.each[k];
    const std::string name = name_of(k);
    j = judge_measurement(ref, rate);
    if (j.judgement == Judgement::NotInBaseline) {
      missing.push_back(name + " (not in the baseline)");
      continue;
    }
    if (j.judgement == Judgement::NotMeasured) {
      missing.push_back(name + " (not measured)");
      continue;
    }
    if (j.judgement == Judgement::TooShort) {
      short_ones.push_back(name + " (" + rate_text(j.expected) + " " + unit_of(k) +
                           " at the baseline's rate, " + rate_text(kMinExpectedSteps) + " needed)");
      continue;
    }
    ++judged;
    if (j.judgement == Judgement::Slow) ++slow;
    // The lowest of the slow ones when any is slow, else the lowest of all.
    const bool better = lowest < 0 || (j.judgement == Judgement::Slow) > (verdict.each[lowest].judgement == Judgement::Slow) ||
                        ((j.judgement == Judgement::Slow) == (verdict.each[lowest].judgement == Judgement::Slow) &&
                         j.ratio < verdict.each[lowest].ratio);
    // Limits differ, so a slow 0.24 under a limit of 0.25 is named before a fine 0.22 over a limit
    // of 0.2.
    if (better) lowest = k;
  }

  std::string notes;
  const auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
  };
  if (!short_ones.empty()) notes += "; too short to judge: " + join(short_ones);
  if (!missing.empty()) notes += "; not judged: " + join(missing);

  // Must return before `lowest` is used, as it is still -1. The hint about --seconds appears only
  // when something was too short, since more time would not help the missing ones.
  if (judged == 0) {
    verdict.status = kUsage;
    verdict.line = "drives_health: cannot judge: no measurement could be judged against the baseline" + notes +
                   (short_ones.empty() ? "" : "; give the check more --seconds");
    return verdict;
  }
  const Judged& low = verdict.each[lowest];
  const std::string name = name_of(lowest);
  if (slow > 0) {
    verdict.status = kUnhealthy;
    verdict.line = "drives_health: slow: " + name + " at " + fixed(low.ratio, 2) + " of the baseline (" +
                   rate_text(measured[lowest].per_second) + "/s against " +
                   rate_text(baseline.references[lowest].median) + "/s)";
    if (slow > 1) verdict.line += "; " + std::to_string(slow - 1) + " more below their limits";
  } else {
    verdict.status = kHealthy;
    verdict.line = "drives_health: ok: lowest " + name + " at " + fixed(low.ratio, 2) + " of the baseline (limit " +
                   fixed(low.limit, 2) + ")";
  }
  // Measurements left out are named after a healthy verdict as well as a slow one.
  verdict.line += notes;
  return verdict;
}

// Call it after `judge`; a healthy verdict stands even in a full directory. `judge_beside` passes
// kCannotMeasure through unchanged, so if this runs first, peers do not alter the result.
void full_before_slow(Verdict& verdict, const FileSystem& fs, double needed_bytes, const std::string& dir) {
  if (verdict.status != kUnhealthy || !nearly_full(fs, needed_bytes)) return;
  verdict.status = kCannotMeasure;
  verdict.line = "drives_health: cannot measure: the directory " + dir + " is full (" + human_bytes(fs.free_bytes) +
                 " free; a check needs " + human_bytes(needed_bytes) + ", twice that to be judged)";
}

}  // namespace health

/*
 * Turns a run's gaps into text. run_notes puts the file-origin note first, then where an
 * incomplete run stops, then one note for each figure not_finite finds. A finished run from
 * another origin with finite figures gives an empty vector.
 */
#include "results/forms/notes.h"

#include <cmath>

#include "results/forms/numbers.h"

namespace results {

std::vector<NotFinite> not_finite(const Run& run) {
  std::vector<NotFinite> out;
  // A rank of -1 with an empty `who` marks a summary figure, so ("rank", 1, "rate") is named "rank
  // 1 rate" and ("", -1, "overall") just "overall", without a leading space.
  const auto check = [&](int m, const std::optional<double>& v, const char* who, int rank, const char* what) {
    // An absent figure is skipped here; only one that was printed can be inf or nan.
    if (!v || std::isfinite(*v)) return;
    std::string name = who;
    if (rank >= 0) name += " " + std::to_string(rank);
    out.push_back({m, name + (name.empty() ? "" : " ") + what, *v});
  };
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunMeasurement& measurement = run.measurements[m];
    if (measurement.single) {
      check(m, measurement.single->seconds, "rank", 0, "seconds");
      check(m, measurement.single->rate, "rank", 0, "rate");
      check(m, measurement.single->millions, "rank", 0, "millions_per_s");
    }
    for (const Figure& f : measurement.workers) {
      check(m, f.seconds, "rank", f.rank, "seconds");
      check(m, f.rate, "rank", f.rank, "rate");
      check(m, f.millions, "rank", f.rank, "millions_per_s");
    }
    const Summary& s = measurement.summary;
    check(m, s.overall, "", -1, "overall");
    check(m, s.overall_millions, "", -1, "overall_millions_per_s");
    check(m, s.improvement, "", -1, "improvement");
    check(m, s.average, "", -1, "average_per_worker");
  }
  return out;
}

/// The measurements a run does not complete, as "LowWrite, LowRead".
std::string missing_measurements(const Run& run) {
  std::string missing;
  for (int m = 0; m < kMeasurementCount; ++m)
    if (!run.measurements[m].complete) missing += std::string(missing.empty() ? "" : ", ") + measurement_key(m);
  return missing;
}

std::vector<std::string> run_notes(const Run& run) {
  std::vector<std::string> notes;
  if (run.origin == Origin::File) notes.push_back(kFileNote);
  if (!run.complete) {
    const std::string missing = missing_measurements(run);
    // `missing` can be empty when every measurement is complete but the run is not; the clause is
    // then left off.
    notes.push_back("the run stops after line " + std::to_string(run.lines) + " before its end" +
                    (missing.empty() ? std::string() : "; missing or incomplete: " + missing));
  }
  // not_finite passes on no finite value, so format_number gives only "inf", "-inf" or "nan" here.
  for (const NotFinite& n : not_finite(run))
    notes.push_back(std::string(measurement_key(n.measurement)) + " " + n.what + " was printed as " +
                    format_number(n.value) + " and is null here");
  return notes;
}

}  // namespace results

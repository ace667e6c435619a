// The check's figures and verdict for node_exporter's textfile collector: one file,
// drives_health.prom, written under a temporary name (which node_exporter does not read)
// and renamed over the last one, mode 0644.
#pragma once

#include <string>

#include "health/peers.h"
#include "health/rule.h"

namespace health {

constexpr const char kTextfileName[] = "drives_health.prom";

struct CheckFigures {
  Status status = kHealthy;
  const Baseline* baseline = nullptr;  // none when the baseline could not be read
  const Verdict* verdict = nullptr;    // none when nothing was judged
  const PeerVerdict* peers = nullptr;  // with --peers, where the node was judged
  std::array<Rate, kCount> rates;
  double duration_seconds = 0;
  double end_time = 0;                 // seconds since the epoch
};

/// The text of the file.
std::string textfile_text(const CheckFigures& figures);

/// Writes it to DIR/drives_health.prom; false with why when it could not.
bool write_textfile(const std::string& dir, const CheckFigures& figures, std::string& complaint);

}  // namespace health

/*
 * Writes a node's figures as lines of text, parses and sorts such text when it comes from other
 * nodes, and revises a verdict in the light of theirs. `peer_text` and `read_peer` are two halves
 * of one format, so a change to a key or to the order of words must be made in both. Figures that
 * `read_peer` calls Fresh are what `judge_beside` expects, together with the verdict that `judge`
 * gave on the node's own rates. No state is kept between calls, and the time comes in as an
 * argument.
 */
#include "health/peers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "slices/units.h"

namespace health {

namespace {

// Seventeen significant digits bring a double back bit for bit when it is read: 0.1 is written
// 0.10000000000000001.
std::string number(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

std::string fixed2(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

/// A finite number that is all of `text`.
bool parse_number(const std::string& text, double& value) {
  // With an empty text strtod stops where it starts, which is also the end, so without this test
  // it would pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The end test refuses "12x"; `isfinite` refuses "inf", "nan" and an overflow such as 1e999,
  // which strtod reads without stopping short.
  return end == text.c_str() + text.size() && std::isfinite(value);
}

int measurement_index(const std::string& name) {
  for (int k = 0; k < kCount; ++k)
    if (name == name_of(k)) return k;
  return -1;
}

// One slow judged measurement is enough. Those too short to judge, not measured or not in the
// baseline do not count as slow.
bool slow_against_baseline(const Baseline& baseline, const std::array<Rate, kCount>& rates) {
  for (int k = 0; k < kCount; ++k)
    if (judged_on(k) && judge_measurement(baseline.references[k], rates[k]).judgement == Judgement::Slow) return true;
  return false;
}

}  // namespace

// Measurements that are not present get no line, so a reader finds them absent rather than zero.
// The node's name must be one word, since `read_peer` splits lines at white space.
std::string peer_text(const PeerFigures& f) {
  std::string out = std::string(kPeerHeader) + "\nnode " + f.node + "\ntime " + number(f.time) + "\nsize_divisor " +
                    std::to_string(f.size_divisor) + "\n";
  for (int k = 0; k < kCount; ++k)
    if (f.rates[k].present)
      out += std::string("rate ") + name_of(k) + " " + number(f.rates[k].per_second) + " " +
             number(f.rates[k].seconds) + "\n";
  return out + "end\n";
}

// `figures` is filled as lines are parsed, so it may hold part of a file after any result; use it
// only on Fresh.
PeerFile read_peer(const std::string& text, const std::string& name, const std::string& self, long size_divisor,
                   double now, double window, PeerFigures& figures) {
  figures = PeerFigures();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kPeerHeader) return PeerFile::Foreign;
  bool has_node = false, has_time = false, has_divisor = false, ended = false;
  while (std::getline(in, line)) {
    // This comes before the line is parsed, or "12" left of a cut "1234" would be taken for a
    // whole number. Even "end" counts only with its line feed.
    if (in.eof()) break;  // a last line without its line feed was cut
    if (line == "end") {
      ended = true;
      break;
    }
    std::istringstream words(line);
    std::string key, a, b, extra;
    words >> key >> a;
    // `peek` finds EOF only when nothing follows the value. A second line of the same key fails
    // its `has_` test and drops to the last branch, which makes the file foreign.
    if (key == "node" && !has_node && words.peek() == EOF) {
      figures.node = a;
      has_node = true;
    } else if (key == "time" && !has_time && words.peek() == EOF && parse_number(a, figures.time)) {
      has_time = true;
    } else if (key == "size_divisor" && !has_divisor && words.peek() == EOF) {
      double d = 0;
      // Read as a double, then held to whole numbers from 1: "8" passes, "0" and "2.5" do not.
      if (!parse_number(a, d) || d < 1 || d != std::floor(d)) return PeerFile::Foreign;
      figures.size_divisor = long(d);
      has_divisor = true;
    } else if (key == "rate") {
      const int k = measurement_index(a);
      std::string rate, seconds, extra;
      words >> rate >> seconds >> extra;
      // Slot 0 only gives the reference something to bind to when the name is unknown; `k < 0` is
      // tested first below, so it is not written then.
      Rate& r = figures.rates[k < 0 ? 0 : k];
      if (k < 0 || r.present || !extra.empty() || !parse_number(rate, r.per_second) || !(r.per_second > 0) ||
          !parse_number(seconds, r.seconds) || r.seconds < 0)
        return PeerFile::Foreign;
      r.present = true;
      r.slices = 1;
    } else {
      return PeerFile::Foreign;
    }
  }
  if (!ended) return PeerFile::Cut;
  std::string rest;
  // Text after "end", even an empty line, makes the file foreign.
  if (std::getline(in, rest) || !has_node || !has_time || !has_divisor) return PeerFile::Foreign;
  if (figures.node != name || figures.size_divisor != size_divisor) return PeerFile::Foreign;
  // Tested before the age, so this node's own file is Own however old it is. For the others, with
  // `now` 1000 and a window of 600, times 400 to 1060 are fresh, 399 is stale and 1061 is future.
  if (figures.node == self) return PeerFile::Own;
  if (figures.time > now + kClockSkewSeconds) return PeerFile::Future;
  if (figures.time < now - window) return PeerFile::Stale;
  return PeerFile::Fresh;
}

// A larger unit is used only when it divides evenly and gives at least 2: 5400 gives "90 min",
// 3600 "60 min", 60 "60 s".
std::string window_text(double seconds) {
  const long s = std::lround(seconds);
  if (s >= 7200 && s % 3600 == 0) return std::to_string(s / 3600) + " h";
  if (s >= 120 && s % 60 == 0) return std::to_string(s / 60) + " min";
  return std::to_string(s) + " s";
}

PeerVerdict judge_beside(const Baseline& baseline, const std::array<Rate, kCount>& own, const Verdict& alone,
                         const std::vector<PeerFigures>& peers, double window) {
  PeerVerdict out;
  out.verdict = alone;
  out.peers = int(peers.size());
  // Peers can change only a healthy or unhealthy verdict; another status returns as it came.
  if (alone.status != kHealthy && alone.status != kUnhealthy) return out;
  const std::string in_window = " in the last " + window_text(window);
  if (out.peers < kMinPeers) {
    out.verdict.line += "; judged alone: " + std::to_string(out.peers) + " fresh peer" + (out.peers == 1 ? "" : "s") +
                        in_window + ", " + std::to_string(kMinPeers) + " needed";
    return out;
  }
  out.beside = true;
  const bool self_slow = alone.status == kUnhealthy;
  int slow_peers = 0;
  // Peers are held to this node's baseline, so all nodes are counted by one measure.
  for (const PeerFigures& p : peers) slow_peers += slow_against_baseline(baseline, p.rates) ? 1 : 0;
  out.slow_nodes = slow_peers + (self_slow ? 1 : 0);
  const int nodes = out.peers + 1;
  for (int k = 0; k < kCount; ++k) {
    std::vector<double> rates;
    for (const PeerFigures& p : peers)
      if (p.rates[k].present) rates.push_back(p.rates[k].per_second);
    // Enough peers overall may still be too few for one measurement: if only one of five has it,
    // its median stays 0, which is read below as none.
    if (int(rates.size()) >= kMinPeers) out.peer_median[k] = median(rates);
  }
  // The lowest of this node's measurements that are slow against the baseline.
  int lowest = -1;
  for (int k = 0; k < kCount; ++k)
    if (alone.each[k].judgement == Judgement::Slow && (lowest < 0 || alone.each[k].ratio < alone.each[lowest].ratio))
      lowest = k;
  const auto beside_text = [&](int k) {
    return out.peer_median[k] > 0 ? fixed2(own[k].per_second / out.peer_median[k]) + " of its peers' median"
                                  : std::string("too few peers measured it");
  };

  const std::string beside_peers = "judged beside " + std::to_string(out.peers) + " peers" + in_window;
  // Peers can clear or rename a slow verdict but not make one: a node within its baseline limits
  // stays healthy however fast they are. Past this point `lowest` is set, because `judge` says
  // unhealthy only with a slow measurement.
  if (!self_slow) {
    out.verdict.line += "; " + beside_peers;
    return out;
  }
  // Slow only where also below the share of the peers' median. `far_below` counts those
  // below the baseline's own limit times the peers' median: where the storage is slow for
  // most, the peers' median is the reference the node is judged against, by the same rule.
  int still = 0, lowest_still = -1, far_below = 0;
  for (int k = 0; k < kCount; ++k) {
    Judged& j = out.verdict.each[k];
    if (j.judgement != Judgement::Slow) continue;
    // Say the baseline is 100, the limit 0.25 and this node at 20. Peers at a median of 24 clear
    // it, as 20 is not below 19.2; at 30 it stays slow (below 24) but is not far below (7.5); at
    // 90 it is both (below 72 and 22.5). Without a peers' median it stays slow.
    if (out.peer_median[k] > 0 && !(own[k].per_second < kPeerShare * out.peer_median[k])) {
      j.judgement = Judgement::Fine;
      continue;
    }
    ++still;
    if (out.peer_median[k] > 0 && own[k].per_second < j.limit * out.peer_median[k]) ++far_below;
    if (lowest_still < 0 || j.ratio < out.verdict.each[lowest_still].ratio) lowest_still = k;
  }
  // Strictly more than half, this node not counted: two slow of four peers are not most.
  const bool most_slow = 2 * slow_peers > out.peers;
  // The storage's verdict where most are slow and this node not far slower than they are;
  // a node far below its slow peers is slow itself.
  if (most_slow && far_below == 0) {
    out.storage_slow = true;
    // Brings back the Slow judgements that the loop turned to Fine, so that `each` agrees with the
    // status.
    out.verdict = alone;
    out.verdict.status = kStorageSlow;
    out.verdict.line = "drives_health: storage slow on " + std::to_string(out.slow_nodes) + " of " +
                       std::to_string(nodes) + " nodes checked" + in_window + ": here " +
                       std::string(name_of(lowest)) + " at " + fixed2(alone.each[lowest].ratio) +
                       " of the baseline, " + beside_text(lowest);
    return out;
  }
  // Here at most half of the peers are slow. With a baseline of 100, a limit of 0.25 and peers at
  // 20 and 30, a node at 21 is not below 0.8 of their median 25 and is healthy.
  if (still == 0) {
    out.verdict.status = kHealthy;
    out.verdict.line = "drives_health: ok beside its peers: " + std::string(name_of(lowest)) + " at " +
                       fixed2(alone.each[lowest].ratio) + " of the baseline (limit " +
                       fixed2(alone.each[lowest].limit) + ") but " + beside_text(lowest) + " (slow below " +
                       fixed2(kPeerShare) + "); " + beside_peers;
    return out;
  }
  // The status is still the kUnhealthy copied from `alone`; only the line is rewritten.
  const Judged& low = out.verdict.each[lowest_still];
  out.verdict.line = "drives_health: slow: " + std::string(name_of(lowest_still)) + " at " +
                     fixed2(low.ratio) + " of the baseline (" + rate_text(own[lowest_still].per_second) +
                     "/s against " + rate_text(baseline.references[lowest_still].median) + "/s), " +
                     beside_text(lowest_still);
  if (still > 1) out.verdict.line += "; " + std::to_string(still - 1) + " more below their limits";
  // Most peers can be slow here only if this node is far below them in some measurement.
  if (most_slow)
    out.verdict.line += "; the storage slow too, on " + std::to_string(out.slow_nodes) + " of " +
                        std::to_string(nodes) + " nodes";
  out.verdict.line += "; " + beside_peers;
  return out;
}

}  // namespace health

// The drain program's health mode: it runs drives_health's check on this node and acts on
// its status. A node the check finds slow or unable to measure is drained with a reason of
// this mode's own; a node this mode drained is resumed once the check has passed on
// kPassesToResume runs in a row, counted in a small state file; a node out of service for
// any other reason is left as it is. The changes themselves are made by act.h, which asks
// Slurm for the node again just before each.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drain/plan.h"

namespace drain {

/// The prefix of this mode's reasons; a node drained with another reason is never touched.
constexpr std::string_view kHealthPrefix = "drives-health: ";
/// The most bytes of the check's line (escaped) that a reason holds.
constexpr std::size_t kHealthLineBytes = 200;
/// Passing checks in a row that return a node this mode drained.
constexpr int kPassesToResume = 2;
/// Failing checks in a row that drain a node in service (--fails' default): a node is
/// taken out as it is returned, on two checks, never on one moment's slowness.
constexpr int kFailsToDrain = 2;
/// The share of Slurm's nodes drained with this mode's reason at which it drains no more
/// (--max-share's default in this mode), in millionths: storage slow for every node fails
/// every node's check, and a cluster must not be taken out of service by its check.
constexpr std::uint32_t kHealthMaxShare = 100000;
/// The check's status for storage slow on most of the nodes checked (--peers): the
/// storage's verdict, not the node's; no node is drained on it.
constexpr int kStorageSlowStatus = 4;

/// "drives-health: " and the check's line (its first line), escaped, at most
/// kHealthLineBytes of it.
std::string health_reason(std::string_view check_line);

/// What to do on the node, from the check's status (0 healthy, 1 slow, 3 could not
/// measure), the node as Slurm shows it, and the passes counted so far.
struct HealthDecision {
  enum Action {
    None,    // the node is as it should be
    Drain,   // in service and failing: drain with health_reason
    Resume,  // drained by this mode and passed kPassesToResume times in a row
    Wait,    // drained by this mode, passed, but not yet often enough
    Leave,   // out of service for another reason: not touched
    Count,   // in service and failing, fewer times in a row than needed: counted
    Capped,  // in service and failing often enough, but the share drained is reached
    Storage,  // the check's status 4: the storage slow, not the node; not touched
  } action;
  int passes;     // the count to keep after this run (before the change's outcome)
  int fails = 0;  // failing checks in a row to keep, of a node in service
};
/// The counts a node's state file keeps: passing checks in a row of a node this mode
/// drained, failing checks in a row of a node in service.
struct HealthCounts {
  int passes = 0;
  int fails = 0;
};
/// The decision, with the failing checks in a row needed to drain (`fails_to_drain`, at
/// least 1) and whether the share already drained forbids another drain (`capped`).
/// Status 4 changes nothing and keeps both counts; status 1 or 3 counts a fail of a node
/// in service and drains it on the `fails_to_drain`th in a row unless capped.
HealthDecision decide_health(int check_status, const NodeState& node, HealthCounts counts, int fails_to_drain,
                             bool capped);
/// The decision of a program that drains on the first failing check, uncapped.
HealthDecision decide_health(int check_status, const NodeState& node, int passes);

/// Whether the nodes drained (or draining) with this mode's reason are at least
/// `max_share` (millionths) of Slurm's nodes: `drained` and `total` say how many.
bool health_cap_reached(const NodeStates& nodes, std::uint32_t max_share, int& drained, int& total);

/// Whether `reason` is one of this mode's.
bool is_health_reason(std::string_view reason);

/// The pass count of `node` in the directory `dir`: the directory opened below `/` one
/// component at a time without following links, each owned by root or `owner` and
/// writable by no one else (a sticky directory aside), the last created (mode 0700) when
/// missing and its parent is safe; the file "passes-NODE" read likewise (O_NOFOLLOW, a
/// regular file of root or `owner`, not group- or other-writable). A missing file counts
/// 0. False and `why` when the directory or the file may not be believed.
bool read_passes(const std::string& dir, const std::string& node, uid_t owner, int& passes, std::string& why);
/// Both counts, from the same file: "N" passes, "fails N" failing checks in a row.
bool read_counts(const std::string& dir, const std::string& node, uid_t owner, HealthCounts& counts,
                 std::string& why);

/// Writes the count under a temporary name in the directory (opened as read_passes
/// does) and renames it over the last; mode 0600.
bool write_passes(const std::string& dir, const std::string& node, uid_t owner, int passes, std::string& why);
/// Writes the counts: the passes where there are any, else the fails.
bool write_counts(const std::string& dir, const std::string& node, uid_t owner, const HealthCounts& counts,
                  std::string& why);

}  // namespace drain

// The descriptors a child of the drain program starts with: 0, 1 and 2 alone. A
// descriptor the program inherited (from slurmd, a wrapper or a site's script) must not
// reach the helper that runs as the job's user, nor the check.
#pragma once

namespace drain {

/// Closes every descriptor from `lowest` on; for a child between fork and exec
/// (async-signal-safe: close_range or closefrom where the system has one, else close()
/// in a loop up to the descriptor limit).
void close_descriptors_from(int lowest);

}  // namespace drain

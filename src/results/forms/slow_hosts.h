// The plain list of slow hosts, for shell scripts (see slow_hosts.cpp).
#pragma once

#include <memory>
#include <ostream>

#include "results/forms/output.h"

namespace results {

/// The writer of the "slow-hosts" form.
std::unique_ptr<ReportWriter> make_slow_hosts_writer(std::ostream& out);

}  // namespace results

// Measuring as an ordinary account: the check runs as root (slurmd, NHC) but need not
// measure as root. With a site's account chosen (drives_health --as-user NAME) the
// measuring process (child.h) drops every group and becomes that user before it touches
// the directory, so that a trick with a path there gains at most what that user could
// do; the check's own process keeps root for what it writes afterwards (the textfile).
// The niceness is raised before, by root, since an ordinary user could not.
#pragma once

#include <sys/types.h>

#include <string>

namespace health {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

/// Looks `name` up; false and `why` when there is no such user, it is root, or this
/// process cannot change to it (it is not root).
bool find_account(const std::string& name, Account& account, std::string& why);

/// Becomes `account` for good: no supplementary groups, its group, its user, root not to
/// be had back; false and `why` when a step failed.
bool become(const Account& account, std::string& why);

}  // namespace health

// Measuring as an ordinary account: the check runs as root (slurmd, NHC) but need not
// measure as root. With a site's account chosen (drives_health --as-user NAME) the
// measuring runs in a child process that has dropped every group and become that user,
// so that a trick with a path in the directory measured gains at most what that user
// could do; the parent keeps root for what it writes afterwards (the textfile). The
// niceness is raised before the change of user, which an ordinary user could not do.
#pragma once

#include <sys/types.h>

#include <functional>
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

/// Runs `work` in a child that has become `account` (no supplementary groups, its group,
/// its user, the change checked to be final) and gives back the text `work` returned
/// (read up to its end marker, not until the child's end).
/// False and `why` when the child could not change user, ended otherwise, or had not
/// ended `seconds` after the start (then it is killed; `timed_out` is set).
bool run_as(const Account& account, double seconds, const std::function<std::string()>& work, std::string& text,
            std::string& why, bool& timed_out);

}  // namespace health

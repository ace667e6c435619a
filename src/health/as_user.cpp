/*
 * Looks up the account that a root process is to measure as, then gives up root for it; the lookup
 * comes first, as it fills the Account the switch uses.
 */
#include "health/as_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace health {

bool find_account(const std::string& name, Account& account, std::string& why) {
  errno = 0;
  const passwd* pw = name.empty() ? nullptr : getpwnam(name.c_str());
  if (pw == nullptr) {
    why = "--as-user: no user '" + name + "'";
    return false;
  }
  if (pw->pw_uid == 0) {
    why = "--as-user takes an ordinary account, not one of uid 0";
    return false;
  }
  if (geteuid() != 0) {
    why = "--as-user needs root (the check would measure as its own user anyway)";
    return false;
  }
  account = {name, pw->pw_uid, pw->pw_gid};
  return true;
}

bool become(const Account& account, std::string& why) {
  // Groups and gid change first, since after setuid() the right to change them is gone. Regaining
  // uid 0 at the end counts as failure. A failure may leave the switch half done.
  if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0 ||
      getuid() != account.uid || geteuid() != account.uid || getgid() != account.gid ||
      getegid() != account.gid || setuid(0) == 0) {
    why = "cannot become user " + account.name;
    return false;
  }
  return true;
}

}  // namespace health

// The site's settings of the drain program, from a file only root may change.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "owned/owned_dir.h"

namespace drain {

/// Lines "KEY = VALUE"; '#' starts a comment.
struct Settings {
  std::vector<std::string> trusted_users;     // trusted-users: exact names
  std::vector<std::string> trusted_accounts;  // trusted-accounts: exact names
  bool has_max_share = false;                 // max-share given
  std::uint32_t max_share = 500000;           // max-share in millionths
};

enum class ConfigStatus {
  Read,     // believed and read into the settings
  Missing,  // the file does not exist (its directories are safe)
  Refused,  // not believed, or not readable: nothing may change
};

struct ConfigResult {
  ConfigStatus status = ConfigStatus::Refused;
  std::string why;  // for Missing and Refused: what was found
};

/// Reads the settings at `path` (absolute, or relative to the working directory), as sudo
/// and sshd read theirs: every directory from the root down and the file itself must be
/// owned by root (or by `owner`, for a test's own files) and writable by no one else, a
/// directory with the sticky bit aside; none may be a symbolic link. Each directory is
/// opened below the one before and the file below the last, once, and each is checked on
/// what was opened (fstat), so that nothing can be swapped in between the check and the
/// read. At most 64 KiB.
ConfigResult read_config(const std::string& path, Settings& settings, uid_t owner = 0);

/// Reads "KEY = VALUE" lines into `settings`; false and `why` (with the line's number)
/// on a line it does not know.
bool parse_config(const std::string& text, Settings& settings, std::string& why);

}  // namespace drain

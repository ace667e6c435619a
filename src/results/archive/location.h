// Where the archive lives: its default per-user path, and the file systems SQLite's
// locking is not safe on.
#pragma once

#include <optional>
#include <string>

namespace results::archive {

/// The database's path when --db is not given: $DRIVES_DB, else
/// $XDG_DATA_HOME/drives/archive.sqlite, else ~/.local/share/drives/archive.sqlite (HOME, or
/// the password database's home). Empty where none of them is known.
std::string default_database_path();

/// The network file system `path` (a file or a directory) lies on, by name ("nfs",
/// "lustre", "gpfs", "fuse.glusterfs", ...); empty for a local one, or where it cannot be told.
std::optional<std::string> network_file_system(const std::string& path);

/// The directory a file path lies in ("." for a bare name).
std::string directory_of(const std::string& path);

}  // namespace results::archive

// Helpers shared by the unit tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Creates a fresh temporary directory and makes it the working directory for the
/// object's lifetime; restores the previous one and removes the tree afterwards.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string previous_;
  std::string path_;
};

/// The process's read and write system-call counters (syscr, syscw of /proc/self/io);
/// empty where the system does not provide them.
struct SyscallCounts {
  std::uint64_t reads;
  std::uint64_t writes;
};
std::optional<SyscallCounts> syscall_counts();

/// Whole contents of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

/// True when `path` names an existing file.
bool file_exists(const std::string& path);

/// Splits `text` at line feeds; a final line feed ends the last line, it does not start
/// an empty one.
std::vector<std::string> split_lines(const std::string& text);

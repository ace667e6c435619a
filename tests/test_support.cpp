/*
 * Gives tests a private working directory, the process's I/O counters and simple file and line
 * access. The working directory is process-wide, so nested ScopedTempDir objects must end in
 * reverse order.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

ScopedTempDir::ScopedTempDir() {
  previous_ = std::filesystem::current_path().string();
  std::string pattern = (std::filesystem::temp_directory_path() / "drives-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  // Step out before deleting the tree; the error_code overload keeps a failed removal from
  // throwing here.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<SyscallCounts> syscall_counts() {
  std::ifstream io("/proc/self/io");
  if (!io) return std::nullopt;
  SyscallCounts counts{};
  bool have_reads = false, have_writes = false;
  std::string key;
  std::uint64_t value;
  while (io >> key >> value) {
    if (key == "syscr:") counts.reads = value, have_reads = true;
    if (key == "syscw:") counts.writes = value, have_writes = true;
  }
  // The flags tell a missing counter from one that is zero.
  if (!have_reads || !have_writes) return std::nullopt;
  return counts;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool file_exists(const std::string& path) {
  struct stat info;
  // Directories count too; a dangling symbolic link does not, because stat follows links.
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "a\n\nb" start goes 0, 2, 3, giving "a", "" and "b".
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Output that appears complete or not at all: a file under its name, or standard output
// held back until the report is complete.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace results {

/// Output that appears under its name only when complete: written to a temporary file
/// beside it and renamed at the end. Its mode: `mode` where given, else what a newly
/// created file would have.
class AtomicOutput {
 public:
  explicit AtomicOutput(const std::string& path, std::optional<mode_t> mode = std::nullopt);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  std::ostream& stream() { return out_; }
  void commit();

 private:
  std::string path_, temp_;
  std::optional<mode_t> mode_;
  std::ofstream out_;
};

/// Standard output held back until the report is complete, so that an input that cannot
/// be read leaves nothing there. Into a regular file (`> out.json`) it is written as it
/// comes and cut back to where it began when the report fails; anywhere else (a pipe, a
/// terminal) it is kept in memory up to kMemory and beyond that in an unlinked temporary
/// file, and written out at the end. What goes to /dev/null is dropped at once.
class HeldOutput : public std::streambuf {
 public:
  HeldOutput();
  ~HeldOutput() override;
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  /// Writes what is held to standard output; throws when that fails.
  void release();

  /// Takes back what was written into a regular file; the rest is dropped with this.
  void withdraw();

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  static constexpr std::size_t kMemory = std::size_t(16) << 20;

  static bool write_all(int fd, const char* data, std::size_t size);
  bool drain();
  bool put(const char* data, std::size_t size);
  /// Moves what is held in memory to an unlinked temporary file.
  bool spill();

  int fd_ = -1;
  bool discard_ = false;
  off_t start_ = 0;
  std::string held_;
  std::string error_;
  char buffer_[1 << 16];
};

}  // namespace results

// The reader's inputs: a path or "-" for standard input, read as a run, and the same input
// given twice told apart from a new one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "results/model/run.h"
#include "results/reading/parse.h"

namespace results {

/// Identity of a file: device and inode.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

std::optional<FileId> file_id(const std::string& path);

/// Reads the run of `input`, a path or "-" for standard input; `digest` receives the hash
/// of its bytes.
Run read_input(const std::string& input, InputDigest& digest);

/// The input as a message names it: "standard input", or the path printable and quoted.
std::string named(const std::string& input);

/// The inputs read so far, so that the same input given twice (the same file, or the same
/// bytes) counts once.
class SeenInputs {
 public:
  /// The note on `input` where it is the same file as an input before it; it is not read.
  std::optional<std::string> same_file(const std::string& input, const std::optional<FileId>& id) const;
  /// Keeps `input`, read with `digest`; the note on it where its bytes are those of an
  /// input before it (the earliest of them), which counts it once.
  std::optional<std::string> add(const std::string& input, const std::optional<FileId>& id,
                                 const InputDigest& digest);

 private:
  struct Seen {
    std::string input;
    std::optional<FileId> id;
    InputDigest digest;
  };
  std::vector<Seen> seen_;
};

}  // namespace results

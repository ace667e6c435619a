// The reader's inputs: a path or "-" for standard input, read as a run, and the same input
// given twice told apart from a new one.
#pragma once

#include <sys/types.h>

#include <functional>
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

/// How one input is read: read_input, or a stand-in for it.
using InputReader = std::function<Run(const std::string& input, InputDigest& digest)>;
/// What is done with each distinct run read, with the digest of its input's bytes.
using TakeRun = std::function<void(const Run& run, const InputDigest& digest)>;

/// Reads each of `inputs` in their order with `read`, and hands each distinct run to `take`
/// before the next input is read: an input that is the same file as one before it is not
/// read, and one with the same bytes as one before it is read and left out, each with a
/// note. Returns the notes, in the inputs' order; an input that cannot be read throws.
std::vector<std::string> read_distinct_runs(const std::vector<std::string>& inputs, const TakeRun& take,
                                            const InputReader& read);
/// The same, each input read by read_input.
std::vector<std::string> read_distinct_runs(const std::vector<std::string>& inputs, const TakeRun& take);

}  // namespace results

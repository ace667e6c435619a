/*
 * Reads the inputs of a command as runs and counts each distinct run once. read_distinct_runs()
 * asks SeenInputs twice: by file identity before reading, which spares a second read, and by
 * digest afterwards, which finds copies held in other files. Runs that pass both go to the
 * caller's callback in input order; the repeats come back as notes.
 */
#include "results/command_line/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "results/model/text.h"

namespace results {

std::optional<FileId> file_id(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

Run read_input(const std::string& input, InputDigest& digest) {
  if (input == "-") return parse_run(std::cin, input, &digest);
  struct stat st;
  // Opening a directory for reading can succeed on POSIX systems and fail only at the first read,
  // so it is refused by name here. A path that stat cannot examine goes on to the open, whose
  // error is reported.
  if (stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw InputError(input, 0, "is a directory; expected a result file or a console capture");
  std::ifstream in(input, std::ios::binary);
  if (!in) throw InputError(input, 0, std::string("cannot open: ") + std::strerror(errno));
  return parse_run(in, input, &digest);
}

std::string named(const std::string& input) {
  return input == "-" ? std::string("standard input") : "\"" + printable(input, 400) + "\"";
}

std::optional<std::string> SeenInputs::same_file(const std::string& input, const std::optional<FileId>& id) const {
  // Two empty optionals compare equal, so without testing id first, standard input would match an
  // earlier input that has no identity.
  const auto same = std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return id && s.id == id; });
  if (same == seen_.end()) return std::nullopt;
  return "input " + named(input) + " is the same file as input " + named(same->input) + ", counted once";
}

std::optional<std::string> SeenInputs::add(const std::string& input, const std::optional<FileId>& id,
                                           const InputDigest& digest) {
  // Told from the digests of what was read: an input is never opened twice (a FIFO's
  // second open would wait for a writer for ever). Inputs counted once already were seen
  // too: the earliest of the same bytes is found.
  const auto same_bytes =
      std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.digest == digest; });
  // The name and the flag are taken before push_back, which may move the vector's elements and
  // leave same_bytes dangling.
  const std::string earlier = same_bytes == seen_.end() ? std::string() : same_bytes->input;
  const bool repeated = same_bytes != seen_.end();
  // Repeats are recorded as well, so their file identity is known if the same path comes again.
  seen_.push_back({input, id, digest});
  if (!repeated) return std::nullopt;
  return "input " + named(input) + " has the same content as input " + named(earlier) + ", counted once";
}

std::vector<std::string> read_distinct_runs(const std::vector<std::string>& inputs, const TakeRun& take,
                                            const InputReader& read) {
  std::vector<std::string> notes;
  SeenInputs seen;
  for (const std::string& input : inputs) {
    const std::optional<FileId> id = input == "-" ? std::nullopt : file_id(input);
    if (auto note = seen.same_file(input, id)) {
      notes.push_back(std::move(*note));
      continue;
    }
    InputDigest digest;
    const Run run = read(input, digest);
    if (auto note = seen.add(input, id, digest)) {
      notes.push_back(std::move(*note));
      continue;
    }
    take(run, digest);
  }
  return notes;
}

std::vector<std::string> read_distinct_runs(const std::vector<std::string>& inputs, const TakeRun& take) {
  return read_distinct_runs(inputs, take, read_input);
}

}  // namespace results

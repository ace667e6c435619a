#include "results/reading/line_reader.h"

#include <cerrno>
#include <cstring>

namespace results::reading {

bool LineReader::next(std::string& line, bool& partial, long number) {
  line.clear();
  bool any = false;
  for (;;) {
    if (at_ == end_ && !fill(number)) {
      if (!any) return false;
      partial = true;
      break;
    }
    any = true;
    const char* from = buffer_.data() + at_;
    const auto* feed = static_cast<const char*>(std::memchr(from, '\n', end_ - at_));
    const std::size_t n = feed ? static_cast<std::size_t>(feed - from) : end_ - at_;
    if (line.size() + n > kMaxLineBytes)
      throw InputError(source_, number, "a line longer than " + std::to_string(kMaxLineBytes >> 20) +
                                            " MiB; no line of the benchmark's output comes near that");
    line.append(from, n);
    at_ += n;
    if (feed) {
      ++at_;
      partial = false;
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool LineReader::fill(long number) {
  if (eof_) return false;
  buffer_.resize(kBlock);
  errno = 0;
  in_.read(buffer_.data(), static_cast<std::streamsize>(kBlock));
  const auto n = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) {
    const int error = errno;
    throw InputError(source_, number, std::string("cannot read the input: ") +
                                          (error ? std::strerror(error) : "the stream failed"));
  }
  if (n < kBlock) eof_ = true;
  for (std::size_t i = 0; i < n; ++i) hash_ = (hash_ ^ static_cast<unsigned char>(buffer_[i])) * 0x100000001b3ull;
  bytes_ += n;
  at_ = 0;
  end_ = n;
  return n > 0;
}

}  // namespace results::reading

/*
 * Cuts a stream into lines: next() appends pieces of the current block to the caller's string and
 * calls fill() when the block is used up. fill() hashes and counts each block as it arrives, so
 * digest() also covers bytes that next() has not handed out yet. It is sure to cover the whole
 * input only once next() has returned false.
 */
#include "results/reading/line_reader.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace results::reading {

struct LineReader::Hash {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  Hash() {
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      // The destructor does not run when the constructor throws, so the context is freed here.
      EVP_MD_CTX_free(context);
      throw std::bad_alloc();
    }
  }
  ~Hash() { EVP_MD_CTX_free(context); }
};

LineReader::LineReader(std::istream& in, const std::string& source)
    : in_(in), source_(source), hash_(std::make_unique<Hash>()) {}

LineReader::~LineReader() = default;

InputDigest LineReader::digest() const {
  InputDigest d;
  d.bytes = bytes_;
  // Finalizing ends a context; a copy is finalized so that reading can go on afterwards.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int n = 0;
  const bool done = copy && EVP_MD_CTX_copy_ex(copy, hash_->context) == 1 &&
                    EVP_DigestFinal_ex(copy, d.sha256.data(), &n) == 1 && n == d.sha256.size();
  EVP_MD_CTX_free(copy);
  if (!done) throw std::bad_alloc();
  return d;
}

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
  // Done after the loop because the carriage return and its line feed can fall in different
  // blocks.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool LineReader::fill(long number) {
  if (eof_) return false;
  buffer_.resize(kBlock);
  // Cleared so that an earlier call's error is not reported for this read.
  errno = 0;
  in_.read(buffer_.data(), static_cast<std::streamsize>(kBlock));
  const auto n = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) {
    const int error = errno;
    throw InputError(source_, number, std::string("cannot read the input: ") +
                                          (error ? std::strerror(error) : "the stream failed"));
  }
  if (n < kBlock) eof_ = true;
  if (n > 0 && EVP_DigestUpdate(hash_->context, buffer_.data(), n) != 1) throw std::bad_alloc();
  bytes_ += n;
  at_ = 0;
  end_ = n;
  return n > 0;
}

}  // namespace results::reading

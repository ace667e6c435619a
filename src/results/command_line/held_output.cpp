/*
 * Two ways to keep a failed report from leaving half an output. AtomicOutput writes to a temporary
 * file and commit() renames it into place; destroyed without a commit, it removes that file.
 * HeldOutput is a stream buffer: text collects in buffer_, drain() hands it to put(), and put()
 * picks the destination. There fd_ is the state: standard output for a regular file written
 * directly, -1 for text kept in held_, any other descriptor for the spilled file. The caller ends
 * with release() on success or withdraw() on failure.
 */
#include "results/command_line/held_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace results {

// The temporary file lies in the directory of `path`, so the rename in commit() stays within one
// file system.
AtomicOutput::AtomicOutput(const std::string& path, std::optional<mode_t> mode) : path_(path), mode_(mode) {
  std::string pattern = path + ".tmp.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkstemp writes the chosen name over the X's, hence the writable, null-terminated copy. Its
  // descriptor is closed because the stream opens the file again by name.
  const int fd = mkstemp(buf.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file beside " + path + ": " + std::strerror(errno));
  ::close(fd);
  temp_.assign(buf.data());
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  // A constructor that throws gets no destructor call, so the file is removed here.
  if (!out_) {
    std::remove(temp_.c_str());
    throw std::runtime_error("cannot write " + temp_);
  }
}

AtomicOutput::~AtomicOutput() {
  if (!temp_.empty()) std::remove(temp_.c_str());
}

void AtomicOutput::commit() {
  // Closing flushes what the stream still buffers. The test after it also catches an earlier
  // failed write, since the stream keeps its error state.
  out_.close();
  if (!out_) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  // The mode asked for, or the one a newly created file would have (mkstemp makes it 0600).
  if (mode_) {
    if (chmod(temp_.c_str(), *mode_) != 0)
      throw std::runtime_error("cannot set the mode of " + temp_ + ": " + std::strerror(errno));
  } else {
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022, 0666 & ~022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp_.c_str(), 0666 & ~mask);
  }
  if (std::rename(temp_.c_str(), path_.c_str()) != 0)
    throw std::runtime_error("cannot rename the output to " + path_ + ": " + std::strerror(errno));
  // Cleared last: after any throw above, the destructor still knows which file to remove.
  temp_.clear();
}

HeldOutput::HeldOutput() {
  struct stat st;
  struct stat null;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 &&
      st.st_rdev == null.st_rdev) {
    discard_ = true;  // nothing to hold back
  } else if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    // Opened for appending (>>), writes go to the end, whatever the offset says.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    // With >> onto a file of 500 bytes start_ is 500, though the offset may still be 0. If the
    // offset cannot be read, fd_ stays -1 and the output is held in memory.
    start_ = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (flags >= 0 && start_ >= 0) fd_ = STDOUT_FILENO;
  }
  setp(buffer_, buffer_ + sizeof buffer_);
}

// Buffered text is not written here: without release() it is lost. Closing the spilled file frees
// its space, as it has no name.
HeldOutput::~HeldOutput() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
}

// Drains first, so the last partial buffer is included and an error kept from an earlier write is
// thrown now. A regular file then already has everything.
void HeldOutput::release() {
  if (!drain()) throw std::runtime_error(error_);
  if (fd_ == STDOUT_FILENO) return;
  if (fd_ < 0) {
    if (!write_all(STDOUT_FILENO, held_.data(), held_.size()))
      throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
    return;
  }
  // The drain has emptied buffer_, so it can serve as the copy buffer.
  if (lseek(fd_, 0, SEEK_SET) != 0)
    throw std::runtime_error(std::string("cannot read back the held output: ") + std::strerror(errno));
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("cannot read back the held output: ") + std::strerror(errno));
    }
    if (!write_all(STDOUT_FILENO, buffer_, static_cast<std::size_t>(n)))
      throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
  }
}

void HeldOutput::withdraw() {
  setp(buffer_, buffer_ + sizeof buffer_);
  // ftruncate does not move the offset; without the lseek, a later write through it would leave a
  // gap of zeros.
  if (fd_ == STDOUT_FILENO && ftruncate(STDOUT_FILENO, start_) == 0) lseek(STDOUT_FILENO, start_, SEEK_SET);
}

// Called when buffer_ has no room: draining makes room for c. An end-of-file argument just drains,
// and not_eof turns it into a value that means success.
int HeldOutput::overflow(int c) {
  if (!drain()) return traits_type::eof();
  if (c != traits_type::eof()) {
    *pptr() = static_cast<char>(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize HeldOutput::xsputn(const char* s, std::streamsize n) {
  if (n > epptr() - pptr()) {
    if (!drain()) return 0;
    // Still too large for the emptied buffer, so it is over 65536 bytes and goes to put() without
    // a copy. With 40 bytes free, a text of 100 is instead copied after the drain.
    if (n > epptr() - pptr()) return put(s, static_cast<std::size_t>(n)) ? n : 0;
  }
  std::memcpy(pptr(), s, static_cast<std::size_t>(n));
  pbump(static_cast<int>(n));
  return n;
}

bool HeldOutput::write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. On failure
    // errno is left for the caller's message.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool HeldOutput::drain() {
  const bool ok = put(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_, buffer_ + sizeof buffer_);
  return ok;
}

bool HeldOutput::put(const char* data, std::size_t size) {
  // The first error sticks: later text is refused, so nothing is written after a gap.
  if (!error_.empty()) return false;
  if (discard_) return true;
  // Held text may reach exactly 16 MiB (16777216 bytes); one byte more spills it first, and the
  // new data then follows it into the file below.
  if (fd_ < 0 && held_.size() + size > kMemory && !spill()) return false;
  if (fd_ < 0) {
    held_.append(data, size);
    return true;
  }
  if (write_all(fd_, data, size)) return true;
  error_ = std::string(fd_ == STDOUT_FILENO ? "cannot write standard output: " : "cannot write the held output: ") +
           std::strerror(errno);
  return false;
}

bool HeldOutput::spill() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/drives_results.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    error_ = "cannot create a temporary file for the output in " + std::string(dir && *dir ? dir : "/tmp") + ": " +
             std::strerror(errno) + "; give -o FILE";
    return false;
  }
  // The open descriptor keeps the file alive without its name, so it vanishes even if the process
  // is killed.
  unlink(name.data());
  const bool ok = write_all(fd_, held_.data(), held_.size());
  // Swapping with an empty string gives the memory back; clear() could keep the capacity.
  std::string().swap(held_);
  if (!ok) error_ = std::string("cannot write the held output: ") + std::strerror(errno);
  return ok;
}

}  // namespace results

// drives-read-job-output: copies a batch job's output file to standard output for the
// drain program, which runs as the batch system's controller (often root) on a file whose
// path and content the job's user chose. The file is opened as that user when the program
// runs as root, without following a symbolic link and without blocking on a FIFO, and is
// copied only when the opened descriptor is a regular file of that user no larger than the
// limit; the whole program ends within its time limit.
//
// Usage: drives-read-job-output [--uid UID --gid GID] [--max-bytes N] [--seconds S] FILE
// Exit status: 0 copied, 1 refused or failed (standard error says why), 2 usage.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kProgram = "drives-read-job-output";

/// The path made printable for a message: control bytes as \xNN, at most 300 bytes.
std::string shown(const char* text) {
  std::string out;
  for (std::size_t i = 0; text[i] != '\0' && i < 300; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (std::strlen(text) > 300) out += "...";
  return out;
}

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
  std::exit(1);
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "%s: %s\nusage: %s [--uid UID --gid GID] [--max-bytes N] [--seconds S] FILE\n", kProgram,
               why, kProgram);
  std::exit(2);
}

void on_alarm(int) {
  static const char text[] = "drives-read-job-output: the time limit ran out before the file was read to its end\n";
  ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
  (void)ignored;
  _exit(1);
}

/// A whole decimal number of at most `max`, or false.
bool whole(const char* text, std::uint64_t max, std::uint64_t& value) {
  if (*text == '\0') return false;
  value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t uid = 0, gid = 0, max_bytes = std::uint64_t(64) << 20, seconds = 30;
  bool as_user = false, have_gid = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](std::uint64_t max, std::uint64_t& out) {
      if (i + 1 >= argc || !whole(argv[i + 1], max, out)) usage(("a whole number must follow " + arg).c_str());
      ++i;
    };
    if (arg == "--uid") {
      value(0x7fffffff, uid);
      as_user = true;
    } else if (arg == "--gid") {
      value(0x7fffffff, gid);
      have_gid = true;
    } else if (arg == "--max-bytes") {
      value(std::uint64_t(1) << 40, max_bytes);
    } else if (arg == "--seconds") {
      value(3600, seconds);
      if (seconds == 0) usage("--seconds takes 1 or more");
    } else if (arg == "--" && i + 2 == argc) {
      path = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && i + 1 == argc) {
      path = argv[i];
    } else {
      usage(("unexpected argument " + shown(argv[i])).c_str());
    }
  }
  if (!path) usage("no FILE given");
  if (as_user != have_gid) usage("--uid and --gid go together");

  struct sigaction alarm_action {};
  alarm_action.sa_handler = on_alarm;
  sigemptyset(&alarm_action.sa_mask);
  sigaction(SIGALRM, &alarm_action, nullptr);
  alarm(static_cast<unsigned>(seconds));

  // As root, take the job user's identity for good before the path is looked at, so that
  // the file is reached with that user's rights and no more.
  if (as_user && geteuid() == 0 && uid != 0) {
    const gid_t group = static_cast<gid_t>(gid);
    if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(static_cast<uid_t>(uid)) != 0)
      refuse(std::string("cannot take the identity of user ") + std::to_string(uid) + ": " + std::strerror(errno));
    if (setuid(0) == 0) refuse("could take root's identity back after giving it up; not reading");
  }

  const std::string name = shown(path);
  // O_NONBLOCK: opening a FIFO does not wait for a writer; it is refused below.
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == EMLINK)
      refuse(name + " is a symbolic link (or cannot be opened without following one); not followed");
    refuse("cannot open " + name + ": " + std::strerror(error));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) refuse("cannot look at " + name + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) refuse(name + " is " + kind_of(st.st_mode) + ", not a regular file; not read");
  if (as_user && st.st_uid != static_cast<uid_t>(uid))
    refuse(name + " belongs to user " + std::to_string(st.st_uid) + ", not to the job's user " + std::to_string(uid) +
           "; not read");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    refuse(name + " holds " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(max_bytes) +
           " a run's output is read up to; not read");
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    refuse("cannot read " + name + ": " + std::strerror(errno));

  // The file may grow while it is read: never more than the limit is copied.
  static char buffer[1 << 16];
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      refuse("cannot read " + name + ": " + std::strerror(errno));
    }
    copied += static_cast<std::uint64_t>(n);
    if (copied > max_bytes)
      refuse(name + " grew beyond the " + std::to_string(max_bytes) + " bytes a run's output is read up to; not read");
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = write(STDOUT_FILENO, buffer + at, static_cast<std::size_t>(n - at));
      if (w < 0) {
        if (errno == EINTR) continue;
        refuse(std::string("cannot write to standard output: ") + std::strerror(errno));
      }
      at += w;
    }
  }
  close(fd);
  return 0;
}

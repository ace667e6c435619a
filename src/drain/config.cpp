/*
 * Reads the settings file in two parts. read_config walks the path from / one component at a time,
 * opening each relative to the directory before it and checking it through the open descriptor, so
 * that what was checked is what is used even if the path is renamed meanwhile. It then reads a
 * bounded amount of text for parse_config, which fills settings line by line. They may be partly
 * filled when parsing fails, so they count only with ConfigStatus::Read.
 */
#include "drain/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "owned/text.h"

namespace drain {

namespace {

constexpr std::size_t kMaxConfigBytes = 64 * 1024;

ConfigResult refused(std::string why) { return {ConfigStatus::Refused, std::move(why)}; }

}  // namespace

ConfigResult read_config(const std::string& path, Settings& settings, uid_t owner) {
  std::string full = path;
  if (full.empty()) return refused("an empty path");
  if (full[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return refused(std::string("cannot tell the working directory: ") + std::strerror(errno));
    full = std::string(cwd.get()) + "/" + full;
  }
  if (full.size() >= PATH_MAX) return refused("a path longer than PATH_MAX");
  std::vector<std::string> parts;
  // Starts past the leading slash; empty and . components drop out. For example,
  // /etc//drain/./x.conf becomes etc, drain, x.conf.
  for (std::size_t at = 1; at <= full.size();) {
    std::size_t end = full.find('/', at);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(at, end - at);
    if (part == "..") return refused("the path " + printable(full) + " goes up a directory (..); give it without");
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  // Catches / and the like; from here on parts.back() exists.
  if (parts.empty()) return refused("the path " + printable(full) + " names no file");

  Fd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string shown = "/";
  struct stat st {};
  if (dir.fd < 0 || fstat(dir.fd, &st) != 0) return refused(std::string("cannot open /: ") + std::strerror(errno));
  if (std::string why = unsafe(st, "the directory /", true, owner); !why.empty()) return refused(why);
  // Takes all but the last component, which is opened as the file further down.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    shown += (shown.size() > 1 ? "/" : "") + parts[i];
    Fd next(openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      // Saved at once, because building the message may change errno.
      const int error = errno;
      if (error == ENOENT)
        return {ConfigStatus::Missing, printable(full) + " does not exist (no directory " + printable(shown) + ")"};
      // Opening a link with O_NOFOLLOW and O_DIRECTORY can give either error, hence a message that
      // covers both cases.
      if (error == ELOOP || error == ENOTDIR)
        return refused(printable(shown) + " is a symbolic link or not a directory; not followed");
      return refused("cannot open the directory " + printable(shown) + ": " + std::strerror(error));
    }
    if (fstat(next.fd, &st) != 0) return refused("cannot look at " + printable(shown) + ": " + std::strerror(errno));
    if (std::string why = unsafe(st, "the directory " + printable(shown), true, owner); !why.empty())
      return refused(why);
    // The directory just checked becomes the base of the next openat; the old one moves into next,
    // which goes out of scope here.
    std::swap(dir.fd, next.fd);
  }
  shown += (shown.size() > 1 ? "/" : "") + parts.back();
  // O_NONBLOCK: a FIFO is not waited on; it is refused below.
  Fd file(openat(dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    const int error = errno;
    if (error == ENOENT) return {ConfigStatus::Missing, printable(shown) + " does not exist"};
    // Some systems report a link under O_NOFOLLOW as EMLINK instead of ELOOP.
    if (error == ELOOP || error == EMLINK) return refused(printable(shown) + " is a symbolic link; not followed");
    return refused("cannot open " + printable(shown) + ": " + std::strerror(error));
  }
  if (fstat(file.fd, &st) != 0) return refused("cannot look at " + printable(shown) + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refused(printable(shown) + " is not a regular file");
  if (std::string why = unsafe(st, printable(shown), false, owner); !why.empty()) return refused(why);
  if (static_cast<unsigned long long>(st.st_size) > kMaxConfigBytes)
    return refused(printable(shown) + " holds more than " + std::to_string(kMaxConfigBytes) + " bytes");
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return refused("cannot read " + printable(shown) + ": " + std::strerror(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked again while reading, as the file may have grown since fstat gave its size.
    if (text.size() > kMaxConfigBytes)
      return refused(printable(shown) + " holds more than " + std::to_string(kMaxConfigBytes) + " bytes");
  }
  std::string why;
  // why starts with the line number, so the colon gives messages such as PATH:3: expected KEY =
  // VALUE.
  if (!parse_config(text, settings, why)) return refused(printable(shown) + ":" + why);
  return {ConfigStatus::Read, {}};
}

// Stops at the first bad line and reports that one alone. Empty text is accepted and changes
// nothing, and the last line needs no newline.
bool parse_config(const std::string& text, Settings& settings, std::string& why) {
  std::size_t line_no = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++line_no;
    const std::string where = std::to_string(line_no) + ": ";
    // A # starts a comment anywhere on the line, so no value can contain one.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // The carriage return counts as blank, so files with CRLF line ends parse alike.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    // The key is the leading run of a-z and hyphens. In max_share = 0.5 it ends at max, the rest
    // begins with _ and not =, and the line is refused as not KEY = VALUE rather than as an
    // unknown key.
    std::size_t key_end = 0;
    while (key_end < line.size() && ((line[key_end] >= 'a' && line[key_end] <= 'z') || line[key_end] == '-')) ++key_end;
    const std::string_view key = line.substr(0, key_end);
    std::string_view rest = line.substr(key_end);
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    if (key.empty() || rest.empty() || rest.front() != '=') {
      why = where + "expected KEY = VALUE";
      return false;
    }
    rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    std::string list_why;
    if (key == "trusted-users") {
      if (!split_names(rest, settings.trusted_users, list_why)) {
        why = where + list_why;
        return false;
      }
    } else if (key == "trusted-accounts") {
      if (!split_names(rest, settings.trusted_accounts, list_why)) {
        why = where + list_why;
        return false;
      }
    } else if (key == "max-share") {
      if (!parse_share(rest, settings.max_share)) {
        why = where + "max-share takes a fraction from 0 to 1, not '" + printable(rest) + "'";
        return false;
      }
      // Lets max-share = 0 be told from a file that does not set it.
      settings.has_max_share = true;
    } else {
      why = where + "unknown key " + printable(key) + " (trusted-users, trusted-accounts, max-share)";
      return false;
    }
  }
  return true;
}

}  // namespace drain

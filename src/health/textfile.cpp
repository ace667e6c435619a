/*
 * Turns a check's figures into the Prometheus text format and puts the result in place with a
 * rename. textfile_text builds the whole text in memory: status and times come first, then rates,
 * baseline, verdict and peers. A part whose pointer is null is left out, so absent data shows as a
 * missing series and not as a zero. write_textfile renders that text into a temporary file beside
 * the target and renames it only once mode, writes and close have all succeeded, so a failure
 * leaves the previous file as it was.
 */
#include "health/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "slices/units.h"

namespace health {

namespace {

std::string value_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
  char buf[64];
  // Whole numbers (times, statuses) whole, not in exponent form.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
  }
  // to_chars gives the shortest text that reads back as the same double, with a point whatever the
  // locale. It would turn 1700000000 into 1.7e+09, hence the branch above. It writes no
  // terminating zero, so the string is built from the range.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

// Must come once per name, before that name's samples. The help text goes in unescaped, so it must
// hold no newline or backslash.
void family(std::string& out, const char* name, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

// Takes labels already joined and without braces; an empty string gives a bare name.
void sample(std::string& out, const char* name, const std::string& labels, double value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += " " + value_text(value) + "\n";
}

// Names and units go between the quotes unescaped. A sample then reads
// drives_health_slow{measurement="ColdRead",unit="reads"} 1.
std::string labels_of(int k) {
  return std::string("measurement=\"") + name_of(k) + "\",unit=\"" + unit_of(k) + "\"";
}

}  // namespace

std::string textfile_text(const CheckFigures& f) {
  std::string out;
  family(out, "drives_health_status",
         "The check's exit status: 0 healthy, 1 slow (or hanging), 2 a usage or baseline problem, 3 could not measure, "
         "4 the storage slow on most of the nodes checked.");
  sample(out, "drives_health_status", "", double(f.status));
  family(out, "drives_health_timestamp_seconds", "When the check ended, in seconds since the epoch.");
  sample(out, "drives_health_timestamp_seconds", "", f.end_time);
  family(out, "drives_health_duration_seconds", "How long the check took, removal of its files included.");
  sample(out, "drives_health_duration_seconds", "", f.duration_seconds);

  // Checked first so that no family header is written without a sample under it.
  bool any = false;
  for (int k = 0; k < kCount; ++k) any = any || f.rates[k].present;
  if (any) {
    family(out, "drives_health_per_second", "The best slice's rate, in steps of the unit a second.");
    for (int k = 0; k < kCount; ++k)
      if (f.rates[k].present) sample(out, "drives_health_per_second", labels_of(k), f.rates[k].per_second);
  }
  if (f.baseline != nullptr) {
    family(out, "drives_health_baseline_per_second", "The baseline's median rate, in steps of the unit a second.");
    for (int k = 0; k < kCount; ++k)
      if (f.baseline->references[k].present)
        sample(out, "drives_health_baseline_per_second", labels_of(k), f.baseline->references[k].median);
  }
  if (f.verdict != nullptr) {
    // The other judgements are skipped: a ratio left at its default 0 would read as an extremely
    // slow node.
    const auto judged = [&](int k) {
      const Judgement j = f.verdict->each[k].judgement;
      return j == Judgement::Fine || j == Judgement::Slow;
    };
    family(out, "drives_health_ratio", "The best rate over the baseline's median, where the measurement was judged.");
    for (int k = 0; k < kCount; ++k)
      if (judged(k)) sample(out, "drives_health_ratio", labels_of(k), f.verdict->each[k].ratio);
    family(out, "drives_health_limit_ratio", "The ratio below which the measurement is slow.");
    for (int k = 0; k < kCount; ++k)
      if (judged(k)) sample(out, "drives_health_limit_ratio", labels_of(k), f.verdict->each[k].limit);
    family(out, "drives_health_slow", "1 where the measurement was slow, 0 where it was judged and not slow.");
    for (int k = 0; k < kCount; ++k)
      if (judged(k))
        sample(out, "drives_health_slow", labels_of(k), f.verdict->each[k].judgement == Judgement::Slow ? 1 : 0);
  }
  if (f.peers != nullptr) {
    family(out, "drives_health_peers", "Fresh peers' figures read from the peers' directory.");
    sample(out, "drives_health_peers", "", f.peers->peers);
    // The peer count is written either way; without a comparison, the two storage families are
    // absent, since a 0 would claim a judgement.
    if (f.peers->beside) {
      family(out, "drives_health_storage_slow",
             "1 where most of the nodes checked, this one among them, were slow against the baseline: the "
             "storage's verdict (status 4); 0 where the node was judged beside its peers otherwise.");
      sample(out, "drives_health_storage_slow", "", f.peers->storage_slow ? 1 : 0);
      family(out, "drives_health_storage_slow_nodes",
             "Of this node and its fresh peers, those slow against the baseline.");
      sample(out, "drives_health_storage_slow_nodes", "", f.peers->slow_nodes);
    }
  }
  return out;
}

bool write_textfile(const std::string& dir, const CheckFigures& figures, std::string& complaint) {
  const std::string path = dir + "/" + kTextfileName;
  // The same directory keeps the rename within one file system, where it replaces the old file in
  // one step.
  std::string pattern = path + ".tmp.XXXXXX";
  // mkstemp overwrites the X's in place, so it needs a writable, zero-terminated copy; name then
  // holds the real path for the rename and unlink below.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    complaint = "cannot create a file in " + dir + " (" + std::strerror(errno) + ")";
    return false;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);  // mkostemp is not everywhere
  const std::string text = textfile_text(figures);
  std::size_t written = 0;
  // mkstemp creates the file with mode 0600, which a collector running as another user could not
  // read; fchmod is not subject to the umask.
  bool ok = fchmod(fd, 0644) == 0;
  while (ok && written < text.size()) {
    // write may take only part of the text, so the loop resumes at the first byte not yet written.
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += std::size_t(n);
  }
  const int error = errno;
  // Some file systems report a failed write only at close, so a failed close also prevents the
  // rename.
  if (close(fd) != 0 && ok) ok = false;
  if (ok && std::rename(name.data(), path.c_str()) == 0) return true;
  complaint = "cannot write " + path + " (" + std::strerror(ok ? errno : error) + ")";
  // Comes after the message is built, as unlink may change errno; without it each failed check
  // would leave another temporary file behind.
  unlink(name.data());
  return false;
}

}  // namespace health

/*
 * Turns a setting's text into a reporting interval, words progress and waiting lines, and prints
 * the running ones from a background thread. That thread polls the workloads' progress snapshot,
 * formats a line once a measurement has run long enough, and writes it straight to a file
 * descriptor. The reporter and its thread share ownership of one control block, whose mutex guards
 * the stop flag. Starting while a thread is attached does nothing, and stopping waits only a
 * bounded time, so a blocked write cannot hold up the caller.
 */
#include "report/progress_report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Rounds down, so 59.9 gives "59"; a negative time gives "0".
std::string whole_seconds(double seconds) {
  return std::to_string(static_cast<long long>(std::floor(std::max(0.0, seconds))));
}

}  // namespace

std::optional<double> parse_progress_seconds(const char* text) {
  if (text == nullptr) return std::nullopt;
  // Digits, then optionally a point and digits: no sign, blank, exponent or locale.
  const char* p = text;
  double value = 0;
  int digits = 0;
  for (; is_digit(*p); ++p, ++digits) {
    // Checking the limit at each digit ends a long number early, before the value can grow without
    // bound.
    value = value * 10 + (*p - '0');
    if (value > kMaxProgressSeconds) return std::nullopt;
  }
  // A digit is needed on both sides of a point: "0.5" passes, ".5" stops here and "5." fails
  // below.
  if (digits == 0) return std::nullopt;
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    int fraction_digits = 0;
    for (; is_digit(*p); ++p, ++fraction_digits, scale /= 10) value += (*p - '0') * scale;
    if (fraction_digits == 0) return std::nullopt;
  }
  // The limit is tested again because a fraction can carry a value that was exactly at it past it.
  if (*p != '\0' || value > kMaxProgressSeconds) return std::nullopt;
  return value;
}

// Unset text gives the untouched setting without a complaint; unusable text gives the same setting
// with one.
ProgressSetting progress_setting(const char* text) {
  ProgressSetting setting;
  if (text == nullptr) return setting;
  if (const auto seconds = parse_progress_seconds(text)) {
    setting.seconds = *seconds;
    return setting;
  }
  // The value is shown as given, cut short and with control characters made visible, so
  // that the complaint stays one line.
  std::string shown;
  for (const char* p = text; *p != '\0' && shown.size() < 40; ++p)
    shown += (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) ? '?' : *p;
  setting.complaint = std::string(kProgressVariable) + "=\"" + shown +
                      "\" is not a number of seconds from 0 to 31536000; progress reports come after " +
                      whole_seconds(kDefaultProgressSeconds) + " s";
  return setting;
}

std::string progress_prefix(int rank, const char* host) {
  return "drives: rank " + std::to_string(rank) + " @" + host + ": ";
}

std::string progress_amount(Measurement m, std::uint64_t done, std::uint64_t total) {
  switch (m) {
    case Measurement::LowerFiles:
    case Measurement::HigherFiles:
      return std::to_string(done) + " of " + std::to_string(total) + " files";
    default:
      break;
  }
  // Whole percent, rounded down and never above 100 (a read may count its end-of-file get).
  const std::uint64_t capped = std::min(done, total);
  // Below 2^56 the product with 100 still fits in 64 bits; larger totals go through double. For
  // example, 255 of 256 gives 25500 / 256 = 99, and 257 of 256 is capped to 100.
  const std::uint64_t percent = total == 0                ? 0
                                : total < (1ull << 56) ? capped * 100 / total
                                                         : std::uint64_t(double(capped) / double(total) * 100);
  const std::string whole = std::to_string(percent);
  const bool characters = m == Measurement::LowWrite || m == Measurement::LowRead;
  return whole + (characters ? " % of the characters" : " % of the bytes");
}

std::string running_line(const std::string& prefix, Measurement m, double seconds, std::uint64_t done,
                         std::uint64_t total, const char* file) {
  return prefix + measurement_name(m) + " running for " + whole_seconds(seconds) + " s, " +
         progress_amount(m, done, total) + ", file " + file + "\n";
}

std::string waiting_line(const std::string& prefix, double seconds, int rank, const std::string& host,
                         Measurement m, int missing) {
  std::string line = prefix + "waiting " + whole_seconds(seconds) + " s for rank " + std::to_string(rank);
  if (!host.empty()) line += " @" + host;
  line += std::string(" in ") + measurement_name(m) + "; " + std::to_string(missing) +
          (missing == 1 ? " rank has" : " ranks have") + " not reported it\n";
  return line;
}

// Continues after a partial write or an interrupting signal. On any other error the rest of the
// line is dropped, since a lost report must not disturb the run.
void write_report(int fd, const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= std::size_t(n);
  }
}

void ProgressReporter::start(double interval_seconds, std::string prefix, int fd) {
  // The negated comparison turns away NaN as well as zero and negative intervals.
  if (thread_.joinable() || !(interval_seconds > 0)) return;
  // Each start gets a fresh control block: a thread detached by an earlier stop may still be using
  // the old one, whose flag must stay set.
  control_ = std::make_shared<Control>();
  std::packaged_task<void()> task([control = control_, interval_seconds, prefix = std::move(prefix), fd] {
    run(*control, interval_seconds, prefix, fd);
  });
  // A thread has no timed join, so the task's future is what lets the stop wait with a bound.
  ended_ = task.get_future();
  thread_ = std::thread(std::move(task));
}

void ProgressReporter::stop() {
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's check
    // and its wait.
    std::lock_guard<std::mutex> lock(control_->mutex);
    control_->stopping = true;
  }
  control_->wake.notify_all();
  if (ended_.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
    thread_.join();
  else
    thread_.detach();
}

void ProgressReporter::run(Control& control, double interval_seconds, const std::string& prefix, int fd) {
  // Looks at the state a few times per interval, at least once a second, so that a new
  // measurement's first report comes at most a quarter interval late.
  const double poll_seconds = std::clamp(interval_seconds / 4, 0.01, 1.0);
  const auto poll = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(poll_seconds));
  std::uint32_t seen = 0;
  // Needed because the first sequence number may itself be 0, the starting value of `seen`.
  bool seen_any = false;
  double due = interval_seconds;
  std::unique_lock<std::mutex> lock(control.mutex);
  for (;;) {
    if (control.wake.wait_for(lock, poll, [&control] { return control.stopping; })) return;
    ProgressSnapshot now;
    if (!progress_snapshot(now) || !now.running) continue;
    if (!seen_any || now.sequence != seen) {
      seen_any = true;
      seen = now.sequence;
      due = interval_seconds;
    }
    const double elapsed = double(progress_clock_ns() - now.started_ns) / 1e9;
    // Reports thin out as a measurement goes on: with an interval of 10 s they fall due at 10, 20,
    // 40 and 80 s. If the first look comes at 45 s, one line is printed and the next is due at 80
    // s.
    if (elapsed < due) continue;
    const std::string line = running_line(prefix, now.measurement, elapsed, now.done, now.total, now.file);
    lock.unlock();  // a write that blocks must not hold up stop()
    write_report(fd, line);
    lock.lock();
    while (due <= elapsed) due *= 2;
  }
}

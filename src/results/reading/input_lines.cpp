#include "results/reading/input_lines.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "results/reading/progress_lines.h"

namespace results::reading {

namespace {

constexpr std::string_view kProgressLead = "drives: rank ";
constexpr std::string_view kWaitingEnd = " not reported it";

/// The first place where `a` or `b` begins in `s`, and which of them
/// (true: `a`); npos where neither does. The search looks at windows that double in size, so
/// that it costs about as much as the text before the place found, not the whole of `s`:
/// a line may hold thousands of glued pieces, each searched once.
std::pair<std::size_t, bool> first_of(std::string_view s, std::string_view a, std::string_view b) {
  for (std::size_t window = 256;; window *= 2) {
    const std::string_view part = s.substr(0, window);
    const std::size_t x = part.find(a), y = part.find(b), at = std::min(x, y);
    // Found where neither word could begin earlier and run past the window.
    if (at != std::string_view::npos && (at + std::max(a.size(), b.size()) <= part.size() || part.size() == s.size()))
      return {at, x <= y};
    if (part.size() == s.size()) return {std::string_view::npos, false};
  }
}

/// Where the first progress report in `line` (which begins with one's lead) ends when
/// another line is glued after it; npos where there is no such end before the line's own.
/// A report is taken up to its first ", file " and the name the benchmark gives the file of
/// that rank and host (data64-ppc-single.tmp, data64-ppc-2 @node2.tmp, ...), or up to its
/// first " not reported it": only that piece is read, never the rest of the line.
std::size_t report_end(std::string_view line) {
  constexpr std::string_view kFile = ", file ";
  const auto [at, file] = first_of(line, kFile, kWaitingEnd);
  if (at == std::string_view::npos) return std::string_view::npos;
  if (!file) {
    const std::size_t end = at + kWaitingEnd.size();
    return end < line.size() && parse_progress_line(line.substr(0, end)) ? end : std::string_view::npos;
  }
  const std::size_t name_at = at + kFile.size();
  const auto r = parse_progress_line(line.substr(0, name_at));
  if (!r || r->kind != ProgressReport::Kind::Running) return std::string_view::npos;
  const std::string worker = "data64-ppc-" + std::to_string(r->rank) + " @" + r->host;
  const std::string names[] = {"data64-ppc-single.tmp", "data64-ppc-single", "data64-ppc-low.tmp",
                               "data64-ppc-high.tmp", worker + ".tmp", worker};  // the longer of two first
  for (const std::string& name : names) {
    if (!starts_with(line.substr(name_at), name)) continue;
    const std::size_t end = name_at + name.size();
    return end < line.size() ? end : std::string_view::npos;
  }
  return std::string_view::npos;
}

/// Where the first of two lines glued into `line` ends, or npos where it is one line:
/// - a progress report with more after its file's name or its last words (report_end);
/// - a line of the report that lost its line feed, before a progress line.
std::size_t glued_at(std::string_view line) {
  if (starts_with(line, kProgressLead)) return report_end(line);
  const std::size_t at = line.find(kProgressLead);
  if (at == std::string_view::npos || at == 0 || !is_report_line(line.substr(0, at))) return std::string_view::npos;
  const std::string_view rest = line.substr(at);
  return parse_progress_line(rest.substr(0, report_end(rest))) ? at : std::string_view::npos;
}

}  // namespace

bool InputLines::next() {
  while (next_raw())
    if (!keep_stderr_line()) return true;
  return false;
}

bool InputLines::next_raw() {
  if (held_) {
    held_ = false;
    return true;
  }
  if (raw_at_ == std::string::npos) {
    if (!lines_.next(raw_, raw_partial_, number_ + 1)) return false;
    ++number_;
    run_.lines = number_;
    raw_at_ = 0;
  }
  // The line read is taken apart where lines were glued into it, a piece a call, each piece
  // read once: a line of thousands of pieces costs what its bytes do.
  const std::string_view rest = std::string_view(raw_).substr(raw_at_);
  const std::size_t at = glued_at(rest);
  if (at == std::string_view::npos) {
    if (raw_at_ == 0)
      line_.swap(raw_);
    else
      line_.assign(rest);
    partial_ = raw_partial_;
    raw_at_ = std::string::npos;
  } else {
    line_.assign(rest.substr(0, at));
    partial_ = false;
    raw_at_ += at;
  }
  return true;
}

void InputLines::drop_byte_order_mark() {
  if (starts_with(line_, kByteOrderMark)) line_.erase(0, kByteOrderMark.size());
}

bool InputLines::keep_stderr_line() {
  if (auto w = parse_warning(line_)) {
    w->line = number_;
    warning_bytes_ += w->path.size() + w->reason.size() + w->host.size();
    if (run_.warnings.size() >= kMaxWarnings || warning_bytes_ > kMaxWarningBytes)
      throw error("more warning lines than a job of " + std::to_string(kMaxProcesses) + " processes prints");
    run_.warnings.push_back(std::move(*w));
    return true;
  }
  if (auto p = parse_progress_line(line_)) {
    // A rank the job does not have, or more than the whole done: someone else's line.
    if (!progress_fits_job(*p, run_.processes)) return false;
    // As many reports as a run of the largest job could print in hours; past that the
    // input is noise, counted like other lines left out. The first ones are kept, the rest
    // counted, so that the JSON keeps a beginning without holes.
    if (run_.progress_left_out == 0 && run_.progress.size() < kMaxProgressReports &&
        progress_bytes_ + line_.size() <= kMaxProgressBytes) {
      progress_bytes_ += line_.size();
      p->line = number_;
      if (run_.processes == 0) {
        early_progress_bytes_ += line_.size();
        early_progress_.push_back(early_progress_bytes_ <= kMaxMessageBytes ? line_ : std::string());
      }
      run_.progress.push_back(std::move(*p));
    } else {
      ++run_.messages_left_out;
      ++run_.progress_left_out;
    }
    return true;
  }
  if (line_ == kUnableToOpen || starts_with(line_, kProgramMessage) || starts_with(line_, kProgressMessage)) {
    keep_message(Message::Kind::Program);
    return true;
  }
  return false;
}

void InputLines::job_size_known() {
  std::vector<ProgressReport> kept;
  std::vector<Message> moved;
  for (std::size_t i = 0; i < run_.progress.size(); ++i) {
    ProgressReport& r = run_.progress[i];
    if (progress_fits_job(r, run_.processes)) {
      kept.push_back(std::move(r));
      continue;
    }
    const std::string& text = i < early_progress_.size() ? early_progress_[i] : std::string();
    if (!text.empty() && run_.messages.size() + moved.size() < kMaxMessages &&
        message_bytes_ + text.size() <= kMaxMessageBytes) {
      message_bytes_ += text.size();
      moved.push_back({Message::Kind::Foreign, r.line, text});
    } else {
      ++run_.messages_left_out;
    }
  }
  run_.progress = std::move(kept);
  early_progress_ = {};
  if (moved.empty()) return;
  if (!after_report_ || moved.front().line < after_report_->line) after_report_ = moved.front();
  std::vector<Message> messages;
  messages.reserve(run_.messages.size() + moved.size());
  std::merge(std::make_move_iterator(run_.messages.begin()), std::make_move_iterator(run_.messages.end()),
             std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()), std::back_inserter(messages),
             [](const Message& a, const Message& b) { return a.line < b.line; });
  run_.messages = std::move(messages);
}

void InputLines::foreign() {
  if (!has_text(line_)) return;
  if (!after_report_) after_report_ = Message{Message::Kind::Foreign, number_, line_};
  keep_message(Message::Kind::Foreign);
}

void InputLines::keep_message(Message::Kind kind) {
  if (run_.messages.size() < kMaxMessages && message_bytes_ + line_.size() <= kMaxMessageBytes) {
    message_bytes_ += line_.size();
    run_.messages.push_back({kind, number_, line_});
  } else {
    ++run_.messages_left_out;
  }
}

}  // namespace results::reading

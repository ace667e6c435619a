#include "results/reading/input_lines.h"

#include <algorithm>
#include <iterator>

#include "results/reading/progress_lines.h"

namespace results::reading {

namespace {

constexpr std::string_view kProgressLead = "drives: rank ";
constexpr std::string_view kWaitingEnd = " not reported it";

/// Where the first of two lines glued into `line` ends, or npos where it is one line:
/// - a progress line whose file field runs on past the name the benchmark gives the file
///   of that rank and host (data64-ppc-single.tmp, data64-ppc-2 @node2.tmp, ...), or a
///   waiting report that runs on past its last words;
/// - a line of the report that lost its line feed, before a progress line.
std::size_t glued_at(const std::string& line) {
  if (starts_with(line, kProgressLead)) {
    const auto r = parse_progress_line(line);
    if (!r) {
      const std::size_t end = line.find(kWaitingEnd);
      if (end == std::string::npos) return std::string::npos;
      const std::size_t at = end + kWaitingEnd.size();
      return at < line.size() && parse_progress_line(std::string_view(line).substr(0, at)) ? at : std::string::npos;
    }
    if (r->kind != ProgressReport::Kind::Running) return std::string::npos;
    const std::string worker = "data64-ppc-" + std::to_string(r->rank) + " @" + r->host;
    const std::string names[] = {"data64-ppc-single.tmp", "data64-ppc-single", "data64-ppc-low.tmp",
                                 "data64-ppc-high.tmp", worker + ".tmp", worker};  // the longer of two first
    for (const std::string& name : names) {
      if (r->file == name) return std::string::npos;
      if (starts_with(r->file, name)) return line.size() - (r->file.size() - name.size());
    }
    return std::string::npos;
  }
  const std::size_t at = line.find(kProgressLead);
  if (at == std::string::npos || at == 0 || !is_report_line(std::string_view(line).substr(0, at)) ||
      !parse_progress_line(std::string_view(line).substr(at)))
    return std::string::npos;
  return at;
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
  if (glued_) {
    line_ = std::move(*glued_);
    glued_.reset();
    partial_ = glued_partial_;
  } else {
    if (!lines_.next(line_, partial_, number_ + 1)) return false;
    ++number_;
    run_.lines = number_;
  }
  split_glued();
  return true;
}

void InputLines::split_glued() {
  const std::size_t at = glued_at(line_);
  if (at == std::string::npos) return;
  glued_ = line_.substr(at);
  glued_partial_ = partial_;
  line_.resize(at);
  partial_ = false;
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
    // input is noise, counted like other lines left out.
    if (run_.progress.size() < kMaxProgressReports) {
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

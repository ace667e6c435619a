#include "results/reading/input_lines.h"

#include "results/reading/progress_lines.h"

namespace results::reading {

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
  if (!lines_.next(line_, partial_, number_ + 1)) return false;
  ++number_;
  run_.lines = number_;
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
    // As many reports as a run of the largest job could print in hours; past that the
    // input is noise, counted like other lines left out.
    if (run_.progress.size() < kMaxProgressReports) {
      p->line = number_;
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

#include "workloads/char_transfer.h"

#include "base/report_line.h"
#include "workloads/file_churn.h"
#include "workloads/progress.h"

namespace {

void put_flushed(std::ofstream& out, FileOpOutcome& outcome) {
  out.put(kFillChar);
  out.flush();
  if (!out.good()) [[unlikely]]
    outcome.fail("write");
}

// One access of the read: a get, then the re-synchronisation. The stream has no
// buffer (see read_chars), so the sync has nothing to discard and the next get
// reads from the file again.
inline void get_synced(std::ifstream& in) {
  in.get();
  in.sync();
}

}  // namespace

FileOpOutcome write_chars(std::ofstream& out, const char* path, std::uint64_t first_count,
                          std::uint64_t second_offset, std::uint64_t second_count) {
  FileOpOutcome outcome;
  out.open(path, std::ios::out | std::ios::binary);
  if (!out.is_open()) outcome.fail("open");
  for (std::uint64_t i = 0; i < first_count; ++i) {
    put_flushed(out, outcome);
    note_progress(i + 1);
  }
  out.seekp(0);
  out.seekp(std::streamoff(second_offset));
  if (!out.good()) outcome.fail("seek");
  for (std::uint64_t i = 0; i < second_count; ++i) {
    put_flushed(out, outcome);
    note_progress(first_count + i + 1);
  }
  close_stream(out, outcome);
  outcome.operations = first_count + second_count + 3;
  return outcome;
}

FileOpOutcome read_chars(std::ifstream& in, const char* path, std::uint64_t second_offset,
                         std::uint64_t second_count, std::ostream& console) {
  FileOpOutcome outcome;
  std::uint64_t first_gets = 0;
  // Every get must reach the system. This library's filebuf::sync only pushes out
  // pending output and keeps an input stream's read-ahead (as does seekg(0, cur)), so a
  // sync after each get would still read 8 KiB at a time. A filebuf given no buffer
  // before it is opened reads exactly one byte per get, leaves the file position just
  // after the last character consumed and has nothing to discard: that is the
  // re-synchronisation at no cost beyond the one read. The setting lasts across close
  // and reopen, so doing it on every entry is idempotent.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(path, std::ios::in | std::ios::binary);
  in.seekg(0);
  if (!in.is_open()) {
    outcome.fail("open");
    report_line(console, "Unable to open file");
  } else {
    // The pass ends at the end of the file, or when the stream fails before it.
    while (in.good()) {
      get_synced(in);
      note_progress(++first_gets);
    }
    if (!in.eof()) outcome.fail("read", in.bad() ? errno : 0);
  }
  in.clear();
  in.seekg(0);
  in.seekg(std::streamoff(second_offset));
  if (!in.good()) outcome.fail("seek");
  for (std::uint64_t i = 0; i < second_count; ++i) {
    get_synced(in);
    if (!in.good()) [[unlikely]]
      outcome.fail("read", in.bad() ? errno : 0);
    note_progress(first_gets + i + 1);
  }
  close_stream(in, outcome);
  outcome.operations = first_gets + second_count + 3;
  return outcome;
}

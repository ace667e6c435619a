#include "report/result_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/ranks.h"
#include "support_contact.h"

std::ofstream fout;
char resultfile[kResultFileCapacity];
char filepath[kFilePathCapacity];

namespace {

const char kTitle[] =
    "Tarkelo :: Calderwyn Benchmark Korrowind for FreeBSD Clusters on PowerPC 64bit system 2022.02.11.";
const char kNotice[] =
    "Measures file creation and removal, character and block transfers under the working directory; see README.md.";
// The site's help desk, set when the build is configured (DRIVES_SUPPORT_CONTACT).
const char kSupport[] = "For Support: " DRIVES_SUPPORT_CONTACT;

bool fits(int written, std::size_t capacity) { return written >= 0 && std::size_t(written) < capacity; }

}  // namespace

bool format_result_name(char* out, std::size_t capacity, const std::tm& local, const char* host) {
  char safe_host[kProcNameCapacity];
  file_safe_name(host, safe_host, sizeof safe_host);
  const char* zone = local.tm_zone != nullptr ? local.tm_zone : "";
  // asctime's text ends in a line feed, and the name keeps it.
  const int written = std::snprintf(out, capacity, "results_korrowind_freebsd_ppc64_clusters @ %s time %s @ %s.txt",
                                    zone, std::asctime(&local), safe_host);
  return fits(written, capacity);
}

bool format_file_path(char* out, std::size_t capacity, const char* workdir, const char* name) {
  const int written = workdir != nullptr ? std::snprintf(out, capacity, "%s/%s", workdir, name)
                                         : std::snprintf(out, capacity, "%s", name);
  return fits(written, capacity);
}

void open_result_stream(std::ofstream& result, const char* name) {
  forget_sink_failure(result);
  errno = 0;
  result.open(name, std::ios::out);
  if (!result.is_open()) note_sink_failure(result, errno);
}

void open_result_file(const char* host) {
  const std::time_t now = std::time(nullptr);
  format_result_name(resultfile, sizeof resultfile, *std::localtime(&now), host);
  open_result_stream(fout, resultfile);
}

void write_banner(const Sinks& sinks, int processes) {
  report_line(sinks.console);
  report_line(sinks.console, kTitle);
  report_line(sinks.console, kNotice);
  report_line(sinks.console, kSupport);
  report_line(sinks.console);
  report_line(sinks.console);
  report_line(sinks.console);
  report_line(sinks.console, "Thread(s): ", processes);
  report_line(sinks.console);
  report_line(sinks.file, kTitle);
  report_line(sinks.file);
  report_line(sinks.file, "Thread(s): ", processes);
  report_line(sinks.file);
}

bool write_closing(const Sinks& sinks, std::ofstream& result, const char* workdir, const char* name,
                   std::ostream& errors) {
  report_line(sinks.console);
  report_line(sinks.file);
  report_line(sinks.console);
  report_line(sinks.file);
  // The file gets nothing after this point, so it is closed before the console says
  // whether it was saved; a failed close then counts too.
  const bool was_open = result.is_open();
  bool saved = was_open && result.good();
  errno = 0;
  result.close();
  if (was_open && result.fail()) {
    note_sink_failure(result, errno);
    saved = false;
  }
  const bool whole = format_file_path(filepath, sizeof filepath, workdir, name);
  if (saved) {
    report_line(sinks.console, "Results have been saved in a file and you can find it at: ",
                whole ? filepath : name);
  } else {
    // The name's line feed would cut the message in two, and a capture would take its
    // second half for another program's line; the message shows it escaped.
    const int reason = sink_failure_reason(result);
    report_line(errors, "drives_mpi_ppc64_freebsd: cannot write the result file ",
                escape_controls(whole ? filepath : name), ": ", std::strerror(reason != 0 ? reason : EIO));
    report_line(sinks.console, "Results could not be saved in a file; they were to be at: ",
                whole ? filepath : name);
  }
  report_line(sinks.console);
  report_line(sinks.console);
  report_line(sinks.console, "Press Enter to Exit.");
  return saved;
}

void wait_for_key() {
  // Nothing reads standard input before this point, so there is no pending input to
  // discard; flushing an input stream would be undefined in ISO C.
  std::getchar();
}

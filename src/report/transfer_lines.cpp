/*
 * Formats measurement results as report lines for the console and the result file. Callers pass
 * times and rates already computed; only the scaling to millions and megabytes is applied here.
 * Every line goes through report_line, so each is flushed as it is written.
 */
#include "report/transfer_lines.h"

#include "base/measurement.h"

void print_heading(const Sinks& sinks, const TwoForms& heading) {
  report_line(sinks.console, heading.console);
  report_line(sinks.console);
  report_line(sinks.file, heading.file);
  report_line(sinks.file);
}

void print_heading(const Sinks& sinks, const char* heading) { print_heading(sinks, TwoForms{heading, heading}); }

void print_files_result(const Sinks& sinks, double spent, double rate) {
  report_line(sinks.console, "The system spent: ", spent, " Secs.");
  report_line(sinks.console, kFilesRateLead.console, rate, " Files/sec.");
  report_line(sinks.console);
  report_line(sinks.file, "The system spent: ", spent, " Secs.");
  report_line(sinks.file, kFilesRateLead.file, rate, " Files/sec.");
  report_line(sinks.file);
}

void print_transfer_result(const Sinks& sinks, double spent, double rate, const char* secs_tail, bool closes_block) {
  // Both sinks get identical text here, unlike print_files_result, whose rate lead differs between
  // console and file.
  for (std::ostream* sink : {&sinks.console, &sinks.file}) {
    report_line(*sink, "The system spent: ", spent, secs_tail);
    report_line(*sink, "It was: ", in_millions(rate), " Millions Accesses/sec.");
    report_line(*sink, "Conventionally, it was: ", in_megabytes(rate), " MB/sec.");
    if (closes_block) report_line(*sink);
  }
}

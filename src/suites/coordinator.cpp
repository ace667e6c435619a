/*
 * Runs rank 0's part of the multi-process suite and writes its report to the console and the
 * result file. For each measurement collect_measurement receives the workers' records in rank
 * order, prints them and adds their rates to a global sum that overall_rate selects. The summaries
 * read those sums back through summary_figures, together with rank 0's own rate, so a summary has
 * to follow the collections it covers. run_coordinator fixes that order.
 */
#include "suites/coordinator.h"

#include "cluster/identity.h"
#include "cluster/record.h"
#include "report/transfer_lines.h"

// These start at 0 as globals, and collect_measurement adds to them without a reset, so collecting
// a measurement twice in one process would count its workers twice.
double results_overall_x;
double results_overall_xx;
double results_overall_0;
double results_overall1;
double results_overall0;
double results_overall2;

namespace {

// The console and the result file differ on purpose in a worker's lines: the file
// has no blank between the host and the file-handling text, and says "Accesses".
constexpr TwoForms kRankSpentLead{" The system spent: ", "The system spent: "};
constexpr TwoForms kRankProcessLead{" The system could process ", "The system could process "};
constexpr TwoForms kRankMillionsTail{" Millions Access/sec.", " Millions Accesses/sec."};

// Meant for the four transfer measurements; a file-handling one would fall through to the text for
// reading.
const char* secs_tail_of(Measurement m) {
  return m == Measurement::LowWrite || m == Measurement::HighWrite ? " Secs. to Write." : " Secs. to Read.";
}

bool is_files_measurement(Measurement m) { return m == Measurement::LowerFiles || m == Measurement::HigherFiles; }

void print_multi_heading(const Sinks& sinks, const char* heading) {
  report_line(sinks.console, "Multi-Thread Enabled:");
  report_line(sinks.file, "Multi-Thread Enabled:");
  print_heading(sinks, heading);
}

}  // namespace

// Returns a reference because collect_measurement adds into the sum through it. HighWrite leaves
// the switch and takes the final return, so that the function ends with a valid reference on every
// path.
double& overall_rate(Measurement m) {
  switch (m) {
    case Measurement::LowerFiles: return results_overall_x;
    case Measurement::HigherFiles: return results_overall_xx;
    case Measurement::LowWrite: return results_overall_0;
    case Measurement::LowRead: return results_overall1;
    case Measurement::HighRead: return results_overall0;
    case Measurement::HighWrite: break;
  }
  return results_overall2;
}

// The worker count leaves out rank 0, just as the overall rate does: with nproc 5 the figures
// stand for 4 workers.
SummaryFigures summary_figures(Measurement m) { return {overall_rate(m), single_rate(m), nproc - 1}; }

void print_files_summary(const Sinks& sinks, Measurement m) { print_files_summary(sinks, m, summary_figures(m)); }

// One summary covers both a write and a read, so both measurements of the block must have been
// collected before this is called.
void print_transfer_summary(const Sinks& sinks, TransferBlock block) {
  const bool low = block == TransferBlock::Low;
  print_transfer_summary(sinks, block, summary_figures(low ? Measurement::LowWrite : Measurement::HighWrite),
                         summary_figures(low ? Measurement::LowRead : Measurement::HighRead));
}

// Both console lines come before both file lines; within each sink the elapsed time still precedes
// the rate.
void print_files_rank_lines(const Sinks& sinks, int rank, const std::string& host, double spent, double rate) {
  report_line(sinks.console, "Thread:", rank, " @", host, kRankSpentLead.console, spent, " Secs.");
  report_line(sinks.console, "Thread:", rank, " @", host, kRankProcessLead.console, rate, " Files/sec.");
  report_line(sinks.file, "Thread:", rank, " @", host, kRankSpentLead.file, spent, " Secs.");
  report_line(sinks.file, "Thread:", rank, " @", host, kRankProcessLead.file, rate, " Files/sec.");
}

// The rate arrives unscaled and is converted twice here, into millions and into megabytes, so a
// caller must not scale it first. The megabyte line carries no rank or host and belongs to the
// worker by its position alone, which is why the three lines must stay together.
void print_transfer_rank_lines(const Sinks& sinks, int rank, const std::string& host, double spent, double rate,
                               const char* secs_tail) {
  report_line(sinks.console, "Thread:", rank, " @", host, " ", "The system spent: ", spent, secs_tail);
  report_line(sinks.console, "Thread:", rank, " @", host, " ", "It was: ", in_millions(rate),
              kRankMillionsTail.console);
  report_line(sinks.console, "Conventionally, it was: ", in_megabytes(rate), " MB/sec.");
  report_line(sinks.file, "Thread:", rank, " @", host, " ", "The system spent: ", spent, secs_tail);
  report_line(sinks.file, "Thread:", rank, " @", host, " ", "It was: ", in_millions(rate), kRankMillionsTail.file);
  report_line(sinks.file, "Conventionally, it was: ", in_megabytes(rate), " MB/sec.");
}

void collect_measurement(const Sinks& sinks, Measurement m) {
  // Fetched once before any record arrives, yet read after each receive, so the tables must refer
  // to the storage that receive_result_record fills and not hold a copy of it.
  const ReceiveTables tables = receive_tables(m);
  double& overall = overall_rate(m);
  // Starts at 1 because rank 0 sends no record; its slot in the tables is not read. With nproc 1
  // the loop does nothing and the sum stays as it was.
  for (int i = 1; i < nproc; ++i) {
    // Must come before the sum and the printing, which read entry i of the tables.
    receive_result_record(i, m);
    overall += tables.rates[i];
    if (is_files_measurement(m))
      print_files_rank_lines(sinks, iprocs_temp[i], tables.names[i], tables.spent[i], tables.rates[i]);
    else
      print_transfer_rank_lines(sinks, iprocs_temp[i], tables.names[i], tables.spent[i], tables.rates[i],
                                secs_tail_of(m));
  }
}

void run_coordinator(const Sinks& sinks) {
  print_multi_heading(sinks, "Power of Handling Files -- Lower");
  collect_measurement(sinks, Measurement::LowerFiles);
  print_files_summary(sinks, Measurement::LowerFiles);

  // The only heading without "Multi-Thread Enabled:", and spelt right on both sinks.
  print_heading(sinks, "Power of Handling Files -- Higher");
  collect_measurement(sinks, Measurement::HigherFiles);
  print_files_summary(sinks, Measurement::HigherFiles);

  print_multi_heading(sinks, "Low writing and reading speeds:");
  collect_measurement(sinks, Measurement::LowWrite);
  collect_measurement(sinks, Measurement::LowRead);
  print_transfer_summary(sinks, TransferBlock::Low);

  print_multi_heading(sinks, "High writing and reading speeds:");
  // The high block collects the read before the write, the reverse of the low block and the same
  // order in which the single-process suite measures them. The summary below names its figures by
  // measurement and does not depend on this order.
  collect_measurement(sinks, Measurement::HighRead);
  collect_measurement(sinks, Measurement::HighWrite);
  print_transfer_summary(sinks, TransferBlock::High);
}

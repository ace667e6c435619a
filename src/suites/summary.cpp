/*
 * Turns collected figures into report lines on both the console and the file sink, for one
 * file-handling measurement or for a write and read pair. Both print functions take the same path:
 * overall rate, ratio to the single-process rate, then average per worker. settle_average finds
 * the global to fill through average_rate, so printing a summary is also what stores its average.
 * The stored average keeps the raw rate, and scaling to megabytes touches only the printed value.
 */
#include "suites/summary.h"

#include "suites/single_suite.h"

// Zero until settle_average assigns them through the reference from average_rate.
double results_mean;
double results_meanx;
double results_mean0;
double results_mean1;
double results_mean2;
double results_mean3;

namespace {

struct AverageLine {
  const char* label;
  const char* unit;
};

// The units differ by a blank on purpose: only the low writing average has one blank
// before "MB/sec.".
constexpr AverageLine kLowWriting{"Among all nodes, the average low writing process per thread was: ", " MB/sec."};
constexpr AverageLine kLowReading{"Among all nodes, the average low reading process per thread was: ", "  MB/sec."};
constexpr AverageLine kHighWriting{"Among all nodes, the average high writing process per thread was: ", "  MB/sec."};
constexpr AverageLine kHighReading{"Among all nodes, the average high reading process per thread was: ", "  MB/sec."};

// Stores and returns the average per worker of `m`.
double settle_average(Measurement m, const SummaryFigures& figures) {
  // average_rate returns a reference, so the assignment fills the global and its result is
  // returned in the same step. An overall of 300 from 4 workers stores and returns 75. The worker
  // count must not be zero for the average to be finite.
  return average_rate(m) = figures.overall / double(figures.workers);
}

void print_improvement(const Sinks& sinks, const SummaryFigures& figures) {
  // Above 1 means the workers together beat rank 0 alone: 300 against 100 prints 3. The single
  // rate must not be zero for the ratio to be finite.
  const double ratio = figures.overall / figures.single;
  report_line(sinks.console, "Multi-Thread Improvements: ", ratio, " times.");
  report_line(sinks.file, "Multi-Thread Improvements: ", ratio, " times.");
}

// On each sink: `leading_empty_lines`, then the overall rate in millions and in MB/sec.
void print_totals(const Sinks& sinks, int leading_empty_lines, double overall, const char* direction,
                  const char* total_label) {
  for (std::ostream* sink : {&sinks.console, &sinks.file}) {
    for (int i = 0; i < leading_empty_lines; ++i) report_line(*sink);
    report_line(*sink, "Overall, It was: ", in_millions(overall), " Millions Accesses/sec.to ", direction);
    report_line(*sink, total_label, in_megabytes(overall), " MB/sec.");
  }
}

}  // namespace

double single_rate(Measurement m) {
  switch (m) {
    case Measurement::LowerFiles: return result_single_x;
    case Measurement::HigherFiles: return result_single_x1;
    case Measurement::LowWrite: return result_single0;
    case Measurement::LowRead: return result_single2;
    case Measurement::HighRead: return result_single;
    // HighWrite leaves the switch for the return below it, so every path has a value. The digits
    // do not follow those of the averages: LowRead is result_single2 here but results_mean1 in
    // average_rate, so match by measurement and not by suffix.
    case Measurement::HighWrite: break;
  }
  return result_single1;
}

double& average_rate(Measurement m) {
  switch (m) {
    case Measurement::LowerFiles: return results_mean;
    case Measurement::HigherFiles: return results_meanx;
    case Measurement::LowWrite: return results_mean0;
    case Measurement::LowRead: return results_mean1;
    case Measurement::HighRead: return results_mean2;
    case Measurement::HighWrite: break;
  }
  return results_mean3;
}

void print_files_summary(const Sinks& sinks, Measurement m, const SummaryFigures& figures) {
  const double overall = figures.overall;
  report_line(sinks.console);
  report_line(sinks.console, "Overall, The system could process: ", overall, " Files/sec.");
  report_line(sinks.file);
  report_line(sinks.file, "Overall, The system could process: ", overall, " Files/sec.");
  print_improvement(sinks, figures);
  report_line(sinks.console);
  report_line(sinks.file);
  // The console gets a second empty line here, the file only one.
  report_line(sinks.console);
  // File rates are printed unscaled, so the stored and the printed average are the same number.
  const double average = settle_average(m, figures);
  report_line(sinks.console, "Among all nodes, the average process per thread was: ", average, " Files/sec.");
  report_line(sinks.console);
  report_line(sinks.file, "Among all nodes, the average process per thread was: ", average, " Files/sec.");
  report_line(sinks.file);
}

void print_transfer_summary(const Sinks& sinks, TransferBlock block, const SummaryFigures& write_figures,
                            const SummaryFigures& read_figures) {
  const bool low = block == TransferBlock::Low;
  const Measurement write = low ? Measurement::LowWrite : Measurement::HighWrite;
  const Measurement read = low ? Measurement::LowRead : Measurement::HighRead;
  // Applies to the write totals only; the read totals follow the write improvement directly, with
  // 0.
  const int leading_empty_lines = low ? 2 : 1;

  print_totals(sinks, leading_empty_lines, write_figures.overall, "Write", "Conventionally, total writing speed was: ");
  print_improvement(sinks, write_figures);
  print_totals(sinks, 0, read_figures.overall, "Read", "Conventionally, total reading speed was: ");
  print_improvement(sinks, read_figures);
  report_line(sinks.console);
  report_line(sinks.file);

  const AverageLine& writing = low ? kLowWriting : kHighWriting;
  const AverageLine& reading = low ? kLowReading : kHighReading;
  // in_megabytes works on the returned copy, so the global still holds the unscaled rate, in line
  // with the other averages.
  const double write_average = in_megabytes(settle_average(write, write_figures));
  const double read_average = in_megabytes(settle_average(read, read_figures));
  report_line(sinks.console, writing.label, write_average, writing.unit);
  report_line(sinks.file, writing.label, write_average, writing.unit);
  report_line(sinks.console, reading.label, read_average, reading.unit);
  report_line(sinks.file, reading.label, read_average, reading.unit);
  // The low block closes with two empty lines on each sink, the high block with none.
  if (low)
    for (int i = 0; i < 2; ++i) {
      report_line(sinks.console);
      report_line(sinks.file);
    }
}

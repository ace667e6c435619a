// What the workers achieved together: overall rates, the improvement over rank 0's own
// single-process rate of the same measurement, and the average per worker.
#pragma once

#include "base/measurement.h"
#include "base/report_line.h"

// Average rate per worker, set when a summary is printed.
extern double results_mean;   // stream churn
extern double results_meanx;  // descriptor churn
extern double results_mean0;  // character write
extern double results_mean1;  // character read
extern double results_mean2;  // block read
extern double results_mean3;  // block write

/// The transfer measurements are summarised in pairs.
enum class TransferBlock { Low, High };

/// Rank 0's single-process rate of measurement `m`, the divisor of its improvement ratio.
double single_rate(Measurement m);

/// The average-per-worker global of measurement `m`.
double& average_rate(Measurement m);

/// What the summary of one measurement is made of, as its collection left it.
struct SummaryFigures {
  double overall = 0;  // the workers' rates summed (rank 0's not included)
  double single = 0;   // rank 0's own single-process rate, the divisor of the improvement
  int workers = 0;     // ranks that sent a record, the divisor of the average
};

/// Summary of file-handling measurement `m`, after its collection; stores its average.
void print_files_summary(const Sinks& sinks, Measurement m, const SummaryFigures& figures);

/// Summary of a transfer block, after the collection of both its measurements: the
/// write measurement first, then the read one, in both blocks; stores both averages.
void print_transfer_summary(const Sinks& sinks, TransferBlock block, const SummaryFigures& write,
                            const SummaryFigures& read);

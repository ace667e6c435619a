// Rank 0's side of the multi-process suite: it collects the workers' records
// measurement by measurement and rank by rank, prints every worker's lines, and sums
// the workers' rates into the overall rate of each measurement.
#pragma once

#include <string>

#include "base/measurement.h"
#include "base/report_line.h"
#include "suites/summary.h"

// Sum of the workers' rates (rank 0's own not included), final once a measurement's
// collection has ended.
extern double results_overall_x;   // stream churn, files/s
extern double results_overall_xx;  // descriptor churn, files/s
extern double results_overall_0;   // character write, accesses/s
extern double results_overall1;    // character read, accesses/s
extern double results_overall0;    // block read, bytes/s
extern double results_overall2;    // block write, bytes/s

/// The overall rate of measurement `m`.
double& overall_rate(Measurement m);

/// What the summary of `m` is made of: its overall rate, rank 0's single-process rate of
/// it, and the nproc - 1 workers.
SummaryFigures summary_figures(Measurement m);

/// The summaries from the coordinator's own figures (summary_figures).
void print_files_summary(const Sinks& sinks, Measurement m);
void print_transfer_summary(const Sinks& sinks, TransferBlock block);

/// One worker's lines of a file-handling measurement: rank `rank`, host `host`,
/// `spent` seconds, `rate` files per second.
void print_files_rank_lines(const Sinks& sinks, int rank, const std::string& host, double spent, double rate);

/// One worker's lines of a transfer measurement; `secs_tail` ends the elapsed line.
void print_transfer_rank_lines(const Sinks& sinks, int rank, const std::string& host, double spent, double rate,
                               const char* secs_tail);

/// Receives the record of measurement `m` from workers 1 to nproc - 1 in this order,
/// adds each rate to the overall rate and prints each worker's lines before the next
/// record is received.
void collect_measurement(const Sinks& sinks, Measurement m);

/// The whole coordinator side: headings, collection of all six measurements and the
/// four summaries. Only for jobs of two or more processes.
void run_coordinator(const Sinks& sinks);

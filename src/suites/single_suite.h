// The coordinator's single-process suite: the six measurements run by rank 0 alone,
// their results and the stream objects they use.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>

#include "base/report_line.h"
#include "base/sizes.h"

constexpr std::int64_t kSingleDivisor = 2;            // the block's second transfer is one half

constexpr const char kLowChurnFile[] = "data64-ppc-low.tmp";
constexpr const char kHighChurnFile[] = "data64-ppc-high.tmp";
constexpr const char kSingleCharFile[] = "data64-ppc-single.tmp";
constexpr const char kSingleBlockFile[] = "data64-ppc-single";

// Stream objects of the suite, constructed closed before main and closed between uses.
extern std::ofstream fout_temp_x;  // stream file churn, writer side
extern std::ifstream fin_temp_x;   // stream file churn, reader side
extern std::ofstream fout_temp;    // character write
extern std::ifstream fin_data;     // character read
extern std::ifstream fin_datah;    // block read
extern std::ofstream fout_data;    // block write

// Clock readings, elapsed seconds and rates. The rates are also the divisors of the
// multi-process improvement ratios.
extern double start_single_x, end_single_x, spent_single_x, result_single_x;      // stream file churn, files/s
extern double start_single_x1, end_single_x1, spent_single_x1, result_single_x1;  // descriptor churn, files/s
extern double start_single0, end_single0, spent_single0, result_single0;          // character write, accesses/s
extern double start_single2, end_single2, spent_single2, result_single2;          // character read, accesses/s
extern double start_single, end_single, spent_single, result_single;              // block read, bytes/s
extern double start_single1, end_single1, spent_single1, result_single1;          // block write, bytes/s

extern int handle;                // descriptor of the latest descriptor-churn cycle
extern std::uint64_t position;    // second-pass length of the character write
extern std::int64_t block_size;   // length of the character file as the block read found it
extern char* buffer;              // the block read's heap block; kept until the process ends

/// Runs the whole single-process suite: its opening lines, the six measurements with
/// their report lines, and the two empty lines that end it. Warnings about failed file
/// operations go to `errors` after the report lines of their measurement.
void run_single_suite(const Sinks& sinks, std::ostream& errors);

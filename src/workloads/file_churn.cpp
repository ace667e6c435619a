/*
 * Provides the churn workloads without a per-cycle hook, by handing the header's templates an
 * empty callable.
 */
#include "workloads/file_churn.h"

FileOpOutcome churn_files_stream(std::ofstream& out, std::ifstream& in, const char* path, long iterations) {
  return churn_files_stream(out, in, path, iterations, [] {});
}

FileOpOutcome churn_files_handle(const char* path, long iterations, int& handle) {
  return churn_files_handle(path, iterations, handle, [] {});
}

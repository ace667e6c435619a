/*
 * Feeds a report to a writer in index order; `stats` needs an entry per run.
 */
#include "results/forms/output.h"

namespace results {

void write_report(ReportWriter& writer, const Report& report) {
  writer.begin();
  for (std::size_t i = 0; i < report.runs.size(); ++i) writer.run(i, report.runs[i], report.stats[i]);
  writer.end(report.groups, report.notes);
}

}  // namespace results

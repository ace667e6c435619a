// drives_results archive add and archive spool: runs read as the reader reads them, kept
// in the archive's database, or written as documents into a spool for a later add.
#pragma once

namespace results {

/// The archive's command line, argv[0] being "archive". Returns the exit status.
int archive_main(int argc, char** argv);

}  // namespace results

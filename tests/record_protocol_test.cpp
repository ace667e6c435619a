// The result record between real ranks. Run with four processes (any number from two
// up works): every rank but 0 sends records with known values, rank 0 receives and
// checks them. Each worker's processor name is replaced by a synthetic one so that
// names longer and shorter than rank 0's travel, in any order of length.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/measurement.h"
#include "base/report_line.h"
#include "cluster/identity.h"
#include "cluster/record.h"
#include "cluster/record_wait.h"
#include "suites/coordinator.h"
#include "suites/worker.h"

namespace {

constexpr Measurement kAll[] = {Measurement::LowerFiles, Measurement::HigherFiles, Measurement::LowWrite,
                                Measurement::LowRead,    Measurement::HighRead,    Measurement::HighWrite};

// The processor name every rank of this test goes by: rank 1's is as long as a
// processor name can be, rank 2's one character, rank 3's in between; rank 0's lies
// between rank 1's and rank 2's.
std::string synthetic_name(int rank) {
  switch (rank) {
    case 0: return "rank-zero-host";
    case 1: {
      std::string name = "a-very-long-host-name-longer-than-rank-zero";
      while (name.size() < std::size_t(kProcNameCapacity - 1)) name += char('a' + name.size() % 26);
      return name;
    }
    case 2: return "b";
    case 3: return "node-3.medium";
  }
  return "host-" + std::to_string(rank);
}

void take_synthetic_name() {
  const std::string name = synthetic_name(iproc);
  std::memcpy(proc_name, name.c_str(), name.size() + 1);
  nameLength = int(name.size());
}

// Known values of measurement number `k` (0 to 5) on rank `rank`: all distinct.
double rate_of(int k, int rank) { return 1048576.0 * (k + 1) + 1000.0 * rank + 0.25; }
double spent_of(int k, int rank) { return (k + 1) + rank / 8.0; }

std::string g(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every test runs on all ranks; the ranks meet again before the next test starts.
class RecordProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_tag_ = tag;
    if (nproc < 2) GTEST_SKIP() << "needs at least two processes";
  }
  void TearDown() override {
    tag = saved_tag_;
    MPI_Barrier(MPI_COMM_WORLD);
  }

 private:
  int saved_tag_ = 0;
};

// The worker's tables and rank 0's receive tables of each measurement, by name.
struct MeasurementTables {
  Measurement m;
  double* rates;
  double* spent;
  double* rates_received;
  double* spent_received;
  std::string* names_received;
  double* overall;
};

const MeasurementTables kTables[] = {
    {Measurement::LowerFiles, results_x, spent_x, results_x_temp, spent_x_temp, procname1_temp, &results_overall_x},
    {Measurement::HigherFiles, results_xx, spent_xx, results_x_tempx, spent_x_tempx, procname2_temp,
     &results_overall_xx},
    {Measurement::LowWrite, results_0, spent_0, results_0_temp, spent_0_temp, procname3_temp, &results_overall_0},
    {Measurement::LowRead, results1, spent1, results1_temp, spent1_temp, procname4_temp, &results_overall1},
    {Measurement::HighRead, results0, spent0, results0_temp, spent0_temp, procname5_temp, &results_overall0},
    {Measurement::HighWrite, results2, spent2, results2_temp, spent2_temp, procname6_temp, &results_overall2},
};

// Six records per worker, all sent before rank 0 posts its first receive. Each lands
// whole in the receive tables of its measurement: the sender's values in its own
// slot, zeros in every other slot, nothing past slot nproc - 1.
TEST_F(RecordProtocol, SixRecordsArriveWholeInMeasurementOrder) {
  tag = 0;
  if (iproc != 0) {
    iprocs[iproc] = iproc;
    for (int k = 0; k < 6; ++k) {
      kTables[k].rates[iproc] = rate_of(k, iproc);
      kTables[k].spent[iproc] = spent_of(k, iproc);
      send_result_record(kTables[k].rates, kTables[k].spent);
    }
    return;
  }

  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int filled = nproc < MAX_RANKS ? nproc + 1 : nproc;  // one slot past the tables' end
  for (int k = 0; k < 6; ++k) {
    const MeasurementTables& t = kTables[k];
    for (int i = 1; i < nproc; ++i) {
      SCOPED_TRACE(std::string(measurement_name(t.m)) + " from rank " + std::to_string(i));
      for (int j = 0; j < filled; ++j) t.rates_received[j] = t.spent_received[j] = -1, iprocs_temp[j] = -1;
      t.names_received[i] = "stale";

      receive_result_record(i, t.m);

      for (int j = 0; j < nproc; ++j) {
        EXPECT_EQ(t.rates_received[j], j == i ? rate_of(k, i) : 0.0) << "rate slot " << j;
        EXPECT_EQ(t.spent_received[j], j == i ? spent_of(k, i) : 0.0) << "seconds slot " << j;
        EXPECT_EQ(iprocs_temp[j], j == i ? i : 0) << "rank slot " << j;
      }
      if (filled > nproc) {
        EXPECT_EQ(t.rates_received[nproc], -1) << "rate written past the table";
        EXPECT_EQ(t.spent_received[nproc], -1) << "seconds written past the table";
        EXPECT_EQ(iprocs_temp[nproc], -1) << "rank written past the table";
      }
      EXPECT_EQ(t.names_received[i], synthetic_name(i));
    }
  }
  // Every measurement keeps its own names: a later record wrote no earlier table.
  for (const auto& t : kTables)
    for (int i = 1; i < nproc; ++i) EXPECT_EQ(t.names_received[i], synthetic_name(i)) << measurement_name(t.m);
}

// The message layout seen from outside: nproc doubles, nproc doubles, exactly
// nameLength characters with no terminator, nproc ints.
TEST_F(RecordProtocol, MessagesHaveTheirExactCounts) {
  constexpr int kLengthTag = 101;
  tag = 102;
  if (iproc != 0) {
    std::vector<double> rates(nproc, 0.0), spent(nproc, 0.0);
    rates[iproc] = rate_of(0, iproc);
    spent[iproc] = spent_of(0, iproc);
    iprocs[iproc] = iproc;
    MPI_Send(&nameLength, 1, MPI_INT, 0, kLengthTag, MPI_COMM_WORLD);
    send_result_record(rates.data(), spent.data());
    return;
  }

  for (int i = 1; i < nproc; ++i) {
    SCOPED_TRACE("rank " + std::to_string(i));
    int sender_length = -1;
    MPI_Recv(&sender_length, 1, MPI_INT, i, kLengthTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    EXPECT_EQ(sender_length, int(synthetic_name(i).size()));

    const struct {
      const char* what;
      MPI_Datatype type;
      int count;
    } messages[] = {{"rates", MPI_DOUBLE, nproc},
                    {"seconds", MPI_DOUBLE, nproc},
                    {"name", MPI_CHAR, sender_length},
                    {"ranks", MPI_INT, nproc}};
    for (const auto& message : messages) {
      MPI_Status probed;
      MPI_Probe(i, tag, MPI_COMM_WORLD, &probed);
      int count = -1;
      MPI_Get_count(&probed, message.type, &count);
      EXPECT_EQ(count, message.count) << message.what;

      // Received whole, whatever its size, so that the next probe sees the next message.
      int bytes = 0;
      MPI_Get_count(&probed, MPI_BYTE, &bytes);
      std::vector<double> storage(std::size_t(bytes) / sizeof(double) + 1);
      if (count == MPI_UNDEFINED) {
        MPI_Recv(storage.data(), bytes, MPI_BYTE, i, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      } else {
        MPI_Recv(storage.data(), count, message.type, i, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      }
      if (message.type == MPI_CHAR) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage.data()), std::size_t(bytes)), synthetic_name(i));
      }
    }
  }
}

// collect_measurement receives the workers' records in rank order, sums their rates
// into the measurement's overall rate and prints each worker's lines with the rank
// and name its record carried.
class CollectMeasurement : public RecordProtocol, public ::testing::WithParamInterface<int> {};

TEST_P(CollectMeasurement, SumsRatesAndPrintsEachWorker) {
  const int k = GetParam();
  const MeasurementTables& t = kTables[k];
  tag = 103 + k;
  if (iproc != 0) {
    std::vector<double> rates(nproc, 0.0), spent(nproc, 0.0);
    rates[iproc] = rate_of(k, iproc);
    spent[iproc] = spent_of(k, iproc);
    iprocs[iproc] = iproc;
    send_result_record(rates.data(), spent.data());
    return;
  }

  std::ostringstream console, file;
  *t.overall = 0;
  collect_measurement(Sinks{console, file}, t.m);

  double sum = 0;
  for (int i = 1; i < nproc; ++i) sum += rate_of(k, i);
  EXPECT_EQ(*t.overall, sum);

  const bool files = t.m == Measurement::LowerFiles || t.m == Measurement::HigherFiles;
  const char* secs_tail = t.m == Measurement::LowWrite || t.m == Measurement::HighWrite ? " Secs. to Write."
                                                                                         : " Secs. to Read.";
  std::vector<std::string> console_expected, file_expected;
  for (int i = 1; i < nproc; ++i) {
    const std::string who = "Thread:" + std::to_string(i) + " @" + synthetic_name(i);
    const double rate = rate_of(k, i), spent = spent_of(k, i);
    if (files) {
      console_expected.push_back(who + " The system spent: " + g(spent) + " Secs.");
      console_expected.push_back(who + " The system could process " + g(rate) + " Files/sec.");
      file_expected.push_back(who + "The system spent: " + g(spent) + " Secs.");
      file_expected.push_back(who + "The system could process " + g(rate) + " Files/sec.");
    } else {
      const std::string megabytes = "Conventionally, it was: " + g(rate / 1048576) + " MB/sec.";
      console_expected.push_back(who + " The system spent: " + g(spent) + secs_tail);
      console_expected.push_back(who + " It was: " + g(rate / 1000000) + " Millions Access/sec.");
      console_expected.push_back(megabytes);
      file_expected.push_back(who + " The system spent: " + g(spent) + secs_tail);
      file_expected.push_back(who + " It was: " + g(rate / 1000000) + " Millions Accesses/sec.");
      file_expected.push_back(megabytes);
    }
  }
  EXPECT_EQ(lines_of(console.str()), console_expected);
  EXPECT_EQ(lines_of(file.str()), file_expected);
}

INSTANTIATE_TEST_SUITE_P(EveryMeasurement, CollectMeasurement, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(measurement_name(kAll[info.param]));
                         });

// Rank 0 waiting for a late record names that rank (with its host once an earlier record
// told it), the measurement, the seconds and how many ranks have not reported it, and
// still receives the record whole; with reports off it waits silently.
TEST_F(RecordProtocol, WaitForALateRecordIsReported) {
  if (nproc < 3) GTEST_SKIP() << "needs a late rank with a rank after it";
  struct Case {
    Measurement m;
    double interval;
    const char* host_part;  // what follows the rank in the line; null: no line expected
  };
  const Case cases[] = {
      {Measurement::HigherFiles, 0.25, " @b"},  // the host came with an earlier record
      {Measurement::LowerFiles, 0.25, ""},      // no record of rank 2 yet
      {Measurement::LowWrite, 0, nullptr},      // reports off
  };
  constexpr int kLate = 2;
  constexpr int kDelayMs = 900;
  for (std::size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(std::string(measurement_name(c.m)) + " every " + std::to_string(c.interval) + " s");
    tag = 120 + int(n);
    const int k = static_cast<int>(c.m);
    if (iproc != 0) {
      if (iproc == kLate) std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
      std::vector<double> rates(nproc, 0.0), spent(nproc, 0.0);
      rates[iproc] = rate_of(k, iproc);
      spent[iproc] = spent_of(k, iproc);
      iprocs[iproc] = iproc;
      send_result_record(rates.data(), spent.data());
      MPI_Barrier(MPI_COMM_WORLD);
      continue;
    }
    for (const auto& t : kTables)
      for (int i = 1; i < nproc; ++i) t.names_received[i].clear();
    if (c.m != Measurement::LowerFiles) procname1_temp[kLate] = synthetic_name(kLate);
    // Every rank after the late one has sent before rank 0 begins to wait.
    for (int i = kLate + 1; i < nproc; ++i) MPI_Probe(i, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    int sink[2];
    ASSERT_EQ(pipe(sink), 0);
    const double saved_seconds = record_wait_seconds;
    const int saved_fd = record_wait_fd;
    record_wait_seconds = c.interval;
    record_wait_fd = sink[1];
    for (int i = 1; i < nproc; ++i) receive_result_record(i, c.m);
    record_wait_seconds = saved_seconds;
    record_wait_fd = saved_fd;
    close(sink[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(sink[0], chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(got));
    close(sink[0]);
    MPI_Barrier(MPI_COMM_WORLD);

    const ReceiveTables tables = receive_tables(c.m);
    EXPECT_EQ(tables.rates[nproc - 1], rate_of(k, nproc - 1));
    EXPECT_EQ(tables.names[kLate], synthetic_name(kLate));
    const std::vector<std::string> lines = lines_of(text);
    if (c.host_part == nullptr) {
      EXPECT_TRUE(lines.empty()) << text;
      continue;
    }
    // Due after 0.25, 0.5 and 1 s of a wait of 0.9 s; a busy machine may merge them.
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), 2u) << text;
    const std::string head = "drives: rank 0 @" + synthetic_name(0) + ": waiting ";
    const std::string tail = std::string(" s for rank 2") + c.host_part + " in " + measurement_name(c.m) +
                             "; 1 rank has not reported it";
    for (const auto& line : lines) {
      ASSERT_GT(line.size(), head.size() + tail.size()) << line;
      EXPECT_EQ(line.substr(0, head.size()), head) << line;
      EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
      const std::string seconds = line.substr(head.size(), line.size() - head.size() - tail.size());
      EXPECT_TRUE(seconds == "0" || seconds == "1") << line;
    }
  }
}

// Ranks other than 0 print their failures and a closing count, each line marked with
// the rank; rank 0 keeps gtest's own printer.
class RankPrinter : public ::testing::EmptyTestEventListener {
 public:
  explicit RankPrinter(int rank) : rank_(rank) {}
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.failed())
      std::printf("[rank %d] %s:%d: Failure\n%s\n", rank_, result.file_name() ? result.file_name() : "?",
                  result.line_number(), result.message());
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Failed())
      std::printf("[rank %d] FAILED %s.%s\n", rank_, info.test_suite_name(), info.name());
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::printf("[rank %d] %d tests ran, %d passed, %d failed\n", rank_, unit.test_to_run_count(),
                unit.successful_test_count(), unit.failed_test_count());
    std::fflush(stdout);
  }

 private:
  int rank_;
};

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  MPI_Comm_rank(MPI_COMM_WORLD, &iproc);
  MPI_Get_processor_name(proc_name, &nameLength);
  take_synthetic_name();

  // A rank that waits for a message that never comes ends the whole job instead of
  // hanging it: the launcher stops the other ranks when one is killed.
  alarm(120);

  ::testing::InitGoogleTest(&argc, argv);
  if (iproc != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new RankPrinter(iproc));
  }
  const int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;

  int any_failed = 0;
  MPI_Reduce(&failed, &any_failed, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
  if (iproc == 0 && any_failed && !failed) std::printf("[rank 0] a worker rank failed; see its lines above\n");
  MPI_Finalize();
  return iproc == 0 ? any_failed : failed;
}

// What the fuzz targets share: an input taken apart into the runs it holds, and the
// reader's messages on standard error kept out of the fuzzer's way.
//
// An input holds one run, or several separated by lines "%%%%" (kSeparator), so that the
// fuzzer can reach the statistics over several runs and both sides of a comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline constexpr std::string_view kSeparator = "\n%%%%\n";
// More runs than this in one input are left out: a few show the statistics over runs, and
// the fuzzer's time goes to the reading.
inline constexpr std::size_t kMaxRuns = 8;

/// The runs' texts in `data`, at most kMaxRuns of them.
inline std::vector<std::string> runs_of(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> runs;
  std::size_t from = 0;
  while (runs.size() < kMaxRuns) {
    const std::size_t at = all.find(kSeparator, from);
    runs.emplace_back(all.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + kSeparator.size();
  }
  return runs;
}

/// Standard error of the reader's own (its notes, "nothing compared") goes nowhere; the
/// sanitizers and libFuzzer write to the descriptor, unaffected.
inline void quiet_standard_error() {
  struct Nowhere : std::streambuf {
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  };
  static Nowhere nowhere;
  std::cerr.rdbuf(&nowhere);
}

/// A finding: the message on the real standard error, then an abort, which the fuzzer
/// and the replay driver report with the input.
[[noreturn]] inline void finding(const std::string& what) {
  std::fputs(("fuzz target: " + what + "\n").c_str(), stderr);
  std::abort();
}

}  // namespace fuzz

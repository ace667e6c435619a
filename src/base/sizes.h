// The fixed sizes of the measurements: cycles of the file-handling measurements and the
// length of the character file, from which every other count follows.
#pragma once

#include <cstdint>

// The shipped program runs at full size. A build for tests only may divide the counts and
// the file size by DRIVES_SIZE_DIVISOR, a compile-time constant that nothing reads at run
// time; such a build is never installed.
#ifndef DRIVES_SIZE_DIVISOR
#define DRIVES_SIZE_DIVISOR 1
#endif
constexpr long kSizeDivisor = DRIVES_SIZE_DIVISOR;
static_assert(kSizeDivisor >= 1 && (kSizeDivisor & (kSizeDivisor - 1)) == 0,
              "the size divisor is a power of two, so that every count stays whole");
static_assert(131072 % kSizeDivisor == 0 && 16777216 % kSizeDivisor == 0,
              "the size divisor divides the cycle count and the file size");

constexpr long kChurnCycles = 131072 / kSizeDivisor;                // cycles of each file-handling measurement
constexpr std::uint64_t kCharPassLength = 16777216 / kSizeDivisor;  // first pass of the character write
constexpr std::uint64_t kSingleSecondPass = kCharPassLength / 2;    // second pass of the single-process transfers

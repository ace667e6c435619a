# Checks the figures of a console report against each other. Input: the figures, one a
# line, in the order printed. -v workers=N: the number of worker ranks (0 for a
# single-process job). -v block_sizes="R:BYTES ...": the size of the file that worker
# R's block read found, where it is not the 16 MiB of a complete character write (a
# worker whose scratch filled up or could not be written); a size of 0 makes that
# worker's block rates 0, the only figures that may be 0. -v divisor=D: the run is of a
# build whose counts and file size are divided by D (default 1, the full size).
#
# Every figure is printed with 6 significant digits, so a figure derived from printed
# ones can only be checked to a few units in the 6th digit: TOL is the relative
# tolerance. Any fault of a count, a unit or an operand is far larger than that.
#
# Order of the figures:
#   single-process suite, 16 figures:
#     LowerFiles: spent, files/s;  HigherFiles: spent, files/s;
#     LowWrite, LowRead, HighRead, HighWrite: spent, millions/s, MB/s each
#   then, with workers, for LowerFiles and HigherFiles:
#     per worker: spent, files/s;  overall files/s, improvement, average
#   for the low block: per worker LowWrite spent, millions/s, MB/s; then per worker
#     LowRead the same; overall write millions/s, MB/s, improvement; overall read
#     millions/s, MB/s, improvement; average write MB/s, average read MB/s
#   for the high block: per worker HighRead, then per worker HighWrite; then the
#     summary as for the low block (write first).

BEGIN {
  TOL = 2e-5
  if (divisor == "") divisor = 1
  FILE_SIZE = 16777216 / divisor        # the character file, and a worker's first pass
  CYCLES = 131072 / divisor             # cycles of each file-handling measurement
  SINGLE_COUNT = FILE_SIZE + FILE_SIZE / 2  # accesses / bytes of each single-process transfer
  if (FILE_SIZE != int(FILE_SIZE) || CYCLES != int(CYCLES) || CYCLES < 1) {
    printf "    divisor %s does not leave whole counts\n", divisor
    broken = 1
    exit 2
  }
  MB = 1048576
  bad = 0
  pairs = split(block_sizes, pair, " ")
  for (k = 1; k <= pairs; k++) {
    split(pair[k], rank_size, ":")
    block_size[rank_size[1] + 0] = rank_size[2] + 0
  }
}

function abs(x) { return x < 0 ? -x : x }

function expect(printed, wanted, what) {
  if (abs(printed - wanted) > TOL * (abs(printed) > abs(wanted) ? abs(printed) : abs(wanted))) {
    printf "    %s: printed %s, expected %.7g\n", what, printed, wanted
    bad++
  }
}

# Accesses or bytes counted by worker rank r: its first pass of the file size plus its
# second pass of the file size / (r + 1); the block measurements count the same on a
# whole file.
function worker_count(r) { return FILE_SIZE + int(FILE_SIZE / (r + 1)) }

# Bytes counted by worker r's block read and write: the file it found, plus the part
# of it that the second pass re-visits.
function worker_block_count(r,    size) {
  size = (r in block_size) ? block_size[r] : FILE_SIZE
  return size + int(size / (r + 1))
}

{
  if ($1 !~ /^[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?$/) {
    printf "    figure %d is %s: not a positive finite figure\n", NR, $1
    bad++
  } else if ($1 + 0 <= 0) {
    zero_at[NR - 1] = 1
  }
  n[NR - 1] = $1 + 0
  text[NR - 1] = $1
}

# A transfer's spent, millions/s and MB/s at position p, for `count` units.
# A count of 0 lets the two rates be 0.
function check_transfer(p, count, what) {
  if (count == 0) {
    zero_ok[p + 1] = 1
    zero_ok[p + 2] = 1
  }
  expect(n[p + 1], count / n[p] / 1000000, what " millions/s = count / spent")
  expect(n[p + 2], n[p + 1] * 1000000 / MB, what " MB/s = millions/s in MB")
}

# Every figure is positive but those that a count of 0 makes 0.
function check_zeros(    p) {
  for (p in zero_at)
    if (!(p in zero_ok)) {
      printf "    figure %d is %s: not a positive finite figure\n", p + 1, text[p]
      bad++
    }
}

END {
  if (broken) exit 2
  wanted = 16 + (workers > 0 ? 2 * (2 * workers + 3) + 2 * (6 * workers + 8) : 0)
  if (NR != wanted) {
    printf "    %d figures printed, %d expected\n", NR, wanted
    exit 1
  }
  if (bad > 0) exit 1

  # Single-process suite.
  expect(n[1], CYCLES / n[0], "single LowerFiles files/s = 131072 / spent")
  expect(n[3], CYCLES / n[2], "single HigherFiles files/s = 131072 / spent")
  check_transfer(4, SINGLE_COUNT, "single LowWrite")
  check_transfer(7, SINGLE_COUNT, "single LowRead")
  check_transfer(10, SINGLE_COUNT, "single HighRead")
  check_transfer(13, SINGLE_COUNT, "single HighWrite")
  single["LowerFiles"] = n[1]
  single["HigherFiles"] = n[3]
  single["LowWrite"] = n[5]
  single["LowRead"] = n[8]
  single["HighRead"] = n[11]
  single["HighWrite"] = n[14]

  if (workers == 0) {
    check_zeros()
    exit (bad > 0)
  }

  p = 16
  # File-handling measurements.
  for (k = 1; k <= 2; k++) {
    m = k == 1 ? "LowerFiles" : "HigherFiles"
    sum = 0
    for (r = 1; r <= workers; r++) {
      expect(n[p + 1], CYCLES / n[p], "rank " r " " m " files/s = 131072 / spent")
      sum += n[p + 1]
      p += 2
    }
    expect(n[p], sum, m " overall = sum of the workers' files/s")
    expect(n[p + 1], n[p] / single[m], m " improvement = overall / single files/s")
    expect(n[p + 2], n[p] / workers, m " average = overall / workers")
    p += 3
  }

  # Transfer blocks: per-worker lines of the first measurement, then of the second;
  # the summary gives the write measurement first in both blocks.
  for (k = 1; k <= 2; k++) {
    first = k == 1 ? "LowWrite" : "HighRead"
    second = k == 1 ? "LowRead" : "HighWrite"
    write = k == 1 ? "LowWrite" : "HighWrite"
    read = k == 1 ? "LowRead" : "HighRead"
    sums[first] = 0
    sums[second] = 0
    for (j = 1; j <= 2; j++) {
      m = j == 1 ? first : second
      for (r = 1; r <= workers; r++) {
        check_transfer(p, k == 1 ? worker_count(r) : worker_block_count(r), "rank " r " " m)
        sums[m] += n[p + 1]
        p += 3
      }
    }
    for (j = 1; j <= 2; j++) {
      m = j == 1 ? write : read
      expect(n[p], sums[m], m " overall millions/s = sum of the workers'")
      expect(n[p + 1], n[p] * 1000000 / MB, m " overall MB/s = overall millions/s in MB")
      expect(n[p + 2], n[p] / single[m], m " improvement = overall / single millions/s")
      overall_mb[m] = n[p + 1]
      p += 3
    }
    expect(n[p], overall_mb[write] / workers, write " average MB/s = overall MB/s / workers")
    expect(n[p + 1], overall_mb[read] / workers, read " average MB/s = overall MB/s / workers")
    p += 2
  }
  check_zeros()
  exit (bad > 0)
}

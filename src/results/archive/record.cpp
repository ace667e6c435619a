/*
 * Turns a parsed run into the flat record the archive keeps, and that record into a one-line JSON
 * document and back. make_record() fills the fields and hashes them last; to_document() writes the
 * same identity() the hash is taken from, plus the fields outside it; from_document() reads them
 * back and recomputes the hash. The JSON helpers come in pairs, number() with number_of() and
 * text() with text_of(), and each pair must stay exact inverses, or a document would no longer
 * match its own hash.
 */
#include "results/archive/record.h"

#include <openssl/evp.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "results/reading/grammar.h"

namespace results::archive {

namespace {

using nlohmann::json;

constexpr const char* kDocumentKind = "drives-archive-run";
constexpr int kDocumentVersion = 1;

// The high half of a byte comes first, so 0x2f gives "2f"; text_of() reads the digits back in that
// order and takes lower case only.
std::string hex(const unsigned char* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("cannot compute a SHA-256 hash");
  return hex(digest, length);
}

/// A figure in JSON: a number where finite, "inf", "-inf" or "nan" where not, null where absent.
json number(const std::optional<double>& value) {
  // JSON has no NaN or infinity and the library would write either as null, which here means
  // absent; the strings keep the cases apart, in the hash as well.
  if (!value) return nullptr;
  if (std::isnan(*value)) return "nan";
  if (std::isinf(*value)) return *value > 0 ? "inf" : "-inf";
  return *value;
}

std::optional<double> number_of(const json& value, const char* field) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text == "nan") return std::nan("");
    if (text == "inf") return INFINITY;
    if (text == "-inf") return -INFINITY;
  }
  throw std::runtime_error(std::string("field ") + field + " is not a number, \"inf\", \"-inf\", \"nan\" or null");
}

/// A text in JSON: a string where it is UTF-8, else {"hex": its bytes} (a host name is
/// kept as the benchmark printed it, byte for byte).
json text(const std::string& value) {
  // dump() is called only for its check: it throws type_error on bytes that are not UTF-8. Without
  // this the failure would come later, when the whole document is dumped.
  try {
    (void)json(value).dump();
    return value;
  } catch (const json::type_error&) {
    return {{"hex", hex(reinterpret_cast<const unsigned char*>(value.data()), value.size())}};
  }
}

std::string text_of(const json& value, const char* name) {
  if (value.is_string()) return value.get<std::string>();
  // For a value that is not an object `at` is end(), so the one test below covers it. An odd
  // number of digits is refused, which lets the loop read digits[i + 1].
  const auto at = value.is_object() ? value.find("hex") : value.end();
  if (at == value.end() || !at->is_string() || at->get<std::string>().size() % 2)
    throw std::runtime_error(std::string("field ") + name + " is not a text");
  const std::string digits = at->get<std::string>();
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto nibble = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      throw std::runtime_error(std::string("field ") + name + " is not a text");
    };
    // "ff41" gives 15 * 16 + 15 = 255 and then 4 * 16 + 1 = 65, the letter A.
    out += static_cast<char>(nibble(digits[i]) * 16 + nibble(digits[i + 1]));
  }
  return out;
}

/// What the run itself printed, which its hash covers: not its time, which the reader
/// derives (for an input without a result file's name, from the file's modification time
/// or the clock), nor its input's name.
json identity(const ArchivedRun& run) {
  // The hash depends on the order of the array's elements, while object keys are sorted by the
  // library, so their order here does not matter. Adding, dropping or renaming a key changes the
  // hashes: documents already written would be refused, and runs already archived would be added a
  // second time.
  json figures = json::array();
  for (const ArchivedFigure& f : run.figures)
    figures.push_back({{"measurement", f.measurement},
                       {"rank", f.rank},
                       {"host", text(f.host)},
                       {"seconds", number(f.seconds)},
                       {"rate", number(f.rate)},
                       {"millions", number(f.millions)},
                       {"warned", f.warned}});
  json summaries = json::array();
  for (const ArchivedSummary& s : run.summaries)
    summaries.push_back({{"measurement", s.measurement},
                         {"overall", number(s.overall)},
                         {"overall_millions", number(s.overall_millions)},
                         {"improvement", number(s.improvement)},
                         {"average", number(s.average)},
                         {"complete", s.complete}});
  return {{"rank0_host", text(run.rank0_host)},
          {"processes", run.processes},
          {"complete", run.complete},
          {"benchmark_version", run.benchmark_version},
          {"figures", std::move(figures)},
          {"summaries", std::move(summaries)}};
}

template <typename T>
T field(const json& object, const char* name) {
  // find() gives end() for a value that is not an object, so such a value is reported as a missing
  // field.
  const auto at = object.find(name);
  if (at == object.end()) throw std::runtime_error(std::string("field ") + name + " is missing");
  try {
    return at->get<T>();
  } catch (const json::exception&) {
    throw std::runtime_error(std::string("field ") + name + " has the wrong type");
  }
}

// The reference points into `object`, which must outlive it; this spares a copy of the figures and
// summaries arrays.
const json& member(const json& object, const char* name) {
  const auto at = object.find(name);
  if (at == object.end()) throw std::runtime_error(std::string("field ") + name + " is missing");
  return *at;
}

int measurement_of(const json& object) {
  const int m = field<int>(object, "measurement");
  if (m < 0 || m >= kMeasurementCount) throw std::runtime_error("field measurement is out of range");
  return m;
}

}  // namespace

std::string benchmark_version() {
  // The title ends "... system 2022.02.11.": its last word without the full stop.
  std::string_view title = reading::kTitle;
  title.remove_suffix(1);
  // Where the title has no space, npos + 1 wraps to 0 and the whole title is the version.
  return std::string(title.substr(title.rfind(' ') + 1));
}

// Zero, negative, infinite and NaN figures do not count, nor does a warned one, however plausible
// its number.
bool valid_value(const std::optional<double>& value, bool warned) {
  return value && std::isfinite(*value) && *value > 0 && !warned;
}

ArchivedRun make_record(const Run& run, std::int64_t time, const InputDigest& digest,
                        const std::string& reader_version) {
  ArchivedRun r;
  r.time = time;
  r.rank0_host = rank0_host_of(run);
  r.processes = run.processes;
  r.complete = run.complete;
  r.origin = origin_key(run.origin);
  r.result_name = run.result_name;
  r.benchmark_version = benchmark_version();
  r.reader_version = reader_version;
  r.input_name = run.source;
  r.input_sha256 = hex(digest.sha256.data(), digest.sha256.size());
  r.input_bytes = digest.bytes;
  r.warnings = run.warnings.size();
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunMeasurement& rm = run.measurements[m];
    const auto add = [&](const Figure& f, const std::string& host) {
      r.figures.push_back({m, f.rank, host, f.seconds, f.rate, f.millions, f.warned});
    };
    if (rm.single) add(*rm.single, std::string());
    // A worker's host is looked up by its rank: with 4 hosts, ranks 0 to 3 find a name and rank 4
    // gets an empty one. The test for a negative rank comes first, as the cast would turn it into
    // a huge index. The single figure has no host of its own either.
    for (const Figure& f : rm.workers)
      add(f, f.rank >= 0 && static_cast<std::size_t>(f.rank) < run.hosts.size() ? run.hosts[f.rank] : std::string());
    if (rm.summary.any())
      r.summaries.push_back({m, rm.summary.overall, rm.summary.overall_millions, rm.summary.improvement,
                             rm.summary.average, rm.complete});
  }
  // Last, because the hash reads the fields set above.
  r.run_hash = run_content_hash(r);
  return r;
}

// Doubles are dumped with enough digits to read back unchanged, so a record taken from a document
// gives the same text, and the same hash, as the one it was written from.
std::string run_content_hash(const ArchivedRun& run) { return sha256_hex(identity(run).dump()); }

std::string to_document(const ArchivedRun& run) {
  json doc = identity(run);
  doc["time"] = run.time;
  doc["kind"] = kDocumentKind;
  doc["document_version"] = kDocumentVersion;
  doc["run_hash"] = run.run_hash;
  doc["origin"] = run.origin;
  doc["result_name"] = text(run.result_name);
  doc["reader_version"] = run.reader_version;
  doc["input"] = {{"name", text(run.input_name)}, {"sha256", run.input_sha256}, {"bytes", run.input_bytes}};
  doc["warnings"] = run.warnings;
  // dump() without an indent escapes line feeds inside strings, so the document is one line and
  // this is its only line feed.
  return doc.dump() + '\n';
}

ArchivedRun from_document(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    throw std::runtime_error(std::string("not JSON: ") + e.what());
  }
  if (!doc.is_object() || doc.value("kind", std::string()) != kDocumentKind)
    throw std::runtime_error(std::string("not a run document (its \"kind\" is not \"") + kDocumentKind + "\")");
  // Read before the other fields, so that a newer document is refused for its version and not for
  // some field it lacks.
  const int version = field<int>(doc, "document_version");
  if (version > kDocumentVersion)
    throw std::runtime_error("a run document of version " + std::to_string(version) +
                             ", written by a newer drives_results (this one reads up to version " +
                             std::to_string(kDocumentVersion) + ")");
  ArchivedRun r;
  r.run_hash = field<std::string>(doc, "run_hash");
  r.time = field<std::int64_t>(doc, "time");
  r.rank0_host = text_of(member(doc, "rank0_host"), "rank0_host");
  r.processes = field<int>(doc, "processes");
  r.complete = field<bool>(doc, "complete");
  r.origin = field<std::string>(doc, "origin");
  r.result_name = text_of(member(doc, "result_name"), "result_name");
  r.benchmark_version = field<std::string>(doc, "benchmark_version");
  r.reader_version = field<std::string>(doc, "reader_version");
  const json& input = member(doc, "input");
  r.input_name = text_of(member(input, "name"), "name");
  r.input_sha256 = field<std::string>(input, "sha256");
  r.input_bytes = field<std::uint64_t>(input, "bytes");
  r.warnings = field<std::uint64_t>(doc, "warnings");
  for (const json& f : member(doc, "figures"))
    r.figures.push_back({measurement_of(f), field<int>(f, "rank"), text_of(member(f, "host"), "host"),
                         number_of(member(f, "seconds"), "seconds"), number_of(member(f, "rate"), "rate"),
                         number_of(member(f, "millions"), "millions"), field<bool>(f, "warned")});
  for (const json& s : member(doc, "summaries"))
    r.summaries.push_back({measurement_of(s), number_of(member(s, "overall"), "overall"),
                           number_of(member(s, "overall_millions"), "overall_millions"),
                           number_of(member(s, "improvement"), "improvement"),
                           number_of(member(s, "average"), "average"), field<bool>(s, "complete")});
  // Catches a document cut, edited or damaged in what identity() covers. The time, origin, result
  // name, input, reader version and warnings lie outside the hash, so a change in them goes
  // unnoticed here.
  if (run_content_hash(r) != r.run_hash) throw std::runtime_error("its run_hash does not match its content");
  return r;
}

}  // namespace results::archive

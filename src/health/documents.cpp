/*
 * Turns records and baselines into versioned JSON and back, and reads the files that hold them.
 * Text from read_document goes to parse_record or parse_baseline; both send it through parse,
 * which settles the kind and the version first, and then through shared helpers for the size
 * divisor, the file system and the measurements. Writers and readers use the same member names, so
 * a name changed on one side must change on the other. A refusal is a DocumentError whose text
 * continues a sentence the caller begins with the document's path.
 */
#include "health/documents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "slices/units.h"

namespace health {

namespace {

using nlohmann::json;

// The checks go from the outside in: JSON at all, an object, the kind, then the version. The fault
// texts start with a verb because main.cpp puts "drives_health: record PATH " or the baseline's
// like before them, giving for example "record a.json is a baseline, not a record".
json parse(const std::string& text, const char* kind) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    throw DocumentError(std::string("is not JSON (") + e.what() + ")");
  }
  if (!doc.is_object()) throw DocumentError("is not a JSON object");
  const auto what = doc.find("drives_health");
  if (what == doc.end() || !what->is_string())
    throw DocumentError(std::string("is no drives_health ") + kind + " (no \"drives_health\" member)");
  if (what->get<std::string>() != kind)
    throw DocumentError(std::string("is a ") + what->get<std::string>() + ", not a " + kind);
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer())
    throw DocumentError(std::string("has no version"));
  const long long v = version->get<long long>();
  // Older versions get a text of their own that tells the user to record again; 0, negative and
  // newer versions fall to the plain refusal below. Only kFormatVersion itself passes, so raising
  // that constant makes each earlier document unreadable here.
  if (v >= 1 && v < kFormatVersion)
    throw DocumentError("is version " + std::to_string(v) + ", of an older drives_health that judged " +
                        (v == 1 ? "the workloads and not the probes" : "other probes") + "; this drives_health reads version " +
                        std::to_string(kFormatVersion) + ": record the healthy nodes again and make a new baseline");
  if (v != kFormatVersion)
    throw DocumentError("is version " + std::to_string(v) + "; this drives_health reads version " +
                        std::to_string(kFormatVersion));
  return doc;
}

// A missing member, text, null and a negative number are all refused with the same words, `where`
// saying in which part of the document. 0 passes, so a caller that needs more than 0 must check
// that itself, as parse_baseline does for the median.
double number(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
    throw DocumentError(where + ": \"" + key + "\" is not a number of 0 or more");
  return it->get<double>();
}

// Required in both kinds of document: main.cpp compares it and refuses to mix records, or to judge
// by a baseline, of different divisors.
long size_divisor(const json& doc) {
  const auto it = doc.find("size_divisor");
  if (it == doc.end() || !it->is_number_integer() || it->get<long long>() < 1)
    throw DocumentError("has no \"size_divisor\" of 1 or more");
  return long(it->get<long long>());
}

// The reference returned points into `doc`, which must outlive it. A name that name_of does not
// give is refused rather than skipped, while a known name that is absent is accepted: the callers
// then leave that entry not present.
const json& measurements(const json& doc) {
  const auto it = doc.find("measurements");
  if (it == doc.end() || !it->is_object()) throw DocumentError("has no \"measurements\" object");
  for (const auto& item : it->items()) {
    bool known = false;
    for (int k = 0; k < kCount; ++k) known = known || item.key() == name_of(k);
    if (!known) throw DocumentError("names an unknown measurement \"" + item.key() + "\"");
    if (!item.value().is_object()) throw DocumentError("measurements." + item.key() + " is not an object");
  }
  return *it;
}

// The free and total bytes are not written, so a file system read back from a document has them at
// -1, unknown.
json file_system_json(const FileSystem& fs) {
  return {{"type", fs.type}, {"device", fs.device}, {"options", fs.options}, {"id", fs.id}};
}

// The file system's items; a document without them (or with one missing) leaves them
// empty, and an empty item is not compared.
FileSystem file_system_from(const json& doc) {
  FileSystem fs;
  const auto it = doc.find("file_system");
  if (it == doc.end()) return fs;
  if (!it->is_object()) throw DocumentError("has a \"file_system\" that is not an object");
  // An absent item leaves `into` empty, but one that is there and is not a string, null included,
  // is a fault.
  const auto text = [&](const char* key, std::string& into) {
    const auto item = it->find(key);
    if (item == it->end()) return;
    if (!item->is_string()) throw DocumentError(std::string("file_system: \"") + key + "\" is not text");
    into = item->get<std::string>();
  };
  text("type", fs.type);
  text("device", fs.device);
  text("options", fs.options);
  text("id", fs.id);
  return fs;
}

}  // namespace

// The budget and each measurement's unit are written but parse_record does not read them back.
std::string record_json(const Record& record, double budget_seconds) {
  json doc = {{"drives_health", "record"}, {"version", kFormatVersion}, {"host", record.host},
              {"size_divisor", record.size_divisor}, {"seconds", budget_seconds}};
  doc["file_system"] = file_system_json(record.file_system);
  // Made an object at once, so that a record with no measurement present is written with {} and
  // not null, which measurements() would refuse on reading.
  json& each = doc["measurements"] = json::object();
  for (int k = 0; k < kCount; ++k) {
    const Rate& r = record.rates[k];
    // Leaving the entry out is how absence is carried: there is no flag for it in the JSON.
    if (!r.present) continue;
    each[name_of(k)] = {{"unit", unit_of(k)},
                                              {"per_second", r.per_second},
                                              {"seconds", r.seconds},
                                              {"slices", r.slices}};
  }
  return doc.dump(2) + "\n";
}

// The same layout as a record's, with median, spread and count in place of the rate, and the
// number of records in place of the host.
std::string baseline_json(const Baseline& baseline) {
  json doc = {{"drives_health", "baseline"}, {"version", kFormatVersion}, {"records", baseline.records},
              {"size_divisor", baseline.size_divisor}};
  doc["file_system"] = file_system_json(baseline.file_system);
  json& each = doc["measurements"] = json::object();
  for (int k = 0; k < kCount; ++k) {
    const Reference& r = baseline.references[k];
    if (!r.present) continue;
    each[name_of(k)] = {{"unit", unit_of(k)},
                                              {"median", r.median},
                                              {"spread", r.spread},
                                              {"count", r.count}};
  }
  return doc.dump(2) + "\n";
}

// The host is optional and ignored when it is not text; the size divisor and the measurements
// object are not. A record whose measurements object is empty is accepted here, and baseline_verb
// refuses later if no record held one.
Record parse_record(const std::string& text) {
  const json doc = parse(text, "record");
  Record record;
  record.size_divisor = size_divisor(doc);
  if (doc.contains("host") && doc["host"].is_string()) record.host = doc["host"].get<std::string>();
  record.file_system = file_system_from(doc);
  const json& each = measurements(doc);
  for (int k = 0; k < kCount; ++k) {
    const char* name = name_of(k);
    if (!each.contains(name)) continue;
    const json& m = each[name];
    Rate& r = record.rates[k];
    // Set before the numbers are checked, which is harmless: a fault in them throws and the
    // half-filled record is dropped.
    r.present = true;
    r.per_second = number(m, "per_second", std::string("measurements.") + name);
    r.seconds = number(m, "seconds", std::string("measurements.") + name);
    r.slices = int(number(m, "slices", std::string("measurements.") + name));
  }
  return record;
}

// Stricter than parse_record: each measurement listed must have a median above 0 and a count of at
// least 1, and there must be at least one measurement, since a baseline without any could judge
// nothing.
Baseline parse_baseline(const std::string& text) {
  const json doc = parse(text, "baseline");
  Baseline baseline;
  baseline.size_divisor = size_divisor(doc);
  baseline.records = int(number(doc, "records", "the baseline"));
  baseline.file_system = file_system_from(doc);
  const json& each = measurements(doc);
  int present = 0;
  for (int k = 0; k < kCount; ++k) {
    const char* name = name_of(k);
    if (!each.contains(name)) continue;
    const json& m = each[name];
    const std::string where = std::string("measurements.") + name;
    Reference& r = baseline.references[k];
    r.median = number(m, "median", where);
    r.spread = number(m, "spread", where);
    r.count = int(number(m, "count", where));
    if (!(r.median > 0)) throw DocumentError(where + ": \"median\" is not above 0");
    if (r.count < 1) throw DocumentError(where + ": \"count\" is below 1");
    r.present = true;
    ++present;
  }
  if (present == 0) throw DocumentError("has no measurement");
  return baseline;
}

// Gives the bytes as they are; an empty file yields an empty string, which parse then refuses as
// not JSON.
std::string read_document(const std::string& path) {
  // Its own descriptor, closed on exec: nothing the check starts inherits it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw DocumentError(std::string("cannot be read (") + std::strerror(errno) + ")");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Opening can succeed where reading fails, as with a directory on Linux, so the failure is
    // reported here too.
    if (n < 0) {
      // Kept before close, which may change errno.
      const int error = errno;
      close(fd);
      throw DocumentError(std::string("cannot be read (") + std::strerror(error) + ")");
    }
    if (n == 0) break;
    text.append(buffer, std::size_t(n));
  }
  close(fd);
  return text;
}

}  // namespace health

/*
 * Expands two small Slurm notations into plain strings. expand_hostlist splits a node list at the
 * commas outside brackets, builds each item's names as a product of its literal pieces and ranges,
 * and checks and deduplicates them. expand_output_name walks an sbatch pattern once, replacing
 * each percent sequence with a job field, and pattern_uses scans by the same rules to tell whether
 * a field is needed at all. Sizes are checked during the work, so that a short input cannot ask
 * for a huge result.
 */
#include "drain/job_names.h"

#include <climits>
#include <cstdio>
#include <set>

#include "owned/text.h"

namespace drain {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

/// One bracket's ranges "01-04,07" as numbers with their width.
struct Range {
  unsigned long lo, hi;
  int width;
};

// Reads the text between two brackets from left to right, with `at` shared with the lambda. Empty
// text, a trailing comma or a missing number fails, because a number must follow the start and
// each comma.
bool parse_ranges(std::string_view text, std::vector<Range>& ranges, std::string& why) {
  std::size_t at = 0;
  const auto number = [&](unsigned long& value, int& width) {
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && digit(text[at])) {
      if (at - start >= 9) return false;  // at most 9 digits: no overflow, no absurd width
      value = value * 10 + static_cast<unsigned long>(text[at] - '0');
      ++at;
    }
    width = static_cast<int>(at - start);
    return width > 0;
  };
  for (;;) {
    Range r{};
    int hi_width = 0;
    if (!number(r.lo, r.width)) {
      why = "a range needs numbers of 1 to 9 digits";
      return false;
    }
    // A single number is a range of one: "07" becomes lo 7, hi 7, width 2.
    r.hi = r.lo;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!number(r.hi, hi_width) || r.hi < r.lo) {
        why = "a range must run from a number to one no smaller";
        return false;
      }
    }
    ranges.push_back(r);
    if (at == text.size()) return true;
    if (text[at] != ',') {
      why = "unexpected '" + printable(text.substr(at, 1)) + "' in a range";
      return false;
    }
    ++at;
  }
}

}  // namespace

// Appends to `hosts` without clearing it, and on false the names of earlier items may already be
// there. An empty list or a trailing comma fails as an empty name, since the loop runs once more
// when `at` equals the size.
bool expand_hostlist(std::string_view list, std::vector<std::string>& hosts, std::string& why, std::size_t max_hosts) {
  std::set<std::string> seen;
  std::size_t at = 0;
  while (at <= list.size()) {
    // One item: up to a comma outside brackets.
    std::size_t end = at;
    int depth = 0;
    for (; end < list.size(); ++end) {
      if (list[end] == '[') {
        if (++depth > 1) {
          why = "nested brackets in the host list " + printable(list);
          return false;
        }
      } else if (list[end] == ']') {
        // A closing bracket with no opening one leaves depth at -1, which the test after the loop
        // reports as unbalanced.
        if (--depth < 0) break;
      } else if (list[end] == ',' && depth == 0) {
        break;
      }
    }
    if (depth != 0) {
      why = "unbalanced brackets in the host list " + printable(list);
      return false;
    }
    const std::string_view item = list.substr(at, end - at);
    if (item.empty()) {
      why = "an empty name in the host list " + printable(list);
      return false;
    }
    // The item as literal pieces and bracket groups; its names are their product.
    std::vector<std::string> names{""};
    // For "rack[1-2]-n[1-3]" the names go from "" to "rack", then rack1 and rack2, then both with
    // "-n" added, and end as six names from rack1-n1 to rack2-n3.
    for (std::size_t i = 0; i < item.size();) {
      if (item[i] != '[') {
        const std::size_t next = item.find('[', i);
        const std::string_view piece = item.substr(i, next == std::string_view::npos ? next : next - i);
        for (std::string& n : names) n += piece;
        i += piece.size();
        continue;
      }
      // The depth test above has paired each bracket, so a closing one is always found here.
      const std::size_t close = item.find(']', i);
      std::vector<Range> ranges;
      if (!parse_ranges(item.substr(i + 1, close - i - 1), ranges, why)) {
        why += " (host list " + printable(list) + ")";
        return false;
      }
      unsigned long long count = 0;
      for (const Range& r : ranges) count += r.hi - r.lo + 1;
      // Tested before the product is built, so that "[0-999999999]" is refused without allocating
      // its names.
      if (count * names.size() + hosts.size() > max_hosts) {
        why = "the host list " + printable(list) + " names more than " + std::to_string(max_hosts) + " hosts";
        return false;
      }
      std::vector<std::string> product;
      product.reserve(static_cast<std::size_t>(count * names.size()));
      for (const std::string& n : names)
        for (const Range& r : ranges)
          for (unsigned long v = r.lo; v <= r.hi; ++v) {
            char digits[32];
            // Pads to the width of the first number: "08-10" gives 08, 09, 10, and "8-10" gives 8,
            // 9, 10.
            std::snprintf(digits, sizeof digits, "%0*lu", r.width, v);
            product.push_back(n + digits);
          }
      names.swap(product);
      i = close + 1;
    }
    for (std::string& n : names) {
      if (!is_node_name(n)) {
        why = "'" + printable(n) + "' in the host list " + printable(list) + " is no node name";
        return false;
      }
      // The set takes a copy before the name is moved, and the first appearance fixes a name's
      // place in the order.
      if (seen.insert(n).second) hosts.push_back(std::move(n));
    }
    // Items without brackets never meet the test on the product; this one bounds them.
    if (hosts.size() > max_hosts) {
      why = "the host list " + printable(list) + " names more than " + std::to_string(max_hosts) + " hosts";
      return false;
    }
    at = end + 1;
  }
  return true;
}

// Must skip digits and pairs just as expand_output_name does, or a field could be missing when the
// name is built.
bool pattern_uses(std::string_view pattern, char key) {
  if (pattern.find('\\') != std::string_view::npos) return false;
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] != '%') {
      ++at;
      continue;
    }
    std::size_t k = at + 1;
    while (k < pattern.size() && digit(pattern[k])) ++k;
    if (k >= pattern.size()) break;
    if (pattern[k] == key) return true;
    // Steps over the whole sequence, so in "%%u" the second percent sign does not start a new one
    // and `u` is not used.
    at = k + 1;
  }
  return false;
}

// Field values are appended and never scanned again, so a job named "%u" keeps that text in the
// output name.
bool expand_output_name(std::string_view pattern, const JobFields& job, std::string& name, std::string& why) {
  name.clear();
  const auto too_long = [&] {
    why = "the output name from the pattern " + printable(pattern) + " would be longer than PATH_MAX (" +
          std::to_string(PATH_MAX) + " bytes)";
    return false;
  };
  if (pattern.size() >= PATH_MAX) return too_long();
  // A backslash anywhere turns off all replacement: "a\%j" becomes "a%j".
  if (pattern.find('\\') != std::string_view::npos) {
    for (char c : pattern)
      if (c != '\\') name += c;
    return true;
  }
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] != '%') {
      name += pattern[at++];
    } else {
      std::size_t k = at + 1;
      int width = 0;
      // All digits are consumed, but the width stops growing once it reaches the maximum, so a
      // long run of digits cannot overflow; "%99j" gives 99, then 10.
      for (; k < pattern.size() && digit(pattern[k]); ++k)
        if (width < kMaxPatternWidth) width = width * 10 + (pattern[k] - '0');
      if (width > kMaxPatternWidth) width = kMaxPatternWidth;
      if (k == pattern.size()) {  // a '%' at the end stays as it is
        name.append(pattern.substr(at));
        break;
      }
      const char key = pattern[k];
      std::string value;
      switch (key) {
        case 'j': case 'J': value = job.id; break;
        case 'A': value = job.array_job_id; break;
        case 'a': value = job.array_task_id; break;
        case 'u': value = job.user; break;
        case 'x': value = job.name; break;
        case 'N': value = job.first_node; break;
        case 'n': case 't': value = "0"; break;
        case 's': value = "batch"; break;
        case '%': value = "%"; break;
        // An unknown letter is copied with its percent sign and digits, so "%4z" stays "%4z".
        default: value = std::string(pattern.substr(at, k + 1 - at)); break;
      }
      // Only a value made wholly of digits is padded: "%6j" with id 1234 gives 001234, while an
      // empty or textual value ignores the width.
      bool numeric = !value.empty() && key != '%';
      for (char c : value) numeric = numeric && digit(c);
      if (numeric && static_cast<int>(value.size()) < width) value.insert(0, static_cast<std::size_t>(width) - value.size(), '0');
      name += value;
      at = k + 1;
    }
    // Tested after each step, so growth past the limit is caught within one value.
    if (name.size() >= PATH_MAX) return too_long();
  }
  return true;
}

}  // namespace drain

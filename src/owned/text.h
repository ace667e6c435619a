// Text the drain program takes from others (a job's strings, file names, a report's host
// names, Slurm's answers) and the names it believes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drain {

/// `text` for a line of the log: every byte that is not printable ASCII (control bytes,
/// DEL, and every byte beyond ASCII, so that C1 controls such as U+009B and direction
/// marks such as U+202E never reach a terminal) as \xNN; at most `limit` bytes of the
/// text, "..." after a text cut short.
std::string printable(std::string_view text, std::size_t limit = 300);

/// `text` between double quotes for a log line that shows it as one value: printable()'s
/// escapes, and '\' and '"' escaped as \\ and \", so that no text can seem to end the
/// quotes or to hold an escape it did not.
std::string in_quotes(std::string_view text, std::size_t limit = 300);

/// A Slurm NodeName this program acts on: a letter, digit or underscore, then letters,
/// digits, '.', '_' or '-', at most 255 bytes.
bool is_node_name(std::string_view name);

/// A user or account name the site may trust: a letter, digit, '.' or '_', then those or
/// '@' and '-', at most 255 bytes. No wildcard can be one.
bool is_user_name(std::string_view name);

/// Appends the names of `list` (separated by commas or blanks) to `names`; false and `why`
/// when one is not a user or account name. Names are compared exactly, never expanded.
bool split_names(std::string_view list, std::vector<std::string>& names, std::string& why);

/// Whether `name` is one of `names`, byte for byte.
bool listed(const std::vector<std::string>& names, std::string_view name);

/// A share of nodes ("0.5", "1", ".25", "0"), as millionths; false when `text` is not a
/// fraction from 0 to 1 with at most six decimals.
bool parse_share(std::string_view text, std::uint32_t& millionths);

/// The nodes a run may take out of `total`: the share of them, rounded down, never all of
/// them.
std::size_t share_of(std::uint32_t millionths, std::size_t total);

/// `text` without the blanks (spaces, tabs, line ends) at its end.
std::string_view trimmed_end(std::string_view text);

/// Whether `text` holds `word` bounded on both sides by the text's ends or by bytes
/// other than letters, digits and '_'.
bool holds_word(std::string_view text, std::string_view word);

}  // namespace drain

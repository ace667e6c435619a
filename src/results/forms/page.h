// What the reader's pages share: text escaped for HTML, the page's head with its style,
// a table cell of a figure, and the frame of an inline SVG chart.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace results {
namespace page {

// How much of the input's text a page shows of a line or a note, by default.
constexpr std::size_t kTextBytes = 300;
// The page's own words (a title, a label, a verdict's reason): escaped, never cut or made printable.
constexpr std::size_t kOwnWords = std::string::npos;

/// Text for the page, escaped for HTML. The input's text (host names, messages, notes) is
/// made printable first (control and non-ASCII bytes as \xNN) and cut at `limit` bytes;
/// the page's own words, with kOwnWords, are only escaped.
std::string html_text(std::string_view text, std::size_t limit = kTextBytes);

/// `v` through printf's `format` (one double).
std::string fmt(const char* format, double v);

/// A table cell of a figure: shown with six significant digits, the exact value kept in
/// data-value.
std::string num_cell(const std::optional<double>& v, const char* extra = "");

/// The page's head (a policy that lets nothing be fetched, the style, `extra_style` after
/// it) up to the opening of its body; page_end closes it.
void page_start(std::ostream& out, const std::string& title, const char* extra_style = "");
void page_end(std::ostream& out);

/// A step of 1, 2 or 5 times a power of ten that divides `span` into about `parts`.
double nice_step(double span, int parts);

/// The frame of a chart: the mapping of values to the plot, its y axis from 0.
struct Plot {
  static constexpr double W = 720, H = 250, L = 66, R = 14, T = 16, B = 40;
  double x_min = 0, x_max = 1, y_max = 1;
  double x(double v) const { return L + (x_max > x_min ? (v - x_min) / (x_max - x_min) : 0.5) * (W - L - R); }
  double y(double v) const { return T + (H - T - B) * (1 - v / y_max); }
};

/// A coordinate of a chart, to a tenth.
std::string coord(double v);

/// Opens a chart's <svg> in `s` with its axes, ticks and labels: y from 0 to a round top
/// at or above `y_top`, x over p.x_min to p.x_max (its ticks whole numbers where
/// `integer_x`, written by `x_text` where given).
void plot_start(std::ostringstream& s, Plot& p, const std::string& label, const char* unit, const char* x_label,
                double y_top, bool integer_x, const std::function<std::string(double)>& x_text = nullptr);

/// A dashed level across the chart at `v`, labelled at its right end.
void level_line(std::ostringstream& s, const Plot& p, double v, const char* colour, const char* cls,
                const std::string& label);

}  // namespace page
}  // namespace results

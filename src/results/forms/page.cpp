#include "results/forms/page.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "results/forms/numbers.h"
#include "results/model/text.h"

namespace results {
namespace page {

/// Text for the page, escaped for HTML. The input's text (host names, messages, notes) is
/// made printable first (control and non-ASCII bytes as \xNN) and cut at `limit` bytes;
/// the page's own words, with kOwnWords, are only escaped.
std::string html_text(std::string_view text, std::size_t limit) {
  const std::string shown = limit == kOwnWords ? std::string(text) : printable(text, limit);
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fmt(const char* format, double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

/// A table cell of a figure: shown with six significant digits, the exact value kept in
/// data-value.
std::string num_cell(const std::optional<double>& v, const char* extra) {
  if (!v) return std::string("<td class=\"num\"") + extra + ">-</td>";
  return "<td class=\"num\" data-value=\"" + format_number(*v) + "\"" + extra + ">" + short_number(*v) + "</td>";
}

namespace {

const char* const kStyle = R"CSS(
:root{--ink:#1b1f24;--muted:#5b6570;--line:#d4d9de;--ok:#2a6fdb;--slow:#d1242f;--warn:#9a6700}
*{box-sizing:border-box}
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;color:var(--ink);margin:0 auto;max-width:1100px;padding:16px 20px}
h1{font-size:22px;margin:0 0 4px}h2{font-size:18px;margin:28px 0 6px;border-bottom:2px solid var(--line);padding-bottom:3px}
h3{font-size:15px;margin:16px 0 4px}
.lead{color:var(--muted);margin:0 0 12px}
table{border-collapse:collapse;margin:6px 0 10px;font-size:13px}
th,td{border:1px solid var(--line);padding:3px 7px;vertical-align:top}
th{background:#f1f3f5;text-align:left;font-weight:600}
td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
dl.head{display:grid;grid-template-columns:max-content 1fr;gap:2px 12px;margin:6px 0}
dl.head dt{color:var(--muted)}dl.head dd{margin:0}
.incomplete{color:var(--slow);font-weight:600}
.complete{color:#1a7f37;font-weight:600}
ul.msgs{margin:4px 0 8px;padding-left:20px}ul.msgs li{margin:1px 0}
ul.msgs code,.src{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:12px;word-break:break-all}
.warning{color:var(--warn)}
.slow{color:var(--slow);font-weight:600}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(480px,1fr));gap:8px 16px}
figure{margin:6px 0;break-inside:avoid}
figcaption{font-size:12px;color:var(--muted)}
svg.chart{width:100%;height:auto;max-width:720px;background:#fff}
svg.chart text{font:11px system-ui,sans-serif;fill:#444}
tr.v-slower td{background:#fbd5d5}tr.v-faster td{background:#d3f2da}
tr.v-no-clear-difference td{background:#eef0f2}tr.v-undecided td{background:#fff2c2}
td.verdict{font-weight:600}
table.compare{font-size:12px}table.compare td:last-child{min-width:11em}table.compare td.num{white-space:nowrap}
details{margin:6px 0}summary{cursor:pointer;color:var(--muted)}
section.run{border-top:1px solid var(--line);margin-top:18px}
@media print{
 @page{size:A4;margin:12mm}
 body{max-width:none;padding:0;font-size:9pt}
 h2{break-after:avoid}h3{break-after:avoid}
 table{font-size:8pt}th,td{padding:1px 4px}
 .charts{grid-template-columns:1fr 1fr;gap:2mm 6mm}svg.chart{max-width:100%}
 section.run{break-before:page}
 tr{break-inside:avoid}
 tr.v-slower td,tr.v-faster td,tr.v-no-clear-difference td,tr.v-undecided td{-webkit-print-color-adjust:exact;print-color-adjust:exact}
 summary{display:none}
}
)CSS";

}  // namespace

void page_start(std::ostream& out, const std::string& title, const char* extra_style) {
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         // Nothing may be fetched: no script, and only inline styles and images.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "img-src data:\">\n<title>"
      << html_text(title, kOwnWords) << "</title>\n<style>" << kStyle << extra_style << "</style>\n</head>\n<body>\n";
}

void page_end(std::ostream& out) { out << "</body>\n</html>\n"; }

/// A step of 1, 2 or 5 times a power of ten that divides `span` into about `parts`.
double nice_step(double span, int parts) {
  if (!(span > 0)) return 1;
  const double raw = span / parts;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

std::string coord(double v) { return fmt("%.1f", v); }

void plot_start(std::ostringstream& s, Plot& p, const std::string& label, const char* unit, const char* x_label,
                double y_top, bool integer_x, const std::function<std::string(double)>& x_text) {
  // A top that is not finite (an infinite rate, or headroom added to one near the largest
  // double) is the largest double; a step that overflows or underflows is the whole top.
  constexpr double kLargest = std::numeric_limits<double>::max();
  if (!(y_top > 0)) y_top = 1;
  if (!(y_top <= kLargest)) y_top = kLargest;
  double step = nice_step(y_top, 5);
  if (!(step > 0) || !std::isfinite(step)) step = y_top;
  const double rounded = std::ceil(y_top / step) * step;
  p.y_max = std::max(step, rounded <= kLargest ? rounded : y_top);
  // The ticks are counted, not stepped by adding: a step that is lost against its value
  // would never reach the top.
  const int ticks_y = static_cast<int>(std::min(20.0, std::floor(p.y_max / step * (1 + 1e-9))));
  s << "<svg class=\"chart\" viewBox=\"0 0 " << Plot::W << ' ' << Plot::H
    << "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" << html_text(label, kOwnWords) << "\"><title>"
    << html_text(label, kOwnWords) << "</title>";
  s << "<g stroke=\"#e3e6e9\" stroke-width=\"1\">";
  for (int k = 0; k <= ticks_y; ++k)
    s << "<line x1=\"" << Plot::L << "\" x2=\"" << Plot::W - Plot::R << "\" y1=\"" << coord(p.y(k * step)) << "\" y2=\""
      << coord(p.y(k * step)) << "\"/>";
  s << "</g><g text-anchor=\"end\">";
  for (int k = 0; k <= ticks_y; ++k)
    s << "<text x=\"" << Plot::L - 5 << "\" y=\"" << coord(p.y(k * step) + 4) << "\">" << short_number(k * step) << "</text>";
  s << "</g><text x=\"14\" y=\"" << (Plot::T + Plot::H - Plot::B) / 2 << "\" transform=\"rotate(-90 14 "
    << (Plot::T + Plot::H - Plot::B) / 2 << ")\" text-anchor=\"middle\">" << unit << "</text>";
  // x ticks
  const double span = p.x_max - p.x_min;
  // Labels in words (dates) are wider than numbers: fewer of them, kept further apart.
  double xstep = nice_step(span > 0 ? span : 1, x_text ? 5 : 8);
  const double apart = x_text ? 0.7 : 0.3;
  if (integer_x) xstep = std::max(1.0, std::round(xstep));
  s << "<g text-anchor=\"middle\">";
  // The ends (whole numbers where the axis counts ranks or runs), and steps between them.
  const double lo = integer_x ? std::ceil(p.x_min) : p.x_min, hi = integer_x ? std::floor(p.x_max) : p.x_max;
  std::vector<double> ticks{lo};
  for (int k = 1; k <= 40; ++k) {
    const double v = (std::floor(lo / xstep) + k) * xstep;
    if (!(v < hi - apart * xstep)) break;
    if (v > lo + apart * xstep) ticks.push_back(v);
  }
  if (hi > lo) ticks.push_back(hi);
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    s << "<text x=\"" << coord(p.x(ticks[k])) << "\" y=\"" << Plot::H - Plot::B + 15 << "\"";
    // A label in words at the last tick ends there, so that it stays on the chart.
    if (x_text && k > 0 && k + 1 == ticks.size()) s << " text-anchor=\"end\"";
    s << ">" << (x_text ? html_text(x_text(ticks[k]), kOwnWords) : short_number(ticks[k])) << "</text>";
  }
  s << "</g><text x=\"" << (Plot::L + Plot::W - Plot::R) / 2 << "\" y=\"" << Plot::H - 6
    << "\" text-anchor=\"middle\">" << x_label << "</text>";
  s << "<line x1=\"" << Plot::L << "\" x2=\"" << Plot::W - Plot::R << "\" y1=\"" << coord(p.y(0)) << "\" y2=\""
    << coord(p.y(0)) << "\" stroke=\"#888\"/>";
}

void level_line(std::ostringstream& s, const Plot& p, double v, const char* colour, const char* cls,
                const std::string& label) {
  if (!(v > 0) || !std::isfinite(v)) return;
  s << "<g class=\"" << cls << "\"><line x1=\"" << Plot::L << "\" x2=\"" << Plot::W - Plot::R << "\" y1=\""
    << coord(p.y(v)) << "\" y2=\"" << coord(p.y(v)) << "\" stroke=\"" << colour
    << "\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"/><text x=\"" << Plot::W - Plot::R - 2 << "\" y=\""
    << coord(p.y(v) - 4) << "\" text-anchor=\"end\" stroke=\"#fff\" stroke-width=\"3\" paint-order=\"stroke\" style=\"fill:"
    << colour << "\">" << html_text(label, kOwnWords)
    << "</text></g>";
}

}  // namespace page
}  // namespace results

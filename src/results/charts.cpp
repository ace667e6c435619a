/*
 * Turns analysed runs into gnuplot data files and scripts, then lets a single gnuplot process draw
 * them. write_charts drives a ChartWriter: the constructor makes the directory, run() adds the
 * charts of one run, and finish() adds those that compare runs of equal process count. Each chart
 * passes through add(), which writes its data and script, appends a load line to script_ and notes
 * the picture names. Nothing is drawn before finish(), so it has to come last.
 */
#include "results/charts.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace results {

namespace {

/// Text for a gnuplot string in single quotes: quotes doubled, control bytes dropped.
std::string gp_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
    // negative there and would be dropped as control bytes.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

/// Six significant digits, as the benchmark prints its figures.
std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test makes an error in the last flush count as well; a failed open leaves
  // the stream failed and ends in the same throw.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

/// Runs gnuplot on `script` with `dir` as its working directory, so that every file
/// name in the script is a plain name of ours.
void run_gnuplot(const std::string& gnuplot, const std::string& dir, const std::string& script) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start gnuplot: ") + std::strerror(errno));
  if (pid == 0) {
    // The directory changes in the child alone, so the caller's relative paths keep their meaning.
    // _exit ends the child without running the parent's exit handlers or flushing its copied stdio
    // buffers a second time.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execlp(gnuplot.c_str(), gnuplot.c_str(), script.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails; the parent takes status 127 to mean that gnuplot could not
    // be run.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait while gnuplot is still running, so EINTR repeats it; another
  // error gives up.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("cannot wait for gnuplot");
  // A gnuplot killed by a signal has no exit status, so it counts as failed but not as missing.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
    throw std::runtime_error(missing ? "cannot run " + gnuplot + " (install gnuplot-nox)"
                                     : "gnuplot failed on " + dir + "/" + script);
  }
}

/// The part of a script that draws the same plot as SVG and as PNG.
std::string both_terminals(const std::string& base, const std::string& plot) {
  // The plot text runs twice in one script, once per terminal, so it must itself clear whatever it
  // sets up. The final unset output closes the PNG before the next chart is loaded.
  return "set terminal svg size 900,500 dynamic enhanced font 'sans,11' background '#ffffff'\n"
         "set output '" + base + ".svg'\n" + plot +
         "set terminal pngcairo size 900,500 enhanced font 'sans,10'\n"
         "set output '" + base + ".png'\n" + plot + "unset output\n";
}

std::string run_chart(const Run& run, const RunStats& stats, int index, int m, std::string& data) {
  const MeasurementStats& ms = stats.measurements[m];
  data = "# rank rate(" + std::string(rate_unit(m)) + ") slow valid host\n";
  int drawn = 0;
  for (const Figure& f : run.workers[m]) {
    // A missing, infinite or NaN rate gets no row and is not counted in drawn.
    if (!f.rate || !std::isfinite(*f.rate)) continue;
    bool slow = false;
    for (const SlowRank& s : ms.slow) slow = slow || s.rank == f.rank;
    // The plot commands below address these columns by number: $3 is 1 for a slow rank, $4 is 0
    // for one with a warning, column 5 is the host. A new column belongs at the end, or those
    // numbers must change too.
    data += std::to_string(f.rank) + ' ' + format_number(*f.rate) + ' ' + (slow ? "1" : "0") + ' ' +
            (run.has_warning(m, f.rank) ? "0" : "1") + " \"" + gp_text(run.hosts[f.rank]) + "\"\n";
    ++drawn;
  }
  // Must equal the base that run() hands to add(), because the plot opens the .dat file that add()
  // writes under that name.
  const std::string base = "run" + std::to_string(index) + "_" + measurement_key(m);
  std::string title = std::string(measurement_key(m)) + ", run " + std::to_string(index) + " (" +
                      std::to_string(run.processes) + " processes): rate of every worker";
  std::string plot;
  plot += "set title '" + gp_text(title) + "' noenhanced\n";
  plot += "set xlabel 'rank'\nset ylabel '" + std::string(rate_unit(m)) + "'\n";
  plot += "set key off\nset grid ytics\nset yrange [0:*]\n";
  // Workers are ranks 1 to processes - 1, with half a step of margin on both sides: 8 processes
  // give 0.5 to 7.5.
  plot += "set xrange [0.5:" + std::to_string(run.processes - 0.5) + "]\n";
  plot += run.processes <= 41 ? "set xtics 1\n" : "set xtics autofreq format '%.0f'\n";
  // All charts share one gnuplot process, so arrows and labels of the previous chart, or of this
  // one's SVG pass, would otherwise show up again.
  plot += "unset arrow\nunset label\n";
  // The x positions are fractions of the graph and the y positions are axis values, so each line
  // spans the full width at its rate. Without both a median and a limit, neither line is drawn.
  if (ms.workers && ms.slow_below) {
    const std::string median = short_number(ms.workers->median);
    const std::string limit = short_number(*ms.slow_below);
    plot += "set arrow from graph 0, first " + median + " to graph 1, first " + median +
            " nohead lc rgb '#1f77b4' lw 2\n";
    plot += "set label 'median " + median + "' at graph 0.01, first " + median + " offset 0,0.7 tc rgb '#1f77b4'\n";
    plot += "set arrow from graph 0, first " + limit + " to graph 1, first " + limit +
            " nohead lc rgb '#d62728' dt 2\n";
    plot += "set label 'slow below " + limit + "' at graph 0.01, first " + limit +
            " offset 0,-0.9 tc rgb '#d62728'\n";
  }
  if (drawn == 0) {
    plot += "set label 'no finite rate to draw' at graph 0.5, graph 0.5 center\n";
    plot += "plot 1/0 notitle\n";
  } else {
    // One point per worker: normal ones blue, slow ones red, warned-about ones hollow.
    plot += "plot '" + base + ".dat' using 1:(($3 == 0 && $4 == 1) ? $2 : 1/0) with points pt 7 ps 0.8 "
            "lc rgb '#1f77b4', '' using 1:(($3 == 1 && $4 == 1) ? $2 : 1/0) with points pt 7 ps 1.1 lc rgb '#d62728', "
            "'' using 1:($4 == 0 ? $2 : 1/0) with points pt 6 ps 1.1 lc rgb '#7f7f7f'";
    // The limit counts all drawn workers, not just the slow ones. The label tests $3 alone, so a
    // slow worker with a warning is drawn hollow and still named.
    if (drawn <= 64)
      plot += ", '' using 1:($3 == 1 ? $2 : 1/0):(sprintf('%d @%s', $1, strcol(5))) with labels offset 0,1 "
              "tc rgb '#d62728' noenhanced";
    plot += "\n";
  }
  return plot;
}

// Fills data with two gnuplot data sets, the single rates and then the medians, and returns the
// plot commands that read them. The x value is the run's place within the group, not its number in
// the report: a group holding runs 2 and 5 is drawn at 1 and 2.
std::string spread_chart(const std::vector<RunDigest>& runs, const RunGroup& g, int m, std::string& data) {
  data = "# run rate(" + std::string(rate_unit(m)) + ") kind(0 worker, 1 rank 0 alone)\n";
  std::string medians = "# run median of the workers\n";
  for (std::size_t k = 0; k < g.runs.size(); ++k) {
    const RunDigest& run = runs[g.runs[k]];
    for (double rate : run.worker_rates[m]) data += std::to_string(k + 1) + ' ' + format_number(rate) + " 0\n";
    if (run.single[m]) data += std::to_string(k + 1) + ' ' + format_number(*run.single[m]) + " 1\n";
    if (auto s = spread_of(run.worker_rates[m]))
      medians += std::to_string(k + 1) + ' ' + format_number(s->median) + '\n';
  }
  // Two blank lines separate data sets in gnuplot; the plot reads the rates as index 0 and the
  // medians as index 1.
  data += "\n\n" + medians;
  const std::string base = "runs_np" + std::to_string(g.processes) + "_" + measurement_key(m);
  std::string plot;
  plot += "set title '" + std::string(measurement_key(m)) + " over " + std::to_string(g.runs.size()) + " runs of " +
          std::to_string(g.processes) + " processes' noenhanced\n";
  plot += "set xlabel 'run'\nset ylabel '" + std::string(rate_unit(m)) + "'\nset key outside right top\n";
  plot += "set grid ytics\nset yrange [0:*]\nset xrange [0.5:" + std::to_string(g.runs.size() + 0.5) + "]\n";
  plot += "set xtics 1\nunset arrow\nunset label\n";
  plot += "plot '" + base + ".dat' index 0 using 1:($3 == 0 ? $2 : 1/0) with points pt 7 ps 0.7 "
          "lc rgb '#1f77b4' title 'workers', '' index 0 using 1:($3 == 1 ? $2 : 1/0) with points pt 5 ps 1 "
          "lc rgb '#ff7f0e' title 'rank 0 alone', '' index 1 using 1:2 with linespoints pt 1 lc rgb '#2ca02c' "
          "title 'median of the workers'\n";
  return plot;
}

}  // namespace

// The search starts at position 1 so that a leading slash does not yield an empty name: "/a/b"
// makes "/a", then "/a/b". At npos, substr returns the whole path and the loop ends; a directory
// that already exists is accepted.
ChartWriter::ChartWriter(std::string dir, std::string gnuplot) : dir_(std::move(dir)), gnuplot_(std::move(gnuplot)) {
  // Made with its missing parents, as mkdir -p does.
  for (std::size_t at = dir_.find('/', 1);; at = dir_.find('/', at + 1)) {
    const std::string part = dir_.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make the chart directory " + part + ": " + std::strerror(errno));
    if (at == std::string::npos) break;
  }
}

void ChartWriter::add(const std::string& base, const std::string& data, const std::string& plot) {
  write_file(dir_ + "/" + base + ".dat", data);
  write_file(dir_ + "/" + base + ".gp", both_terminals(base, plot));
  // The name is relative because run_gnuplot makes dir_ the working directory first.
  script_ += "load '" + base + ".gp'\n";
  pictures_.push_back(base + ".svg");
  pictures_.push_back(base + ".png");
}

void ChartWriter::run(std::size_t index, const Run& run, const RunStats& stats) {
  if (run.processes < 2) return;  // no workers to draw
  for (int m = 0; m < kMeasurementCount; ++m) {
    if (run.workers[m].empty()) continue;
    std::string data;
    // Charts number runs from 1 while index counts from 0; this call and the add() below must use
    // the same number.
    const std::string plot = run_chart(run, stats, static_cast<int>(index + 1), m, data);
    add("run" + std::to_string(index + 1) + "_" + measurement_key(m), data, plot);
  }
}

std::vector<std::string> ChartWriter::finish(const std::vector<RunGroup>& groups,
                                             const std::vector<RunDigest>& digests) {
  for (const RunGroup& g : groups) {
    // A spread over runs needs at least two of them.
    if (g.runs.size() < 2) continue;
    for (int m = 0; m < kMeasurementCount; ++m) {
      std::string data;
      const std::string plot = spread_chart(digests, g, m, data);
      add("runs_np" + std::to_string(g.processes) + "_" + measurement_key(m), data, plot);
    }
  }
  // With no chart added, gnuplot is never started, so it need not be installed.
  if (script_.empty()) return pictures_;
  // One gnuplot process draws every chart.
  write_file(dir_ + "/charts.gp", script_);
  run_gnuplot(gnuplot_, dir_, "charts.gp");
  return pictures_;
}

std::vector<std::string> write_charts(const std::string& dir, const Report& report, const std::string& gnuplot) {
  ChartWriter charts(dir, gnuplot);
  std::vector<RunDigest> digests;
  for (std::size_t i = 0; i < report.runs.size(); ++i) {
    charts.run(i, report.runs[i], report.stats[i]);
    // Digests are kept in report order, one per run, because the groups from compare_runs refer to
    // them by position.
    digests.push_back(digest(report.runs[i], report.stats[i], true));
  }
  return charts.finish(compare_runs(digests), digests);
}

}  // namespace results

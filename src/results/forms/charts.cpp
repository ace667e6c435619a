#include "results/forms/charts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "results/model/text.h"
#include "results/forms/numbers.h"

namespace results {

std::string gp_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

namespace {

/// Writes a new file: never one that is there already, never through a symbolic link.
void write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

/// Runs gnuplot on `script` with `dir` as its working directory, so that every file
/// name in the script is a plain name of ours.
void run_gnuplot(const std::string& gnuplot, const std::string& dir, const std::string& script) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start gnuplot: ") + std::strerror(errno));
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execlp(gnuplot.c_str(), gnuplot.c_str(), script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("cannot wait for gnuplot");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
    throw std::runtime_error(missing ? "cannot run " + gnuplot + " (install gnuplot-nox)"
                                     : "gnuplot failed on " + script + " in " + dir);
  }
}

/// The part of a script that draws the same plot as SVG and as PNG.
std::string both_terminals(const std::string& base, const std::string& plot) {
  return "set terminal svg size 900,500 dynamic enhanced font 'sans,11' background '#ffffff'\n"
         "set output '" + base + ".svg'\n" + plot +
         "set terminal pngcairo size 900,500 enhanced font 'sans,10'\n"
         "set output '" + base + ".png'\n" + plot + "unset output\n";
}

/// A host name for the data file's last column: printable, no quote that would end it.
std::string data_text(const std::string& s) {
  return hex_escaped(s, [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c >= 0x80; });
}

/// "plot A, B, ...": only the clauses that have points, since gnuplot 5.4 fails on the PNG
/// of a plot with a clause that draws nothing beside one that does; "plot 1/0" with a label
/// when none has any.
std::string plot_command(const std::vector<std::string>& clauses) {
  if (clauses.empty()) return "set label 'no finite rate to draw' at graph 0.5, graph 0.5 center\nplot 1/0 notitle\n";
  std::string plot = "plot ";
  for (std::size_t i = 0; i < clauses.size(); ++i) plot += (i ? ", " : "") + clauses[i];
  return plot + "\n";
}

std::string run_chart(const Run& run, const RunStats& stats, int index, int m, std::string& data) {
  const MeasurementStats& ms = stats.measurements[m];
  data = "# rank rate(" + std::string(rate_unit(m)) + ") slow valid host\n";
  int normal = 0, slow_points = 0, warned = 0;
  std::string labels;
  for (const Figure& f : run.measurements[m].workers) {
    if (!f.rate || !std::isfinite(*f.rate)) continue;
    bool slow = false;
    for (const SlowRank& s : ms.slow) slow = slow || s.rank == f.rank;
    const bool valid = !f.warned;
    const std::string host = f.rank < static_cast<int>(run.hosts.size()) ? run.hosts[f.rank] : std::string();
    data += std::to_string(f.rank) + ' ' + format_number(*f.rate) + ' ' + (slow ? "1" : "0") + ' ' +
            (valid ? "1" : "0") + " \"" + data_text(host) + "\"\n";
    if (!valid)
      ++warned;
    else if (slow)
      ++slow_points;
    else
      ++normal;
    // The slow ranks named beside their points, while they fit: labels of the script, in
    // single quotes, so that a host name keeps every character it has.
    if (slow && slow_points <= 64)
      labels += "set label '" + gp_text(std::to_string(f.rank) + " @" + host) + "' at first " +
                std::to_string(f.rank) + ", first " + short_number(*f.rate) +
                " offset 0,1 center tc rgb '#d62728' noenhanced\n";
  }
  const std::string base = "run" + std::to_string(index) + "_" + measurement_key(m);
  std::string title = std::string(measurement_key(m)) + ", run " + std::to_string(index) + " (" +
                      std::to_string(run.processes) + " processes): rate of every worker";
  std::string plot;
  plot += "set title '" + gp_text(title) + "' noenhanced\n";
  plot += "set xlabel 'rank'\nset ylabel '" + std::string(rate_unit(m)) + "'\n";
  plot += "set key off\nset grid ytics\nset yrange [0:*]\n";
  plot += "set xrange [0.5:" + std::to_string(run.processes - 0.5) + "]\n";
  plot += run.processes <= 41 ? "set xtics 1\n" : "set xtics autofreq format '%.0f'\n";
  plot += "unset arrow\nunset label\n";
  if (ms.workers && ms.slow_below && std::isfinite(ms.workers->median) && std::isfinite(*ms.slow_below)) {
    const std::string median = short_number(ms.workers->median);
    plot += "set arrow from graph 0, first " + median + " to graph 1, first " + median +
            " nohead lc rgb '#1f77b4' lw 2\n";
    plot += "set label 'median " + median + "' at graph 0.01, first " + median + " offset 0,0.7 tc rgb '#1f77b4'\n";
  }
  // The limit only where workers were judged against it (one worker, or all on one host: none).
  if (ms.workers && ms.slow_below && std::isfinite(ms.workers->median) && std::isfinite(*ms.slow_below) &&
      ms.not_judged.empty()) {
    const std::string limit = short_number(*ms.slow_below);
    plot += "set arrow from graph 0, first " + limit + " to graph 1, first " + limit +
            " nohead lc rgb '#d62728' dt 2\n";
    plot += "set label 'slow below " + limit + "' at graph 0.01, first " + limit +
            " offset 0,-0.9 tc rgb '#d62728'\n";
  }
  plot += labels;
  // One point per worker: normal ones blue, slow ones red, warned-about ones hollow.
  std::vector<std::string> clauses;
  const std::string file = "'" + base + ".dat'";
  if (normal)
    clauses.push_back(file + " using 1:(($3 == 0 && $4 == 1) ? $2 : 1/0) with points pt 7 ps 0.8 lc rgb '#1f77b4'");
  if (slow_points)
    clauses.push_back(file + " using 1:(($3 == 1 && $4 == 1) ? $2 : 1/0) with points pt 7 ps 1.1 lc rgb '#d62728'");
  if (warned) clauses.push_back(file + " using 1:($4 == 0 ? $2 : 1/0) with points pt 6 ps 1.1 lc rgb '#7f7f7f'");
  return plot + plot_command(clauses);
}

std::string spread_chart(const std::vector<RunSample>& runs, const RunGroup& g, int m, std::string& data) {
  data = "# run rate(" + std::string(rate_unit(m)) + ") kind(0 worker, 1 rank 0 alone)\n";
  std::string medians = "# run median of the workers\n";
  int workers = 0, singles = 0, median_points = 0;
  for (std::size_t k = 0; k < g.runs.size(); ++k) {
    const RunSample& run = runs[g.runs[k]];
    for (double rate : run.worker_rates[m])
      if (std::isfinite(rate)) data += std::to_string(k + 1) + ' ' + format_number(rate) + " 0\n", ++workers;
    if (run.single[m] && std::isfinite(*run.single[m]))
      data += std::to_string(k + 1) + ' ' + format_number(*run.single[m]) + " 1\n", ++singles;
    if (auto s = spread_of(run.worker_rates[m]))
      medians += std::to_string(k + 1) + ' ' + format_number(s->median) + '\n', ++median_points;
  }
  data += "\n\n" + medians;
  const std::string base = "runs_np" + std::to_string(g.processes) + "_" + measurement_key(m);
  std::string plot;
  plot += "set title '" + std::string(measurement_key(m)) + " over " + std::to_string(g.runs.size()) + " runs of " +
          std::to_string(g.processes) + " processes' noenhanced\n";
  plot += "set xlabel 'run'\nset ylabel '" + std::string(rate_unit(m)) + "'\nset key outside right top\n";
  plot += "set grid ytics\nset yrange [0:*]\nset xrange [0.5:" + std::to_string(g.runs.size() + 0.5) + "]\n";
  plot += "set xtics 1\nunset arrow\nunset label\n";
  const std::string file = "'" + base + ".dat'";
  std::vector<std::string> clauses;
  if (workers)
    clauses.push_back(file + " index 0 using 1:($3 == 0 ? $2 : 1/0) with points pt 7 ps 0.7 lc rgb '#1f77b4' "
                             "title 'workers'");
  if (singles)
    clauses.push_back(file + " index 0 using 1:($3 == 1 ? $2 : 1/0) with points pt 5 ps 1 lc rgb '#ff7f0e' "
                             "title 'rank 0 alone'");
  if (median_points)
    clauses.push_back(file + " index 1 using 1:2 with linespoints pt 1 lc rgb '#2ca02c' title 'median of the workers'");
  return plot + plot_command(clauses);
}

}  // namespace

ChartWriter::ChartWriter(std::string dir, std::string gnuplot) : dir_(std::move(dir)), gnuplot_(std::move(gnuplot)) {
  // Made with its missing parents, as mkdir -p does.
  for (std::size_t at = dir_.find('/', 1);; at = dir_.find('/', at + 1)) {
    const std::string part = dir_.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make the chart directory " + part + ": " + std::strerror(errno));
    if (at == std::string::npos) break;
  }
  // Everything is written, and gnuplot draws, in a fresh directory of our own inside it
  // (mode 0700): a name that someone else planted in DIR, a symbolic link to a file of ours
  // among them, is never opened. The finished files are renamed into DIR at the end, which
  // replaces such a name itself, never what it points to.
  std::string pattern = dir_ + "/.charts-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a directory in " + dir_ + ": " + std::strerror(errno));
  work_ = pattern;
}

ChartWriter::~ChartWriter() {
  if (work_.empty()) return;
  for (const std::string& name : files_) ::unlink((work_ + "/" + name).c_str());
  ::rmdir(work_.c_str());
}

void ChartWriter::add(const std::string& base, const std::string& data, const std::string& plot) {
  write_file(work_ + "/" + base + ".dat", data);
  files_.push_back(base + ".dat");
  write_file(work_ + "/" + base + ".gp", both_terminals(base, plot));
  files_.push_back(base + ".gp");
  script_ += "load '" + base + ".gp'\n";
  pictures_.push_back(base + ".svg");
  pictures_.push_back(base + ".png");
}

void ChartWriter::run(std::size_t index, const Run& run, const RunStats& stats) {
  if (run.processes < 2) return;  // no workers to draw
  for (int m = 0; m < kMeasurementCount; ++m) {
    if (run.measurements[m].workers.empty()) continue;
    std::string data;
    const std::string plot = run_chart(run, stats, static_cast<int>(index + 1), m, data);
    add("run" + std::to_string(index + 1) + "_" + measurement_key(m), data, plot);
  }
}

std::vector<std::string> ChartWriter::finish(const std::vector<RunGroup>& groups,
                                             const std::vector<RunSample>& samples) {
  for (const RunGroup& g : groups) {
    if (g.runs.size() < 2) continue;
    for (int m = 0; m < kMeasurementCount; ++m) {
      std::string data;
      const std::string plot = spread_chart(samples, g, m, data);
      add("runs_np" + std::to_string(g.processes) + "_" + measurement_key(m), data, plot);
    }
  }
  if (script_.empty()) return pictures_;
  // One gnuplot process draws every chart.
  write_file(work_ + "/charts.gp", script_);
  files_.push_back("charts.gp");
  files_.insert(files_.end(), pictures_.begin(), pictures_.end());
  run_gnuplot(gnuplot_, work_, "charts.gp");
  for (const std::string& name : files_)
    if (::rename((work_ + "/" + name).c_str(), (dir_ + "/" + name).c_str()) != 0)
      throw std::runtime_error("cannot move " + name + " into " + dir_ + ": " + std::strerror(errno));
  files_.clear();
  return pictures_;
}

std::vector<std::string> write_charts(const std::string& dir, const Report& report, const std::string& gnuplot) {
  ChartWriter charts(dir, gnuplot);
  std::vector<RunSample> samples;
  for (std::size_t i = 0; i < report.runs.size(); ++i) {
    charts.run(i, report.runs[i], report.stats[i]);
    samples.push_back(sample_of(report.runs[i], report.stats[i], true));
  }
  const auto groups = group_runs(samples);
  merge_same_runs(samples);
  return charts.finish(groups, samples);
}

}  // namespace results

/*
 * Gathers host facts afresh on each call and formats them as text, with cpu_model() and now_text()
 * feeding machine_line().
 */
#include "machine_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

namespace {

std::string cpu_model() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line))
    // "model name" on x86, "cpu" on ppc64, "Processor" elsewhere: the first one found.
    for (const char* key : {"model name", "cpu\t", "Processor"})
      if (line.compare(0, std::strlen(key), key) == 0) {
        // For "model name\t: X" the text after the colon, less leading blanks, gives "X".
        const auto colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
      }
  // Also reached when /proc/cpuinfo cannot be opened, since getline then fails at once.
  return "n/a";
}

}  // namespace

std::string machine_line() {
  utsname u{};
  uname(&u);
  char text[1024];
  // The temporary strings behind c_str() live until this call ends; longer text is cut at 1023
  // characters.
  std::snprintf(text, sizeof text, "machine: %s %s %s %s; CPU: %s; %ld online; date: %s", u.sysname, u.nodename,
                u.release, u.machine, cpu_model().c_str(), sysconf(_SC_NPROCESSORS_ONLN), now_text().c_str());
  return text;
}

std::string load_average() {
  double l[3];
  // getloadavg may return fewer samples than asked, or -1, leaving part of l unset.
  if (getloadavg(l, 3) != 3) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return text;
}

std::string now_text() {
  const std::time_t t = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&t));
  return text;
}

// init_clock_preload: a library loaded with LD_PRELOAD that times a program's own static
// initialisation, unchanged and as built.
//
// It stands in for __libc_start_main (glibc). Shared libraries have run their
// initialisers by then; the real __libc_start_main runs the program's own initialisers
// (init_array: every global constructor of every translation unit, in whatever order
// the link gave them) and then calls main. Here main is replaced by a function that
// reads the clock first, so the time between entering __libc_start_main and that
// reading is the program's static initialisation, whatever the order of its units.
// Resident memory (/proc/self/statm) is read at both points too.
//
// At the main entry it writes one line to standard error:
//   init_clock: static_init_ns N rss_before_kib R0 rss_at_main_kib R1
// With INIT_CLOCK_EXIT=1 in the environment it then ends the process (_exit(0)) without
// running main: no MPI start-up, no files. Otherwise main runs as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using MainFn = int (*)(int, char**, char**);
using StartFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);

MainFn real_main = nullptr;
timespec t_start;
long rss_start_kib = -1;

long resident_kib() {
  const int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  char text[128] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  long size = 0, resident = 0;
  if (std::sscanf(text, "%ld %ld", &size, &resident) != 2) return -1;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int timed_main(int argc, char** argv, char** envp) {
  timespec t_main;
  clock_gettime(CLOCK_MONOTONIC, &t_main);
  const long rss_main_kib = resident_kib();
  const long long ns = (t_main.tv_sec - t_start.tv_sec) * 1000000000LL + (t_main.tv_nsec - t_start.tv_nsec);
  char line[160];
  const int len = std::snprintf(line, sizeof line, "init_clock: static_init_ns %lld rss_before_kib %ld rss_at_main_kib %ld\n",
                                ns, rss_start_kib, rss_main_kib);
  if (len > 0) {
    const ssize_t w = write(2, line, std::size_t(len));
    (void)w;
  }
  const char* stop = std::getenv("INIT_CLOCK_EXIT");
  if (stop != nullptr && std::strcmp(stop, "1") == 0) _exit(0);
  return real_main(argc, argv, envp);
}

}  // namespace

extern "C" int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  const auto real = reinterpret_cast<StartFn>(dlsym(RTLD_NEXT, "__libc_start_main"));
  real_main = main;
  rss_start_kib = resident_kib();
  clock_gettime(CLOCK_MONOTONIC, &t_start);
  return real(timed_main, argc, argv, init, fini, rtld_fini, stack_end);
}

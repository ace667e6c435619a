/*
 * Rids a child of inherited descriptors by the cheapest means the platform has: closefrom on the
 * BSDs, close_range on Linux, else one close() for each number.
 */
#include "drain/descriptors.h"

#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace drain {

void close_descriptors_from(int lowest) {
#if defined(__FreeBSD__) || defined(__DragonFly__) || defined(__OpenBSD__) || defined(__NetBSD__)
  closefrom(lowest);
#else
#if defined(__linux__) && defined(SYS_close_range)
  // On a kernel without this call the result is -1, and control falls through to the loop.
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0U) == 0) return;
#endif
  rlimit limit{};
  long highest = 1024;
  // The soft limit bounds the loop; if it is unlimited or unreadable, sysconf's answer does, and
  // failing that 1024.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    highest = static_cast<long>(limit.rlim_cur);
  else if (const long open_max = sysconf(_SC_OPEN_MAX); open_max > 0)
    highest = open_max;
  if (highest > (1L << 20)) highest = 1L << 20;
  for (long fd = lowest; fd < highest; ++fd) close(static_cast<int>(fd));
#endif
}

}  // namespace drain

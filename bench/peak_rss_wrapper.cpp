// peak_rss_wrapper: runs one program as its child and reports the child's peak resident
// memory. Under mpiexec every rank runs one wrapper, which tells its rank from the
// launcher's environment. The child gets the wrapper's arguments, environment, standard
// streams and working directory unchanged; the report goes to standard error as
//   peak_rss_wrapper: rank R pid P maxrss_kib N status S
// and the wrapper exits as the child did.
//
//   peak_rss_wrapper [--preload LIB] PROGRAM [ARG...]
// --preload sets LD_PRELOAD=LIB for the child alone.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int first = 1;
  const char* preload = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--preload") == 0) {
    preload = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--preload LIB] PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const char* rank = std::getenv("OMPI_COMM_WORLD_RANK");
  if (rank == nullptr) rank = std::getenv("PMI_RANK");
  if (rank == nullptr) rank = "-";

  const pid_t child = fork();
  if (child < 0) {
    std::perror("peak_rss_wrapper: fork");
    return 127;
  }
  if (child == 0) {
    if (preload != nullptr) setenv("LD_PRELOAD", preload, 1);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "peak_rss_wrapper: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("peak_rss_wrapper: wait4");
      return 127;
    }
  }
  // ru_maxrss is in KiB on Linux and the BSDs (bytes on macOS).
  std::fprintf(stderr, "peak_rss_wrapper: rank %s pid %ld maxrss_kib %ld status %d\n", rank, long(child),
               long(usage.ru_maxrss), status);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

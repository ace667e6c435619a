#include "health/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace health {

namespace {

using Clock = std::chrono::steady_clock;

void write_line(int fd, const std::string& kind, const std::string& text) {
  std::string line = kind + text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= std::size_t(n);
  }
}

// Ends the child's process group and reaps the child where it has ended, waiting at most
// `seconds`: a child asleep in the storage stays until its call returns, unreaped.
void end_child(pid_t child, double seconds) {
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  int status;
  while (waitpid(child, &status, WNOHANG) == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

ChildEnd run_in_child(Clock::time_point deadline, const std::function<std::string(const Note&)>& work) {
  ChildEnd end;
  int fds[2];
  if (pipe(fds) != 0) {
    end.failure = std::string("cannot make a pipe (") + std::strerror(errno) + ")";
    return end;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    end.failure = std::string("cannot start the measuring process (") + std::strerror(errno) + ")";
    close(fds[0]);
    close(fds[1]);
    return end;
  }
  if (child == 0) {
    // A check killed takes its measuring along: at once where the system offers it, else
    // at the child's next note.
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent) _exit(1);
    setpgid(0, 0);
    signal(SIGPIPE, SIG_IGN);
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    const int out = fds[1];
    const std::string result = work([out, parent](const std::string& note) {
      if (getppid() != parent) _exit(1);
      write_line(out, "N ", note);
    });
    write_line(out, "R ", result);
    _exit(0);
  }
  setpgid(child, child);  // as the child does, so that the group exists before a kill
  close(fds[1]);
  std::string buffer;
  bool open_pipe = true;
  while (open_pipe) {
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    // Past the deadline, what the child sent already still counts.
    const int ready = poll(&p, 1, left > 0 ? int(left * 1000) + 1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[4096];
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) open_pipe = false;
    else buffer.append(chunk, std::size_t(n));
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      const std::string line = buffer.substr(0, nl);
      if (line.compare(0, 2, "N ") == 0) end.progress = line.substr(2);
      if (line.compare(0, 2, "R ") == 0) {
        end.kind = ChildEnd::Finished;
        end.result = line.substr(2);
        close(fds[0]);
        end_child(child, 0.05);
        return end;
      }
    }
    if (Clock::now() >= deadline && open_pipe) break;
  }
  close(fds[0]);
  if (open_pipe) {
    end.kind = ChildEnd::Overran;
    end_child(child, 0.05);
    return end;
  }
  // The pipe closed without the figures: the child ended early.
  int status = 0;
  pid_t reaped = 0;
  const Clock::time_point until = std::max(deadline, Clock::now() + std::chrono::milliseconds(100));
  while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  end.kind = ChildEnd::Failed;
  if (reaped == child && WIFSIGNALED(status))
    end.failure = std::string("the measuring process was killed by signal ") + std::to_string(WTERMSIG(status));
  else
    end.failure = "the measuring process ended without its figures";
  return end;
}

}  // namespace health

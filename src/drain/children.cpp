/*
 * Starts a chain of programs joined by pipes, collects their output and reaps them, all under one
 * deadline. run_pipeline works in stages: fork each program, poll the pipes until they close, wait
 * for the programs, and, when time ran out or the output grew too long, kill and reap what is
 * left. A -1 in pids or among the descriptors marks something finished with, which later stages
 * skip.
 */
#include "drain/children.h"

#include "drain/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace drain {

namespace {

constexpr std::size_t kMaxErr = 16 * 1024;

bool make_pipe(int fds[2]) {
  if (pipe(fds) != 0) return false;  // pipe2(O_CLOEXEC) is not everywhere
  for (int i = 0; i < 2; ++i) fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Rounds down, so less than a millisecond left counts as none. The cap of one hour, 3,600,000 ms,
// keeps the value within poll's int; with a later deadline poll just returns with nothing ready
// and the loop asks again.
int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60 * 60 * 1000));
}

void record(Ended& e, int wait_status) {
  if (WIFEXITED(wait_status)) {
    e.exited = true;
    e.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    e.signalled = true;
    e.status = WTERMSIG(wait_status);
  }
}

}  // namespace

PipelineResult run_pipeline(const std::vector<std::vector<std::string>>& commands, Clock::time_point deadline,
                            std::size_t max_out) {
  PipelineResult result;
  const std::size_t n = commands.size();
  result.ended.resize(n);
  std::vector<pid_t> pids(n, -1);
  std::vector<int> err_fds(n, -1);
  int out_fd = -1;
  int previous_read = open("/dev/null", O_RDONLY | O_CLOEXEC);

  for (std::size_t i = 0; i < n; ++i) {
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (!make_pipe(out_pipe) || !make_pipe(err_pipe)) {
      result.ended[i].err = std::string("cannot make a pipe: ") + std::strerror(errno);
      close_fd(out_pipe[0]);
      close_fd(out_pipe[1]);
      break;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      // Its own process group, so that the deadline ends whatever it started too.
      setpgid(0, 0);
      // An ignored signal stays ignored across exec; the default lets a program end when the next
      // one has stopped reading.
      signal(SIGPIPE, SIG_DFL);
      if (previous_read < 0 || dup2(previous_read, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0)
        _exit(127);
      // Only 0, 1 and 2: nothing the program inherited or opened reaches the child.
      close_descriptors_from(3);
      std::vector<char*> argv;
      for (const std::string& a : commands[i]) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      const std::string text = commands[i][0] + ": cannot run: " + std::strerror(errno) + "\n";
      ssize_t ignored = write(2, text.data(), text.size());
      (void)ignored;
      _exit(127);
    }
    // The parent must give up its write ends, or the pipes would never reach end of file and
    // reading would last until the deadline.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(previous_read);
    if (pid < 0) {
      result.ended[i].err = std::string("cannot start: ") + std::strerror(errno);
      close_fd(out_pipe[0]);
      close_fd(err_pipe[0]);
      break;
    }
    setpgid(pid, pid);  // either side may come first
    pids[i] = pid;
    result.ended[i].started = true;
    err_fds[i] = err_pipe[0];
    if (i + 1 == n)
      out_fd = out_pipe[0];
    else
      previous_read = out_pipe[0];
  }
  // Still open when a pipe could not be made: closing it lets the program before get SIGPIPE
  // rather than block on a full pipe.
  close_fd(previous_read);

  const auto kill_all = [&] {
    for (std::size_t i = 0; i < n; ++i)
      if (pids[i] > 0) {
        // The negative number addresses the group, which reaches the children of a program that
        // has itself exited but is not yet reaped.
        kill(-pids[i], SIGKILL);
        kill(pids[i], SIGKILL);
        result.ended[i].killed = true;
      }
  };
  // Read until every pipe is closed, the deadline comes or the output is too long.
  char buffer[65536];
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int*> owners;
    if (out_fd >= 0) {
      fds.push_back({out_fd, POLLIN, 0});
      // Points at the variable itself, so that closing through it also sets it to -1 and drops it
      // from the next round.
      owners.push_back(&out_fd);
    }
    for (int& fd : err_fds)
      if (fd >= 0) {
        fds.push_back({fd, POLLIN, 0});
        owners.push_back(&fd);
      }
    if (fds.empty()) break;
    const int left = millis_left(deadline);
    if (left == 0) {
      result.timed_out = true;
      break;
    }
    const int ready = poll(fds.data(), fds.size(), left);
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      // Hang-up counts as well as data: read then gives what is left and finally 0, which closes
      // the descriptor.
      if (fds[k].revents == 0) continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close_fd(*owners[k]);
        continue;
      }
      if (owners[k] == &out_fd) {
        result.out.append(buffer, static_cast<std::size_t>(got));
        // Exactly max_out bytes still pass: with a limit of 65536, byte 65537 ends the reading.
        if (result.out.size() > max_out) result.too_much = true;
      } else {
        const std::size_t which = static_cast<std::size_t>(std::find(err_fds.begin(), err_fds.end(), fds[k].fd) - err_fds.begin());
        std::string& err = result.ended[which].err;
        // Beyond the cap the bytes are read and dropped, since a program blocked on a full pipe
        // could not go on to end.
        if (err.size() < kMaxErr) err.append(buffer, std::min(static_cast<std::size_t>(got), kMaxErr - err.size()));
      }
    }
    if (result.too_much) break;
  }
  // Every program is waited for until the deadline; then it is killed.
  for (std::size_t i = 0; i < n; ++i) {
    if (pids[i] <= 0) continue;
    int status = 0;
    for (;;) {
      // WNOHANG with short pauses instead of a blocking wait, so that the deadline is looked at
      // between tries. Once a limit is hit, the 0 leads straight to the kill below.
      const pid_t got = (result.timed_out || result.too_much) ? 0 : waitpid(pids[i], &status, WNOHANG);
      if (got == pids[i]) {
        record(result.ended[i], status);
        pids[i] = -1;
        break;
      }
      if (got < 0 && errno != EINTR) {
        pids[i] = -1;
        break;
      }
      if (result.timed_out || result.too_much || millis_left(deadline) == 0) {
        // Keeps the two flags apart: output cut for its length is not also reported as a timeout.
        if (!result.too_much) result.timed_out = true;
        kill_all();
        break;
      }
      const timespec pause{0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  // Reaps in up to 100 rounds 2 ms apart, about 0.2 s in all.
  if (result.timed_out || result.too_much) {
    kill_all();
    // SIGKILL ends a stopped process too; a process that cannot end (stuck in the kernel)
    // is left behind after a moment rather than waited for.
    for (int round = 0; round < 100; ++round) {
      bool left = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (pids[i] <= 0) continue;
        int status = 0;
        const pid_t got = waitpid(pids[i], &status, WNOHANG);
        if (got == pids[i] || (got < 0 && errno != EINTR)) {
          if (got == pids[i]) record(result.ended[i], status);
          pids[i] = -1;
        } else {
          left = true;
        }
      }
      if (!left) break;
      const timespec pause{0, 2 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  close_fd(out_fd);
  for (int& fd : err_fds) close_fd(fd);
  return result;
}

std::string ended_how(const Ended& e) {
  if (e.signalled)
    return "was ended by signal " + std::to_string(e.status) + " (status " + std::to_string(128 + e.status) + ")";
  return "ended with status " + std::to_string(e.status);
}

}  // namespace drain

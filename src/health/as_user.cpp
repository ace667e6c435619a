#include "health/as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace health {

namespace {

/// Drops to `account` for good: groups, group, user; false when any step failed or root
/// could be had back.
bool drop_to(const Account& account) {
  if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) return false;
  if (getuid() != account.uid || geteuid() != account.uid || getgid() != account.gid || getegid() != account.gid)
    return false;
  return setuid(0) != 0;  // must fail
}

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += std::size_t(n);
  }
}

}  // namespace

bool find_account(const std::string& name, Account& account, std::string& why) {
  errno = 0;
  const passwd* pw = name.empty() ? nullptr : getpwnam(name.c_str());
  if (pw == nullptr) {
    why = "--as-user: no user '" + name + "'";
    return false;
  }
  if (pw->pw_uid == 0) {
    why = "--as-user takes an ordinary account, not one of uid 0";
    return false;
  }
  if (geteuid() != 0) {
    why = "--as-user needs root (the check would measure as its own user anyway)";
    return false;
  }
  account = {name, pw->pw_uid, pw->pw_gid};
  return true;
}

bool run_as(const Account& account, double seconds, const std::function<std::string()>& work, std::string& text,
            std::string& why, bool& timed_out) {
  timed_out = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds));
  int fds[2];
  if (pipe(fds) != 0) {
    why = std::string("cannot make a pipe (") + std::strerror(errno) + ")";
    return false;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  const pid_t child = fork();
  if (child < 0) {
    why = std::string("cannot start the measuring process (") + std::strerror(errno) + ")";
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    if (!drop_to(account)) _exit(125);
    write_all(fds[1], work() + "\nend\n");
    _exit(0);
  }
  close(fds[1]);
  text.clear();
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
    // The whole result: a child held by a call stuck in the storage may not close its end.
    if (text.size() >= 5 && text.compare(text.size() - 5, 5, "\nend\n") == 0) break;
  }
  close(fds[0]);
  int status = 0;
  pid_t got = 0;
  if (timed_out) {
    kill(child, SIGKILL);
  } else {
    // The child has closed its end; its exit follows at once (a call stuck in the
    // storage may hold it a while: it is not waited for beyond the deadline).
    while ((got = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
      const timespec pause{0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  if (timed_out) {
    why = "the measuring process (user " + account.name + ") had not ended in time; killed";
    return false;
  }
  if (got == child && WIFEXITED(status) && WEXITSTATUS(status) == 125) {
    why = "cannot become user " + account.name;
    return false;
  }
  if (text.size() < 5 || text.compare(text.size() - 5, 5, "\nend\n") != 0) {
    why = "the measuring process (user " + account.name + ") ended without a result";
    return false;
  }
  text.resize(text.size() - 5);
  return true;
}

}  // namespace health

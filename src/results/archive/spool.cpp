/*
 * Moves runs through a directory of hash-named JSON documents. A writer completes and syncs a
 * temporary file, then claims the final name in one step, so simultaneous writers of one run need
 * no lock. The ingest lists the final names, skips those the database has noted, and checks, adds
 * and notes the rest. Failures of system calls are thrown as std::runtime_error with the system's
 * text.
 */
#include "results/archive/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace results::archive {

namespace {

// Takes the error number as an argument so that a caller can save errno before cleanup calls
// overwrite it.
std::runtime_error error(const std::string& what, int number) {
  return std::runtime_error(what + ": " + std::strerror(number));
}

// Accepts exactly 69 characters: 64 lower-case hex digits and the suffix. The length is tested
// first because compare throws when its start lies past the end.
bool is_document_name(const std::string& name) {
  if (name.size() != 64 + 5 || name.compare(64, 5, ".json") != 0) return false;
  return std::all_of(name.begin(), name.begin() + 64,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// write may take fewer bytes than asked, so the loop goes on from what was accepted; an
// interrupted call is repeated.
void write_all(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw error("cannot write " + path, errno);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool write_to_spool(const std::string& dir, const ArchivedRun& run) {
  const std::string name = run.run_hash + ".json";
  const std::string path = dir + "/" + name;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) throw error("cannot use the spool " + dir, errno);
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("the spool " + dir + " is not a directory");
  // An early exit that saves writing a copy; the link below still decides between writers that
  // both get past it. lstat does not follow links, so even a dangling one counts as taken.
  if (lstat(path.c_str(), &st) == 0) return false;
  // A name no other writer picks, on this node or another: the host's and the process's
  // ids and a random number. It begins with a dot and ends .tmp, which no ingest reads.
  char host[256] = {};
  // One byte is held back as the terminator, since a truncated host name may come without one.
  gethostname(host, sizeof host - 1);
  std::random_device random;
  const std::string temporary = dir + "/." + run.run_hash.substr(0, 16) + "." + host + "." + std::to_string(getpid()) +
                                "." + std::to_string(random()) + ".tmp";
  // O_EXCL makes the open fail instead of sharing or truncating a file of that name.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) throw error("cannot write in the spool " + dir, errno);
  try {
    // The data is synced before the final name exists, so that a crash does not leave that name on
    // a partly stored document.
    write_all(fd, to_document(run), temporary);
    if (fsync(fd) != 0) throw error("cannot sync " + temporary, errno);
    if (close(fd) != 0) throw error("cannot write " + temporary, errno);
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  bool written = true;
  // link fails with EEXIST where the name is taken and never replaces it, so exactly one of
  // several writers succeeds.
  if (link(temporary.c_str(), path.c_str()) != 0) {
    const int why = errno;
    if (why == EEXIST) {
      written = false;  // another writer's copy of the same run came first
    } else if (why == EPERM || why == ENOTSUP || why == EOPNOTSUPP || why == EMLINK || why == ENOSYS) {
      // No hard links here: a rename, which may replace a copy that came meanwhile with
      // the same bytes.
      written = lstat(path.c_str(), &st) != 0;
      // Whether the name was free had to be asked before this call, since afterwards it exists
      // either way.
      if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        unlink(temporary.c_str());
        throw error("cannot name " + path, rename_error);
      }
    } else {
      unlink(temporary.c_str());
      throw error("cannot name " + path, why);
    }
  }
  // After a link this drops the second name and the document stays; after a rename there is
  // nothing left to remove, and the failure is ignored.
  unlink(temporary.c_str());
  const int dir_fd = open(dir.c_str(), O_RDONLY);
  if (dir_fd >= 0) {
    fsync(dir_fd);  // the name itself on disk; some file systems refuse a directory's sync
    close(dir_fd);
  }
  return written;
}

std::vector<std::string> spool_documents(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) throw error("cannot read the spool " + dir, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (is_document_name(name)) names.push_back(std::move(name));
  }
  const int why = errno;
  closedir(d);
  if (why != 0) throw error("cannot read the spool " + dir, why);
  // Directory order is unspecified; sorting makes the order of ingest repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_spool_document(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  // O_NOFOLLOW refuses a document that is itself a symbolic link; links among the parent
  // directories are still followed.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) throw error("cannot read " + path, errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int why = errno;
      close(fd);
      throw error("cannot read " + path, why);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

SpoolIngest ingest_spool(Database& db, const std::string& dir) {
  SpoolIngest result;
  for (const std::string& name : spool_documents(dir)) {
    if (db.spool_file_known(name)) {
      ++result.seen;
      continue;
    }
    ArchivedRun run;
    try {
      // A document that cannot be read or parsed, or is misnamed, is recorded in bad and the loop
      // goes on. It is not noted in the database, so the next ingest tries it again.
      run = from_document(read_spool_document(dir, name));
      if (run.run_hash + ".json" != name) throw std::runtime_error("its name is not its run's hash " + run.run_hash);
    } catch (const std::runtime_error& e) {
      result.bad.push_back(dir + "/" + name + ": " + e.what());
      continue;
    }
    // Outside the try block on purpose of control: a database error here ends the whole ingest and
    // reaches the caller, who holds the transaction.
    if (db.add(run))
      ++result.added;
    else
      ++result.kept;
    // Noted also when the run was held already, so the next ingest skips the document without
    // opening it.
    db.note_spool_file(name, run.run_hash);
  }
  return result;
}

}  // namespace results::archive

/*
 * Restricts a database file and its journals to their owner. The journals go first and may be
 * missing; only the file itself is created. The first failure ends the work, with path and reason
 * in *error.
 */
#include "history/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const bool kKeepJournals = false;

namespace {

// Mode 0600 on `path`, made so if missing and `create`.
bool Tighten(const std::string& path, bool create, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    if (!create && errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // 0644 has group and other bits, so it becomes 0600; 0600 is left alone.
  bool ok = fstat(fd, &st) == 0 && ((st.st_mode & 0077) == 0 || fchmod(fd, st.st_mode & 0700) == 0);
  if (!ok) *error = path + ": cannot make it the owner's alone: " + std::strerror(errno);
  close(fd);
  return ok;
}

}  // namespace

bool MakeOwnerOnly(const std::string& path, std::string* error) {
  for (const char* journal : {"-wal", "-shm", "-journal"}) {
    if (!Tighten(path + journal, false, error)) return false;
  }
  return Tighten(path, true, error);
}

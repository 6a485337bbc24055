#include "base/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "base/durable_file.h"

// flock: held by the open file description, dropped when the last
// descriptor of it closes, which the kernel does for a process that dies.
std::unique_ptr<FolderLock> FolderLock::Take(const std::string& folder, std::string* error, bool* held) {
  *held = false;
  const std::string path = PathIn(folder, "tarnplc.lock");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot make " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int failed = errno;
    close(fd);
    *held = failed == EWOULDBLOCK;
    *error = *held ? "another tarnplc is running on " + path : "cannot lock " + path + ": " + std::strerror(failed);
    return nullptr;
  }
  return std::unique_ptr<FolderLock>(new FolderLock(reinterpret_cast<void*>(static_cast<intptr_t>(fd))));
}

FolderLock::~FolderLock() { close(static_cast<int>(reinterpret_cast<intptr_t>(handle_))); }

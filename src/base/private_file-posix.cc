#include "base/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/durable_file.h"

namespace {

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WritePrivateFile(const std::string& folder, const std::string& name, const std::string& content,
                      std::string* error) {
  const std::string temp_name = name + "." + std::to_string(getpid()) + ".tmp";
  const std::string temp = PathIn(folder, temp_name);
  // A leftover of this process id, from a run that died mid-write, may have
  // been made by anyone: it is never written into.
  unlink(temp.c_str());
  // 0600 from the start; the umask can only take bits away.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  bool written = WriteAll(fd, content) && fsync(fd) == 0;
  const int write_errno = errno;
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(temp.c_str());
    *error = "cannot write " + temp + ": " + std::strerror(write_errno);
    return false;
  }
  const std::string path = PathIn(folder, name);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot put " + path + " in place: " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

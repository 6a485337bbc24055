#include "base/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

size_t ReadUpTo(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t WriteUpTo(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::string TempName(const std::string& name, long pid) {
  return name + "." + std::to_string(pid) + ".tmp";
}

// Removes the temporary files of `name` whose process is gone.
void RemoveStaleTemps(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const std::string prefix = name + ".";
  while (const dirent* entry = readdir(dir)) {
    const std::string entry_name = entry->d_name;
    if (entry_name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = entry_name.c_str() + prefix.size();
    char* end = nullptr;
    long pid = std::strtol(digits, &end, 10);
    if (end == digits || pid <= 0 || TempName(name, pid) != entry_name) continue;
    if (pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlink(PathIn(folder, entry_name).c_str());
    }
  }
  closedir(dir);
}

}  // namespace

std::optional<size_t> ReadFileForUpdate(const std::string& folder, const std::string& name,
                                        uint8_t* data, size_t size) {
  // O_NONBLOCK keeps a fifo of that name from hanging the call.
  int fd = open(PathIn(folder, name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t got = ReadUpTo(fd, data, size);
  close(fd);
  return got;
}

ReplaceOutcome ReplaceFileDurably(const std::string& folder, const std::string& name,
                                  const uint8_t* data, size_t size) {
  const std::string path = PathIn(folder, name);
  // A file that exists but may not be written to (read-only, a folder) stays.
  int existing = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (existing < 0 && errno != ENOENT) return ReplaceOutcome::kNotCreated;
  if (existing >= 0) close(existing);

  RemoveStaleTemps(folder, name);
  const std::string temp = PathIn(folder, TempName(name, getpid()));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return ReplaceOutcome::kNotCreated;
  bool whole = WriteUpTo(fd, data, size) == size;
  // Only bytes that reached the disk count as written.
  whole = whole && fsync(fd) == 0;
  whole = (close(fd) == 0) && whole;
  if (!whole) {
    unlink(temp.c_str());
    return ReplaceOutcome::kShort;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return ReplaceOutcome::kNotCreated;
  }
  // Make the rename itself survive a power cut; a folder that cannot be
  // synced does not undo a rename that already happened.
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return ReplaceOutcome::kWhole;
}

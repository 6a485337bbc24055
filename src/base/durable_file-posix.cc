/*
 * Carries out the file steps of ReplaceFileDurably with POSIX calls, together with the read that
 * goes with them. PosixNewFile owns the descriptor that NewFile::Create opens, and its bytes go
 * through Write, Flush and Close before RenameOver puts them under the real name. FlushFolder
 * comes last, because fsync on the file does not promise that its entry in the folder is on the
 * disk. RemoveFile and FlushFolder drop their errors, so a caller cannot learn of them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "base/durable_file.h"
#include "base/durable_file_steps.h"

namespace {

size_t ReadUpTo(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the loop just as end of file does, so the caller gets the count read before
    // it. An empty fifo opened without blocking ends up here too, with 0.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

class PosixNewFile : public NewFile {
 public:
  explicit PosixNewFile(int fd) : fd_(fd) {}
  ~PosixNewFile() override { Close(); }

  bool Write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done == size;
  }
  bool Flush() override { return fsync(fd_) == 0; }
  bool Close() override {
    if (fd_ < 0) return true;
    bool closed = close(fd_) == 0;
    // Forgets the descriptor even if close failed, so that the destructor cannot close a number
    // the system has since given to another file.
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

// The pointer may lead into `folder`, so it lasts only as long as that string.
const char* FolderOrHere(const std::string& folder) { return folder.empty() ? "." : folder.c_str(); }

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

bool MayReplace(const std::string& folder, const std::string& name) {
  int existing = open(PathIn(folder, name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Only a missing file may be created freely; any other error, such as EISDIR for a folder,
  // refuses the replacement.
  if (existing < 0) return errno == ENOENT;
  close(existing);
  return true;
}

std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(FolderOrHere(folder));
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    if (std::string(entry->d_name).compare(0, prefix.size(), prefix) == 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

bool ProcessEnded(unsigned long pid) {
  // Beyond pid_t a number would name a process group, or wrap.
  if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
  // Signal 0 is checked but not delivered. EPERM means that the process exists, so only ESRCH
  // counts as ended.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void RemoveFile(const std::string& folder, const std::string& name) {
  unlink(PathIn(folder, name).c_str());
}

std::unique_ptr<NewFile> NewFile::Create(const std::string& folder, const std::string& name, FileAccess access) {
  const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : access == FileAccess::kGroupReads ? 0640 : 0666;
  // O_TRUNC empties a leftover file with this process's own id, which RemoveStaleTemps passes
  // over.
  int fd = open(PathIn(folder, name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  // A file of that name that was there already kept its own mode, and the
  // umask may have taken the group's read away.
  if (access != FileAccess::kFolderDefault && fchmod(fd, mode) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixNewFile>(fd);
}

bool RenameOver(const std::string& folder, const std::string& from, const std::string& to) {
  return rename(PathIn(folder, from).c_str(), PathIn(folder, to).c_str()) == 0;
}

void FlushFolder(const std::string& folder) {
  int dir = open(FolderOrHere(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

#ifndef TARNPLC_BASE_FOLDER_LOCK_H_
#define TARNPLC_BASE_FOLDER_LOCK_H_

#include <memory>
#include <string>

// One program per folder: the file "tarnplc.lock" in it, held locked for the
// life of the holder. The lock belongs to the open file, so the system lets
// go of it when the process ends in any way (a crash or SIGKILL included)
// and a stale file never locks the next program out.
class FolderLock {
 public:
  // The folder's lock, or nullptr with the reason in *error and *held set
  // when another process holds it (clear when the file cannot be made, as in
  // a folder that may not be written). An empty folder is the working folder.
  static std::unique_ptr<FolderLock> Take(const std::string& folder, std::string* error, bool* held);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(void* handle) : handle_(handle) {}
  void* handle_;  // the open lock file, as the platform keeps it
};

#endif  // TARNPLC_BASE_FOLDER_LOCK_H_

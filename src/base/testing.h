#ifndef TARNPLC_BASE_TESTING_H_
#define TARNPLC_BASE_TESTING_H_

// For tests: folders, file size limits and processes, the same on every
// platform (testing-<platform>.cc).

#include <cstddef>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The names in it, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

// While the object lives, a file this process writes stops growing at `bytes`
// bytes, as on a full disk. Where the system has no such limit, works() is
// false and the test that needs it is skipped.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool works() const { return works_; }

 private:
  bool works_ = false;
};

// A process that runs, doing nothing, while the object lives.
class RunningProcess {
 public:
  RunningProcess();
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  long id() const { return id_; }

 private:
  long id_ = 0;
  void* handle_ = nullptr;  // where the system keeps one
};

// The id of this process, and of a process that has run and ended.
long OwnProcessId();
long EndedProcessId();

#endif  // TARNPLC_BASE_TESTING_H_

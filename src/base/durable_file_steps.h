#ifndef TARNPLC_BASE_DURABLE_FILE_STEPS_H_
#define TARNPLC_BASE_DURABLE_FILE_STEPS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/durable_file.h"

// The system calls under ReplaceFileDurably (durable_file.h), one file per
// platform (durable_file-<platform>.cc); durable_file.cc puts them in order.
// Each names a file by its folder (empty: the working folder) and its name.

// False when "<folder>/<name>" exists but may not be written to (read-only,
// a folder, a device), so that it stays as it is.
bool MayReplace(const std::string& folder, const std::string& name);

// The names in `folder` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix);

unsigned long CurrentProcessId();
// True when no process with this id runs any more; a process that we may
// not look at counts as running.
bool ProcessEnded(unsigned long pid);

void RemoveFile(const std::string& folder, const std::string& name);

// A new file that no one else writes into, made for the temporary copy: a
// link planted under its name is never followed.
class NewFile {
 public:
  virtual ~NewFile() = default;  // closes it if Close was not called
  // Null when the file cannot be made.
  static std::unique_ptr<NewFile> Create(const std::string& folder, const std::string& name, FileAccess access);
  // False unless every byte was written.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  // True once what was written is on the disk.
  virtual bool Flush() = 0;
  virtual bool Close() = 0;
};

// Renames `from` over `to` within `folder` in one step.
bool RenameOver(const std::string& folder, const std::string& from, const std::string& to);

// Puts the folder's own entries (a rename in it) on the disk, where the
// system does not do so with the rename.
void FlushFolder(const std::string& folder);

#endif  // TARNPLC_BASE_DURABLE_FILE_STEPS_H_

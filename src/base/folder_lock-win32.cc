#include "base/folder_lock.h"

#include <windows.h>

#include "base/durable_file.h"
#include "base/text-win32.h"

// A handle opened without sharing: no other process can open the file while
// it is open, and the system closes it when the process ends.
std::unique_ptr<FolderLock> FolderLock::Take(const std::string& folder, std::string* error, bool* held) {
  *held = false;
  const std::string path = PathIn(folder, "tarnplc.lock");
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD failed = GetLastError();
    *held = failed == ERROR_SHARING_VIOLATION || failed == ERROR_LOCK_VIOLATION;
    *error = *held ? "another tarnplc is running on " + path
                 : "cannot lock " + path + " (error " + std::to_string(failed) + ")";
    return nullptr;
  }
  return std::unique_ptr<FolderLock>(new FolderLock(file));
}

FolderLock::~FolderLock() { CloseHandle(static_cast<HANDLE>(handle_)); }

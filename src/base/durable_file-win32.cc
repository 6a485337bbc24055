#include "base/durable_file.h"
#include "base/wide_text-win32.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

namespace {

// Closes a file handle when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool Close() {
    if (!valid()) return true;
    bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// Readers share the file with everyone, deletion (the rename over it) included.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring TempName(const std::wstring& name, DWORD pid) {
  return name + L"." + std::to_wstring(pid) + L".tmp";
}

// True when no process with this id runs any more. A process that exists but
// may not be opened by us (another user's, or a protected one) counts as
// running: its file is left alone.
bool ProcessEnded(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // A process that has ended lives on as long as someone holds a handle to it.
  bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

// Removes the temporary files of `name` whose process has ended.
void RemoveStaleTemps(const std::wstring& folder, const std::wstring& name) {
  const std::wstring prefix = name + L".";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + prefix + L"*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring entry = found.cFileName;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const wchar_t* digits = entry.c_str() + prefix.size();
    if (!std::iswdigit(*digits)) continue;
    wchar_t* end = nullptr;
    unsigned long pid = std::wcstoul(digits, &end, 10);
    if (pid == 0 || pid > MAXDWORD || TempName(name, static_cast<DWORD>(pid)) != entry) continue;
    if (pid != GetCurrentProcessId() && ProcessEnded(static_cast<DWORD>(pid))) {
      DeleteFileW((folder + entry).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The folder as a prefix for names: empty for the working folder.
std::wstring FolderPrefix(const std::string& folder) {
  std::wstring wide = WideFromUtf8(folder);
  if (!wide.empty() && wide.back() != L'/' && wide.back() != L'\\') wide += L'\\';
  return wide;
}

}  // namespace

std::optional<size_t> ReadFileForUpdate(const std::string& folder, const std::string& name,
                                        uint8_t* data, size_t size) {
  FileHandle file(CreateFileW((FolderPrefix(folder) + WideFromUtf8(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                              kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  // Only a file on disk: a device of that name (CON, NUL, COM1) is none.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    DWORD want = size - done > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size - done);
    if (!ReadFile(file.get(), data + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

ReplaceOutcome ReplaceFileDurably(const std::string& folder, const std::string& name,
                                  const uint8_t* data, size_t size) {
  const std::wstring prefix = FolderPrefix(folder);
  const std::wstring wide_name = WideFromUtf8(name);
  const std::wstring path = prefix + wide_name;
  // A file that exists but may not be written to (read-only, a folder) stays.
  {
    FileHandle existing(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!existing.valid() && GetLastError() != ERROR_FILE_NOT_FOUND) return ReplaceOutcome::kNotCreated;
    if (existing.valid() && GetFileType(existing.get()) != FILE_TYPE_DISK) {
      return ReplaceOutcome::kNotCreated;
    }
  }

  RemoveStaleTemps(prefix, wide_name);
  const std::wstring temp = prefix + TempName(wide_name, GetCurrentProcessId());
  // Not shared while it is written; a link planted under its name is
  // replaced, never followed.
  FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return ReplaceOutcome::kNotCreated;
  size_t done = 0;
  while (done < size) {
    DWORD wrote = 0;
    DWORD want = size - done > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size - done);
    if (!WriteFile(file.get(), data + done, want, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  // Only bytes that reached the disk count as written.
  bool whole = done == size && FlushFileBuffers(file.get());
  whole = file.Close() && whole;
  if (!whole) {
    DeleteFileW(temp.c_str());
    return ReplaceOutcome::kShort;
  }
  // Write-through: the call returns once the rename itself is on the disk.
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return ReplaceOutcome::kNotCreated;
  }
  return ReplaceOutcome::kWhole;
}

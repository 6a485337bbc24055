#include <windows.h>

#include "base/durable_file.h"
#include "base/durable_file_steps.h"
#include "base/owner_only-win32.h"
#include "base/text-win32.h"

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

// The folder as a prefix for names: empty for the working folder.
std::wstring FolderPrefix(const std::string& folder) {
  std::wstring wide = WideFromUtf8(folder);
  if (!wide.empty() && wide.back() != L'/' && wide.back() != L'\\') wide += L'\\';
  return wide;
}

std::wstring Path(const std::string& folder, const std::string& name) {
  return FolderPrefix(folder) + WideFromUtf8(name);
}

class Win32NewFile : public NewFile {
 public:
  explicit Win32NewFile(HANDLE handle) : file_(handle) {}

  bool Write(const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      DWORD wrote = 0;
      DWORD want = size - done > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size - done);
      if (!WriteFile(file_.get(), data + done, want, &wrote, nullptr) || wrote == 0) break;
      done += wrote;
    }
    return done == size;
  }
  bool Flush() override { return FlushFileBuffers(file_.get()) != 0; }
  bool Close() override { return file_.Close(); }

 private:
  FileHandle file_;
};

}  // namespace

std::optional<size_t> ReadFileForUpdate(const std::string& folder, const std::string& name,
                                        uint8_t* data, size_t size) {
  FileHandle file(CreateFileW(Path(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

bool MayReplace(const std::string& folder, const std::string& name) {
  FileHandle existing(CreateFileW(Path(folder, name).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!existing.valid()) return GetLastError() == ERROR_FILE_NOT_FOUND;
  return GetFileType(existing.get()) == FILE_TYPE_DISK;
}

std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((Path(folder, prefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = Utf8FromWide(found.cFileName);
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

bool ProcessEnded(unsigned long pid) {
  if (pid == 0 || pid > MAXDWORD) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // A process that has ended lives on as long as someone holds a handle to it.
  bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

void RemoveFile(const std::string& folder, const std::string& name) { DeleteFileW(Path(folder, name).c_str()); }

std::unique_ptr<NewFile> NewFile::Create(const std::string& folder, const std::string& name, FileAccess access) {
  OwnerOnlySecurity owner_only(false);
  SECURITY_ATTRIBUTES* security = nullptr;
  if (access != FileAccess::kFolderDefault) {
    security = owner_only.get();
    if (!security) return nullptr;
  }
  // Not shared while it is written; a link planted under its name is
  // replaced, never followed. The access list takes effect as the file is
  // made; the temporary file never exists before (stale ones are removed).
  HANDLE handle = CreateFileW(Path(folder, name).c_str(), GENERIC_WRITE, 0, security, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32NewFile>(handle);
}

bool RenameOver(const std::string& folder, const std::string& from, const std::string& to) {
  // Write-through: the call returns once the rename itself is on the disk.
  return MoveFileExW(Path(folder, from).c_str(), Path(folder, to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// MoveFileEx's write-through already put the rename on the disk.
void FlushFolder(const std::string&) {}

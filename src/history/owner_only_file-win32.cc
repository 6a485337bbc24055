#include "history/owner_only_file.h"

#include <aclapi.h>
#include <windows.h>

#include "base/owner_only-win32.h"
#include "base/text-win32.h"

const bool kKeepJournals = true;

namespace {

// `path` made with an access list naming the user alone, or its list
// replaced by that one if it exists.
bool Tighten(const std::string& path, OwnerOnlySecurity& security, std::string* error) {
  const std::wstring wide = WideFromUtf8(path);
  HANDLE handle = CreateFileW(wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              security.get(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = path + ": cannot open it (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  CloseHandle(handle);
  if (made) return true;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD status = ERROR_INVALID_SECURITY_DESCR;
  if (GetSecurityDescriptorDacl(security.get()->lpSecurityDescriptor, &present, &dacl, &defaulted) && present) {
    status = SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   dacl, nullptr);
  }
  if (status != ERROR_SUCCESS) {
    *error = path + ": cannot make it the user's alone (error " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace

bool MakeOwnerOnly(const std::string& path, std::string* error) {
  OwnerOnlySecurity security(false);
  if (!security.get()) {
    *error = path + ": no access list for the user alone";
    return false;
  }
  // SQLite makes its journals with the folder's access: they are made here
  // and kept (kKeepJournals). A stale -journal is only tightened.
  if (!Tighten(path, security, error) || !Tighten(path + "-wal", security, error) ||
      !Tighten(path + "-shm", security, error)) {
    return false;
  }
  const std::string journal = path + "-journal";
  if (GetFileAttributesW(WideFromUtf8(journal).c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  return Tighten(journal, security, error);
}

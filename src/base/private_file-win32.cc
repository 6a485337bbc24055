#include "base/private_file.h"

#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <vector>

#include "base/durable_file.h"
#include "base/text-win32.h"

namespace {

// The SDDL name of the user this process runs as ("S-1-5-21-..."), or empty.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  std::wstring sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  LPWSTR text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

std::string LastError(const std::string& what) {
  return what + " (error " + std::to_string(GetLastError()) + ")";
}

bool WriteAll(HANDLE file, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    DWORD wrote = 0;
    DWORD want = content.size() - done > MAXDWORD ? MAXDWORD : static_cast<DWORD>(content.size() - done);
    if (!WriteFile(file, content.data() + done, want, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

}  // namespace

bool WritePrivateFile(const std::string& folder, const std::string& name, const std::string& content,
                      std::string* error) {
  const std::string temp = PathIn(folder, name + "." + std::to_string(GetCurrentProcessId()) + ".tmp");
  const std::string path = PathIn(folder, name);
  const std::wstring wide_temp = WideFromUtf8(temp);
  const std::wstring sid = CurrentUserSid();
  if (sid.empty()) {
    *error = LastError("cannot tell which user this is");
    return false;
  }
  // Full access for this user alone, nothing inherited from the folder. The
  // rename keeps it: a file moved within a volume keeps its own access list.
  const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
  SECURITY_ATTRIBUTES security = {};
  security.nLength = sizeof security;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &security.lpSecurityDescriptor, nullptr)) {
    *error = LastError("cannot make an access list");
    return false;
  }
  // A leftover of this process id, from a run that died mid-write, may have
  // been made by anyone: it is never written into.
  DeleteFileW(wide_temp.c_str());
  HANDLE file = CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(security.lpSecurityDescriptor);
  if (file == INVALID_HANDLE_VALUE) {
    *error = LastError("cannot create " + temp);
    return false;
  }
  bool written = WriteAll(file, content) && FlushFileBuffers(file);
  if (!written) *error = LastError("cannot write " + temp);
  if (!CloseHandle(file) && written) {
    written = false;
    *error = LastError("cannot write " + temp);
  }
  if (written && !MoveFileExW(wide_temp.c_str(), WideFromUtf8(path).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = false;
    *error = LastError("cannot put " + path + " in place");
  }
  if (!written) DeleteFileW(wide_temp.c_str());
  return written;
}

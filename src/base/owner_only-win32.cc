/*
 * Turns the SID of the process token's user into an SDDL string, and that into a security
 * descriptor the object owns until its destructor frees it. A failed step leaves the descriptor
 * null, which is how get() tells failure.
 */
#include "base/owner_only-win32.h"

#include <sddl.h>

#include <vector>

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  std::wstring sid;
  DWORD size = 0;
  // This call only asks for the size: a SID varies in length.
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

OwnerOnlySecurity::OwnerOnlySecurity(bool folder) {
  attributes_.nLength = sizeof attributes_;
  const std::wstring sid = CurrentUserSid();
  if (sid.empty()) return;
  // P: protected, nothing inherited from above; OICI: passed on to files and
  // folders made inside.
  const std::wstring sddl = std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
  // For a folder and a SID S the string is "D:P(A;OICI;FA;;;S)".
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &attributes_.lpSecurityDescriptor, nullptr)) {
    attributes_.lpSecurityDescriptor = nullptr;
  }
}

OwnerOnlySecurity::~OwnerOnlySecurity() { LocalFree(attributes_.lpSecurityDescriptor); }

/*
 * Checks WritePrivateFile by what it leaves behind: the content, the folder's entries and the
 * access list as Windows reports it. The first test replaces an existing file; the second expects
 * a failure whose message holds the path.
 */
#include "base/private_file.h"

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testing.h"
#include "base/text-win32.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's access list lets in this process's user and no one else (the
// system itself, which reads every file, aside), though the folder lets
// everyone in.
TEST(PrivateFileWin32, OnlyTheUserMayReadIt) {
  TempFolder folder;
  const std::string path = folder.path() + "\\key.pem";
  // Made with the folder's defaults: had the replacement kept this file's list, the checks below
  // would see it.
  std::ofstream(path) << "old";
  std::string error;
  ASSERT_TRUE(WritePrivateFile(folder.path(), "key.pem", "secret\n", &error)) << error;
  EXPECT_EQ(Contents(path), "secret\n");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"key.pem"});

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // The TOKEN_USER put here points to a SID stored in the same buffer, so the buffer must last
  // through the comparisons.
  BYTE user[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size));

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(WideFromUtf8(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  // A null list grants everyone full access, so it must not pass for an empty one.
  ASSERT_NE(dacl, nullptr);
  bool user_let_in = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // The SID begins in this field and runs on past the struct, so the field's address is the
    // SID's.
    PSID sid = &allowed->SidStart;
    const bool is_user = EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    user_let_in = user_let_in || is_user;
    EXPECT_TRUE(is_user || EqualSid(sid, system)) << "entry " << i << " lets in someone else";
  }
  // A list with no allowing entries would get through the loop unnoticed.
  EXPECT_TRUE(user_let_in);
  // dacl points into this block and is gone with it.
  LocalFree(descriptor);
}

TEST(PrivateFileWin32, MissingFolderSaysWhy) {
  TempFolder folder;
  std::string error;
  EXPECT_FALSE(WritePrivateFile(folder.path() + "\\missing", "key.pem", "secret", &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace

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
  std::ifstream in(WideFromUtf8(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's access list names one user, this process's, and inherits
// nothing from the folder, which lets everyone in.
TEST(PrivateFileWin32, OnlyTheUserMayReadIt) {
  TempFolder folder;
  const std::string path = folder.path() + "\\key.pem";
  std::ofstream(WideFromUtf8(path)) << "old";
  std::string error;
  ASSERT_TRUE(WritePrivateFile(folder.path(), "key.pem", "secret\n", &error)) << error;
  EXPECT_EQ(Contents(path), "secret\n");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"key.pem"});

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(WideFromUtf8(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE buffer[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  CloseHandle(token);
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
  LocalFree(descriptor);
}

TEST(PrivateFileWin32, MissingFolderSaysWhy) {
  TempFolder folder;
  std::string error;
  EXPECT_FALSE(WritePrivateFile(folder.path() + "\\missing", "key.pem", "secret", &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace

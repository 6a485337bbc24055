#include "base/owner_only-win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "base/durable_file.h"
#include "base/testing.h"
#include "base/text-win32.h"

namespace {

// The access list of a file: the SIDs its entries allow, and how many
// entries do something else.
struct AccessList {
  std::vector<std::wstring> allowed;
  int others = 0;  // entries that allow no one or deny
};

AccessList AccessListOf(const std::string& path) {
  AccessList list;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  std::wstring wide = WideFromUtf8(path);
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return list;
  }
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ++list.others;
      continue;
    }
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &text)) {
      list.allowed.push_back(text);
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  return list;
}

// A file for its owner alone lets the user alone in (Wine shows the system
// beside the user whatever was set), also when it replaces a file made with
// the folder's defaults.
TEST(OwnerOnlyWin32, FilesForTheOwnerAloneNameTheUserAlone) {
  TempFolder folder;
  const uint8_t data[] = {'x'};
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "open", data, 1), ReplaceOutcome::kWhole);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "open", data, 1, FileAccess::kOwnerOnly), ReplaceOutcome::kWhole);
  const std::wstring user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  AccessList list = AccessListOf(PathIn(folder.path(), "open"));
  EXPECT_NE(std::find(list.allowed.begin(), list.allowed.end(), user), list.allowed.end());
  for (const std::wstring& sid : list.allowed) {
    EXPECT_TRUE(sid == user || sid == L"S-1-5-18") << Utf8FromWide(sid);
  }
  EXPECT_EQ(list.others, 0);
}

}  // namespace

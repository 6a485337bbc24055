#include "account/accounts.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/durable_file.h"
#include "base/testing.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(Accounts, NoFileIsNoAccounts) {
  TempFolder folder;
  std::string error;
  std::optional<std::vector<Account>> accounts = ReadAccounts(folder.path(), &error);
  ASSERT_TRUE(accounts) << error;
  EXPECT_TRUE(accounts->empty());
}

// What is written is read back, each password checked against its own hash
// only; the file holds argon2id hashes and no password.
TEST(Accounts, WrittenAccountsReadBackAndCheckTheirPasswords) {
  TempFolder folder;
  const std::vector<Account> written = {
      {"vera", Role::kViewer, HashPassword("vera's secret")},
      {"ada.admin_2-x", Role::kAdmin, HashPassword("口令 with spaces")},
  };
  std::string error;
  ASSERT_TRUE(WriteAccounts(folder.path(), written, &error)) << error;
  std::optional<std::vector<Account>> read = ReadAccounts(folder.path(), &error);
  ASSERT_TRUE(read) << error;
  ASSERT_EQ(read->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*read)[i].name, written[i].name);
    EXPECT_EQ((*read)[i].role, written[i].role);
    EXPECT_EQ((*read)[i].hash.compare(0, 10, "$argon2id$"), 0) << (*read)[i].hash;
  }
  EXPECT_TRUE(PasswordMatches((*read)[0].hash, "vera's secret"));
  EXPECT_FALSE(PasswordMatches((*read)[0].hash, "vera's secreT"));
  EXPECT_FALSE(PasswordMatches((*read)[0].hash, "口令 with spaces"));
  EXPECT_TRUE(PasswordMatches((*read)[1].hash, "口令 with spaces"));
  EXPECT_FALSE(PasswordMatches((*read)[1].hash, ""));
  // Salted afresh: one password, two hashes.
  EXPECT_NE(HashPassword("same"), HashPassword("same"));
}

// New hashes at OWASP's least cost for an interactive login; a hash an
// earlier version made at libsodium's "interactive" 64 MiB keeps matching
// with its own parameters.
TEST(Accounts, NewHashesCost19MiBAndOldOnesStillMatch) {
  const std::string fresh = HashPassword("p");
  EXPECT_EQ(fresh.compare(0, 31, "$argon2id$v=19$m=19456,t=2,p=1$"), 0) << fresh;
  const std::string old =
      "$argon2id$v=19$m=65536,t=2,p=1$EgAugIhqSzXTDW71weWELA$HOHSTLLdsuMlT2oNXtxFNO4oGk42aXajywhkvQFSgCA";
  EXPECT_TRUE(PasswordMatches(old, "zuvor-gesetzt 旧"));
  EXPECT_FALSE(PasswordMatches(old, "zuvor-gesetzt"));
  EXPECT_FALSE(PasswordMatchesNoAccount("zuvor-gesetzt 旧"));
  EXPECT_FALSE(PasswordMatchesNoAccount(""));
}

// A file half understood gives no accounts at all, never some of them.
TEST(Accounts, AFileThatIsNotOursIsAnError) {
  const std::string hash = HashPassword("x");
  const std::string cases[] = {
      "",
      "tarnplc accounts 2\n",
      "vera viewer " + hash + "\n",
      "tarnplc accounts 1\nvera viewer\n",
      "tarnplc accounts 1\nvera root " + hash + "\n",
      "tarnplc accounts 1\nvera station " + hash + "\n",
      "tarnplc accounts 1\nve:ra viewer " + hash + "\n",
      "tarnplc accounts 1\nvera viewer $argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA\n",
      "tarnplc accounts 1\nvera viewer " + hash + " extra\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    TempFolder folder;
    WriteText(PathIn(folder.path(), kAccountsFileName), text);
    std::string error;
    EXPECT_FALSE(ReadAccounts(folder.path(), &error));
    EXPECT_NE(error.find(kAccountsFileName), std::string::npos) << error;
  }
}

TEST(Accounts, NamesAreShortAndPlain) {
  for (const char* good : {"a", "Vera", "op.1", "night_shift", "x-2", "abcdefghijklmnopqrstuvwxyz012345"}) {
    EXPECT_TRUE(ValidAccountName(good)) << good;
  }
  for (const char* bad : {"", "has space", "colon:", "新用户", "abcdefghijklmnopqrstuvwxyz0123456", "a\nb"}) {
    EXPECT_FALSE(ValidAccountName(bad)) << bad;
  }
}

}  // namespace

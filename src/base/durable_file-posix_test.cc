#include "base/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>

#include "base/testing.h"

namespace {

TEST(DurableFilePosix, FifoDoesNotHoldTheReadUp) {
  TempFolder folder;
  ASSERT_EQ(mkfifo((folder.path() + "/data").c_str(), 0600), 0);
  uint8_t read[4];
  EXPECT_EQ(ReadFileForUpdate(folder.path(), "data", read, sizeof read), 0u);
}

// A file for its owner alone is so from its first byte, whatever the umask
// and whatever mode a file of that name had before; the others keep the
// system's defaults. A file the group reads is 0640 even under a umask that
// takes the group's read away.
TEST(DurableFilePosix, AccessModesHoldWhateverTheUmask) {
  TempFolder folder;
  const uint8_t data[] = {'x'};
  const mode_t old_mask = umask(0);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "open", data, 1), ReplaceOutcome::kWhole);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "mine", data, 1, FileAccess::kOwnerOnly), ReplaceOutcome::kWhole);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "open", data, 1, FileAccess::kOwnerOnly), ReplaceOutcome::kWhole);
  umask(0077);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "ours", data, 1, FileAccess::kGroupReads), ReplaceOutcome::kWhole);
  umask(old_mask);
  for (const auto& [name, mode] : {std::pair<const char*, mode_t>{"mine", 0600}, {"open", 0600}, {"ours", 0640}}) {
    struct stat st;
    ASSERT_EQ(stat((folder.path() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, mode) << name;
  }
}

}  // namespace

#include "base/durable_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes kOld = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Bytes kNew = {'n', 'e', 'w'};

// Each test gets a fresh folder.
class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  std::string FilePath() const { return dir + "/data"; }
  Bytes FileBytes() const {
    std::ifstream in(FilePath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Put(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> Entries() const { return folder.Entries(); }
  ReplaceOutcome Replace(const Bytes& bytes) const {
    return ReplaceFileDurably(dir, "data", bytes.data(), bytes.size());
  }

  TempFolder folder;
  const std::string dir = folder.path();
};

TEST_F(DurableFileTest, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  ASSERT_EQ(Replace(kOld), ReplaceOutcome::kWhole) << "a missing file is created";
  EXPECT_EQ(FileBytes(), kOld);
  ASSERT_EQ(Replace(kNew), ReplaceOutcome::kWhole);
  EXPECT_EQ(FileBytes(), kNew) << "nothing of the longer old content is left";
  EXPECT_EQ(Entries(), std::vector<std::string>{"data"});

  uint8_t read[8] = {};
  EXPECT_EQ(ReadFileForUpdate(dir, "data", read, sizeof read), 3u) << "a short file reads short";
  EXPECT_EQ(Bytes(read, read + 3), kNew);
  Put("data", kOld);
  EXPECT_EQ(ReadFileForUpdate(dir, "data", read, sizeof read), sizeof read) << "at most the room";
  EXPECT_EQ(Bytes(read, read + 8), Bytes(kOld.begin(), kOld.begin() + 8));
  EXPECT_EQ(ReadFileForUpdate(dir + "/", "data", read, sizeof read), sizeof read);
}

TEST_F(DurableFileTest, WhatCannotBeReplacedStaysAsItIs) {
  uint8_t read[4];
  EXPECT_EQ(ReadFileForUpdate(dir, "data", read, sizeof read), std::nullopt) << "missing";

  // A folder of that name can be neither read for update nor replaced.
  ASSERT_TRUE(fs::create_directory(FilePath()));
  EXPECT_EQ(ReadFileForUpdate(dir, "data", read, sizeof read), std::nullopt);
  EXPECT_EQ(Replace(kNew), ReplaceOutcome::kNotCreated);
  EXPECT_TRUE(fs::is_directory(FilePath()));
  EXPECT_EQ(Entries(), std::vector<std::string>{"data"});

  EXPECT_EQ(ReplaceFileDurably(dir + "/missing", "data", kNew.data(), kNew.size()),
            ReplaceOutcome::kNotCreated);
  EXPECT_FALSE(fs::exists(dir + "/missing"));
}

// A file size limit of 5 bytes makes the write stop short, as a full disk
// would; the old file must survive whole and no temporary file remain.
TEST_F(DurableFileTest, ShortWriteKeepsTheOldFile) {
  Put("data", kOld);
  const Bytes longer(10, 'x');
  ReplaceOutcome outcome;
  {
    FileSizeLimit limit(5);
    if (!limit.works()) GTEST_SKIP() << "no file size limit on this system";
    outcome = Replace(longer);
  }

  EXPECT_EQ(outcome, ReplaceOutcome::kShort);
  EXPECT_EQ(FileBytes(), kOld);
  EXPECT_EQ(Entries(), std::vector<std::string>{"data"});
}

TEST_F(DurableFileTest, OwnStaleTemporaryFileIsReplaced) {
  // A process that died mid-write left its temporary file behind; a later
  // process with the same id must not be stopped by it.
  Put("data." + std::to_string(OwnProcessId()) + ".tmp", {'p', 'a', 'r', 't'});
  EXPECT_EQ(Replace(kNew), ReplaceOutcome::kWhole);
  EXPECT_EQ(Entries(), std::vector<std::string>{"data"});
}

TEST_F(DurableFileTest, TemporaryFilesOfEndedProcessesAreRemoved) {
  // A child that has ended stands for a process killed mid-write; a living
  // process's file and unrelated names stay.
  const long gone = EndedProcessId();
  ASSERT_GT(gone, 0);
  RunningProcess living;
  ASSERT_GT(living.id(), 0);
  const std::string alive = "data." + std::to_string(living.id()) + ".tmp";
  Put("data." + std::to_string(gone) + ".tmp", {'p'});
  Put(alive, {'l', 'i', 'v', 'e'});
  Put("data.backup", {'m', 'i', 'n', 'e'});
  Put("data.x" + std::to_string(gone) + ".tmp", {'m', 'i', 'n', 'e'});
  Put("other." + std::to_string(gone) + ".tmp", {'m', 'i', 'n', 'e'});
  EXPECT_EQ(Replace(kNew), ReplaceOutcome::kWhole);
  std::vector<std::string> expected = {"data", alive, "data.backup",
                                       "data.x" + std::to_string(gone) + ".tmp",
                                       "other." + std::to_string(gone) + ".tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(), expected);
}

}  // namespace

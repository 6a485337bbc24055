/*
 * Drives the two menu commands through RunHandler against a real "config" in a temporary folder,
 * then compares the reply text, the notices and the bytes on disk. Most tests plant a file first,
 * run a command and look at what is left. The failure tests make the path unusable or limit the
 * file size, and check that nothing half-written stays behind. The last test calls the read and
 * write functions directly, without JSON.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing.h"
#include "command/encoding.h"
#include "command/run_handler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Protocol 1, "COM1" from offset 2 with zeros up to offset 17, count 1, device 1, then C0 A8 02 C9
// for 192.168.2.201.
const Bytes kDefaultRecord = {0x01, 0x00, 0x43, 0x4F, 0x4D, 0x31, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x01, 0x00, 0xC0, 0xA8, 0x02, 0xC9};

// Compared as exact text, so member order and the lack of spaces matter as much as the values.
const char kDefaultReply[] =
    R"({"protocol_sel":1,"com_sel":"COM1","devqty_sel":1,"devid_sel":1,)"
    R"("ip_byte3":192,"ip_byte2":168,"ip_byte1":2,"ip_byte0":201,"res":"success","op":"read_menu"})";
const char kWriteSuccess[] = R"({"res":"success","op":"write_menu"})";
const char kWriteFail[] = R"({"res":"fail","op":"write_menu"})";

// Each test gets a fresh folder for "config".
class SettingsTest : public ::testing::Test {
 protected:
  // With an empty folder name ConfigPath() would be "/config" at the root of the disk, so the test
  // stops before its body runs.
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  std::string ConfigPath() const { return dir + "/config"; }

  // A missing file also gives an empty vector, so an empty result does not prove that the file
  // exists.
  Bytes FileBytes() const {
    std::ifstream in(ConfigPath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Truncates, so a shorter file leaves no tail of the previous one. The stream closes on return,
  // before a command reads the file.
  void PutFile(const Bytes& bytes) const {
    std::ofstream out(ConfigPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Only "config" may be left in the folder: no temporary files.
  std::vector<std::string> FolderEntries() const { return folder.Entries(); }

  // Reads `workdir` at each call, so a test can point the commands elsewhere between runs.
  HandlerResult Run(const std::string& text) {
    static const HandlerRow<const std::string> kRows[] = {{"read_menu", ReadMenu},
                                                          {"write_menu", WriteMenu}};
    return RunHandler(kRows, workdir, text);
  }

  // The order of these three members matters: `dir` is initialised from `folder`, and `workdir`
  // from `dir`.
  TempFolder folder;
  const std::string dir = folder.path();
  std::string workdir = dir;  // where the commands keep "config"
};

// A missing file is a normal first start: no notice, and the defaults are both answered and
// stored.
TEST_F(SettingsTest, FirstReadCreatesTheDefaultRecord) {
  HandlerResult result = Run(R"({"cmd":"read_menu"})");
  EXPECT_EQ(result.reply, kDefaultReply);
  EXPECT_TRUE(result.notices.empty());
  EXPECT_EQ(FileBytes(), kDefaultRecord);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config"});
}

TEST_F(SettingsTest, DefaultsAndLayoutMatchTheFile) {
  std::array<uint8_t, 26> bytes = MenuSettings::Defaults().ToBytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), kDefaultRecord);

  MenuSettings record;
  // Every byte of the numbers differs, so a swapped field or byte order would show: 0x0102 must
  // come out as 02 01. Of the 20 letters, A to O stay and offset 17 remains zero.
  record.protocol_sel = 0x0102;
  record.SetComText("ABCDEFGHIJKLMNOPQRST");
  record.devqty_sel = 0x0304;
  record.devid_sel = 0x0506;
  record.ip_byte3 = 7;
  record.ip_byte2 = 8;
  record.ip_byte1 = 9;
  record.ip_byte0 = 10;
  const Bytes expected = {0x02, 0x01, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K',
                          'L',  'M',  'N', 'O', 0,   0x04, 0x03, 0x06, 0x05, 7, 8, 9, 10};
  bytes = record.ToBytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
  // Compares the bytes again because the record has no equality operator.
  EXPECT_EQ(MenuSettings::FromBytes(bytes).ToBytes(), bytes);
}

// One write command, the exact file it must leave, and the reply of the read that follows.
struct WriteCase {
  const char* name;
  std::string command;
  Bytes file;
  std::string read_reply;
};

TEST_F(SettingsTest, WriteStoresExactlyWhatWasSent) {
  // In the low bits case, 65537 is 0x10001 and keeps 1, -1 fills a field with ones, 300 - 256
  // leaves 44, 2.9 drops to 2 and 1e999 ends as 255. Text for a number and a number for text are
  // ignored, so those fields stay zero, while member names match in any letter case. The gbk case
  // shows that bytes which are not UTF-8 pass through the file and the reply unchanged.
  const WriteCase cases[] = {
      {"all members",
       R"({"cmd":"write_menu","protocol_sel":4,"com_sel":"COM12","devqty_sel":8,"devid_sel":3,)"
       R"("ip_byte3":127,"ip_byte2":0,"ip_byte1":0,"ip_byte0":1})",
       {4, 0, 'C', 'O', 'M', '1', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 3, 0, 127, 0, 0, 1},
       R"({"protocol_sel":4,"com_sel":"COM12","devqty_sel":8,"devid_sel":3,"ip_byte3":127,)"
       R"("ip_byte2":0,"ip_byte1":0,"ip_byte0":1,"res":"success","op":"read_menu"})"},
      {"only a port, the rest zero",
       R"({"cmd":"write_menu","com_sel":"/dev/ttyUSB0"})",
       {0, 0, '/', 'd', 'e', 'v', '/', 't', 't', 'y', 'U', 'S', 'B', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       R"({"protocol_sel":0,"com_sel":"/dev/ttyUSB0","devqty_sel":0,"devid_sel":0,"ip_byte3":0,)"
       R"("ip_byte2":0,"ip_byte1":0,"ip_byte0":0,"res":"success","op":"read_menu"})"},
      {"20-character port keeps 15",
       R"({"cmd":"write_menu","com_sel":"ABCDEFGHIJKLMNOPQRST"})",
       {0, 0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0, 0, 0, 0, 0, 0, 0, 0, 0},
       R"({"protocol_sel":0,"com_sel":"ABCDEFGHIJKLMNO","devqty_sel":0,"devid_sel":0,"ip_byte3":0,)"
       R"("ip_byte2":0,"ip_byte1":0,"ip_byte0":0,"res":"success","op":"read_menu"})"},
      {"low bits, wrong kinds and other case",
       R"({"cmd":"write_menu","protocol_sel":"2","DEVID_SEL":65537,"Devqty_Sel":-1,)"
       R"("ip_byte3":300,"ip_byte2":-1,"ip_byte1":2.9,"ip_byte0":1e999,"COM_SEL":5})",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0, 44, 0xFF, 2, 0xFF},
       R"({"protocol_sel":0,"com_sel":"","devqty_sel":65535,"devid_sel":1,"ip_byte3":44,)"
       R"("ip_byte2":255,"ip_byte1":2,"ip_byte0":255,"res":"success","op":"read_menu"})"},
      {"gbk port name",
       "{\"cmd\":\"write_menu\",\"com_sel\":\"\xCD\xF8\xBF\xDA\"}",
       {0, 0, 0xCD, 0xF8, 0xBF, 0xDA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "{\"protocol_sel\":0,\"com_sel\":\"\xCD\xF8\xBF\xDA\",\"devqty_sel\":0,\"devid_sel\":0,"
       "\"ip_byte3\":0,\"ip_byte2\":0,\"ip_byte1\":0,\"ip_byte0\":0,\"res\":\"success\",\"op\":\"read_menu\"}"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from nonzero values, so a write that merged with the old file would be
    // caught: a count not sent must become 0, not stay 1.
    PutFile(kDefaultRecord);
    HandlerResult written = Run(c.command);
    EXPECT_EQ(written.reply, kWriteSuccess);
    EXPECT_TRUE(written.notices.empty());
    EXPECT_EQ(FileBytes(), c.file);
    HandlerResult read = Run(R"({"cmd":"read_menu"})");
    EXPECT_EQ(read.reply, c.read_reply);
    EXPECT_TRUE(read.notices.empty());
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config"});
}

TEST_F(SettingsTest, ShortFileReadsZerosAfterItsEnd) {
  // The file ends after 8 port bytes, so the name is "COM34567" and all later fields are zero.
  PutFile({2, 0, 'C', 'O', 'M', '3', '4', '5', '6', '7'});  // 10 bytes
  HandlerResult result = Run(R"({"cmd":"read_menu"})");
  EXPECT_EQ(result.notices, std::vector<std::string>{"fread error"});
  EXPECT_EQ(result.reply,
            R"({"protocol_sel":2,"com_sel":"COM34567","devqty_sel":0,"devid_sel":0,"ip_byte3":0,)"
            R"("ip_byte2":0,"ip_byte1":0,"ip_byte0":0,"res":"success","op":"read_menu"})");
  EXPECT_EQ(FileBytes().size(), 10u);  // a read never rewrites the file
}

// An empty file can be opened, so it does not count as missing: the answer is zeros with a notice,
// not the defaults.
TEST_F(SettingsTest, EmptyFileReadsAllZeros) {
  PutFile({});
  HandlerResult result = Run(R"({"cmd":"read_menu"})");
  EXPECT_EQ(result.notices, std::vector<std::string>{"fread error"});
  EXPECT_EQ(result.reply,
            R"({"protocol_sel":0,"com_sel":"","devqty_sel":0,"devid_sel":0,"ip_byte3":0,)"
            R"("ip_byte2":0,"ip_byte1":0,"ip_byte0":0,"res":"success","op":"read_menu"})");
}

TEST_F(SettingsTest, LongFileUsesTheFirst26BytesAndWriteDropsTheRest) {
  Bytes longer = kDefaultRecord;
  // Makes the file 30 bytes long. The read ignores the last four, and the write replaces the whole
  // file, which brings it back to 26.
  longer.insert(longer.end(), {1, 2, 3, 4});
  PutFile(longer);
  EXPECT_EQ(Run(R"({"cmd":"read_menu"})").reply, kDefaultReply);
  EXPECT_EQ(Run(R"({"cmd":"write_menu","protocol_sel":1,"com_sel":"COM1","devqty_sel":1,)"
                R"("devid_sel":1,"ip_byte3":192,"ip_byte2":168,"ip_byte1":2,"ip_byte0":201})")
                .reply,
            kWriteSuccess);
  EXPECT_EQ(FileBytes(), kDefaultRecord);
}

TEST_F(SettingsTest, ComFieldWithoutZeroGivesAtMost16Bytes) {
  Bytes full = kDefaultRecord;
  // Fills offsets 2 to 17, the whole port field. Finding the count right after sixteen X's shows
  // that the name stops at the field's end instead of running into the next bytes.
  for (size_t i = 2; i < 18; ++i) full[i] = 'X';
  PutFile(full);
  HandlerResult result = Run(R"({"cmd":"read_menu"})");
  // The reply is optional and is dereferenced next, so the test must stop here when there is none.
  ASSERT_TRUE(result.reply.has_value());
  EXPECT_NE(result.reply->find(R"("com_sel":"XXXXXXXXXXXXXXXX","devqty_sel":1)"), std::string::npos);
}

// "config" as a folder can be neither opened, created nor replaced.
TEST_F(SettingsTest, UnusableConfigReadsDefaultsAndWriteFails) {
  ASSERT_TRUE(std::filesystem::create_directory(ConfigPath()));
  HandlerResult read = Run(R"({"cmd":"read_menu"})");
  EXPECT_EQ(read.reply, kDefaultReply);
  // The read still answers success with no notice, so a caller cannot tell these defaults from
  // stored ones.
  EXPECT_TRUE(read.notices.empty());

  HandlerResult written = Run(R"({"cmd":"write_menu","com_sel":"COM2"})");
  EXPECT_EQ(written.reply, kWriteFail);
  // Only a short write raises a notice; a file that could not be created shows in "fail" alone.
  EXPECT_TRUE(written.notices.empty());
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config"});
}

TEST_F(SettingsTest, MissingFolderReadsDefaultsAndWriteFails) {
  // Only the commands move to the missing folder; `dir` still names the temporary one.
  workdir = dir + "/missing";
  EXPECT_EQ(Run(R"({"cmd":"read_menu"})").reply, kDefaultReply);
  EXPECT_EQ(Run(R"({"cmd":"write_menu","com_sel":"COM2"})").reply, kWriteFail);
  // Neither command may create the folder on its way to the file.
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

// A file size limit of 10 bytes makes the write stop short, as a full disk
// would; the old "config" must survive whole and no temporary file remain.
TEST_F(SettingsTest, ShortWriteFailsAndKeepsTheOldFile) {
  PutFile(kDefaultRecord);
  // Declared outside the block so that the result outlives the limit, which covers only the write
  // command.
  HandlerResult written;
  {
    FileSizeLimit limit(10);
    if (!limit.works()) GTEST_SKIP() << "no file size limit on this system";
    written = Run(R"({"cmd":"write_menu","com_sel":"COM9","devqty_sel":2})");
  }

  EXPECT_EQ(written.reply, kWriteFail);
  // Exactly one notice: the read-back after the failed write finds the old 26 bytes whole and adds
  // none.
  EXPECT_EQ(written.notices, std::vector<std::string>{"fwrite error"});
  EXPECT_EQ(FileBytes(), kDefaultRecord);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config"});
}

TEST_F(SettingsTest, FunctionsWorkWithoutTheBridge) {
  std::vector<std::string> notices;
  MenuSettings record = MenuSettings::Defaults();
  record.SetComText("COM7");
  ASSERT_TRUE(WriteSettingsFile(dir, record, notices));
  // Starts all zero, so matching bytes can only have come from the file.
  MenuSettings read;
  ReadSettingsFile(dir, read, notices);
  EXPECT_EQ(read.ToBytes(), record.ToBytes());
  EXPECT_EQ(read.ComText(), "COM7");
  EXPECT_TRUE(notices.empty());
}

}  // namespace

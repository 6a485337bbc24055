/*
 * Turns the menu record into its 26-byte image and back, keeps that image in a file, and answers
 * the two menu commands on top of that. ToBytes and FromBytes mirror each other offset by offset,
 * so a change of layout must be made in both. Both handlers end up in ReadSettingsFile, which can
 * itself write: a file it cannot open is replaced with the defaults. No record is held between
 * calls, so each command goes back to the file.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cstring>

#include "base/durable_file.h"
#include "command/members.h"

namespace {

const char kFreadError[] = "fread error";
const char kFwriteError[] = "fwrite error";

// The callers weigh the outcome differently: ReadSettingsFile only cares whether the file could be
// created, while WriteSettingsFile counts a short write as a failure and reports it.
ReplaceOutcome ReplaceFile(const std::string& folder,
                           const std::array<uint8_t, MenuSettings::kFileSize>& bytes) {
  return ReplaceFileDurably(folder, kSettingsFileName, bytes.data(), bytes.size());
}

// Low byte first by shifting, so the file is the same whatever the host's byte order: 0x0102 is
// stored as 02 01.
void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

MenuSettings MenuSettings::Defaults() {
  MenuSettings record;
  record.protocol_sel = 1;
  record.SetComText("COM1");
  record.devqty_sel = 1;
  record.devid_sel = 1;
  record.ip_byte3 = 192;
  record.ip_byte2 = 168;
  record.ip_byte1 = 2;
  record.ip_byte0 = 201;
  return record;
}

// Offsets: 0 protocol, 2 to 17 port, 18 count, 20 device, 22 to 25 address, which makes 2 + 16 + 2
// + 2 + 4 = 26. Fields are placed one by one, so struct padding never reaches the file.
std::array<uint8_t, MenuSettings::kFileSize> MenuSettings::ToBytes() const {
  std::array<uint8_t, kFileSize> bytes{};
  PutU16(&bytes[0], protocol_sel);
  std::memcpy(&bytes[2], com_sel.data(), kComSize);
  PutU16(&bytes[18], devqty_sel);
  PutU16(&bytes[20], devid_sel);
  bytes[22] = ip_byte3;
  bytes[23] = ip_byte2;
  bytes[24] = ip_byte1;
  bytes[25] = ip_byte0;
  return bytes;
}

// Takes any 26 bytes without range checks, so callers may get numbers that no menu offers.
MenuSettings MenuSettings::FromBytes(const std::array<uint8_t, kFileSize>& bytes) {
  MenuSettings record;
  record.protocol_sel = GetU16(&bytes[0]);
  std::memcpy(record.com_sel.data(), &bytes[2], kComSize);
  record.devqty_sel = GetU16(&bytes[18]);
  record.devid_sel = GetU16(&bytes[20]);
  record.ip_byte3 = bytes[22];
  record.ip_byte2 = bytes[23];
  record.ip_byte1 = bytes[24];
  record.ip_byte0 = bytes[25];
  return record;
}

std::string MenuSettings::ComText() const {
  // The bound is needed because a file can fill all 16 bytes and leave no zero to stop at.
  size_t length = 0;
  while (length < kComSize && com_sel[length] != '\0') ++length;
  return std::string(com_sel.data(), length);
}

void MenuSettings::SetComText(const std::string& text) {
  // Clearing first keeps the tail of a longer old name from surviving; copying at most 15 bytes
  // then leaves the last one zero.
  com_sel.fill('\0');
  std::memcpy(com_sel.data(), text.data(), std::min(text.size(), kComSize - 1));
}

void ReadSettingsFile(const std::string& folder, MenuSettings& record,
                      std::vector<std::string>& notices) {
  // A file we could not rewrite counts as missing.
  std::array<uint8_t, MenuSettings::kFileSize> bytes{};
  if (std::optional<size_t> got =
          ReadFileForUpdate(folder, kSettingsFileName, bytes.data(), bytes.size())) {
    // A short file is still used: with 10 bytes, the protocol and the first 8 port bytes count and
    // the rest reads as zero.
    if (*got < bytes.size()) notices.push_back(kFreadError);
    record = MenuSettings::FromBytes(bytes);
    return;
  }
  // A failed write of the defaults is not reported.
  MenuSettings defaults = MenuSettings::Defaults();
  if (ReplaceFile(folder, defaults.ToBytes()) != ReplaceOutcome::kNotCreated) record = defaults;
}

bool WriteSettingsFile(const std::string& folder, const MenuSettings& record,
                       std::vector<std::string>& notices) {
  switch (ReplaceFile(folder, record.ToBytes())) {
    case ReplaceOutcome::kWhole:
      return true;
    case ReplaceOutcome::kShort:
      notices.push_back(kFwriteError);
      return false;
    case ReplaceOutcome::kNotCreated:
      return false;
  }
  // Not reached for the three outcomes above, which all return.
  return false;
}

Reply ReadMenu(const cJSON*, Call& call, const std::string& folder) {
  // Defaults stand when "config" can be neither opened nor created.
  MenuSettings record = MenuSettings::Defaults();
  ReadSettingsFile(folder, record, call.notices);

  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
  // The members print in the order they are added, and the tests compare the reply as whole text.
  cJSON_AddNumberToObject(reply, "protocol_sel", record.protocol_sel);
  cJSON_AddStringToObject(reply, "com_sel", record.ComText().c_str());
  cJSON_AddNumberToObject(reply, "devqty_sel", record.devqty_sel);
  cJSON_AddNumberToObject(reply, "devid_sel", record.devid_sel);
  cJSON_AddNumberToObject(reply, "ip_byte3", record.ip_byte3);
  cJSON_AddNumberToObject(reply, "ip_byte2", record.ip_byte2);
  cJSON_AddNumberToObject(reply, "ip_byte1", record.ip_byte1);
  cJSON_AddNumberToObject(reply, "ip_byte0", record.ip_byte0);
  return ResultAndOp(reply, "success", "read_menu");
}

Reply WriteMenu(const cJSON* request, Call& call, const std::string& folder) {
  // No defaults and no range checks: what is missing stays zero.
  MenuSettings record;
  // The casts keep the low bits: 65537 becomes 1 in a 16-bit field, 300 becomes 44 in an 8-bit
  // one.
  if (auto v = NumberMember(request, "protocol_sel")) record.protocol_sel = static_cast<uint16_t>(*v);
  if (auto v = TextMember(request, "com_sel")) record.SetComText(*v);
  if (auto v = NumberMember(request, "devqty_sel")) record.devqty_sel = static_cast<uint16_t>(*v);
  if (auto v = NumberMember(request, "devid_sel")) record.devid_sel = static_cast<uint16_t>(*v);
  if (auto v = NumberMember(request, "ip_byte3")) record.ip_byte3 = static_cast<uint8_t>(*v);
  if (auto v = NumberMember(request, "ip_byte2")) record.ip_byte2 = static_cast<uint8_t>(*v);
  if (auto v = NumberMember(request, "ip_byte1")) record.ip_byte1 = static_cast<uint8_t>(*v);
  if (auto v = NumberMember(request, "ip_byte0")) record.ip_byte0 = static_cast<uint8_t>(*v);

  bool written = WriteSettingsFile(folder, record, call.notices);
  // The read-back recreates a missing file with the defaults; its values
  // are not used.
  MenuSettings read_back = record;
  // Runs after a failed write too and may add its own notice, but `written` is already settled, so
  // the reply does not depend on it.
  ReadSettingsFile(folder, read_back, call.notices);

  return ResultAndOp(cJSON_CreateObject(), written ? "success" : "fail", "write_menu");
}

#include "settings/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command/members.h"

namespace {

const char kFreadError[] = "fread error";
const char kFwriteError[] = "fwrite error";

std::string PathIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

size_t ReadUpTo(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t WriteUpTo(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// The temporary file of a write is "config.<pid>.tmp": one per process, so two
// programs sharing a folder never write into each other's.
std::string TempName(long pid) {
  return std::string(kSettingsFileName) + "." + std::to_string(pid) + ".tmp";
}

// A process killed in the middle of a write leaves its temporary file behind;
// remove those whose process is gone, so they do not pile up.
void RemoveStaleTemps(const std::string& folder) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const char* name = entry->d_name;
    size_t prefix = std::strlen(kSettingsFileName);
    if (std::strncmp(name, kSettingsFileName, prefix) != 0 || name[prefix] != '.') continue;
    long pid = std::strtol(name + prefix + 1, &end, 10);
    if (end == name + prefix + 1 || pid <= 0 || TempName(pid) != name) continue;
    if (pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlink(PathIn(folder, name).c_str());
    }
  }
  closedir(dir);
}

enum class WriteOutcome { kNotCreated, kShort, kWhole };

// Puts `bytes` in place of "<folder>/config" through a temporary file in the
// same folder (a rename within one folder is atomic).
WriteOutcome ReplaceFile(const std::string& folder,
                         const std::array<uint8_t, MenuSettings::kFileSize>& bytes) {
  const std::string path = PathIn(folder, kSettingsFileName);
  // A "config" that exists but may not be written to (read-only, a folder)
  // stays as it is, as it would if it were rewritten in place.
  int existing = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (existing < 0 && errno != ENOENT) return WriteOutcome::kNotCreated;
  if (existing >= 0) close(existing);

  RemoveStaleTemps(folder);
  const std::string temp = PathIn(folder, TempName(getpid()));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return WriteOutcome::kNotCreated;
  bool whole = WriteUpTo(fd, bytes.data(), bytes.size()) == bytes.size();
  // Only bytes that reached the disk count as written.
  whole = whole && fsync(fd) == 0;
  whole = (close(fd) == 0) && whole;
  if (!whole) {
    unlink(temp.c_str());
    return WriteOutcome::kShort;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return WriteOutcome::kNotCreated;
  }
  // Make the rename itself survive a power cut; a folder that cannot be
  // synced does not undo a rename that already happened.
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return WriteOutcome::kWhole;
}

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
  size_t length = 0;
  while (length < kComSize && com_sel[length] != '\0') ++length;
  return std::string(com_sel.data(), length);
}

void MenuSettings::SetComText(const std::string& text) {
  com_sel.fill('\0');
  std::memcpy(com_sel.data(), text.data(), std::min(text.size(), kComSize - 1));
}

void ReadSettingsFile(const std::string& folder, MenuSettings& record,
                      std::vector<std::string>& notices) {
  const std::string path = PathIn(folder, kSettingsFileName);
  // Opened for update, so a file we could not rewrite counts as missing.
  // O_NONBLOCK keeps a fifo named "config" from hanging the call.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    std::array<uint8_t, MenuSettings::kFileSize> bytes{};
    size_t got = ReadUpTo(fd, bytes.data(), bytes.size());
    close(fd);
    if (got < bytes.size()) notices.push_back(kFreadError);
    record = MenuSettings::FromBytes(bytes);
    return;
  }
  // A failed write of the defaults is not reported.
  MenuSettings defaults = MenuSettings::Defaults();
  if (ReplaceFile(folder, defaults.ToBytes()) != WriteOutcome::kNotCreated) record = defaults;
}

bool WriteSettingsFile(const std::string& folder, const MenuSettings& record,
                       std::vector<std::string>& notices) {
  switch (ReplaceFile(folder, record.ToBytes())) {
    case WriteOutcome::kWhole:
      return true;
    case WriteOutcome::kShort:
      notices.push_back(kFwriteError);
      return false;
    case WriteOutcome::kNotCreated:
      return false;
  }
  return false;
}

Reply ReadMenu(const cJSON*, Call& call, const std::string& folder) {
  // Defaults stand when "config" can be neither opened nor created.
  MenuSettings record = MenuSettings::Defaults();
  ReadSettingsFile(folder, record, call.notices);

  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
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
  ReadSettingsFile(folder, read_back, call.notices);

  return ResultAndOp(cJSON_CreateObject(), written ? "success" : "fail", "write_menu");
}

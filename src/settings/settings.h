#ifndef TARNPLC_SETTINGS_SETTINGS_H_
#define TARNPLC_SETTINGS_SETTINGS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "command/call.h"

// The connection settings the page remembers between runs, kept in the file
// "config" of the working folder as 26 little-endian bytes with no header.
struct MenuSettings {
  static constexpr size_t kFileSize = 26;
  static constexpr size_t kComSize = 16;  // text of at most 15 bytes, then zeros

  uint16_t protocol_sel = 0;
  std::array<char, kComSize> com_sel{};
  uint16_t devqty_sel = 0;
  uint16_t devid_sel = 0;
  uint8_t ip_byte3 = 0;  // leftmost number of the dotted address
  uint8_t ip_byte2 = 0;
  uint8_t ip_byte1 = 0;
  uint8_t ip_byte0 = 0;

  // protocol 1, "COM1", one device, device 1, 192.168.2.201.
  static MenuSettings Defaults();

  std::array<uint8_t, kFileSize> ToBytes() const;
  static MenuSettings FromBytes(const std::array<uint8_t, kFileSize>& bytes);

  // The port name: the field's bytes up to its first zero, at most 16.
  std::string ComText() const;
  // Keeps the first 15 bytes of `text` and zeros the rest of the field.
  void SetComText(const std::string& text);
};

const char kSettingsFileName[] = "config";

// Fills `record` from "<folder>/config". A file shorter than 26 bytes raises
// the notice "fread error" and leaves zeros in the bytes it lacks. A missing
// file is created with the default record, which `record` then holds. When
// the file can be neither opened nor created, `record` is left as it was.
void ReadSettingsFile(const std::string& folder, MenuSettings& record,
                      std::vector<std::string>& notices);

// Replaces "<folder>/config" with `record`. The bytes go to a temporary file
// in the same folder which is flushed to disk and then renamed over "config",
// so a crash never leaves a cut-off file. A short write raises the notice
// "fwrite error". True when the whole record is in place.
bool WriteSettingsFile(const std::string& folder, const MenuSettings& record,
                       std::vector<std::string>& notices);

// The handlers of "read_menu" and "write_menu"; `folder` holds "config".
Reply ReadMenu(const cJSON* request, Call& call, const std::string& folder);
Reply WriteMenu(const cJSON* request, Call& call, const std::string& folder);

#endif  // TARNPLC_SETTINGS_SETTINGS_H_

/*
 * Keeps one clamped cabinet count, learned from settings calls as they are answered, and gates
 * cabinet reads by it. Each update goes through Set, which calls the listener only when the
 * clamped value differs.
 */
#include "host/declared_cabinets.h"

#include <algorithm>
#include <array>

#include "base/durable_file.h"
#include "command/members.h"
#include "device/bus_watch.h"
#include "device/target.h"
#include "settings/settings.h"

DeclaredCabinets::DeclaredCabinets(int count) : count_(0) { Set(count); }

int DeclaredCabinets::Stored(const std::string& folder) {
  std::array<uint8_t, MenuSettings::kFileSize> bytes{};
  if (!ReadFileForUpdate(folder, kSettingsFileName, bytes.data(), bytes.size())) {
    return MenuSettings::Defaults().devqty_sel;
  }
  return MenuSettings::FromBytes(bytes).devqty_sel;
}

// Clamped while still a double, since casting one beyond int's range is undefined: 0 becomes 1,
// 2.9 becomes 2.
void DeclaredCabinets::Set(double count) {
  const int now = static_cast<int>(std::clamp(count, 1.0, static_cast<double>(kMaxCabinets)));
  if (count_.exchange(now) != now && on_changed_) on_changed_(now);
}

void DeclaredCabinets::SetOnChanged(std::function<void(int count)> listener) {
  on_changed_ = std::move(listener);
  if (on_changed_) on_changed_(count_);
}

// A write counts by its request, whatever the reply; a read needs one.
void DeclaredCabinets::CallAnswered(const char* name, const cJSON* request, const std::optional<std::string>& reply) {
  const std::string command = name;
  if (command == "write_menu") {
    // Stored as the file keeps it: the low 16 bits.
    if (std::optional<uint16_t> count = Member16(request, "devqty_sel")) Set(*count);
  } else if (command == "read_menu" && reply) {
    // A reply that does not parse gives a null root, hence no number, and the count stays.
    JsonPtr root(cJSON_Parse(reply->c_str()));
    const cJSON* count = cJSON_GetObjectItemCaseSensitive(root.get(), "devqty_sel");
    if (cJSON_IsNumber(count)) Set(count->valuedouble);
  }
}

// With a count of 3, slave 3 passes and 4 does not.
bool DeclaredCabinets::Admits(const Command& command, const cJSON* request) const {
  return !command.reads_cabinet || SlaveId(request) <= count_;
}

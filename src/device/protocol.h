#ifndef TARNPLC_DEVICE_PROTOCOL_H_
#define TARNPLC_DEVICE_PROTOCOL_H_

#include <optional>
#include <string_view>

#include "device/address_map.h"

enum class LinkKind : uint8_t {
  kSerial,  // Modbus RTU over RS-485
  kTcp,     // Modbus TCP
};

// What a "protocol" text names: a link and a family's address map.
struct ProtocolSelection {
  LinkKind link;
  const FamilyMap* family;
};

// The four selection texts, compared byte for byte and with case (GBK).
// nullopt is the unmatched selection.
std::optional<ProtocolSelection> ResolveProtocol(std::string_view text);

// The page's value of a selection text, 1 to 4 in the order above; 0 for the
// unmatched selection. And back: the text of a value, empty for any other.
int SelectionValue(std::string_view text);
std::string_view SelectionText(int value);

#endif  // TARNPLC_DEVICE_PROTOCOL_H_

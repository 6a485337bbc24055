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

#endif  // TARNPLC_DEVICE_PROTOCOL_H_

/*
 * Translates between selection texts, page values and the link and family they name, all from one
 * table, so an entry's place in it fixes its page value.
 */
#include "device/protocol.h"

namespace {

struct Selection {
  const char* text;
  ProtocolSelection selection;
};

// In the order of the page's values 1 to 4.
const Selection kSelections[] = {
    {"RK-PLC-485", {LinkKind::kSerial, &kRkFamily}},
    {"RK-PLC-\xCD\xF8\xBF\xDA", {LinkKind::kTcp, &kRkFamily}},  // RK-PLC-网口
    {"SIEMES-PLC-485", {LinkKind::kSerial, &kSiemesFamily}},
    {"SIEMES-PLC-\xCD\xF8\xBF\xDA", {LinkKind::kTcp, &kSiemesFamily}},  // SIEMES-PLC-网口
};

}  // namespace

std::optional<ProtocolSelection> ResolveProtocol(std::string_view text) {
  for (const Selection& s : kSelections) {
    if (text == s.text) return s.selection;
  }
  return std::nullopt;
}

int SelectionValue(std::string_view text) {
  for (size_t i = 0; i < sizeof kSelections / sizeof kSelections[0]; ++i) {
    if (text == kSelections[i].text) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string_view SelectionText(int value) {
  // The range is checked before the value becomes an index: 4 gives the entry at index 3, while 0
  // and 5 give an empty view.
  if (value < 1 || value > static_cast<int>(sizeof kSelections / sizeof kSelections[0])) return {};
  return kSelections[value - 1].text;
}

#include "device/protocol.h"

namespace {

struct SelectionText {
  const char* text;
  ProtocolSelection selection;
};

// In the order of the page's values 1 to 4.
const SelectionText kSelections[] = {
    {"RK-PLC-485", {LinkKind::kSerial, &kRkFamily}},
    {"RK-PLC-\xCD\xF8\xBF\xDA", {LinkKind::kTcp, &kRkFamily}},  // RK-PLC-网口
    {"SIEMES-PLC-485", {LinkKind::kSerial, &kSiemesFamily}},
    {"SIEMES-PLC-\xCD\xF8\xBF\xDA", {LinkKind::kTcp, &kSiemesFamily}},  // SIEMES-PLC-网口
};

}  // namespace

std::optional<ProtocolSelection> ResolveProtocol(std::string_view text) {
  for (const SelectionText& s : kSelections) {
    if (text == s.text) return s.selection;
  }
  return std::nullopt;
}

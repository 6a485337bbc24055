#ifndef TARNPLC_HOST_DECLARED_CABINETS_H_
#define TARNPLC_HOST_DECLARED_CABINETS_H_

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <cjson/cJSON.h>

#include "host/bridge.h"

// The cabinets on the line: 1 to the count "devqty_sel" of the stored
// "config", as found at start and as "read_menu" and "write_menu" tell it
// since (the page offers 1 to 8; the watch holds it to that too). Only these
// are read for a page, so that no page can make the program poll a cabinet
// that is not there, which holds the line for the calls behind it and raises
// "PLC无应答" for nothing.
class DeclaredCabinets {
 public:
  explicit DeclaredCabinets(int count);
  // The count stored in `folder`'s "config", read without making the file:
  // the defaults' when there is none.
  static int Stored(const std::string& folder);

  // The bridge's call hook: learns the count a settings call stored or read.
  void CallAnswered(const char* name, const cJSON* request, const std::optional<std::string>& reply);
  // The bridge's gate: a read of a cabinet runs for one of 1 to count() (and
  // for slave 0, which its handler never sends to).
  bool Admits(const Command& command, const cJSON* request) const;

  int count() const { return count_; }

  // `listener` hears the count at once and then each new one, on the
  // caller's thread. Set before any call is answered.
  void SetOnChanged(std::function<void(int count)> listener);

 private:
  void Set(double count);

  std::atomic<int> count_;
  std::function<void(int count)> on_changed_;
};

#endif  // TARNPLC_HOST_DECLARED_CABINETS_H_

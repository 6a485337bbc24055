#ifndef TARNPLC_MQTT_STATE_GATE_H_
#define TARNPLC_MQTT_STATE_GATE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Which states are worth publishing: one that differs from the last one
// published for its key, and no more than once per `min_gap_ms` for a key. A
// change that comes too soon is not kept: the scan polls again, and the
// next poll that still differs goes out once the gap has passed.
class StateGate {
 public:
  explicit StateGate(int64_t min_gap_ms = 1000) : min_gap_ms_(min_gap_ms) {}

  // Whether `content` (what the state says, without its time) goes out now
  // for `key`; when it does, it is the one later ones are compared with.
  bool Due(const std::string& key, const std::string& content, int64_t now_ms);

 private:
  struct Sent {
    std::string content;
    int64_t at_ms;
  };
  const int64_t min_gap_ms_;
  std::mutex mutex_;
  std::map<std::string, Sent> sent_;
};

#endif  // TARNPLC_MQTT_STATE_GATE_H_

/*
 * Compares content with the last one let through for its key; a refused one leaves that record and
 * its time untouched.
 */
#include "mqtt/state_gate.h"

bool StateGate::Due(const std::string& key, const std::string& content, int64_t now_ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = sent_.find(key);
  if (it != sent_.end()) {
    if (it->second.content == content || now_ms - it->second.at_ms < min_gap_ms_) return false;
  }
  sent_[key] = Sent{content, now_ms};
  return true;
}

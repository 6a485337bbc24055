/*
 * Holds outgoing messages in two forms: a bounded line of changes and commands, and a map with one
 * waiting payload per state topic. Take empties both towards the client, and Resend refills them
 * from latest_, which keeps a record of each topic put as a state or change. One mutex covers it
 * all.
 */
#include "mqtt/publish_queue.h"

#include <set>

void PublishQueue::Enqueue(Message message) {
  if (changes_.size() >= change_limit_) {
    changes_.pop_front();
    ++dropped_;
  }
  changes_.push_back(std::move(message));
}

void PublishQueue::PutState(const std::string& topic, const std::string& payload) {
  std::lock_guard<std::mutex> hold(mutex_);
  states_[topic] = payload;
  latest_[topic] = Message{topic, payload, 0};
}

void PublishQueue::PutChange(const std::string& topic, const std::string& payload) {
  std::lock_guard<std::mutex> hold(mutex_);
  Enqueue(Message{topic, payload, 1});
  latest_[topic] = Message{topic, payload, 1};
}

void PublishQueue::PutCommand(const std::string& topic, const std::string& payload) {
  std::lock_guard<std::mutex> hold(mutex_);
  Enqueue(Message{topic, payload, 1, false});
}

std::vector<PublishQueue::Message> PublishQueue::Take(size_t changes) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<Message> taken;
  while (changes > 0 && !changes_.empty()) {
    taken.push_back(std::move(changes_.front()));
    changes_.pop_front();
    --changes;
  }
  // States ignore the `changes` limit: at QoS 0 they are not acknowledged and take no place in the
  // window.
  for (auto& [topic, payload] : states_) taken.push_back(Message{topic, std::move(payload), 0});
  states_.clear();
  return taken;
}

void PublishQueue::Resend() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::set<std::string> waiting;
  // A waiting change is at least as new as the one in latest_, so adding that again would only
  // send it twice.
  for (const Message& m : changes_) waiting.insert(m.topic);
  for (const auto& [topic, message] : latest_) {
    if (message.qos == 0) {
      states_[topic] = message.payload;
    } else if (!waiting.count(topic)) {
      Enqueue(message);
    }
  }
}

uint64_t PublishQueue::TakeDropped() {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

bool PublishQueue::Empty() {
  std::lock_guard<std::mutex> hold(mutex_);
  return changes_.empty() && states_.empty();
}

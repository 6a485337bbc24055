#ifndef TARNPLC_MQTT_PUBLISH_QUEUE_H_
#define TARNPLC_MQTT_PUBLISH_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// What waits to go to the broker, bounded whatever the broker does: the
// client library would keep every QoS 1 message while the broker is away,
// without limit, so it is handed only what fits its in-flight window and the
// rest waits here. States and changes are retained; the latest of each topic is
// also kept to be sent again after a reconnect (a broker without
// persistence forgets them). Safe for any thread; nothing here waits.
class PublishQueue {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = true;
  };

  explicit PublishQueue(size_t change_limit = 10000) : change_limit_(change_limit) {}

  // A state: only its latest matters, so a newer one takes the place of an
  // older one not yet taken. QoS 0.
  void PutState(const std::string& topic, const std::string& payload);
  // A change: each one goes, in order. Beyond the limit the oldest waiting
  // is dropped and counted. QoS 1.
  void PutChange(const std::string& topic, const std::string& payload);

  // A command to a peer: QoS 1 and in order with the changes, neither
  // retained nor sent again after a reconnect (it says what is wanted now).
  void PutCommand(const std::string& topic, const std::string& payload);

  // Up to `changes` changes (oldest first) and then every waiting state.
  std::vector<Message> Take(size_t changes);

  // After a connect: the latest of every topic waits again, but a change
  // topic with a change still waiting gets its latest from that.
  void Resend();

  // Changes dropped since the last call, and whether any waits now.
  uint64_t TakeDropped();
  bool Empty();

 private:
  // A change or command in line after the others; beyond the limit the
  // oldest waiting goes, counted. Under mutex_.
  void Enqueue(Message message);

  std::mutex mutex_;
  const size_t change_limit_;
  std::deque<Message> changes_;
  std::map<std::string, std::string> states_;      // waiting, by topic
  std::map<std::string, Message> latest_;          // the last put of every topic
  uint64_t dropped_ = 0;
};

#endif  // TARNPLC_MQTT_PUBLISH_QUEUE_H_

#ifndef TARNPLC_MQTT_COMMAND_INBOX_H_
#define TARNPLC_MQTT_COMMAND_INBOX_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/command_seal.h"

// The station's side of the command topic: each message heard is opened
// (command_seal.h) at once on the client's thread, which must not wait; a
// command taken is carried out on a thread of the inbox's own, since
// carrying it out may wait (an acknowledgement waits for the history).
// Refusals go to the log, but a flood of them only as its first and, at
// most once a `quiet` period, how many followed and why (the first few
// reasons: the time's reason differs with each time).
class CommandInbox {
 public:
  using Take = std::function<void(const SiteCommand&)>;
  using Say = std::function<void(const std::string&)>;

  // `station` the topic level the commands are sealed for; `now_s` the wall
  // clock in seconds (the system's if empty).
  CommandInbox(std::string station, std::string key, Take take, Say say,
               std::chrono::milliseconds quiet = std::chrono::minutes(1), std::function<int64_t()> now_s = nullptr);
  ~CommandInbox();  // Stop()
  CommandInbox(const CommandInbox&) = delete;
  CommandInbox& operator=(const CommandInbox&) = delete;

  void Start();
  // Commands not carried out yet are dropped; refusals not said yet are said.
  void Stop();

  // A message on the command topic. Never waits.
  void Heard(const std::string& payload);

 private:
  void Run();
  // The count of a run of refusals when it is due, "" else; ends a run that
  // has gone quiet. Under mutex_.
  std::string Followed(bool now);

  const std::string station_;
  const std::string key_;
  const Take take_;
  const Say say_;
  const std::chrono::milliseconds quiet_;
  const std::function<int64_t()> now_s_;
  ReplayGuard guard_;  // the client's thread's own

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<SiteCommand> taken_;  // bounded by the guard's nonces
  bool refusing_ = false;  // within a run of refusals
  std::chrono::steady_clock::time_point said_at_;  // the run's last line
  uint64_t followed_ = 0;  // refusals since that line
  static constexpr size_t kMaxReasons = 4;
  std::vector<std::string> reasons_;  // theirs, each once
  bool more_reasons_ = false;
  bool stop_ = false;
  std::thread thread_;
};

#endif  // TARNPLC_MQTT_COMMAND_INBOX_H_

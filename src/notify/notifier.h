#ifndef TARNPLC_NOTIFY_NOTIFIER_H_
#define TARNPLC_NOTIFY_NOTIFIER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/periodic.h"
#include "notify/channel.h"
#include "notify/notify_settings.h"
#include "notify/outbox.h"

// Makes the channel that sends `kind` under `settings`; nullptr when that
// channel is off.
using ChannelFactory = std::function<std::unique_ptr<Channel>(ChannelKind kind, const NotifySettings& settings)>;

// The program's factory: mail and webhook over libcurl, as `settings` has them.
std::unique_ptr<Channel> MakeChannel(ChannelKind kind, const NotifySettings& settings);

struct NotifierOptions {
  // After a failed attempt the next waits first_retry_ms, doubling with each
  // further failure up to max_retry_ms.
  int64_t first_retry_ms = 10 * 1000;
  int64_t max_retry_ms = 10 * 60 * 1000;
  int report_after = 3;     // failed attempts before the history is told
  int64_t look_ms = 1000;   // how often the outbox is looked at
  std::function<int64_t()> now_ms;  // the wall clock; the system's if empty
};

// Sends what the outbox holds, on a thread of its own: each due message goes
// to its channel; accepted, it is marked sent; unreachable or refused for
// now, it is tried again after a pause that grows; refused for good, it is
// given up. A message that keeps failing (report_after attempts, or refused)
// puts one "通知发送失败：..." in the history. The thread holds no lock but its
// own while a message is on its way, so a slow server delays nothing else.
class Notifier {
 public:
  Notifier(Outbox& outbox, ChannelFactory factory, NotifierOptions options = NotifierOptions());
  ~Notifier();  // Stop()
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The channels are made anew from these for the next messages.
  void SetSettings(const NotifySettings& settings);
  void Start();
  // Waits for a message on its way to get its answer (the channels' time-outs).
  void Stop();

  // Sends every message due now, one after the other, and gives how many
  // were accepted (the thread's step; tests call it themselves).
  int SendDue();

  // The pause after `attempts` failed attempts.
  int64_t RetryPause(int attempts) const;

 private:
  Outbox& outbox_;
  const ChannelFactory factory_;
  const NotifierOptions options_;

  std::mutex settings_mutex_;
  NotifySettings settings_;

  Periodic thread_;
};

#endif  // TARNPLC_NOTIFY_NOTIFIER_H_

#ifndef TARNPLC_HOST_NOTIFICATIONS_H_
#define TARNPLC_HOST_NOTIFICATIONS_H_

#include <memory>

#include "notify/notifier.h"
#include "notify/notify_settings.h"
#include "notify/rules.h"

class History;

// The program's notifications: the rules the alarm service asks at each
// change and tick, which queue messages in the history's outbox, and the
// notifier thread that sends them through the channels `factory` makes.
// Without a history that is written, nothing is queued or sent.
class Notifications {
 public:
  // A rule's minute lasts minute_ms, and the pauses between attempts a sixth
  // of one growing to ten (tests shorten it).
  Notifications(History* history, ChannelFactory factory, int minute_ms = 60 * 1000);
  ~Notifications();  // stops the notifier: waits for a message on its way
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // The settings for what is queued and sent from now on: at start, and
  // whenever they are saved.
  void Apply(const NotifySettings& settings);
  // For the alarm service; nullptr without an outbox.
  NotifyPlanner* planner() { return planner_.get(); }
  void Start();

 private:
  std::unique_ptr<NotifyPlanner> planner_;
  std::unique_ptr<Notifier> notifier_;
};

#endif  // TARNPLC_HOST_NOTIFICATIONS_H_

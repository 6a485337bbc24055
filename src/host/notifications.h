#ifndef TARNPLC_HOST_NOTIFICATIONS_H_
#define TARNPLC_HOST_NOTIFICATIONS_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "notify/heartbeat.h"
#include "notify/notifier.h"
#include "notify/notify_settings.h"
#include "notify/rules.h"

class History;

// The program's notifications: the rules the alarm service asks at each
// change and tick, which queue messages in the history's outbox, and the
// notifier thread that sends them through the channels `factory` makes; and
// the heartbeat out, whose failures go to the history as events and to the
// page's banner. Without a history that is written, nothing is queued or
// sent.
class Notifications {
 public:
  // A rule's minute lasts minute_ms, and the pauses between attempts a sixth
  // of one growing to ten (tests shorten it).
  Notifications(History* history, ChannelFactory factory, int minute_ms = 60 * 1000);
  ~Notifications();  // stops the notifier: waits for a message on its way
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Where messages about an alarm link to (NotifySettings::alarm_view),
  // before the first Apply.
  void SetAlarmView(std::string address) { alarm_view_ = std::move(address); }
  // The settings for what is queued and sent from now on: at start, and
  // whenever they are saved.
  void Apply(const NotifySettings& settings);
  // For the alarm service; nullptr without an outbox.
  NotifyPlanner* planner() { return planner_.get(); }
  void Start();

  // The heartbeat out, asking `healthy` how the station stands, from its own
  // thread; what `healthy` reads must stay until StopHeartbeat.
  void StartHeartbeat(std::function<bool()> healthy);
  // Waits for a GET on its way.
  void StopHeartbeat();
  // The heartbeat's last answer while its GETs fail, else "".
  std::string HeartbeatFailure() const;

 private:
  History* const history_;
  const int minute_ms_;
  std::string alarm_view_;
  std::unique_ptr<NotifyPlanner> planner_;
  std::unique_ptr<Notifier> notifier_;
  mutable std::mutex heartbeat_mutex_;
  HeartbeatSettings heartbeat_settings_;
  std::unique_ptr<Heartbeat> heartbeat_;
};

// Runs the heartbeat while it lives: made after what `healthy` reads, it
// stops before any of it goes.
class HeartbeatRun {
 public:
  HeartbeatRun(Notifications& notifications, std::function<bool()> healthy) : notifications_(notifications) {
    notifications_.StartHeartbeat(std::move(healthy));
  }
  ~HeartbeatRun() { notifications_.StopHeartbeat(); }
  HeartbeatRun(const HeartbeatRun&) = delete;
  HeartbeatRun& operator=(const HeartbeatRun&) = delete;

 private:
  Notifications& notifications_;
};

// The outbox's status for the page's banner (GET /alarms/notify) with the
// heartbeat's `failure` counted among the failing, its answer named when
// no message fails.
std::string WithHeartbeatFailure(const std::string& outbox_status, const std::string& failure);

#endif  // TARNPLC_HOST_NOTIFICATIONS_H_

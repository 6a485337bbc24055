#include "host/notifications.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/random.h"
#include "history/events.h"
#include "history/recorder.h"

namespace {

// Tells this run's message ids from another run's, even over a history that
// was started afresh: four random bytes and the time.
std::string RunKey() {
  uint8_t bytes[4] = {0, 0, 0, 0};
  std::string error;
  SecureRandomBytes(bytes, sizeof bytes, &error);  // without them the time still differs
  char key[40];
  std::snprintf(key, sizeof key, "%02x%02x%02x%02x.%lld", bytes[0], bytes[1], bytes[2], bytes[3],
                static_cast<long long>(std::time(nullptr)));
  return key;
}

}  // namespace

Notifications::Notifications(History* history, ChannelFactory factory, int minute_ms) {
  if (!history || !history->outbox()) return;
  planner_ = std::make_unique<NotifyPlanner>(CabinetName, history->KeptNotices(), RunKey(), minute_ms);
  NotifierOptions options;
  options.first_retry_ms = minute_ms / 6;
  options.max_retry_ms = minute_ms * 10;
  options.look_ms = std::min(1000, minute_ms / 6);
  notifier_ = std::make_unique<Notifier>(*history->outbox(), std::move(factory), options);
}

Notifications::~Notifications() {
  if (notifier_) notifier_->Stop();
}

void Notifications::Apply(const NotifySettings& settings) {
  if (!planner_) return;
  planner_->SetSettings(settings);
  notifier_->SetSettings(settings);
}

void Notifications::Start() {
  if (notifier_) notifier_->Start();
}

/*
 * Ties the message planner, the notifier and the heartbeat to one history. Without a history that
 * has an outbox, none of them is made, and the calls that would use them do nothing. Apply hands
 * new settings to whichever exist and keeps the heartbeat's for a later StartHeartbeat. The
 * heartbeat's pointer and settings have their own mutex, as they can be replaced while the page
 * asks for its failure.
 */
#include "host/notifications.h"

#include <cjson/cJSON.h>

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

Notifications::Notifications(History* history, ChannelFactory factory, int minute_ms)
    : history_(history && history->outbox() ? history : nullptr), minute_ms_(minute_ms) {
  if (!history_) return;
  planner_ = std::make_unique<NotifyPlanner>(CabinetName, history->KeptNotices(), RunKey(), minute_ms);
  NotifierOptions options;
  // For a minute of 60000 ms: first retry after 10000, at most 600000 between retries, a look
  // every 1000. A test's minute of 600 gives 100, 6000 and 100.
  options.first_retry_ms = minute_ms / 6;
  options.max_retry_ms = minute_ms * 10;
  options.look_ms = std::min(1000, minute_ms / 6);
  notifier_ = std::make_unique<Notifier>(*history->outbox(), std::move(factory), options);
}

Notifications::~Notifications() {
  // Stopped here, while the history its on_change writes to is still in use by this object.
  StopHeartbeat();
  if (notifier_) notifier_->Stop();
}

void Notifications::Apply(const NotifySettings& given) {
  if (!planner_) return;
  NotifySettings settings = given;
  // The address from SetAlarmView replaces whatever the given settings hold.
  settings.alarm_view = alarm_view_;
  planner_->SetSettings(settings);
  notifier_->SetSettings(settings);
  std::lock_guard<std::mutex> hold(heartbeat_mutex_);
  heartbeat_settings_ = settings.heartbeat;
  if (heartbeat_) heartbeat_->SetSettings(settings.heartbeat);
}

void Notifications::StartHeartbeat(std::function<bool()> healthy) {
  if (!history_) return;
  HeartbeatOptions options;
  options.minute_ms = minute_ms_;
  options.look_ms = std::min(1000, minute_ms_ / 6);
  // A local copy, so that the callback captures the history and not this object.
  History* history = history_;
  options.on_change = [history](bool failing, const std::string& answer) {
    history->RecordEvent(EventKind::kAlarm, failing ? "心跳发送失败：" + answer : "心跳发送恢复：" + answer);
  };
  std::lock_guard<std::mutex> hold(heartbeat_mutex_);
  heartbeat_ = std::make_unique<Heartbeat>(std::move(healthy), CurlHeartbeatGet, options);
  // Before Start, so that the first round already has the settings of the last Apply.
  heartbeat_->SetSettings(heartbeat_settings_);
  heartbeat_->Start();
}

void Notifications::StopHeartbeat() {
  std::unique_ptr<Heartbeat> stopping;
  {
    std::lock_guard<std::mutex> hold(heartbeat_mutex_);
    stopping = std::move(heartbeat_);
  }
  // Outside the lock: the page's banner does not wait out a GET's time-out.
  if (stopping) stopping->Stop();
}

std::string Notifications::HeartbeatFailure() const {
  std::lock_guard<std::mutex> hold(heartbeat_mutex_);
  return heartbeat_ ? heartbeat_->Failure() : "";
}

std::string WithHeartbeatFailure(const std::string& outbox_status, const std::string& failure) {
  if (failure.empty()) return outbox_status;
  cJSON* root = cJSON_Parse(outbox_status.c_str());
  // Also true when parsing failed and `root` is null; the status then passes through unchanged.
  if (!cJSON_IsObject(root)) {
    cJSON_Delete(root);
    return outbox_status;
  }
  cJSON* failing = cJSON_GetObjectItemCaseSensitive(root, "failing");
  // Read before the heartbeat is added to the count. From 0 the count becomes 1 and the answer is
  // the heartbeat's; from 2 it becomes 3 and the message's answer stays.
  const bool messages_fail = cJSON_IsNumber(failing) && failing->valuedouble > 0;
  if (cJSON_IsNumber(failing)) cJSON_SetNumberValue(failing, failing->valuedouble + 1);
  if (!messages_fail) cJSON_ReplaceItemInObjectCaseSensitive(root, "answer", cJSON_CreateString(("心跳：" + failure).c_str()));
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : outbox_status;
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

void Notifications::Start() {
  if (notifier_) notifier_->Start();
}

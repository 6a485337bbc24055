/*
 * Reads the notification settings from notify.json and posts messages to a webhook over plain
 * HTTP. A value that is missing or of the wrong type keeps what the caller's settings already
 * held, so a partial file is enough. MakeChannel hands out the sender, which keeps no state of its
 * own: the address, id and body all come with the message.
 */
#include "host/notify_stubs.h"

#include <fstream>
#include <iterator>
#include <utility>

#include <cjson/cJSON.h>
#include <httplib.h>

#include "command/call.h"

namespace {

std::string Text(const cJSON* object, const char* name, const std::string& fallback) {
  // cJSON returns null for a missing name and also for a null object, so a file without "webhook"
  // falls back for each of its fields.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : fallback;
}

int Number(const cJSON* object, const char* name, int fallback) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  // valueint is cJSON's int form of the number: 2.7 is read as 2.
  return cJSON_IsNumber(item) ? item->valueint : fallback;
}

bool Flag(const cJSON* object, const char* name, bool fallback) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsBool(item) ? cJSON_IsTrue(item) : fallback;
}

class PlainWebhook : public Channel {
 public:
  SendResult Send(const Message& message) override {
    const std::string& url = message.to.empty() ? std::string() : message.to[0];
    const size_t slash = url.find('/', url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    const std::string origin = url.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    if (url.compare(0, 7, "http://") != 0) return {SendOutcome::kRefused, "only http:// here: " + url};
    httplib::Client client(origin);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    client.set_write_timeout(10);
    // The id stays the same when the same message is sent again, so a receiver can drop a repeat
    // whose first answer was lost.
    httplib::Headers headers{{"Idempotency-Key", message.id}};
    httplib::Result result = client.Post(path, headers, message.body, "application/json");
    if (!result) return {SendOutcome::kRetry, httplib::to_string(result.error())};
    const std::string answer = "HTTP " + std::to_string(result->status) + " " + result->body.substr(0, 200);
    if (result->status / 100 == 2) return {SendOutcome::kAccepted, answer};
    // A server error or 429 may pass, so 503 is retried; the rest, such as 404 or 302, is refused.
    if (result->status / 100 == 5 || result->status == 429) return {SendOutcome::kRetry, answer};
    return {SendOutcome::kRefused, answer};
  }

};

}  // namespace

bool LoadNotifySettings(const std::string& folder, NotifySettings* settings, std::string* error) {
  const std::string path = folder + "/notify.json";
  std::ifstream in(path, std::ios::binary);
  // A file that does not open counts as none: the settings stay as they came.
  if (!in) return true;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  JsonPtr root(cJSON_Parse(text.c_str()));
  if (!cJSON_IsObject(root.get())) {
    *error = path + ": not a JSON object";
    return false;
  }
  settings->site_name = Text(root.get(), "site_name", settings->site_name);
  settings->address = Text(root.get(), "address", settings->address);
  const cJSON* hook = cJSON_GetObjectItemCaseSensitive(root.get(), "webhook");
  settings->webhook.enabled = Flag(hook, "enabled", settings->webhook.enabled);
  settings->webhook.url = Text(hook, "url", settings->webhook.url);
  settings->webhook.escalate_url = Text(hook, "escalate_url", settings->webhook.escalate_url);
  settings->webhook.body_template = Text(hook, "body_template", settings->webhook.body_template);
  const cJSON* rules = cJSON_GetObjectItemCaseSensitive(root.get(), "rules");
  const char* const names[kAlarmKindCount] = {"smoke", "hightemp", "not_answering", "link_lost"};
  // Kinds count from 1 and the arrays from 0, so kind 1 is "smoke", at index 0 of both names and
  // rules.
  for (int kind = 1; kind <= kAlarmKindCount; ++kind) {
    const cJSON* rule = cJSON_GetObjectItemCaseSensitive(rules, names[kind - 1]);
    if (!cJSON_IsObject(rule)) continue;
    NotifyRule& r = settings->rules[kind - 1];
    r.enabled = Flag(rule, "enabled", r.enabled);
    r.notify_after_min = Number(rule, "notify_after_min", r.notify_after_min);
    r.remind_every_min = Number(rule, "remind_every_min", r.remind_every_min);
    r.escalate_after_min = Number(rule, "escalate_after_min", r.escalate_after_min);
    r.on_clear = Flag(rule, "on_clear", r.on_clear);
  }
  return true;
}

std::unique_ptr<Channel> MakeChannel(ChannelKind kind, const NotifySettings& settings) {
  if (kind != ChannelKind::kWebhook || !settings.webhook.enabled) return nullptr;
  return std::make_unique<PlainWebhook>();
}

/*
 * Turns the posted fields of the settings form into checked settings, then either saves them or
 * sends test messages with them. Save and Test both go through Merge, which starts from a copy of
 * the held settings, lays the body over it and decides what a blank password means. mutex_ guards
 * the held settings and the callback; it is not recursive, so Merge, which locks it through
 * Settings(), has to run before Save takes it. The file is written under the lock, while the
 * callback and the test sends run outside it.
 */
#include "host/notify_form.h"

#include <cjson/cJSON.h>

#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include "base/local_time.h"
#include "base/random.h"
#include "notify/mail_channel.h"
#include "notify/webhook_channel.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

std::string Print(cJSON* json) {
  // cJSON allocates the text, so it goes back through cJSON_free once copied; a failed print gives
  // null, and the reply is then an empty object.
  char* text = cJSON_PrintUnformatted(json);
  std::string out = text ? text : "{}";
  cJSON_free(text);
  return out;
}

std::string ErrorsJson(const std::vector<FieldError>& errors) {
  Json root(cJSON_CreateObject(), &cJSON_Delete);
  cJSON* fields = cJSON_AddObjectToObject(root.get(), "errors");
  for (const FieldError& e : errors) {
    // The first problem of a field is the one shown beside it.
    if (!cJSON_GetObjectItemCaseSensitive(fields, e.field.c_str())) {
      cJSON_AddStringToObject(fields, e.field.c_str(), e.message.c_str());
    }
  }
  return Print(root.get());
}

std::string OneValue(const char* key, const std::string& value) {
  Json root(cJSON_CreateObject(), &cJSON_Delete);
  cJSON_AddStringToObject(root.get(), key, value.c_str());
  return Print(root.get());
}

const char* OutcomeName(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::kAccepted: return "accepted";
    case SendOutcome::kRetry: return "retry";
    case SendOutcome::kRefused: return "refused";
  }
  return "";
}

std::string NowText() {
  const std::tm t = LocalTime(std::time(nullptr));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  return text;
}

// A fresh id per test, so that a receiver that drops repeats takes each.
std::string TestId() {
  uint8_t random[8] = {};
  std::string why;
  SecureRandomBytes(random, sizeof random, &why);
  std::string id = "test-";
  for (uint8_t b : random) {
    const char* hex = "0123456789abcdef";
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

// Whether `a` logs in where `b` does, as `b` does.
bool SameMailServer(const MailSettings& a, const MailSettings& b) {
  // Host names are compared without regard to ASCII case, so "MAIL" matches "mail"; the user name
  // has to match exactly.
  auto lower = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  return lower(a.host) == lower(b.host) && a.port == b.port && a.user == b.user;
}

}  // namespace

Message NotifyTestMessage(const NotifySettings& settings, bool webhook) {
  const std::string site = settings.site_name.empty() ? "（未填站点名称）" : settings.site_name;
  const std::string when = NowText();
  Message m;
  m.id = TestId();
  m.subject = "【测试】" + site + " 通知测试";
  m.body = "这是一条测试消息：" + site + " 的通知设置可以送达。\n时间：" + when + "\n";
  if (!settings.address.empty()) m.body += "程序地址：" + settings.address + "\n";
  if (webhook) {
    m.to = {settings.webhook.url};
    if (!settings.webhook.escalate_url.empty()) m.to.push_back(settings.webhook.escalate_url);
    // The plain text built above goes in as "text", so the fields are collected before the filled
    // template replaces m.body.
    const std::map<std::string, std::string> fields = {
        {"site", site},        {"cabinet", "—"},    {"alarm", "通知测试"},
        {"state", "测试"},     {"raised", when},    {"address", settings.address},
        {"text", m.subject + "\n" + m.body},
    };
    m.body = FillWebhookTemplate(settings.webhook.body_template, fields);
  } else {
    m.to = settings.mail.to;
    m.to.insert(m.to.end(), settings.mail.escalate_to.begin(), settings.mail.escalate_to.end());
  }
  return m;
}

NotifyForm::NotifyForm(std::string folder) : folder_(std::move(folder)) {
  LoadNotifySettings(folder_, &settings_, &load_error_);
}

NotifySettings NotifyForm::Settings() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return settings_;
}

void NotifyForm::SetOnSaved(std::function<void(const NotifySettings&)> on_saved) {
  std::lock_guard<std::mutex> guard(mutex_);
  on_saved_ = std::move(on_saved);
}

std::string NotifyForm::Get() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return NotifySettingsJson(settings_, Password::kLeftOut);
}

bool NotifyForm::Merge(const std::string& body, NotifySettings* settings, std::string* errors_json) const {
  const NotifySettings stored = Settings();
  *settings = stored;
  // A password left blank means the stored one, and that is for the stored
  // server alone: sent to one just typed in, it would go to whoever runs that.
  settings->mail.password.clear();
  std::vector<FieldError> errors;
  if (!ParseNotifySettings(body, settings, &errors)) {
    *errors_json = OneValue("error", "请求内容不是 JSON 对象");
    return false;
  }
  MailSettings& mail = settings->mail;
  // Say host "a" with user "u" and a password is stored: a blank password with host "b" sets this,
  // with host "A" it does not. Without a user nothing is withheld and the password stays blank.
  const bool withheld = mail.password.empty() && !mail.user.empty() && !stored.mail.password.empty() &&
                        !SameMailServer(mail, stored.mail);
  // Filled in before the validation, which would otherwise miss a password that is merely left
  // blank in the form.
  if (mail.password.empty() && !mail.user.empty() && !withheld) mail.password = stored.mail.password;
  // Checked as a whole only once the fields have parsed, so parse errors are not mixed with the
  // validation's.
  if (errors.empty()) errors = ValidateNotifySettings(*settings);
  // Said before the check's "no password", which it explains.
  if (withheld) errors.insert(errors.begin(), {"mail.password", "服务器或用户名已改，请重新填写密码"});
  if (errors.empty()) return true;
  *errors_json = ErrorsJson(errors);
  return false;
}

std::string NotifyForm::Save(const std::string& body, int* status) {
  NotifySettings settings;
  std::string reply;
  if (!Merge(body, &settings, &reply)) {
    *status = 400;
    return reply;
  }
  std::function<void(const NotifySettings&)> on_saved;
  {
    // Two saves at once: the file and the settings held end up the same.
    std::lock_guard<std::mutex> guard(mutex_);
    std::string error;
    if (!SaveNotifySettings(folder_, settings, &error)) {
      *status = 500;
      return OneValue("error", "保存失败：" + error);
    }
    // Replaced only after the file is written, so a failed write leaves the old settings in force.
    settings_ = settings;
    load_error_.clear();
    on_saved = on_saved_;
  }
  // Called on the copy made under the lock, so the callback may itself call Settings() or Get()
  // without a deadlock.
  if (on_saved) on_saved(settings);
  *status = 200;
  return NotifySettingsJson(settings, Password::kLeftOut);
}

std::string NotifyForm::Test(const std::string& body, int* status) {
  NotifySettings settings = Settings();
  std::string reply;
  // An empty body skips Merge, so the saved settings are tried as they are, stored password
  // included.
  if (!body.empty() && !Merge(body, &settings, &reply)) {
    *status = 400;
    return reply;
  }
  Json root(cJSON_CreateObject(), &cJSON_Delete);
  cJSON* results = cJSON_AddArrayToObject(root.get(), "results");
  auto add = [results](const char* channel, const SendResult& result) {
    cJSON* one = cJSON_CreateObject();
    cJSON_AddStringToObject(one, "channel", channel);
    cJSON_AddStringToObject(one, "outcome", OutcomeName(result.outcome));
    cJSON_AddStringToObject(one, "answer", result.answer.c_str());
    // The array takes ownership of the entry, and root frees both.
    cJSON_AddItemToArray(results, one);
  };
  if (settings.mail.enabled) add("mail", MailChannel(settings.mail).Send(NotifyTestMessage(settings, false)));
  if (settings.webhook.enabled) {
    add("webhook", WebhookChannel(settings.webhook).Send(NotifyTestMessage(settings, true)));
  }
  *status = 200;
  // The status is 200 even when a channel refuses, since that is told in its "outcome"; with both
  // channels off the array is empty.
  return Print(root.get());
}

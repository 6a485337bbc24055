/*
 * Checks the notification settings, writes them as JSON for the file or the form, reads such JSON
 * back, and loads and saves the file. Reading lays the keys it finds over the settings passed in,
 * so a partial form changes just what it names, while loading starts from the defaults. The reader
 * catches wrong types; ranges, addresses and combinations are left to ValidateNotifySettings,
 * which neither loading nor saving calls, so a caller that wants those rules kept must call it.
 * Both report errors under the same field paths, such as "mail.port".
 */
#include "notify/notify_settings.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "base/durable_file.h"
#include "base/ipv4.h"
#include "notify/webhook_channel.h"

const char kNotifySettingsFile[] = "notify.json";
// The names a webhook template can use in braces, as in {text}. CheckWebhook gives each of them a
// sample value, so a new name added here is covered by the check as well.
const char* const kTemplateFields[] = {"site", "cabinet", "alarm", "state", "raised", "address", "text"};
const int kTemplateFieldCount = sizeof kTemplateFields / sizeof kTemplateFields[0];

namespace {

// Written to the file but not looked at by ParseNotifySettings.
const int kFileVersion = 1;
const size_t kMaxFile = 256 * 1024;
// In bytes, not characters: 200 bytes hold 66 Chinese characters of three bytes each.
const size_t kMaxText = 200;
const size_t kMaxTemplate = 16 * 1024;
const size_t kMaxRecipients = 20;
const int kMaxHeartbeatMin = 24 * 60;

// The rules' names in the file and the form, by AlarmKind - 1.
const char* RuleKey(int k) { return AlarmKindKey(static_cast<AlarmKind>(k + 1)); }

// What a minutes field may hold, and its name on the form.
struct MinutesField {
  const char* key;
  const char* label;
  // A pointer to member, so one loop over the table can check, write or read the same field of
  // whichever rule is at hand.
  int NotifyRule::*value;
  int most;
};
const MinutesField kMinutesFields[] = {
    {"notify_after_min", "首次通知（分钟）", &NotifyRule::notify_after_min, 24 * 60},
    {"remind_every_min", "提醒间隔（分钟）", &NotifyRule::remind_every_min, 24 * 60},
    {"escalate_after_min", "升级通知（分钟）", &NotifyRule::escalate_after_min, 7 * 24 * 60},
};

struct SecurityName {
  MailSecurity security;
  const char* name;
};
// Used in both directions: writing looks up the name, reading looks up the value.
const SecurityName kSecurityNames[] = {
    {MailSecurity::kStartTls, "starttls"},
    {MailSecurity::kImplicitTls, "tls"},
    {MailSecurity::kNone, "none"},
};

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Tabs and line breaks count as control characters too. The bytes are taken as unsigned; as signed
// chars the bytes of a Chinese character would be negative and so count as below 0x20.
bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    // How many bytes must follow, from the top bits of the first: 0xE6 >> 4 is 14, so two more. 4
    // marks a byte that cannot begin a character, such as 0x80.
    const size_t more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // The last byte of the character must lie inside the text. With two bytes left of a three-byte
    // character at i = 0, 2 >= 2 fails it. The added 1 lets a plain ASCII byte pass, which needs
    // nothing after it.
    if (more == 4 || i + more >= text.size() + (more == 0)) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

// Takes an IPv4 address, or labels of 1 to 63 letters, digits and hyphens with no hyphen at either
// end. A port, a space or a trailing dot makes it fail.
bool HostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  if (ParseIpv4(host)) return true;
  size_t label = 0;
  // Runs one step past the end, where a dot is made up, so the last label goes through the same
  // check as the others.
  for (size_t i = 0; i <= host.size(); ++i) {
    const char c = i < host.size() ? host[i] : '.';
    if (c == '.') {
      // The test for an empty label comes first, because without a label there may be no character
      // before i. For "ab-.c" the dot is at 3 and label is 3, so host[2] is the hyphen that fails
      // it.
      if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return true;
}

// local@domain: no spaces, brackets, quotes or commas, which would need
// quoting in a header or break the list; the domain a host name.
bool MailAddress(const std::string& address) {
  // The last @ splits the address; an earlier one falls into the local part, where the loop
  // refuses it.
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at == 0 || at > 64 || address.size() > 254) return false;
  for (size_t i = 0; i < at; ++i) {
    const unsigned char c = address[i];
    if (c <= 0x20 || c >= 0x7f || std::string("()<>[]:;@\\,\"").find(c) != std::string::npos) return false;
  }
  // HostName takes IPv4 addresses too, so they are ruled out separately here.
  return HostName(address.substr(at + 1)) && !ParseIpv4(address.substr(at + 1));
}

// http:// or https://, a host, nothing that needs escaping.
bool WebUrl(const std::string& url) {
  size_t start;
  if (url.compare(0, 7, "http://") == 0) {
    start = 7;
  } else if (url.compare(0, 8, "https://") == 0) {
    start = 8;
  } else {
    return false;
  }
  if (url.size() > 2000) return false;
  // Leaves printable ASCII without the space, so other characters must already be percent-encoded,
  // and a line break cannot get in.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return false;  // no user in the URL
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // At most five digits and nothing else before atoi sees the text, so the number fits an int.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535) {
      return false;
    }
    authority.resize(colon);
  }
  // The port is cut off by now, as HostName refuses a colon. An IPv6 address in brackets does not
  // pass.
  return HostName(authority);
}

// Gathers the errors instead of stopping at the first, so the form can show them together. The
// list belongs to the caller and must outlive the checker.
class Checker {
 public:
  explicit Checker(std::vector<FieldError>* errors) : errors_(errors) {}
  void Fail(const std::string& field, const std::string& message) { errors_->push_back({field, message}); }
  // Free text of a line: no control characters, valid UTF-8, not too long.
  void Text(const std::string& field, const char* label, const std::string& value, size_t most = kMaxText) {
    // At most one error per call: text with unusable characters is not also called too long.
    if (!ValidUtf8(value) || HasControl(value)) {
      Fail(field, std::string(label) + "含有不可用的字符");
    } else if (value.size() > most) {
      Fail(field, std::string(label) + "太长（最多 " + std::to_string(most) + " 字节）");
    }
  }

 private:
  std::vector<FieldError>* errors_;
};

// A missing host, sender or recipient is an error only while mail is on, so the form can be saved
// half filled with mail off. What has been filled in is checked either way.
void CheckMail(const MailSettings& mail, Checker& check) {
  const bool on = mail.enabled;
  if (mail.host.empty()) {
    if (on) check.Fail("mail.host", "请填写邮件服务器地址");
  } else if (!HostName(mail.host)) {
    check.Fail("mail.host", "邮件服务器地址无效：只能是域名或 IPv4 地址");
  }
  if (mail.port < 1 || mail.port > 65535) check.Fail("mail.port", "邮件服务器端口须在 1 到 65535 之间");
  // Without encryption the name and password would cross the network readable; MailChannel refuses
  // such a send as well.
  if (mail.security == MailSecurity::kNone && !mail.user.empty()) {
    check.Fail("mail.security", "不加密时不能登录：请选择 STARTTLS 或 SSL/TLS，或清空用户名");
  }
  check.Text("mail.user", "用户名", mail.user);
  // ParseNotifySettings keeps the stored password when the form sends none, so in that case this
  // fires if none was stored either.
  if (!mail.user.empty() && mail.password.empty()) check.Fail("mail.password", "已填用户名，请填写密码");
  check.Text("mail.password", "密码", mail.password);
  if (mail.from.empty()) {
    if (on) check.Fail("mail.from", "请填写发件人地址");
  } else if (!MailAddress(mail.from)) {
    check.Fail("mail.from", "发件人地址无效：" + mail.from);
  }
  const struct {
    const char* field;
    const char* label;
    // A reference, so the table must not outlive the settings it looks into.
    const std::vector<std::string>& list;
  } lists[] = {{"mail.to", "收件人", mail.to}, {"mail.escalate_to", "升级收件人", mail.escalate_to}};
  for (const auto& l : lists) {
    for (const std::string& address : l.list) {
      if (!MailAddress(address)) {
        check.Fail(l.field, std::string(l.label) + "地址无效：" + address);
        // One bad address per list is enough for the form, which has one place for the message.
        break;
      }
    }
    if (l.list.size() > kMaxRecipients) {
      check.Fail(l.field, std::string(l.label) + "最多 " + std::to_string(kMaxRecipients) + " 个");
    }
  }
  if (on && mail.to.empty()) check.Fail("mail.to", "请至少填写一个收件人");
  // The limit is higher than for other texts because this is a path. Whether the file exists is
  // not checked.
  check.Text("mail.ca_file", "信任的证书文件", mail.ca_file, 1024);
}

void CheckWebhook(const WebhookSettings& webhook, Checker& check) {
  const bool on = webhook.enabled;
  if (webhook.url.empty()) {
    if (on) check.Fail("webhook.url", "请填写 Webhook 地址");
  } else if (!WebUrl(webhook.url)) {
    check.Fail("webhook.url", "Webhook 地址无效：须以 http:// 或 https:// 开头，后接主机名");
  }
  if (!webhook.escalate_url.empty() && !WebUrl(webhook.escalate_url)) {
    check.Fail("webhook.escalate_url", "升级 Webhook 地址无效：须以 http:// 或 https:// 开头，后接主机名");
  }
  if (webhook.body_template.empty()) {
    // The size comes first, so an oversized template is neither scanned nor filled in.
    if (on) check.Fail("webhook.body_template", "请填写消息模板");
  } else if (webhook.body_template.size() > kMaxTemplate || !ValidUtf8(webhook.body_template)) {
    check.Fail("webhook.body_template", "消息模板太长或含有不可用的字符");
  } else {
    // Filled in with text that needs every escape, it must still be JSON.
    std::map<std::string, std::string> sample;
    // A template such as {"msg": {text}} puts bare text where JSON needs a value and fails to
    // parse; with quotes around the field it passes.
    for (int i = 0; i < kTemplateFieldCount; ++i) sample[kTemplateFields[i]] = "\"\\\n测试";
    Json parsed(cJSON_Parse(FillWebhookTemplate(webhook.body_template, sample).c_str()), &cJSON_Delete);
    if (!parsed) check.Fail("webhook.body_template", "消息模板填入内容后不是有效的 JSON（字段请放在引号内，如 \"{text}\"）");
  }
  check.Text("webhook.ca_file", "信任的证书文件", webhook.ca_file, 1024);
}

void CheckHeartbeat(const HeartbeatSettings& heartbeat, Checker& check) {
  // The heartbeat has no switch of its own: an empty address means off. The interval below must be
  // in range even then.
  if (!heartbeat.url.empty() && !WebUrl(heartbeat.url)) {
    check.Fail("heartbeat.url", "心跳网址无效：须以 http:// 或 https:// 开头，后接主机名");
  }
  if (heartbeat.every_min < 1 || heartbeat.every_min > kMaxHeartbeatMin) {
    check.Fail("heartbeat.every_min", "心跳间隔（分钟）须在 1 到 " + std::to_string(kMaxHeartbeatMin) + " 之间");
  }
  check.Text("heartbeat.ca_file", "信任的证书文件", heartbeat.ca_file, 1024);
}

// The form's fields, as JSON getters and setters.
void PutString(cJSON* object, const char* key, const std::string& value) {
  // The object takes over the new item, so deleting the root frees the whole tree and nothing
  // added here is freed separately.
  cJSON_AddItemToObject(object, key, cJSON_CreateString(value.c_str()));
}

// An empty list is still written, as []. Reading that back empties the list, while a missing key
// would leave the old entries in place.
cJSON* PutList(cJSON* object, const char* key, const std::vector<std::string>& list) {
  cJSON* array = cJSON_AddArrayToObject(object, key);
  for (const std::string& s : list) cJSON_AddItemToArray(array, cJSON_CreateString(s.c_str()));
  return array;
}

// Each getter leaves *out untouched when the key is absent or the value has the wrong type, and
// only the latter adds an error. A JSON null counts as present, and so as the wrong type.
class Reader {
 public:
  explicit Reader(std::vector<FieldError>* errors) : errors_(errors) {}

  void String(const cJSON* object, const char* key, const std::string& path, std::string* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) return;
    if (!cJSON_IsString(item)) return Fail(path, "须为文字");
    *out = item->valuestring;
  }
  void Bool(const cJSON* object, const char* key, const std::string& path, bool* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) return;
    if (!cJSON_IsBool(item)) return Fail(path, "须为是或否");
    *out = cJSON_IsTrue(item);
  }
  // A whole number, also as the text of one (a form's input gives text).
  void Int(const cJSON* object, const char* key, const std::string& path, const char* label, int* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) return;
    double value;
    if (cJSON_IsNumber(item)) {
      value = item->valuedouble;
    } else if (cJSON_IsString(item) && *item->valuestring) {
      char* end;
      value = std::strtod(item->valuestring, &end);
      // Anything left after the number is an error: "15 min" stops at the space.
      if (*end) return Fail(path, std::string(label) + "须为整数");
    } else {
      return Fail(path, std::string(label) + "须为整数");
    }
    // A fraction is lost in the cast, so 1.5 differs from 1 and is refused, while "1e1" passes as
    // 10. Within a billion either way the value fits an int.
    if (value != static_cast<double>(static_cast<long long>(value)) || value < -1e9 || value > 1e9) {
      return Fail(path, std::string(label) + "须为整数");
    }
    *out = static_cast<int>(value);
  }
  // A list as an array of strings, or as text with one entry per line or
  // separated by commas or semicolons (as typed into the form).
  void List(const cJSON* object, const char* key, const std::string& path, std::vector<std::string>* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) return;
    // Built aside, so a bad element halfway through an array leaves *out as it was.
    std::vector<std::string> list;
    if (cJSON_IsString(item)) {
      std::string entry;
      // The terminator is handled as one more separator before the loop ends; otherwise the last
      // entry would be lost.
      for (const char* p = item->valuestring;; ++p) {
        if (*p == '\0' || *p == '\n' || *p == ',' || *p == ';' || *p == '\r') {
          const size_t b = entry.find_first_not_of(" \t"), e = entry.find_last_not_of(" \t");
          // Blank entries are dropped, which also covers the empty one between \r and \n: "a, ;b"
          // gives a and b.
          if (b != std::string::npos) list.push_back(entry.substr(b, e - b + 1));
          entry.clear();
          if (*p == '\0') break;
        } else {
          entry += *p;
        }
      }
    } else if (cJSON_IsArray(item)) {
      const cJSON* element;
      cJSON_ArrayForEach(element, item) {
        if (!cJSON_IsString(element)) return Fail(path, "须为文字列表");
        // Taken as it stands; unlike typed text, an array's entries are not trimmed.
        list.push_back(element->valuestring);
      }
    } else {
      return Fail(path, "须为文字列表");
    }
    *out = std::move(list);
  }

 private:
  void Fail(const std::string& path, const std::string& message) { errors_->push_back({path, message}); }
  std::vector<FieldError>* errors_;
};

}  // namespace

// Gives an empty list when the settings can be used. It changes nothing, and one call finds the
// problems of all sections.
std::vector<FieldError> ValidateNotifySettings(const NotifySettings& settings) {
  std::vector<FieldError> errors;
  Checker check(&errors);
  check.Text("site_name", "站点名称", settings.site_name);
  check.Text("address", "本程序地址", settings.address);
  CheckMail(settings.mail, check);
  CheckWebhook(settings.webhook, check);
  CheckHeartbeat(settings.heartbeat, check);
  // The rules are stored from 0 and the alarm kinds count from 1, hence k + 1. The path built here
  // matches the one ParseNotifySettings uses.
  for (int k = 0; k < kAlarmKindCount; ++k) {
    const std::string rule = std::string("rules.") + RuleKey(k) + ".";
    const std::string kind = AlarmKindName(static_cast<AlarmKind>(k + 1));
    for (const MinutesField& f : kMinutesFields) {
      const int value = settings.rules[k].*f.value;
      // 0 is within the range for each of the minutes fields.
      if (value < 0 || value > f.most) {
        check.Fail(rule + f.key, kind + "的" + f.label + "须在 0 到 " + std::to_string(f.most) + " 之间");
      }
    }
  }
  return errors;
}

std::string NotifySettingsJson(const NotifySettings& settings, Password password) {
  Json root(cJSON_CreateObject(), &cJSON_Delete);
  cJSON* r = root.get();
  // kIncluded is the form for the file; the other form goes out without version or password.
  if (password == Password::kIncluded) cJSON_AddNumberToObject(r, "version", kFileVersion);
  PutString(r, "site_name", settings.site_name);
  PutString(r, "address", settings.address);
  const MailSettings& m = settings.mail;
  cJSON* mail = cJSON_AddObjectToObject(r, "mail");
  cJSON_AddBoolToObject(mail, "enabled", m.enabled);
  PutString(mail, "host", m.host);
  cJSON_AddNumberToObject(mail, "port", m.port);
  for (const SecurityName& s : kSecurityNames) {
    if (s.security == m.security) PutString(mail, "security", s.name);
  }
  PutString(mail, "user", m.user);
  if (password == Password::kIncluded) {
    PutString(mail, "password", m.password);
  } else {
    // Tells that a password is stored without giving it away, so the form can show that leaving
    // the field empty keeps it.
    cJSON_AddBoolToObject(mail, "password_set", !m.password.empty());
  }
  PutString(mail, "from", m.from);
  PutList(mail, "to", m.to);
  PutList(mail, "escalate_to", m.escalate_to);
  PutString(mail, "ca_file", m.ca_file);
  const WebhookSettings& w = settings.webhook;
  cJSON* webhook = cJSON_AddObjectToObject(r, "webhook");
  cJSON_AddBoolToObject(webhook, "enabled", w.enabled);
  PutString(webhook, "url", w.url);
  PutString(webhook, "escalate_url", w.escalate_url);
  PutString(webhook, "body_template", w.body_template);
  PutString(webhook, "ca_file", w.ca_file);
  const HeartbeatSettings& h = settings.heartbeat;
  cJSON* heartbeat = cJSON_AddObjectToObject(r, "heartbeat");
  PutString(heartbeat, "url", h.url);
  cJSON_AddNumberToObject(heartbeat, "every_min", h.every_min);
  PutString(heartbeat, "ca_file", h.ca_file);
  cJSON* rules = cJSON_AddObjectToObject(r, "rules");
  for (int k = 0; k < kAlarmKindCount; ++k) {
    const NotifyRule& rule = settings.rules[k];
    cJSON* one = cJSON_AddObjectToObject(rules, RuleKey(k));
    // For display; ParseNotifySettings does not read it back.
    PutString(one, "name", AlarmKindName(static_cast<AlarmKind>(k + 1)));
    cJSON_AddBoolToObject(one, "enabled", rule.enabled);
    for (const MinutesField& f : kMinutesFields) cJSON_AddNumberToObject(one, f.key, rule.*f.value);
    cJSON_AddBoolToObject(one, "on_clear", rule.on_clear);
  }
  char* text = cJSON_Print(r);
  // cJSON_Print gives null when it runs out of memory, and a std::string must not be built from
  // null. The text is copied before it is freed.
  std::string out = text ? text : "{}";
  cJSON_free(text);
  return out;
}

// Returns false only when the text is not a JSON object. Bad fields still give true, with an entry
// in errors and the good fields already stored, so a caller must look at both and should pass a
// copy if it may have to drop the result.
bool ParseNotifySettings(const std::string& json, NotifySettings* settings, std::vector<FieldError>* errors) {
  Json root(cJSON_Parse(json.c_str()), &cJSON_Delete);
  if (!cJSON_IsObject(root.get())) return false;
  Reader read(errors);
  NotifySettings& s = *settings;
  read.String(root.get(), "site_name", "site_name", &s.site_name);
  read.String(root.get(), "address", "address", &s.address);
  if (const cJSON* mail = cJSON_GetObjectItemCaseSensitive(root.get(), "mail")) {
    MailSettings& m = s.mail;
    read.Bool(mail, "enabled", "mail.enabled", &m.enabled);
    read.String(mail, "host", "mail.host", &m.host);
    read.Int(mail, "port", "mail.port", "端口", &m.port);
    // Starts empty, so an absent or empty value keeps the present setting instead of counting as
    // unknown.
    std::string security;
    read.String(mail, "security", "mail.security", &security);
    if (!security.empty()) {
      bool known = false;
      for (const SecurityName& n : kSecurityNames) {
        if (security == n.name) m.security = n.security, known = true;
      }
      if (!known) errors->push_back({"mail.security", "加密方式须为 starttls、tls 或 none"});
    }
    read.String(mail, "user", "mail.user", &m.user);
    // The form is not given the stored password and so sends an empty one when it was left alone;
    // that must not erase it.
    std::string password;
    read.String(mail, "password", "mail.password", &password);
    if (!password.empty()) m.password = password;
    // After the user has been read, so clearing the name on the form drops the stored password
    // too.
    if (m.user.empty()) m.password.clear();
    read.String(mail, "from", "mail.from", &m.from);
    read.List(mail, "to", "mail.to", &m.to);
    read.List(mail, "escalate_to", "mail.escalate_to", &m.escalate_to);
    read.String(mail, "ca_file", "mail.ca_file", &m.ca_file);
  }
  if (const cJSON* webhook = cJSON_GetObjectItemCaseSensitive(root.get(), "webhook")) {
    WebhookSettings& w = s.webhook;
    read.Bool(webhook, "enabled", "webhook.enabled", &w.enabled);
    read.String(webhook, "url", "webhook.url", &w.url);
    read.String(webhook, "escalate_url", "webhook.escalate_url", &w.escalate_url);
    read.String(webhook, "body_template", "webhook.body_template", &w.body_template);
    read.String(webhook, "ca_file", "webhook.ca_file", &w.ca_file);
  }
  // A file of a release before the heartbeat has none: it stays off.
  if (const cJSON* heartbeat = cJSON_GetObjectItemCaseSensitive(root.get(), "heartbeat")) {
    HeartbeatSettings& h = s.heartbeat;
    read.String(heartbeat, "url", "heartbeat.url", &h.url);
    read.Int(heartbeat, "every_min", "heartbeat.every_min", "心跳间隔（分钟）", &h.every_min);
    read.String(heartbeat, "ca_file", "heartbeat.ca_file", &h.ca_file);
  }
  if (const cJSON* rules = cJSON_GetObjectItemCaseSensitive(root.get(), "rules")) {
    for (int k = 0; k < kAlarmKindCount; ++k) {
      const cJSON* one = cJSON_GetObjectItemCaseSensitive(rules, RuleKey(k));
      // A kind the JSON does not mention keeps the rule it had.
      if (!one) continue;
      const std::string path = std::string("rules.") + RuleKey(k) + ".";
      NotifyRule& rule = s.rules[k];
      read.Bool(one, "enabled", path + "enabled", &rule.enabled);
      for (const MinutesField& f : kMinutesFields) read.Int(one, f.key, path + f.key, f.label, &(rule.*f.value));
      read.Bool(one, "on_clear", path + "on_clear", &rule.on_clear);
    }
  }
  return true;
}

bool LoadNotifySettings(const std::string& folder, NotifySettings* settings, std::string* error) {
  *settings = NotifySettings();
  // One byte more than allowed, so a file over the limit shows up as more than kMaxFile rather
  // than being cut off unnoticed.
  std::string text(kMaxFile + 1, '\0');
  std::optional<size_t> got =
      ReadFileForUpdate(folder, kNotifySettingsFile, reinterpret_cast<uint8_t*>(&text[0]), text.size());
  if (!got) return true;  // none yet (or one we may not replace, which we would not use)
  if (*got > kMaxFile) {
    *error = std::string(kNotifySettingsFile) + ": too large";
    return false;
  }
  // Drops the unused zero bytes after what was read.
  text.resize(*got);
  std::vector<FieldError> errors;
  // Read into a separate object: if a field is bad, *settings keeps the defaults set at the top
  // instead of a half-read mixture.
  NotifySettings read;
  if (!ParseNotifySettings(text, &read, &errors)) {
    *error = std::string(kNotifySettingsFile) + ": not a JSON object";
    return false;
  }
  // Just the first error is passed on, and a single bad field makes the whole file count as
  // unusable.
  if (!errors.empty()) {
    *error = std::string(kNotifySettingsFile) + ": " + errors[0].field + ": " + errors[0].message;
    return false;
  }
  *settings = std::move(read);
  return true;
}

// The password goes into the file as plain text, which is why only the owner gets access to it.
// *error is set on failure alone.
bool SaveNotifySettings(const std::string& folder, const NotifySettings& settings, std::string* error) {
  const std::string text = NotifySettingsJson(settings, Password::kIncluded) + "\n";
  const ReplaceOutcome outcome = ReplaceFileDurably(folder, kNotifySettingsFile,
                                                    reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                                    FileAccess::kOwnerOnly);
  if (outcome == ReplaceOutcome::kWhole) return true;
  *error = std::string(kNotifySettingsFile) + (outcome == ReplaceOutcome::kShort ? ": the disk is full or failing"
                                                                                 : ": cannot be written");
  return false;
}

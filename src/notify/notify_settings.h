#ifndef TARNPLC_NOTIFY_NOTIFY_SETTINGS_H_
#define TARNPLC_NOTIFY_NOTIFY_SETTINGS_H_

#include <string>
#include <vector>

#include "alarm/alarm_board.h"

// When to tell someone about an alarm of one kind, in minutes.
struct NotifyRule {
  bool enabled = true;
  int notify_after_min = 0;     // unacknowledged this long: the first message (0: at once)
  int remind_every_min = 30;    // then again this often until acknowledged (0: never)
  int escalate_after_min = 60;  // unacknowledged this long: the second list too (0: never)
  bool on_clear = true;         // one message when it clears
};

// kNone only without a login: a password never goes over the wire in clear.
enum class MailSecurity { kStartTls, kImplicitTls, kNone };

struct MailSettings {
  bool enabled = false;
  std::string host;
  int port = 587;
  MailSecurity security = MailSecurity::kStartTls;
  std::string user;
  std::string password;  // kept in the settings file only, never shown back in full
  std::string from;
  std::vector<std::string> to;           // the first list
  std::vector<std::string> escalate_to;  // the second list
  // A certificate (or its CA's) to trust for this server alone, in place of
  // the system's: a site's own server with a self-signed certificate. ""
  // trusts the system's certificates. Verification is never off.
  std::string ca_file;
};

struct WebhookSettings {
  bool enabled = false;
  std::string url;
  std::string escalate_url;  // the second list: another receiver ("" none)
  // The JSON body with {site}, {cabinet}, {alarm}, {state}, {raised}, {address},
  // {text} put in (each as a JSON string's contents).
  std::string body_template =
      "{\"msgtype\": \"text\", \"text\": {\"content\": \"{text}\"}}";
  std::string ca_file;  // as MailSettings::ca_file
};

// The heartbeat out: a GET of `url` every `every_min` minutes while the
// station is healthy, and of the URL with "/fail" once when it stops being
// so, for a watcher elsewhere that raises its own alarm when the GETs stop.
struct HeartbeatSettings {
  std::string url;  // "": no heartbeat
  int every_min = 5;
  std::string ca_file;  // as MailSettings::ca_file
};

// The notification settings, in a file beside "config" that only the user
// can read.
struct NotifySettings {
  std::string site_name;
  std::string address;  // the program's address, as the messages give it
  // Not in the file: the program's own, where it knows its remote address
  // ("https://name:port/alarms/view"): the phone's alarm view the messages
  // about an alarm link to ("" none).
  std::string alarm_view;
  MailSettings mail;
  WebhookSettings webhook;
  HeartbeatSettings heartbeat;
  NotifyRule rules[kAlarmKindCount];  // by AlarmKind - 1
};

// The settings file, "notify.json" beside "config": JSON with a version,
// written whole or not at all and readable by the user alone (it holds the
// mail password).
extern const char kNotifySettingsFile[];

// A field's problem, as the form shows it: the field by its JSON path
// ("mail.host", "rules.smoke.remind_every_min") and a message in Chinese
// that names it.
struct FieldError {
  std::string field;
  std::string message;
};

// Every problem of `settings`, none when they may be saved. A channel that
// is off need not be filled in, but what is filled in must still be right.
std::vector<FieldError> ValidateNotifySettings(const NotifySettings& settings);

// Reads the settings from `folder`; a folder without the file gives the
// defaults. False, with the reason, for a file that cannot be read or parsed
// (the defaults are then left in *settings).
bool LoadNotifySettings(const std::string& folder, NotifySettings* settings, std::string* error);
// Writes them to `folder` atomically, owner-only from creation.
bool SaveNotifySettings(const std::string& folder, const NotifySettings& settings, std::string* error);

// The settings as JSON: the file's form with the password, the form's
// without it ("password_set" says whether there is one).
enum class Password { kIncluded, kLeftOut };
std::string NotifySettingsJson(const NotifySettings& settings, Password password);
// Puts the fields given in `json` into *settings (those missing stay). An
// empty or missing password keeps the one there; an empty user drops it.
// A field of the wrong type is an error of its own; false when the text is
// no JSON object.
bool ParseNotifySettings(const std::string& json, NotifySettings* settings, std::vector<FieldError>* errors);

// The field names a webhook template may use, in braces.
extern const char* const kTemplateFields[];
extern const int kTemplateFieldCount;

#endif  // TARNPLC_NOTIFY_NOTIFY_SETTINGS_H_

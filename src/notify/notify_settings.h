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

enum class MailSecurity { kStartTls, kImplicitTls };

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
};

struct WebhookSettings {
  bool enabled = false;
  std::string url;
  std::string escalate_url;  // the second list: another receiver ("" none)
  // The JSON body with {site}, {cabinet}, {alarm}, {state}, {raised}, {address},
  // {text} put in (each as a JSON string's contents).
  std::string body_template;
};

// The notification settings, in a file beside "config" that only the user
// can read.
struct NotifySettings {
  std::string site_name;
  std::string address;  // the program's address, as the messages give it
  MailSettings mail;
  WebhookSettings webhook;
  NotifyRule rules[kAlarmKindCount];  // by AlarmKind - 1
};

#endif  // TARNPLC_NOTIFY_NOTIFY_SETTINGS_H_

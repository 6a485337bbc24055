#ifndef TARNPLC_HOST_NOTIFY_FORM_H_
#define TARNPLC_HOST_NOTIFY_FORM_H_

#include <functional>
#include <mutex>
#include <string>

#include "notify/channel.h"
#include "notify/notify_settings.h"

// What the "通知设置" form reads and changes: the settings file beside
// "config" (read once at the start, replaced on every save) and the test
// send. Safe to call from several of the server's threads at once; a test
// send waits for the servers (seconds at most) without holding anything
// else up.
class NotifyForm {
 public:
  // Reads the file in `folder`; a damaged one leaves the defaults and says
  // why in load_error() (it is replaced only by a save).
  explicit NotifyForm(std::string folder);

  const std::string& load_error() const { return load_error_; }
  NotifySettings Settings() const;
  // Called after each save with what was saved (for the sender).
  void SetOnSaved(std::function<void(const NotifySettings&)> on_saved);

  // The replies of the form's routes, JSON; *status the HTTP status.
  //   Get:  the settings without the password ("password_set" instead).
  //   Save: `body` (the form's fields, as Get gives them) put over the
  //         settings; 200 and the settings saved, or 400 and
  //         {"errors": {"mail.host": "...", ...}}, or 500 and {"error": "..."}.
  //         A password left blank keeps the stored one only for the stored
  //         server (host, port and user); for another the form asks for it
  //         (400, error on "mail.password").
  //   Test: `body` as for Save, or empty for the saved settings; not saved.
  //         One test message through each channel that is on:
  //         {"results": [{"channel": "mail"|"webhook", "outcome":
  //         "accepted"|"retry"|"refused", "answer": "..."}]}; 400 with errors
  //         as for Save.
  std::string Get() const;
  std::string Save(const std::string& body, int* status);
  std::string Test(const std::string& body, int* status);

 private:
  // The settings with `body` put over them, or the errors as the reply.
  bool Merge(const std::string& body, NotifySettings* settings, std::string* errors_json) const;

  const std::string folder_;
  std::string load_error_;
  mutable std::mutex mutex_;
  NotifySettings settings_;
  std::function<void(const NotifySettings&)> on_saved_;
};

// The test message for `settings`, as a channel sends it (for the webhook,
// the body is the template filled in).
Message NotifyTestMessage(const NotifySettings& settings, bool webhook);

#endif  // TARNPLC_HOST_NOTIFY_FORM_H_

// Any text as notify.json (or as the notification form's body): parsed,
// checked, written back and parsed again. What the program writes it must
// read back the same, and settings that pass the checks must give a webhook
// body that is JSON whatever the alarm's texts are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "notify/notify_settings.h"
#include "notify/webhook_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  NotifySettings settings;
  std::vector<FieldError> errors;
  if (!ParseNotifySettings(text, &settings, &errors) || !errors.empty()) return 0;
  const std::string written = NotifySettingsJson(settings, Password::kIncluded);
  NotifySettings again;
  if (!ParseNotifySettings(written, &again, &errors) || !errors.empty()) std::abort();
  if (NotifySettingsJson(again, Password::kIncluded) != written) std::abort();
  if (!ValidateNotifySettings(settings).empty() || settings.webhook.body_template.empty()) return 0;
  // The alarm's texts: quotes, backslashes, controls and the input itself.
  std::map<std::string, std::string> fields;
  for (int i = 0; i < kTemplateFieldCount; ++i) fields[kTemplateFields[i]] = i % 2 ? "\"}\\\x01{text}" : text.substr(0, 64);
  cJSON* body = cJSON_Parse(FillWebhookTemplate(settings.webhook.body_template, fields).c_str());
  if (!body) std::abort();
  cJSON_Delete(body);
  return 0;
}

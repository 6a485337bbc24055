// Any webhook template, filled with any alarm texts: the input is the
// template, then a NUL, then the field values one per line. A template the
// form's check takes must give JSON for every value; any other must at least
// fill without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include <cjson/cJSON.h>

#include "notify/notify_settings.h"
#include "notify/webhook_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string body_template = input.substr(0, split);
  std::map<std::string, std::string> fields;
  if (split != std::string::npos) {
    std::istringstream values(input.substr(split + 1));
    std::string value;
    for (int i = 0; i < kTemplateFieldCount && std::getline(values, value); ++i) fields[kTemplateFields[i]] = value;
  }
  const std::string filled = FillWebhookTemplate(body_template, fields);

  NotifySettings settings;
  settings.webhook.enabled = true;
  settings.webhook.body_template = body_template;
  for (const FieldError& e : ValidateNotifySettings(settings)) {
    if (e.field == "webhook.body_template") return 0;
  }
  cJSON* body = cJSON_Parse(filled.c_str());
  if (!body) std::abort();
  cJSON_Delete(body);
  return 0;
}

/*
 * Parses an acknowledgement body with cJSON and answers nullopt for whatever does not fit, freeing
 * the tree on the single path that follows a successful parse.
 */
#include "host/ack_body.h"

#include <cmath>

#include <cjson/cJSON.h>

namespace {

constexpr double kLargestId = 9007199254740992.0;  // 2^53

}  // namespace

std::optional<AckRequest> ParseAckBody(const std::string& body) {
  const char* end = nullptr;
  cJSON* root = cJSON_ParseWithLengthOpts(body.data(), body.size(), &end, false);
  if (!root) return std::nullopt;
  std::optional<AckRequest> request;
  // cJSON stops after the first value, so {"id":3} x still parses; the x found from here on leaves
  // the request empty.
  const size_t rest = end ? static_cast<size_t>(end - body.data()) : body.size();
  const bool only_space = body.find_first_not_of(" \t\r\n", rest) == std::string::npos;
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root, "id");
  if (only_space && cJSON_IsObject(root)) {
    // A true "all" wins over any id, while {"all":false,"id":5} falls through to 5.
    if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "all"))) {
      request = AckRequest{true, 0};
    } else if (cJSON_IsNumber(id)) {
      // Checked as a double before it is converted: 1e300 has no int64_t.
      const double value = id->valuedouble;
      if (std::isfinite(value) && value >= 1 && value <= kLargestId && std::floor(value) == value) {
        request = AckRequest{false, static_cast<int64_t>(value)};
      }
    }
  }
  cJSON_Delete(root);
  return request;
}

/*
 * Checks the two free functions of the webhook channel, template filling and the classing of
 * results, without any network traffic.
 */
#include "notify/webhook_channel.h"

#include <gtest/gtest.h>

namespace {

TEST(WebhookTemplate, FieldsGoInAsJsonStringContents) {
  const std::string body = FillWebhookTemplate(
      R"({"msgtype": "text", "text": {"content": "{site}: {text}"}, "n": {unknown}})",
      {{"site", "一号\"站\""}, {"text", "a\\b\nc\x01"}});
  EXPECT_EQ(body, R"({"msgtype": "text", "text": {"content": "一号\"站\": a\\b\nc\u0001"}, "n": {unknown}})");
}

// 408 and 429 are the 4xx rows that retry. The rows with a libcurl error have status 0 and retry
// too, even for an unreadable CA file.
TEST(WebhookOutcome, ByStatus) {
  struct Case {
    CURLcode code;
    long status;
    SendOutcome outcome;
  } cases[] = {
      {CURLE_OK, 200, SendOutcome::kAccepted},
      {CURLE_OK, 204, SendOutcome::kAccepted},
      {CURLE_OK, 301, SendOutcome::kRefused},
      {CURLE_OK, 400, SendOutcome::kRefused},
      {CURLE_OK, 404, SendOutcome::kRefused},
      {CURLE_OK, 408, SendOutcome::kRetry},
      {CURLE_OK, 429, SendOutcome::kRetry},
      {CURLE_OK, 500, SendOutcome::kRetry},
      {CURLE_OK, 503, SendOutcome::kRetry},
      {CURLE_COULDNT_CONNECT, 0, SendOutcome::kRetry},
      {CURLE_OPERATION_TIMEDOUT, 0, SendOutcome::kRetry},
      {CURLE_SSL_CACERT_BADFILE, 0, SendOutcome::kRetry},
  };
  for (const Case& c : cases) EXPECT_EQ(WebhookOutcome(c.code, c.status), c.outcome) << c.code << " " << c.status;
}

}  // namespace

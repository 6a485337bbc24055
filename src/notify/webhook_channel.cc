/*
 * Posts a finished message body to each of the message's URLs and sorts the replies into accepted,
 * retry or refused. Send takes the URLs in order, SendTo makes one transfer for each,
 * WebhookOutcome classes its result, and Send merges the outcomes and joins the answers.
 * FillWebhookTemplate stands apart from that path: Send expects a body already filled in.
 */
#include "notify/webhook_channel.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace {

std::string JsonStringContents(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, a UTF-8 byte such as 0xE7 is negative; without the cast it would
        // be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

std::string FillWebhookTemplate(const std::string& body_template, const std::map<std::string, std::string>& fields) {
  std::string out;
  size_t i = 0;
  while (i < body_template.size()) {
    if (body_template[i] == '{') {
      const size_t close = body_template.find('}', i + 1);
      if (close != std::string::npos) {
        // In {"a":"{site}"} the first brace pairs with the first closing one, giving the name
        // "a":"{site, which is no field. Only that one brace is then copied, so the scan still
        // reaches {site}. Inserted values are not scanned again.
        auto field = fields.find(body_template.substr(i + 1, close - i - 1));
        if (field != fields.end()) {
          out += JsonStringContents(field->second);
          i = close + 1;
          continue;
        }
      }
    }
    out += body_template[i++];
  }
  return out;
}

SendOutcome WebhookOutcome(CURLcode code, long status) {
  if (code != CURLE_OK || status == 0) return SendOutcome::kRetry;  // not reached, or cut off
  if (status >= 200 && status <= 299) return SendOutcome::kAccepted;
  // Busy, overloaded, or the receiver's own trouble: later.
  if (status == 408 || status == 429 || status >= 500) return SendOutcome::kRetry;
  // Any other answer (a redirect too: the URL is wrong) stays so.
  return SendOutcome::kRefused;
}

WebhookChannel::WebhookChannel(WebhookSettings settings, ChannelTimeouts timeouts)
    : settings_(std::move(settings)), timeouts_(timeouts) {}

SendResult WebhookChannel::Send(const Message& message) {
  SendResult result;
  bool retry = false, refused = false;
  for (const std::string& url : message.to) {
    SendResult one = SendTo(url, message);
    retry = retry || one.outcome == SendOutcome::kRetry;
    refused = refused || one.outcome == SendOutcome::kRefused;
    if (!result.answer.empty()) result.answer += "\n";
    result.answer += message.to.size() > 1 ? url + ": " + one.answer : one.answer;
  }
  // One 404 and one 503 give a retry; one 200 and one 404 give refused.
  result.outcome = retry ? SendOutcome::kRetry : refused ? SendOutcome::kRefused : SendOutcome::kAccepted;
  if (message.to.empty()) {
    // With no URL both flags stay false, which would otherwise count as accepted.
    result.outcome = SendOutcome::kRefused;
    result.answer = "没有接收地址";
  }
  return result;
}

SendResult WebhookChannel::SendTo(const std::string& url, const Message& message) {
  CurlTransfer transfer("http,https", url, settings_.ca_file, timeouts_);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  // The empty "Expect:" keeps libcurl from adding "Expect: 100-continue" and waiting for a
  // go-ahead before it sends the body.
  for (const std::string& header : {std::string("Content-Type: application/json; charset=utf-8"),
                                    "Idempotency-Key: " + message.id, std::string("Expect:")}) {
    curl_slist* more = curl_slist_append(headers.get(), header.c_str());
    // The append returns the head of the same list, so the old pointer is released first; reset
    // alone would free the list still in use. On null the list keeps what it had.
    if (more) headers.release(), headers.reset(more);
  }
  if (CURL* curl = transfer.handle()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so it must outlive Perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, message.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(message.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  const CURLcode code = transfer.Perform();
  const long status = code == CURLE_OK ? transfer.ResponseCode() : 0;
  SendResult result;
  result.outcome = WebhookOutcome(code, status);
  if (code != CURLE_OK) {
    result.answer = transfer.Error(code);
    return result;
  }
  result.answer = transfer.HttpStatusLine();
  if (!transfer.BodyStart().empty()) result.answer += "\n" + transfer.BodyStart();
  return result;
}

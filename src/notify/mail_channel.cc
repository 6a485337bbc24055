#include "notify/mail_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// An encoded word of 39 bytes is 64 characters ("=?UTF-8?B?" + 52 of base64
// + "?="): after "Subject: " the line stays within mail's 78.
const size_t kWordBytes = 39;
const size_t kBodyLine = 76;

std::string Base64(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], '='};
  }
  return out;
}

// The subject as encoded words, each whole UTF-8 characters, folded onto
// lines of their own.
std::string EncodedWords(const std::string& text) {
  if (text.empty()) return "";
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + kWordBytes);
    // Never split a character: back up over continuation bytes.
    while (end < text.size() && end > start + 1 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// "Wed, 16 Dec 2026 17:46:10 +0000"; days to a civil date as in
// Howard Hinnant's algorithm, so no system's time functions are needed.
std::string MailDate(int64_t t) {
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  const int64_t secs = t - days * 86400;
  const char* day_name = kDays[((days % 7) + 7) % 7];
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char out[64];
  std::snprintf(out, sizeof out, "%s, %d %s %04d %02d:%02d:%02d +0000", day_name, int(d), kMonths[m - 1],
                int(y), int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
  return out;
}

// Line ends as mail has them (CRLF), whatever the text came with.
std::string CrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// A header's value may carry no line break of its own.
std::string OneLine(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

struct Upload {
  const std::string& text;
  size_t done = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* data) {
  Upload& upload = *static_cast<Upload*>(data);
  const size_t n = std::min(size * count, upload.text.size() - upload.done);
  std::memcpy(buffer, upload.text.data() + upload.done, n);
  upload.done += n;
  return n;
}

std::string HostInUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A recipient the server refused does not stop the mail to the others.
// libcurl 7.69 to 8.1 (Debian 12's and the Windows build's 7.88 among them)
// spells the option with three Ls; later ones keep that spelling only as a
// deprecated alias.
#if LIBCURL_VERSION_NUM >= 0x080200
const CURLoption kRcptAllowFails = CURLOPT_MAIL_RCPT_ALLOWFAILS;
#else
const CURLoption kRcptAllowFails = CURLOPT_MAIL_RCPT_ALLLOWFAILS;
#endif

const char kRcptCommand[] = "RCPT TO:";

// "a@example.com（550 5.1.1 no such user）" for each recipient the server
// did not take, from the replies to the RCPT commands.
std::vector<std::string> RefusedRecipients(const std::vector<CurlTransfer::Exchange>& rcpts) {
  std::vector<std::string> refused;
  for (const CurlTransfer::Exchange& rcpt : rcpts) {
    // No reply at all: the send broke off, which libcurl's error tells.
    if (rcpt.reply.empty() || rcpt.reply[0] == '2') continue;
    std::string address = rcpt.command.substr(sizeof kRcptCommand - 1);
    address = address.substr(0, address.find(' '));
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
      address = address.substr(1, address.size() - 2);
    }
    refused.push_back(address + "（" + rcpt.reply + "）");
  }
  return refused;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "，") + part;
  return out;
}

}  // namespace

std::string FormatMail(const Message& message, const std::string& from, int64_t unix_seconds) {
  std::string to;
  for (const std::string& address : message.to) to += (to.empty() ? "" : ", ") + OneLine(address);
  const std::string id = OneLine(message.id);
  std::string mail;
  mail += "Date: " + MailDate(unix_seconds) + "\r\n";
  mail += "From: " + OneLine(from) + "\r\n";
  mail += "To: " + to + "\r\n";
  mail += "Subject: " + EncodedWords(message.subject) + "\r\n";
  // A Message-ID needs a right-hand side after "@".
  mail += "Message-ID: <" + (id.find('@') == std::string::npos ? id + "@tarnplc" : id) + ">\r\n";
  mail += "MIME-Version: 1.0\r\n";
  mail += "Content-Type: text/plain; charset=UTF-8\r\n";
  mail += "Content-Transfer-Encoding: base64\r\n";
  mail += "\r\n";
  const std::string body = Base64(CrLf(message.body));
  for (size_t i = 0; i < body.size(); i += kBodyLine) mail += body.substr(i, kBodyLine) + "\r\n";
  return mail;
}

SendOutcome MailOutcome(CURLcode code, long reply_code) {
  if (code == CURLE_OK) return SendOutcome::kAccepted;
  if (code == CURLE_LOGIN_DENIED) return SendOutcome::kRefused;
  // A reply in the 500s refuses for good; one in the 400s asks to come back
  // later. Anything else (no connection, a time-out, a dropped line, a TLS
  // failure) may pass, and the message waits for it.
  if (reply_code >= 500 && reply_code <= 599) return SendOutcome::kRefused;
  return SendOutcome::kRetry;
}

MailChannel::MailChannel(MailSettings settings, ChannelTimeouts timeouts)
    : settings_(std::move(settings)), timeouts_(timeouts) {}

SendResult MailChannel::Send(const Message& message) {
  SendResult result;
  const bool login = !settings_.user.empty();
  if (settings_.security == MailSecurity::kNone && login) {
    result.outcome = SendOutcome::kRefused;
    result.answer = "不加密时不能登录（密码不以明文发送）";
    return result;
  }
  // Freed after the transfer, which may still use it as it closes.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(nullptr, &curl_slist_free_all);
  const char* scheme = settings_.security == MailSecurity::kImplicitTls ? "smtps://" : "smtp://";
  CurlTransfer transfer("smtp,smtps", scheme + HostInUrl(settings_.host) + ":" + std::to_string(settings_.port),
                        settings_.ca_file, timeouts_);
  CURL* curl = transfer.handle();
  const std::string mail = FormatMail(message, settings_.from, static_cast<int64_t>(std::time(nullptr)));
  Upload upload{mail};
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     static_cast<long>(settings_.security == MailSecurity::kNone ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    if (login) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
    }
    const std::string from = "<" + settings_.from + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    for (const std::string& address : message.to) {
      curl_slist* more = curl_slist_append(recipients.get(), ("<" + address + ">").c_str());
      if (more) recipients.release(), recipients.reset(more);
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(curl, kRcptAllowFails, 1L);
    transfer.Watch(kRcptCommand);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE, static_cast<long>(mail.size()));
  }
  const CURLcode code = transfer.Perform();
  const long reply = transfer.ResponseCode();
  result.outcome = MailOutcome(code, reply);
  // The server's own line with its last reply code (its "goodbye" to a
  // failed send may follow it); libcurl's words where it could not be
  // reached or the send broke off.
  std::string said;
  const std::string prefix = std::to_string(reply);
  for (const std::string& line : transfer.ServerLines()) {
    if (reply > 0 && line.compare(0, prefix.size(), prefix) == 0) said = line;
  }
  const std::vector<std::string> refused = RefusedRecipients(transfer.Watched());
  if (code == CURLE_OK && !refused.empty()) {
    // The others have it: sending again would give them a second copy. The
    // refusal is reported, and the address stands named for the operator.
    result.outcome = SendOutcome::kRefused;
    result.answer = "收件人被拒收：" + Joined(refused) + "；已送达其他 " +
                    std::to_string(transfer.Watched().size() - refused.size()) + " 个收件人";
  } else if (code == CURLE_OK) {
    result.answer = said;
  } else if (!refused.empty() && refused.size() == transfer.Watched().size()) {
    result.answer = "收件人均被拒收：" + Joined(refused);
  } else {
    result.answer = transfer.Error(code);
    if (reply >= 400 && !said.empty()) result.answer = said + " (" + result.answer + ")";
  }
  return result;
}

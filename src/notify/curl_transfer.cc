#include "notify/curl_transfer.h"

#include <algorithm>
#include <mutex>

namespace {

const size_t kBodyKept = 512;
const size_t kLinesKept = 64;

// libcurl's global set-up is not thread-safe: it runs once, before the first
// handle, under call_once.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The last line of an SMTP reply: its code and a space (or nothing more);
// the lines before it have a "-" after the code.
bool IsFinalReply(const std::string& line) {
  if (line.size() < 3 || (line.size() > 3 && line[3] != ' ')) return false;
  return std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

CurlTransfer::CurlTransfer(const char* protocols, const std::string& url, const std::string& ca_file,
                           const ChannelTimeouts& timeouts) {
  InitCurlOnce();
  curl_ = curl_easy_init();
  if (!curl_) return;
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);  // called from a thread of the program's
  curl_easy_setopt(curl_, CURLOPT_PROXY, "");
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect_ms);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeouts.total_ms);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_file.c_str());
  // Windows' own TLS looks up whether a certificate was revoked; a site's
  // own certificate names no place to ask, and a station may be offline:
  // only a certificate known to be revoked fails.
  curl_easy_setopt(curl_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);  // for OnDebug, which keeps the server's lines
  curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &CurlTransfer::OnDebug);
  curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
}

CurlTransfer::~CurlTransfer() {
  if (curl_) curl_easy_cleanup(curl_);
}

CURLcode CurlTransfer::Perform() {
  if (!curl_) return CURLE_FAILED_INIT;
  return curl_easy_perform(curl_);
}

std::string CurlTransfer::Error(CURLcode code) const {
  return error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
}

long CurlTransfer::ResponseCode() const {
  long code = 0;
  if (curl_) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string CurlTransfer::HttpStatusLine() const {
  std::string status;
  for (const std::string& line : lines_) {
    if (line.compare(0, 5, "HTTP/") == 0) status = line;
  }
  return status;
}

int CurlTransfer::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  CurlTransfer& t = *static_cast<CurlTransfer*>(self);
  if (type == CURLINFO_HEADER_OUT) {
    // libcurl hands over one SMTP command per call.
    const std::string& command = t.watched_command_;
    if (!command.empty() && size >= command.size() && std::string(data, command.size()) == command) {
      std::string line(data, size);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      t.watched_.push_back({std::move(line), ""});
      t.awaiting_reply_ = true;
    } else {
      t.awaiting_reply_ = false;
    }
    return 0;
  }
  if (type != CURLINFO_HEADER_IN) return 0;
  t.partial_.append(data, size);
  size_t end;
  while ((end = t.partial_.find('\n')) != std::string::npos) {
    std::string line = t.partial_.substr(0, end);
    t.partial_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (t.awaiting_reply_ && IsFinalReply(line)) {
      t.watched_.back().reply = line;
      t.awaiting_reply_ = false;
    }
    if (t.lines_.size() == kLinesKept) t.lines_.erase(t.lines_.begin());
    t.lines_.push_back(std::move(line));
  }
  return 0;
}

size_t CurlTransfer::OnBody(char* data, size_t size, size_t count, void* self) {
  CurlTransfer& t = *static_cast<CurlTransfer*>(self);
  const size_t n = size * count;
  if (t.body_.size() < kBodyKept) t.body_.append(data, std::min(n, kBodyKept - t.body_.size()));
  return n;
}

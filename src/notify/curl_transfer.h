#ifndef TARNPLC_NOTIFY_CURL_TRANSFER_H_
#define TARNPLC_NOTIFY_CURL_TRANSFER_H_

#include <string>
#include <vector>

#include <curl/curl.h>

// How long one send may take: a dead or silent server costs seconds, never
// the notifier's thread.
struct ChannelTimeouts {
  long connect_ms = 5000;  // to set up the connection, TLS included
  long total_ms = 15000;   // the whole send
};

// One libcurl transfer set up as both channels need it: only the given
// protocols, no proxy from the environment (a station's program reaches its
// servers directly), the time-outs, certificates verified against the
// system's store or against `ca_file` alone, and what the server said kept.
class CurlTransfer {
 public:
  CurlTransfer(const char* protocols, const std::string& url, const std::string& ca_file,
               const ChannelTimeouts& timeouts);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() { return curl_; }
  // Null when libcurl could not make a handle: Perform then fails.
  CURLcode Perform();

  // libcurl's own words for the outcome of Perform.
  std::string Error(CURLcode code) const;
  // The server's last reply code (SMTP) or status (HTTP); 0 for none.
  long ResponseCode() const;
  // The lines the server sent besides a body (SMTP replies, HTTP status
  // line and headers), in order, without their line ends.
  const std::vector<std::string>& ServerLines() const { return lines_; }
  // An HTTP reply's last status line ("" for none): a "100 Continue" may
  // come before it.
  std::string HttpStatusLine() const;
  // The start of an HTTP reply's body.
  const std::string& BodyStart() const { return body_; }

  // Keeps the commands sent that begin with `command` (before Perform), each
  // with the server's final reply line to it ("" while none came): what one
  // command of several alike was answered (SMTP's "RCPT TO:").
  struct Exchange {
    std::string command;
    std::string reply;
  };
  void Watch(const std::string& command) { watched_command_ = command; }
  const std::vector<Exchange>& Watched() const { return watched_; }

 private:
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);

  CURL* curl_;
  char error_[CURL_ERROR_SIZE] = {};
  std::vector<std::string> lines_;
  std::string partial_;
  std::string body_;
  std::string watched_command_;
  std::vector<Exchange> watched_;
  bool awaiting_reply_ = false;  // the last watched command has no reply yet
};

#endif  // TARNPLC_NOTIFY_CURL_TRANSFER_H_

#ifndef TARNPLC_HOST_HTTP_HOST_H_
#define TARNPLC_HOST_HTTP_HOST_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/ticket_lock.h"

class AlarmService;
class Bridge;
class History;
class TlsIdentity;
class WatchService;
namespace httplib {
class Server;
struct Request;
}  // namespace httplib

struct HttpHostOptions {
  std::string address = "127.0.0.1";  // dotted IPv4
  int port = 0;                        // 0: a free port
  bool allow_remote = false;           // needed, with `tls`, for an address outside 127.0.0.0/8
  // HTTPS with this certificate, TLS 1.2 and 1.3 only (a plain HTTP request
  // is answered by closing the connection); none: HTTP.
  const TlsIdentity* tls = nullptr;
  // Where other machines reach the page, shown on it (GET /remote); none
  // when `remote_fingerprint` is empty.
  std::string remote_address;
  int remote_port = 0;
  std::string remote_fingerprint;
};

// Serves the operator page from the program's embedded assets and carries the
// page's calls to the bridge:
//
//   POST /call      body: one command text (UTF-8)
//                   reply: {"reply": text or null, "notices": [text...]}
//   GET  /?key=K    hands the run's secret to the browser as a cookie
//   GET  /watch     the bus watch (watch_service.h), JSON:
//                   {"selected":n,"count":N,"active":bool,"cabinets":[{"id":1,
//                   "state":"normal"|"smoke"|"hightemp"|"both"|"silent"|"unknown",
//                   "smoke":0|1|null,"hightemp":0|1|null,"answered_ms_ago":ms|null},...],
//                   "line":{"checks":n,"requests":n,"line_ms":n,"wire_bytes":n}}
//                   for cabinets 1 to N; the shown one (n) from its own poll;
//                   "active" false once no poll came for 5 s (states then stale);
//                   "line" what the checks have cost the line so far;
//                   404 without a watch
//   GET  /alarms    the alarms of every watched cabinet, JSON (alarm_service.h);
//                   404 without them
//   POST /alarms/silence  stops the alarm sound on every page; the board back
//   POST /alarms/ack      body {"id": N} or {"all": true}: acknowledges; the
//                   board back, with 404 when that alarm stands no more or
//                   was acknowledged already; 400 for another body
//   GET  /history   the history page; its data under /history/... (trend,
//                   events, status: JSON; trend.csv, events.csv: downloads);
//                   a query the file cannot answer gets 500 with the reason
//   GET  /remote    {"address":dotted IPv4,"port":n,"fingerprint":"AB:..."}:
//                   where other machines reach the page over HTTPS and the
//                   certificate's SHA-256 fingerprint, for the station to show;
//                   404 when they cannot
//   POST /window/history  opens the history page in a further window of the
//                   program's own (204); 404 when the program has none
//                   (--no-browser, a remote page), and the page opens it as
//                   a plain link instead
//
// Any local process and any web page the user opens can reach an HTTP port,
// so a call runs only when it carries the secret cookie and the header
// X-Tarnplc-Call, names this server in Host and, if it has an Origin, comes
// from the page's own origin; anything else gets 403 (413 for a body over
// 64 KiB) and runs nothing. Calls run one at a time in order of arrival;
// assets never wait for them. The history page and its data pass the same
// checks (the page and its downloads, being navigations, without the header);
// they read the history's own connection and never wait for a call. So does
// the watch's state and the alarms, with the header.
class HttpHost {
 public:
  // Without `history` the history page answers 404.
  explicit HttpHost(Bridge& bridge, History* history = nullptr, WatchService* watch = nullptr,
                    AlarmService* alarms = nullptr);
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;

  // Before Start: the calls of this host wait their turn with those of
  // `other`, so the bridge runs one call at a time whichever address they
  // came by, and either one's CallWaiting sees both.
  void ShareCallsWith(const HttpHost& other) { turns_ = other.turns_; }

  // Opens a URL in a further window of the program's own; false when there
  // is none. Called on the server's thread, one call at a time.
  using WindowOpener = std::function<bool(const std::string& url)>;
  // Before Start; without it there is no window to open.
  void SetWindowOpener(WindowOpener opener) { window_opener_ = std::move(opener); }

  // Draws a fresh secret, binds and starts serving on a thread of its own.
  // On failure returns false and says why in *error.
  bool Start(const HttpHostOptions& options, std::string* error);
  // Stops serving; waits for a call under way to finish.
  void Stop();

  int port() const { return port_; }
  // The address that opens the page and hands it the secret.
  std::string LaunchUrl() const;
  // Whether a call waits for its turn or runs.
  bool CallWaiting() const { return turns_->in_flight > 0; }

 private:
  // The parts of Start, in order.
  bool DrawSecret(std::string* error);
  void AddRoutes();
  bool Bind(int port, std::string* error);
  // Serves on a thread of its own; returns once the server runs.
  void Serve();

  void AddHistoryRoutes();
  void AddAlarmRoutes();

  // What a request carries besides the secret cookie and, if it has one, the
  // page's own Origin: the call header for the calls and the page's data
  // queries; a navigation (a page, a download) cannot add headers.
  enum class Carries { kCallHeader, kNothingMore };
  bool HostAllowed(const std::string& host) const;
  bool Allowed(const httplib::Request& request, Carries carries) const;

  // The bridge's one line of calls.
  struct CallTurns {
    TicketLock lock;
    std::atomic<int> in_flight{0};
  };

  Bridge& bridge_;
  History* history_;
  WatchService* watch_;
  AlarmService* alarms_;
  std::shared_ptr<CallTurns> turns_ = std::make_shared<CallTurns>();
  WindowOpener window_opener_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> serving_ended_{false};
  std::string address_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::string remote_json_;  // GET /remote; empty: 404
  std::string secret_;
  std::string cookie_name_;
};

#endif  // TARNPLC_HOST_HTTP_HOST_H_

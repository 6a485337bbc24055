#ifndef TARNPLC_HOST_HTTP_HOST_H_
#define TARNPLC_HOST_HTTP_HOST_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/sessions.h"
#include "host/bridge.h"
#include "host/ticket_lock.h"

class AlarmService;
class History;
class LinkMemory;
class NotifyForm;
class TlsIdentity;
class ScanService;
struct SiteDesk;
namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

struct HttpHostOptions {
  std::string address = "127.0.0.1";  // dotted IPv4
  int port = 0;                        // 0: a free port
  bool allow_remote = false;           // needed, with `tls`, for an address outside 127.0.0.0/8
  std::string accounts_folder;         // folder of the accounts file; "" for none
  // The run's key hands over the station's every right; where other machines
  // log in to accounts it is not taken at all.
  bool takes_key = true;
  NowMs now_ms = SteadyNowMs;          // the sessions' and the login's clock
  // HTTPS with this certificate, TLS 1.2 and 1.3 only (a plain HTTP request
  // is answered by closing the connection); none: HTTP.
  const TlsIdentity* tls = nullptr;
  // Names a request's Host may give besides the address, "localhost" and
  // the certificate's (--remote-name).
  std::vector<std::string> names;
  // Where other machines reach the page, shown on it (GET /remote); none
  // when `remote_fingerprint` is empty.
  std::string remote_address;
  int remote_port = 0;
  std::string remote_fingerprint;
  // The links as they stand (GET /links); none: 404.
  const LinkMemory* links = nullptr;
  // The heartbeat out's failure while it fails ("" else), told with the
  // notifications' on GET /alarms/notify; none: not told.
  std::function<std::string()> heartbeat_failure;
  // A site (tarnplc --site): its page at / and its routes (site_routes.h) in
  // place of the station's, which then answer 404; none: a station.
  const SiteDesk* site = nullptr;
};

// Serves the operator page from the program's embedded assets and carries the
// page's calls to the bridge:
//
//   POST /call      body: one command text (UTF-8)
//                   reply: {"reply": text or null, "notices": [text...]}
//   GET  /?key=K    hands the run's secret to the browser as a cookie
//   GET  /watch     the bus watch (scan_service.h), JSON:
//                   {"selected":n,"count":N,"active":bool,"cabinets":[{"id":1,
//                   "state":"normal"|"smoke"|"hightemp"|"both"|"silent"|"unknown",
//                   "smoke":0|1|null,"hightemp":0|1|null,"answered_ms_ago":ms|null},...],
//                   "line":{"checks":n,"requests":n,"line_ms":n,"wire_bytes":n},
//                   "polls":{"polls":n,"requests":n,"line_ms":n,"wire_bytes":n}}
//                   for cabinets 1 to N of the line a page last polled over;
//                   the shown one (n) from its own poll; "active" false once
//                   no poll came for 5 s (states then stale); "line" what the
//                   checks have cost the line so far, "polls" the scan's polls;
//                   404 without a watch
//   GET  /alarms    the alarms of every watched cabinet, JSON (alarm_service.h);
//                   404 without them
//   GET  /alarms/view  the narrow alarm view for a phone, a page (its
//                   checks are the history page's); 404 without the alarms
//   POST /alarms/silence  stops the alarm sound on every page; the board back
//   POST /alarms/ack      body {"id": N} or {"all": true}: acknowledges; the
//                   board back once the history keeps it, with 404 when that
//                   alarm stands no more or was acknowledged already; 400
//                   for another body (an id not a whole number from 1 on);
//                   500 when the history could not keep it, the board (still
//                   unacknowledged) with "error": the reason
//                   (alarm_routes.cc)
//   GET  /alarms/notify   the notifications that keep failing, JSON
//                   {"failing":n,"answer":"the server's last answer","pending":n};
//                   a failing heartbeat counts as one, its answer named
//                   ("心跳：...") when no message fails;
//                   404 without a history that is written
//   GET  /history   the history page; its data under /history/... (trend,
//                   events, status: JSON; trend.csv, events.csv: downloads);
//                   a query the file cannot answer gets 500 with the reason
//   GET  /links     {"serial":{"open":bool,"port":"..","protocol":n,"slave":n},
//                   "tcp":{"open":bool,"address":"..","protocol":n,"slave":n}}:
//                   the links as the last link command (or the start) left
//                   them, the cabinet last shown over each (0: none), so that
//                   a page opened later shows them; 404 without them
//   GET  /remote    {"address":dotted IPv4,"port":n,"fingerprint":"AB:..."}:
//                   where other machines reach the page over HTTPS and the
//                   certificate's SHA-256 fingerprint, for the station to show;
//                   404 when they cannot
//   POST /window/history  opens the history page in a further window of the
//                   program's own (204); 404 when the program has none
//                   (--no-browser, a remote page), and the page opens it as
//                   a plain link instead
//   GET  /notify    the "通知设置" form (notify_form.h), for the station
//                   alone: besides the checks below, only from a loopback
//                   address (403 from elsewhere); 404 without the form.
//                   GET /notify/settings, POST /notify/settings, POST
//                   /notify/test: JSON, with the call header;
//                   POST /window/notify opens it as /window/history does
//   GET  /login     the login page of the accounts (accounts.h)
//   POST /login     form name=..&password=..[&to=path]: on success a session
//                   cookie and 303 to `to` where it is a path of this server's
//                   own, else to / (login_form.h); else 303 back to
//                   /login?e=wrong, ?e=locked or ?e=wait (&s=seconds), with
//                   &to= kept, and no cookie
//   POST /logout    ends the session at once; 303 to /login
//   GET  /account   who the page is: {"account":name,"role":"viewer"|...}
//                   ("" and "station" for the station's own window)
//
// Two kinds of callers: the station (its own window, which was handed the
// run's secret, and anyone it gave the secret to) may do everything; an
// account logged in on the login page may do what its role allows, checked
// here for every route and by the bridge for every command. A call the
// caller's role does not cover runs nothing and answers
// {"reply":null,"notices":[why],"refused":role}. A session that has ended
// gets 401 (the page goes to the login); a call without any credentials 403.
// A navigation (a page, a download) of an ended session, or without any
// credentials where accounts log in, is sent to /login?to=its path.
//
// Any local process and any web page the user opens can reach an HTTP port,
// so a call runs only when it carries the secret cookie (or a session's) and the header
// X-Tarnplc-Call, names this server in Host (host_header.h) and, if it has an Origin, comes
// from the page's own origin; anything else gets 403 (413 for a body over
// 64 KiB) and runs nothing. Calls run one at a time in order of arrival;
// assets never wait for them. The history page and its data pass the same
// checks (the page and its downloads, being navigations, without the header);
// they read the history's own connection and never wait for a call. So does
// the watch's state and the alarms, with the header.
class HttpHost {
 public:
  // Without `history` the history page answers 404.
  explicit HttpHost(Bridge& bridge, History* history = nullptr, ScanService* watch = nullptr,
                    AlarmService* alarms = nullptr);
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;

  // Opens a URL in a further window of the program's own; false when there
  // is none. Called on the server's thread, one call at a time.
  using WindowOpener = std::function<bool(const std::string& url)>;
  // Before Start; without it there is no window to open.
  void SetWindowOpener(WindowOpener opener) { window_opener_ = std::move(opener); }
  // Before Start; without it the notification form answers 404.
  void SetNotifyForm(NotifyForm* form) { notify_ = form; }

  // Draws a fresh secret, binds and starts serving on a thread of its own.
  // On failure returns false and says why in *error.
  bool Start(const HttpHostOptions& options, std::string* error);
  // Stops serving; waits for a call under way to finish.
  void Stop();

  int port() const { return port_; }
  // The address that opens the page and hands it the secret.
  std::string LaunchUrl() const;

 private:
  // The parts of Start, in order.
  bool DrawSecret(std::string* error);
  void AddRoutes();
  void AddStationRoutes();
  bool Bind(int port, std::string* error);
  // Serves on a thread of its own; returns once the server runs.
  void Serve();

  // history_routes.cc
  void AddHistoryRoutes();
  void ServeHistory(const httplib::Request& request, httplib::Response& res);
  void AddAlarmRoutes();   // alarm_routes.cc
  void AddNotifyRoutes();  // notify_routes.cc
  void AddSiteRoutes();    // site_routes.cc

  // What a request carries besides its credentials and, if it has one, the
  // page's own Origin: the call header for the calls and the page's data
  // queries; a navigation (a page, a download) cannot add headers.
  enum class Carries { kCallHeader, kNothingMore };
  bool HostAllowed(const std::string& host) const;
  bool OriginAllowed(const httplib::Request& request) const;
  // The route's handler, given who called.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Caller&)>;
  enum class Method { kGet, kPost };
  // Serves `pattern` to callers whose role covers `need` and whose request
  // carries what `carries` says; every other request gets 401 or 403 and
  // runs nothing. Each route names its role here, in one place.
  void Route(Method method, const char* pattern, Role need, Carries carries, Handler handler);
  // Who sent the request: the station by its secret cookie, an account by
  // its session's; nullopt for neither. *session_ended when it named a
  // session that is over.
  std::optional<Caller> Identify(const httplib::Request& request, bool* session_ended);

  // login_routes.cc
  void AddLoginRoutes();
  void Login(const httplib::Request& request, httplib::Response& res);

  Bridge& bridge_;
  History* history_;
  ScanService* watch_;
  AlarmService* alarms_;
  NotifyForm* notify_ = nullptr;
  WindowOpener window_opener_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> serving_ended_{false};
  std::string address_;
  std::vector<std::string> host_names_;  // HttpHostOptions::names and the certificate's
  std::string scheme_ = "http";
  int port_ = 0;
  std::string remote_json_;  // GET /remote; empty: 404
  const LinkMemory* links_ = nullptr;
  std::function<std::string()> heartbeat_failure_;
  const SiteDesk* site_ = nullptr;
  std::string secret_;
  std::string cookie_name_;
  std::string session_cookie_name_;
  std::string accounts_folder_;
  bool takes_key_ = true;
  std::unique_ptr<Sessions> sessions_;
  std::unique_ptr<LoginGuard> login_guard_;
};

#endif  // TARNPLC_HOST_HTTP_HOST_H_

#include "host/http_host.h"

#include <chrono>
#include <mutex>
#include <tuple>

#include <cjson/cJSON.h>
#include <httplib.h>

#include "account/accounts.h"
#include "base/ipv4.h"
#include "base/random.h"
#include "base/text.h"
#include "command/call.h"
#include "command/encoding.h"
#include "connect/kept_links.h"
#include "host/bridge.h"
#include "host/host_header.h"
#include "host/login_form.h"
#include "host/route_replies.h"
#include "host/tls_identity.h"
#include "host/scan_service.h"
#include "page/assets.h"

namespace {

const size_t kMaxBody = 64 * 1024;
const size_t kSecretBytes = 32;
// Enough workers that several pages waiting for the bridge never hold up the
// assets; idle ones cost next to nothing.
const size_t kWorkers = 16;

const char kCallHeader[] = "X-Tarnplc-Call";

// Over HTTPS a connection is kept for the page's next calls: a handshake per
// call would add some 2 ms to each and cost as much CPU as watching the idle
// connection does (bench/tls_bench.sh).
const size_t kTlsKeepAliveRequests = 1000;

// Takes as long for a near miss as for a far one, so timing tells an
// attacker nothing about how much of a guess was right.
bool SameSecret(const std::string& given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return diff == 0;
}

// A session that has ended: the page goes to the login; a navigation is
// sent there, to come back to where it was headed once logged in.
void LoggedOut(const httplib::Request& req, httplib::Response& res, bool navigation) {
  if (navigation) return res.set_redirect(LoginAddress(req.target), 303);
  res.status = 401;
  res.set_content("logged out\n", "text/plain; charset=utf-8");
}

// A role as the page names it.
const char* RoleWords(Role role) {
  switch (role) {
    case Role::kViewer: return "查看";
    case Role::kOperator: return "操作员";
    case Role::kAdmin: return "管理员";
    case Role::kStation: return "本机";
  }
  return "";
}

std::string CallReplyJson(const CallResult& result) {
  cJSON* root = cJSON_CreateObject();
  if (result.refused) {
    cJSON_AddItemToObject(root, "reply", cJSON_CreateNull());
    cJSON* notices = cJSON_AddArrayToObject(root, "notices");
    const std::string why = std::string("权限不足：此操作需要") + RoleWords(*result.refused) + "权限。";
    cJSON_AddItemToArray(notices, cJSON_CreateString(why.c_str()));
    cJSON_AddStringToObject(root, "refused", RoleName(*result.refused));
    char* printed = cJSON_PrintUnformatted(root);
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(root);
    return text;
  }
  if (result.reply) {
    cJSON_AddItemToObject(root, "reply", cJSON_CreateString(GbkToUtf8(*result.reply).c_str()));
  } else {
    cJSON_AddItemToObject(root, "reply", cJSON_CreateNull());
  }
  cJSON* notices = cJSON_AddArrayToObject(root, "notices");
  for (const std::string& notice : result.notices) {
    cJSON_AddItemToArray(notices, cJSON_CreateString(GbkToUtf8(notice).c_str()));
  }
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

// Any address of this machine must be a number, and one other machines can
// reach only when the operator says so, and only over HTTPS.
bool AddressAllowed(const HttpHostOptions& options, std::string* error) {
  if (!ParseIpv4(options.address)) {
    *error = "not a dotted IPv4 address: " + options.address;
    return false;
  }
  if (!IsLoopbackAddress(options.address) && !options.allow_remote) {
    *error = options.address + " is reachable from other machines; say so with --allow-remote";
    return false;
  }
  if (!IsLoopbackAddress(options.address) && !options.tls) {
    *error = options.address + " is reachable from other machines, which get the page over HTTPS only";
    return false;
  }
  return true;
}

std::string RemoteJson(const HttpHostOptions& options) {
  if (options.remote_fingerprint.empty()) return std::string();
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "address", options.remote_address.c_str());
  cJSON_AddNumberToObject(root, "port", options.remote_port);
  cJSON_AddStringToObject(root, "fingerprint", options.remote_fingerprint.c_str());
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

std::string LinksJson(const KeptLinks& kept) {
  cJSON* root = cJSON_CreateObject();
  for (auto [name, where, link] : {std::make_tuple("serial", "port", &kept.serial),
                                   std::make_tuple("tcp", "address", &kept.tcp)}) {
    cJSON* entry = cJSON_AddObjectToObject(root, name);
    cJSON_AddBoolToObject(entry, "open", link->open);
    cJSON_AddStringToObject(entry, where, GbkToUtf8(link->where).c_str());
    cJSON_AddNumberToObject(entry, "protocol", link->protocol);
    cJSON_AddNumberToObject(entry, "slave", link->slave);
  }
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

void ConfigureServer(httplib::Server& server, bool tls) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(kMaxBody);  // 413 before any handler runs
  // A reply goes out as headers, then body; without this the second write
  // waits for the client's delayed acknowledgement (some 40 ms).
  server.set_tcp_nodelay(true);
  // One request per connection: this server polls an idle kept-alive
  // connection every 10 ms, which would triple the program's CPU while a page
  // polls once a second, and would hold a worker per open connection. A new
  // connection on loopback costs a few tens of microseconds.
  server.set_keep_alive_max_count(tls ? kTlsKeepAliveRequests : 1);
  server.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy", "frame-ancestors 'none'"},
      {"Referrer-Policy", "no-referrer"},
  });
}

}  // namespace

HttpHost::HttpHost(Bridge& bridge, History* history, ScanService* watch, AlarmService* alarms)
    : bridge_(bridge), history_(history), watch_(watch), alarms_(alarms) {}

HttpHost::~HttpHost() { Stop(); }

bool HttpHost::Start(const HttpHostOptions& options, std::string* error) {
  if (!AddressAllowed(options, error) || !DrawSecret(error)) return false;
  address_ = options.address;
  host_names_ = options.names;
  if (options.tls) host_names_.insert(host_names_.end(), options.tls->names().begin(), options.tls->names().end());
  accounts_folder_ = options.accounts_folder;
  takes_key_ = options.takes_key;
  sessions_ = std::make_unique<Sessions>(options.now_ms);
  login_guard_ = std::make_unique<LoginGuard>(options.now_ms);
  if (options.tls) {
    const TlsIdentity& tls = *options.tls;
    server_ = std::make_unique<httplib::SSLServer>([&tls](SSL_CTX& ctx) { return tls.SetUp(ctx); });
    if (!server_->is_valid()) {
      *error = "cannot set up TLS with the certificate";
      server_.reset();
      return false;
    }
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  scheme_ = options.tls ? "https" : "http";
  remote_json_ = RemoteJson(options);
  links_ = options.links;
  heartbeat_failure_ = options.heartbeat_failure;
  site_ = options.site;
  ConfigureServer(*server_, options.tls != nullptr);
  AddRoutes();
  if (!Bind(options.port, error)) return false;
  Serve();
  return true;
}

bool HttpHost::DrawSecret(std::string* error) {
  uint8_t random[kSecretBytes];
  std::string why;
  if (!SecureRandomBytes(random, sizeof random, &why)) {
    *error = "no random numbers: " + why;
    return false;
  }
  secret_ = HexText(random, sizeof random);
  return true;
}

void HttpHost::AddRoutes() {
  httplib::Server& server = *server_;
  // A page on another name that resolves here (DNS rebinding) names that
  // other host; refuse it before anything else.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (HostAllowed(req.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    Forbid(res);
    return httplib::Server::HandlerResponse::Handled;
  });

  if (site_) AddSiteRoutes();
  else AddStationRoutes();

  // Where other machines reach the page, for the station's window.
  Route(Method::kGet, "/remote", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request&, httplib::Response& res, const Caller&) {
          if (remote_json_.empty()) return NotFound(res);
          res.set_header("Cache-Control", "no-store");
          res.set_content(remote_json_, "application/json; charset=utf-8");
        });

  Route(Method::kGet, "/account", Role::kViewer, Carries::kCallHeader,
        [](const httplib::Request&, httplib::Response& res, const Caller& caller) {
          cJSON* root = cJSON_CreateObject();
          cJSON_AddStringToObject(root, "account", caller.account.c_str());
          cJSON_AddStringToObject(root, "role", RoleName(caller.role));
          char* printed = cJSON_PrintUnformatted(root);
          res.set_header("Cache-Control", "no-store");
          res.set_content(printed ? printed : "{}", "application/json; charset=utf-8");
          cJSON_free(printed);
          cJSON_Delete(root);
        });

  AddLoginRoutes();

  server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/" && req.has_param("key")) {
      if (!takes_key_ || !SameSecret(req.get_param_value("key"), secret_)) return Forbid(res);
      // The secret leaves the address bar at once and lives on only in a
      // cookie that scripts cannot read and other sites cannot send.
      res.set_header("Set-Cookie", cookie_name_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict" +
                                       (scheme_ == "https" ? "; Secure" : ""));
      res.set_header("Cache-Control", "no-store");
      res.set_redirect("/", 303);
      return;
    }
    // Where accounts log in, a page that is no one's goes to the login.
    bool ended = false;
    if (req.path == "/" && !accounts_folder_.empty() && !Identify(req, &ended)) {
      return res.set_redirect("/login", 303);
    }
    std::optional<Asset> asset = FindAsset(site_ && req.path == "/" ? "/site/index.html" : req.path);
    if (!asset) return NotFound(res);
    res.set_header("Cache-Control", "no-cache");
    ServeAsset(*asset, res);
  });
}

// What only a station serves: its commands, history, notifications, links,
// watch and alarms.
void HttpHost::AddStationRoutes() {
  // Each command checks the caller's role itself (the command table).
  Route(Method::kPost, "/call", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request& req, httplib::Response& res, const Caller& caller) {
          std::string text = Utf8ToGbk(req.body);
          CallResult result = bridge_.Run(text, caller);
          res.set_header("Cache-Control", "no-store");
          res.set_content(CallReplyJson(result), "application/json; charset=utf-8");
        });

  AddHistoryRoutes();
  AddNotifyRoutes();

  // The station's own windows only.
  Route(Method::kPost, "/window/history", Role::kStation, Carries::kCallHeader,
        [this](const httplib::Request& req, httplib::Response& res, const Caller&) {
          // The page's own address (Host passed the checks): the window's
          // cookie was set for it.
          if (!history_ || !window_opener_ ||
              !window_opener_(scheme_ + "://" + req.get_header_value("Host") + "/history")) {
            return NotFound(res);
          }
          res.status = 204;
        });

  Route(Method::kGet, "/links", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request&, httplib::Response& res, const Caller&) {
          if (!links_) return NotFound(res);
          res.set_header("Cache-Control", "no-store");
          res.set_content(LinksJson(links_->Kept()), "application/json; charset=utf-8");
        });

  Route(Method::kGet, "/watch", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request&, httplib::Response& res, const Caller&) {
          if (!watch_) return NotFound(res);
          res.set_header("Cache-Control", "no-store");
          res.set_content(watch_->Json(), "application/json; charset=utf-8");
        });

  AddAlarmRoutes();
}

bool HttpHost::Bind(int port, std::string* error) {
  if (port == 0) {
    port_ = server_->bind_to_any_port(address_);
  } else {
    port_ = server_->bind_to_port(address_, port) ? port : -1;
  }
  if (port_ <= 0) {
    *error = "cannot listen on " + address_ + ":" + std::to_string(port);
    server_.reset();
    port_ = 0;
    return false;
  }
  // Cookies do not tell ports apart: two runs on one machine keep theirs apart
  // by name.
  cookie_name_ = "tarnplc_key_" + std::to_string(port_);
  session_cookie_name_ = "tarnplc_session_" + std::to_string(port_);
  return true;
}

void HttpHost::Serve() {
  serving_ended_ = false;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    serving_ended_ = true;
  });
  // A stop that came before the server runs would find nothing to stop and
  // then wait for it forever.
  while (!server_->is_running() && !serving_ended_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpHost::Stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::string HttpHost::LaunchUrl() const {
  // A page opened on this machine reaches a server on every address through
  // loopback.
  const std::string shown = address_ == "0.0.0.0" ? "127.0.0.1" : address_;
  return scheme_ + "://" + shown + ":" + std::to_string(port_) + (takes_key_ ? "/?key=" + secret_ : "/login");
}

bool HttpHost::HostAllowed(const std::string& host) const {
  return HostNamesServer(host, ServedAt{scheme_, address_, port_, host_names_});
}

bool HttpHost::OriginAllowed(const httplib::Request& req) const {
  return !req.has_header("Origin") || req.get_header_value("Origin") == scheme_ + "://" + req.get_header_value("Host");
}

std::optional<Caller> HttpHost::Identify(const httplib::Request& req, bool* session_ended) {
  *session_ended = false;
  const std::string cookies = req.get_header_value("Cookie");
  if (takes_key_ && SameSecret(CookieValue(cookies, cookie_name_), secret_)) return Caller();
  const std::string token = CookieValue(cookies, session_cookie_name_);
  if (token.empty()) return std::nullopt;
  std::optional<Session> session = sessions_->Use(token);
  if (session) {
    // The account as its file has it now: one removed, or given a new
    // password, since the login must log in again; a new role counts at once.
    std::string error;
    std::optional<std::vector<Account>> accounts = ReadAccounts(accounts_folder_, &error);
    for (const Account& account : accounts.value_or(std::vector<Account>())) {
      if (account.name == session->account && account.hash == session->hash) {
        Caller caller;
        caller.role = account.role;
        caller.account = account.name;
        caller.address = req.remote_addr;
        return caller;
      }
    }
    sessions_->Close(token);
  }
  *session_ended = true;
  return std::nullopt;
}

void HttpHost::Route(Method method, const char* pattern, Role need, Carries carries, Handler handler) {
  auto checked = [this, need, carries, handler](const httplib::Request& req, httplib::Response& res) {
    if (carries == Carries::kCallHeader && req.get_header_value(kCallHeader) != "1") return Forbid(res);
    if (!OriginAllowed(req)) return Forbid(res);
    bool ended = false;
    std::optional<Caller> caller = Identify(req, &ended);
    // Where accounts log in, a page opened by no one's browser (a link in a
    // message) goes to the login as an ended session's does; not one that
    // no account may open.
    const bool navigation = carries == Carries::kNothingMore;
    if (!caller) {
      const bool to_login = navigation && !accounts_folder_.empty() && need != Role::kStation;
      return ended || to_login ? LoggedOut(req, res, navigation) : Forbid(res);
    }
    if (!Covers(caller->role, need)) return Forbid(res);
    handler(req, res, *caller);
  };
  if (method == Method::kGet) {
    server_->Get(pattern, checked);
  } else {
    server_->Post(pattern, checked);
  }
}

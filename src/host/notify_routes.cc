// The routes of the "通知设置" form (http_host.h): the form, its settings,
// the test send and its window, for the station alone.
#include <httplib.h>

#include "base/ipv4.h"
#include "host/http_host.h"
#include "host/notify_form.h"
#include "host/route_replies.h"
#include "page/assets.h"

void HttpHost::AddNotifyRoutes() {
  // The form holds the mail password and sends on the site's behalf: only
  // the station's own window may open it, never a page from another machine,
  // even with the key. Registered before the assets, as the history is.
  auto station = [this](Method method, const char* pattern, Carries carries, Handler handler) {
    Route(method, pattern, Role::kStation, carries,
          [handler](const httplib::Request& req, httplib::Response& res, const Caller& caller) {
            if (!IsLoopbackAddress(req.remote_addr)) return Forbid(res);
            handler(req, res, caller);
          });
  };
  station(Method::kGet, "/notify/settings", Carries::kCallHeader,
          [this](const httplib::Request&, httplib::Response& res, const Caller&) {
            if (!notify_) return NotFound(res);
            res.set_header("Cache-Control", "no-store");
            res.set_content(notify_->Get(), "application/json; charset=utf-8");
          });
  station(Method::kGet, "/notify(/.*)?", Carries::kNothingMore,
          [this](const httplib::Request& req, httplib::Response& res, const Caller&) {
            if (!notify_) return NotFound(res);
            std::optional<Asset> asset = FindAsset(req.path == "/notify" ? "/notify/index.html" : req.path);
            if (!asset) return NotFound(res);
            res.set_header("Cache-Control", "no-store");
            ServeAsset(*asset, res);
          });
  for (const char* path : {"/notify/settings", "/notify/test"}) {
    const bool test = std::string(path) == "/notify/test";
    station(Method::kPost, path, Carries::kCallHeader,
            [this, test](const httplib::Request& req, httplib::Response& res, const Caller&) {
              if (!notify_) return NotFound(res);
              int status = 200;
              std::string reply = test ? notify_->Test(req.body, &status) : notify_->Save(req.body, &status);
              res.status = status;
              res.set_header("Cache-Control", "no-store");
              res.set_content(reply, "application/json; charset=utf-8");
            });
  }
  station(Method::kPost, "/window/notify", Carries::kCallHeader,
          [this](const httplib::Request& req, httplib::Response& res, const Caller&) {
            if (!notify_ || !window_opener_ || !window_opener_(scheme_ + "://" + req.get_header_value("Host") + "/notify")) {
              return NotFound(res);
            }
            res.status = 204;
          });
}

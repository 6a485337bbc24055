// The alarm routes of HttpHost (http_host.h): the board, its view for a
// phone, silencing, acknowledging and the notifications' banner.
#include <cjson/cJSON.h>
#include <httplib.h>

#include "command/call.h"
#include "history/recorder.h"
#include "host/ack_body.h"
#include "host/alarm_service.h"
#include "host/http_host.h"
#include "host/notifications.h"
#include "host/route_replies.h"
#include "page/assets.h"

namespace {

// Who silenced or acknowledged, as the history tells: the account, or the
// station's own window ("本机").
std::string Who(const Caller& caller) { return caller.account.empty() ? caller.address : caller.account; }

// An acknowledgement the history could not keep: 500 with the board as it
// stands (unacknowledged) and {"error": why}, for the page to say so.
std::string NotStored(const std::string& board, const std::string& why) {
  JsonPtr root(cJSON_Parse(board.c_str()));
  if (!cJSON_IsObject(root.get())) root.reset(cJSON_CreateObject());
  cJSON_AddStringToObject(root.get(), "error", ("history.db: " + why).c_str());
  char* printed = cJSON_PrintUnformatted(root.get());
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  return text;
}

}  // namespace

void HttpHost::AddAlarmRoutes() {
  // Never behind the call queue: silencing a horn must not wait for a slow
  // PLC, nor for an acknowledgement waiting for the history. Silencing needs
  // no more than a login.
  Route(Method::kGet, "/alarms", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request&, httplib::Response& res, const Caller&) {
          if (!alarms_) return NotFound(res);
          res.set_header("Cache-Control", "no-store");
          res.set_content(alarms_->Json(), "application/json; charset=utf-8");
        });
  // The alarm view for a phone, where a message's link leads: a page, so a
  // navigation; its data is the board above.
  Route(Method::kGet, "/alarms/view(\\.html)?", Role::kViewer, Carries::kNothingMore,
        [this](const httplib::Request&, httplib::Response& res, const Caller&) {
          std::optional<Asset> asset = FindAsset("/alarms/view.html");
          if (!alarms_ || !asset) return NotFound(res);
          res.set_header("Cache-Control", "no-store");
          ServeAsset(*asset, res);
        });
  Route(Method::kPost, "/alarms/silence", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request&, httplib::Response& res, const Caller& caller) {
          if (!alarms_) return NotFound(res);
          alarms_->Silence(Who(caller));
          res.set_header("Cache-Control", "no-store");
          res.set_content(alarms_->Json(), "application/json; charset=utf-8");
        });
  // The notifications that keep failing, for the page's banner; read from
  // the outbox's own connection, never behind a send.
  Route(Method::kGet, "/alarms/notify", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request&, httplib::Response& res, const Caller&) {
          if (!history_ || !history_->outbox()) return NotFound(res);
          std::string error;
          const std::string status = history_->outbox()->StatusJson(&error);
          res.set_header("Cache-Control", "no-store");
          if (status.empty()) {
            res.status = 500;
            return res.set_content(error, "text/plain; charset=utf-8");
          }
          res.set_content(WithHeartbeatFailure(status, heartbeat_failure_ ? heartbeat_failure_() : ""),
                          "application/json; charset=utf-8");
        });
  // Body {"id": N} for one alarm, {"all": true} for every one (ack_body.h);
  // 404 when the alarm is not standing or was acknowledged already.
  // Answered once the acknowledgement is in the history, so that a restart
  // right after keeps it; 500 when it could not be kept.
  Route(Method::kPost, "/alarms/ack", Role::kOperator, Carries::kCallHeader,
        [this](const httplib::Request& req, httplib::Response& res, const Caller& caller) {
          if (!alarms_) return NotFound(res);
          const std::optional<AckRequest> ack = ParseAckBody(req.body);
          if (!ack) {
            res.status = 400;
            return res.set_content("body: {\"id\": N} or {\"all\": true}", "text/plain; charset=utf-8");
          }
          std::string why;
          const AlarmService::Ack done =
              ack->all ? alarms_->AcknowledgeAll(Who(caller), &why) : alarms_->Acknowledge(ack->id, Who(caller), &why);
          res.set_header("Cache-Control", "no-store");
          if (done == AlarmService::Ack::kNotStored) {
            res.status = 500;
            return res.set_content(NotStored(alarms_->Json(), why), "application/json; charset=utf-8");
          }
          if (done == AlarmService::Ack::kNotStanding) res.status = 404;
          res.set_content(alarms_->Json(), "application/json; charset=utf-8");
        });
}

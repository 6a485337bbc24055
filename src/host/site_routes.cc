// The site's routes of HttpHost (site_routes.h): the board of every station,
// and the silences and acknowledgements sent to them over the broker.
#include "host/site_routes.h"

#include <cjson/cJSON.h>
#include <httplib.h>

#include <optional>
#include <vector>

#include "command/call.h"
#include "host/ack_body.h"
#include "host/http_host.h"
#include "host/route_replies.h"
#include "mqtt/command_seal.h"
#include "mqtt/mqtt_client.h"
#include "site/site_board.h"

namespace {

void Answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A version the page holds: a whole number, as Json() gave it.
bool ParseSince(const std::string& text, uint64_t* since) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *since = std::stoull(text);
  return true;
}

// The body's object and its "station": a topic level, or absent (nullopt
// in *station). False for no object or a station that is no string.
bool StationOf(const std::string& body, std::optional<std::string>* station) {
  JsonPtr root(cJSON_ParseWithLength(body.data(), body.size()));
  if (!cJSON_IsObject(root.get())) return false;
  const cJSON* named = cJSON_GetObjectItemCaseSensitive(root.get(), "station");
  if (!named) return true;
  if (!cJSON_IsString(named) || !*named->valuestring) return false;
  *station = named->valuestring;
  return true;
}

// Seals `command` for each station and queues it; answers the request.
void Send(const SiteDesk& desk, const std::optional<std::string>& station, const std::vector<std::string>& all,
          SiteCommand command, const Caller& caller, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  if (desk.command_key.empty()) return Answer(res, 503, "no command_key in mqtt.json: the site sends no command");
  if (!desk.client->connected()) return Answer(res, 503, "the broker does not have the connection");
  if (station && !desk.board->Has(*station)) return Answer(res, 404, "no station " + *station + " on the board");
  command.account = caller.account.empty() ? Caller::kHere : caller.account;
  command.time_s = desk.now_s();
  int sent = 0;
  for (const std::string& to : station ? std::vector<std::string>{*station} : all) {
    std::string error;
    const std::string payload = SealCommand(to, command, desk.command_key, &error);
    if (payload.empty()) return Answer(res, 500, "cannot seal the command: " + error);
    desk.client->queue().PutCommand("tarnplc/" + to + "/command", payload);
    ++sent;
  }
  res.set_content("{\"sent\":" + std::to_string(sent) + "}", "application/json; charset=utf-8");
}

}  // namespace

void HttpHost::AddSiteRoutes() {
  Route(Method::kGet, "/site/board", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request& req, httplib::Response& res, const Caller&) {
          uint64_t since = 0;
          if (req.has_param("since") && !ParseSince(req.get_param_value("since"), &since)) {
            return Answer(res, 400, "since: the board's version, a whole number");
          }
          res.set_header("Cache-Control", "no-store");
          res.set_content(site_->board->Json(since), "application/json; charset=utf-8");
        });
  // A silence stops a horn and changes nothing else: a viewer may.
  Route(Method::kPost, "/site/silence", Role::kViewer, Carries::kCallHeader,
        [this](const httplib::Request& req, httplib::Response& res, const Caller& caller) {
          std::optional<std::string> station;
          if (!StationOf(req.body, &station)) return Answer(res, 400, "body: {\"station\": name} or {}");
          Send(*site_, station, site_->board->Sounding(), SiteCommand{}, caller, res);
        });
  Route(Method::kPost, "/site/ack", Role::kOperator, Carries::kCallHeader,
        [this](const httplib::Request& req, httplib::Response& res, const Caller& caller) {
          std::optional<std::string> station;
          const std::optional<AckRequest> ack = ParseAckBody(req.body);
          if (!ack || !StationOf(req.body, &station) || (!ack->all && !station)) {
            return Answer(res, 400, "body: {\"station\": name, \"id\": N}, {\"station\": name, \"all\": true} or "
                                    "{\"all\": true}");
          }
          SiteCommand command;
          command.action = SiteCommand::Action::kAck;
          command.all = ack->all;
          command.id = ack->id;
          Send(*site_, station, site_->board->Unacknowledged(), command, caller, res);
        });
}

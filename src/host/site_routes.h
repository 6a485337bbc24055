#ifndef TARNPLC_HOST_SITE_ROUTES_H_
#define TARNPLC_HOST_SITE_ROUTES_H_

#include <cstdint>
#include <functional>
#include <string>

class MqttClient;
class SiteBoard;

// What a site's routes of HttpHost serve from (site_routes.cc):
//
//   GET  /site/board?since=N  (viewer) SiteBoard::Json(N); 400 for an N
//                   that is no whole number
//   POST /site/silence  (viewer) body {"station":"name"}, or {} for every
//                   station with an alarm sounding: a silence command to each
//   POST /site/ack  (operator) body {"station":"name","id":N},
//                   {"station":"name","all":true}, or {"all":true} for every
//                   station with an alarm not acknowledged: an
//                   acknowledgement to each
//
// Commands are sealed (mqtt/command_seal.h) in the caller's account's name
// ("本机" for the site's own window) with `now_s`'s time and queued on
// tarnplc/<station>/command; answered {"sent":n}, or 400 for another body,
// 404 for a station not on the board, 503 with the reason when there is no
// key or the broker does not have the connection. The station's alarms
// topic tells what came of them.
struct SiteDesk {
  SiteBoard* board = nullptr;
  MqttClient* client = nullptr;
  std::string command_key;  // "" none: no command is sent
  std::function<int64_t()> now_s;  // unix seconds
};

#endif  // TARNPLC_HOST_SITE_ROUTES_H_

#ifndef TARNPLC_HOST_STATION_HEALTH_H_
#define TARNPLC_HOST_STATION_HEALTH_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "link/link_health.h"

class LinkMemory;
class ScanService;
class SerialLink;
class TcpLink;

// One link as it stands now.
struct LinkNow {
  bool kept_open = false;  // the links file wants it open (connect/kept_links.h)
  LinkHealth health = LinkHealth::kClosed;
  // The youngest cabinet answer over it the scan knows of; nullopt: none.
  std::optional<int64_t> answered_ms_ago;
};

// Whether the station is as its operator left it, for the heartbeat out:
// every link kept open is open and up (not away), and every open link's
// line answers: a cabinet answered over it within kAnswerWindowMs, or it
// came up less than that ago (its first polls are under way). No link open
// and none kept open is healthy too. An answer once seen is remembered, so a
// scan that starts its cabinets' record afresh (another family shown) costs
// nothing.
class StationHealth {
 public:
  // Some ten polls of the shown cabinet, and a silent cabinet's retry.
  static constexpr int64_t kAnswerWindowMs = 15000;

  // `now_ms`: the clock the scan's answer ages are taken on (monotonic).
  explicit StationHealth(std::function<int64_t()> now_ms);
  bool Healthy(const LinkNow& serial, const LinkNow& tcp);

 private:
  struct Seen {
    std::optional<int64_t> up_since;  // while up
    std::optional<int64_t> answered;  // the last answer, on now_ms
  };
  bool LinkHealthy(const LinkNow& link, Seen& seen, int64_t now) const;

  const std::function<int64_t()> now_ms_;
  Seen serial_, tcp_;
};

// The program's look at its station, for Notifications::StartHeartbeat: the
// two links, the links file and the scan's record of answers, judged by a
// StationHealth of its own. What it reads must outlive the heartbeat.
std::function<bool()> StationHealthProbe(SerialLink& serial, TcpLink& tcp, ScanService& scan,
                                         const LinkMemory& kept);

#endif  // TARNPLC_HOST_STATION_HEALTH_H_

/*
 * Turns the state of both links and the age of the scan's latest answers into one yes or no. The
 * probe gathers these on each call, and Healthy judges them link by link against a Seen per link
 * that outlasts the call. That memory holds times on the clock, not ages, so it stays usable when
 * the scan reports no answer.
 */
#include "host/station_health.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/clock.h"
#include "connect/kept_links.h"
#include "host/scan_service.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"

namespace {

std::optional<int64_t> YoungestAnswer(LineScan& line) {
  std::optional<int64_t> youngest;
  for (const CabinetView& cabinet : line.View().cabinets) {
    if (cabinet.answered_ms_ago && (!youngest || *cabinet.answered_ms_ago < *youngest)) {
      youngest = cabinet.answered_ms_ago;
    }
  }
  return youngest;
}

}  // namespace

StationHealth::StationHealth(std::function<int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

bool StationHealth::Healthy(const LinkNow& serial, const LinkNow& tcp) {
  const int64_t now = now_ms_();
  // Both looked at, so that each remembers what it saw.
  const bool serial_healthy = LinkHealthy(serial, serial_, now);
  const bool tcp_healthy = LinkHealthy(tcp, tcp_, now);
  return serial_healthy && tcp_healthy;
}

bool StationHealth::LinkHealthy(const LinkNow& link, Seen& seen, int64_t now) const {
  if (link.health != LinkHealth::kUp) {
    seen.up_since.reset();
  } else if (!seen.up_since) {
    seen.up_since = now;
  }
  if (link.answered_ms_ago) {
    // The age becomes a time: at 1030000 an age of 100 gives 1029900. Only a later time replaces
    // the one kept, so a scan that turns to a longer silent cabinet cannot move it back.
    const int64_t answered = now - *link.answered_ms_ago;
    if (!seen.answered || answered > *seen.answered) seen.answered = answered;
  }
  if (link.health == LinkHealth::kClosed) return !link.kept_open;
  if (link.health == LinkHealth::kAway) return false;
  // Relies on up_since, which is set only while the link is up. The window runs from the later of
  // the two times: up at 1000000 and answered at 1029900, the link is healthy through 1044900.
  const int64_t heard = std::max(*seen.up_since, seen.answered.value_or(*seen.up_since));
  return now - heard <= kAnswerWindowMs;
}

std::function<bool()> StationHealthProbe(SerialLink& serial, TcpLink& tcp, ScanService& scan,
                                         const LinkMemory& kept) {
  // Shared because a std::function must be copyable: copies of the probe then use one memory.
  auto health = std::make_shared<StationHealth>([] { return SystemClock::Instance().TickMs(); });
  return [health, &serial, &tcp, &scan, &kept] {
    const KeptLinks links = kept.Kept();
    // A scan that is stuck reads nothing, whatever the links say.
    if (!scan.Progressing(StationHealth::kAnswerWindowMs)) return false;
    return health->Healthy({links.serial.open, serial.health(), YoungestAnswer(scan.serial())},
                           {links.tcp.open, tcp.health(), YoungestAnswer(scan.tcp())});
  };
}

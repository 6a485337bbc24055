#include "host/history_query.h"

#include "history/events.h"

namespace {

// Far past any clock, and far below what int64 holds.
const int64_t kLatestMs = int64_t{1} << 50;

// A whole-number parameter within [low, high]: `fallback` when absent,
// nullopt when it is anything else. At most 18 digits, so it never overflows.
std::optional<int64_t> NumberParam(const std::multimap<std::string, std::string>& params, const char* name,
                                   int64_t low, int64_t high, std::optional<int64_t> fallback = std::nullopt) {
  auto found = params.lower_bound(name);
  if (found == params.end() || found->first != name) return fallback;
  const std::string& text = found->second;
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int64_t value = std::stoll(text);
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

std::optional<HistoryQuery> ParseHistoryQuery(const std::multimap<std::string, std::string>& params) {
  const int64_t all_kinds = (int64_t{1} << kEventKindCount) - 1;
  std::optional<int64_t> from = NumberParam(params, "from", 0, kLatestMs);
  std::optional<int64_t> to = NumberParam(params, "to", 0, kLatestMs);
  std::optional<int64_t> width = NumberParam(params, "width", 1, 4096, 1000);
  std::optional<int64_t> slave = NumberParam(params, "slave", 0, 65535, 0);
  std::optional<int64_t> kinds = NumberParam(params, "kinds", 0, all_kinds, all_kinds);
  if (!from || !to || !width || !slave || !kinds || *to <= *from) return std::nullopt;
  HistoryQuery query;
  query.from_ms = *from;
  query.to_ms = *to;
  query.width = static_cast<int>(*width);
  query.slave = static_cast<int>(*slave);
  query.kinds = static_cast<unsigned>(*kinds);
  return query;
}

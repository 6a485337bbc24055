#ifndef TARNPLC_HOST_HISTORY_QUERY_H_
#define TARNPLC_HOST_HISTORY_QUERY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The history page's query parameters, as its trend and event queries and
// their downloads send them (all ms since 1970, whole decimal numbers):
//   from, to   the range, from < to            (required)
//   width      columns of the chart, 1..4096   (1000)
//   slave      the cabinet, 0..65535           (0)
//   kinds      a bit per event kind             (every kind)
struct HistoryQuery {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  int width = 1000;
  int slave = 0;
  unsigned kinds = 0;
};

// The query of `params` (a URL's decoded parameters, a name may repeat: its
// first value counts); nullopt when one is missing, not a whole number or out
// of range.
std::optional<HistoryQuery> ParseHistoryQuery(const std::multimap<std::string, std::string>& params);

#endif  // TARNPLC_HOST_HISTORY_QUERY_H_

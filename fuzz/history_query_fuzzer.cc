// Any query string the history page's routes may be sent, decoded as the
// HTTP server decodes it: a query that is taken lies within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <httplib.h>

#include "history/events.h"
#include "host/history_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  httplib::Params params;
  httplib::detail::parse_query_text(std::string(reinterpret_cast<const char*>(data), size), params);
  std::optional<HistoryQuery> q = ParseHistoryQuery(params);
  if (!q) return 0;
  const int64_t latest = int64_t{1} << 50;
  if (q->from_ms < 0 || q->to_ms <= q->from_ms || q->to_ms > latest) std::abort();
  if (q->width < 1 || q->width > 4096 || q->slave < 0 || q->slave > 65535) std::abort();
  if (q->kinds >= (1u << kEventKindCount)) std::abort();
  return 0;
}

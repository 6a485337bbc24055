// The history page's routes of HttpHost (http_host.h): the page, its data
// queries and its downloads.
#include <httplib.h>

#include "history/recorder.h"
#include "host/history_query.h"
#include "host/http_host.h"
#include "host/route_replies.h"
#include "page/assets.h"

namespace {

// A history query that could not read the file: an error, never a short answer.
void Unreadable(httplib::Response& res, const std::string& why) {
  res.status = 500;
  res.set_content("history.db: " + why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

void HttpHost::AddHistoryRoutes() {
  // Registered before the assets: every path under /history passes the
  // checks first, so the history page's own files, embedded beside the
  // operator page, go to no one without the key. The page's data queries
  // carry the call header; the page and its downloads, being navigations,
  // cannot.
  auto serve = [this](const httplib::Request& req, httplib::Response& res, const Caller&) { ServeHistory(req, res); };
  Route(Method::kGet, "/history/(trend|events|status)", Role::kViewer, Carries::kCallHeader, serve);
  Route(Method::kGet, "/history(/.*)?", Role::kViewer, Carries::kNothingMore, serve);
}

void HttpHost::ServeHistory(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  const bool query = path == "/history/trend" || path == "/history/events" || path == "/history/status";
  if (!history_) return NotFound(res);
  res.set_header("Cache-Control", "no-store");
  if (path == "/history/status") return res.set_content(history_->StatusJson(), "application/json; charset=utf-8");
  const bool trend = path == "/history/trend" || path == "/history/trend.csv";
  const bool events = path == "/history/events" || path == "/history/events.csv";
  if (!trend && !events) {
    std::optional<Asset> asset = FindAsset(path == "/history" ? "/history/index.html" : path);
    if (!asset) return NotFound(res);
    return ServeAsset(*asset, res);
  }
  std::optional<HistoryQuery> range = ParseHistoryQuery(req.params);
  if (!range) {
    res.status = 400;
    res.set_content("bad range\n", "text/plain; charset=utf-8");
    return;
  }
  std::string error;
  if (events) {
    EventQuery q{range->from_ms, range->to_ms, range->kinds};
    std::string text = query ? history_->EventsJson(q, &error) : history_->EventsCsv(q, &error);
    if (text.empty()) return Unreadable(res, error);
    if (query) return res.set_content(text, "application/json; charset=utf-8");
    res.set_header("Content-Disposition", "attachment; filename=\"events.csv\"");
    return res.set_content(text, "text/csv; charset=utf-8");
  }
  TrendQuery q;
  q.from_ms = range->from_ms;
  q.to_ms = range->to_ms;
  q.width = range->width;
  q.slave = range->slave;
  if (query) {
    std::string text = history_->TrendJson(q, &error);
    if (text.empty()) return Unreadable(res, error);
    return res.set_content(text, "application/json; charset=utf-8");
  }
  res.set_header("Content-Disposition", "attachment; filename=\"trend.csv\"");
  History* history = history_;
  // A read that fails midway drops the connection before the last chunk, so
  // the browser reports a failed download rather than keep a short file.
  res.set_chunked_content_provider("text/csv; charset=utf-8", [history, q](size_t, httplib::DataSink& sink) {
    if (!history->TrendCsv(q, [&sink](const std::string& piece) { return sink.write(piece.data(), piece.size()); })) {
      return false;
    }
    sink.done();
    return true;
  });
}

/*
 * Runs the HTTP host on a free loopback port in the test process and checks what it answers to
 * real requests. The fixture starts the host, redeems the launch URL for the secret cookie and
 * stops the host again; the requests in between travel over HTTP to the routes, and those to /call
 * go on through the bridge to small test commands. These commands write to a shared journal, so a
 * test can prove both that an accepted call ran and that a refused one ran nothing. The alarm,
 * history and link tests compare replies with the services' own state, which the fixture holds
 * directly.
 */
#include "host/http_host.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include "base/clock.h"
#include "base/testing.h"
#include "command/encoding.h"
#include "command/members.h"
#include "connect/kept_links.h"
#include "history/recorder.h"
#include "host/alarm_service.h"
#include "host/commands.h"
#include "host/scan_service.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"

namespace {

// What the test commands saw; handlers are plain functions, so it is shared.
struct Journal {
  // Guards order here and also the fixture's opened_, both of which are written on the server's
  // side while a test may be reading.
  std::mutex mutex;
  std::vector<std::string> order;
  // Counted on entry to each test command, so 0 after a series of refusals shows that none of them
  // reached a handler.
  std::atomic<int> runs{0};
  std::atomic<int> in_flight{0};
  // The highest in_flight ever seen; it stays at 1 as long as no two slow calls overlap.
  std::atomic<int> most_in_flight{0};
};
// Set by the fixture's SetUp and cleared in TearDown. The handlers use it without a null check, so
// a test command may run only between the two.
Journal* journal = nullptr;

// A missing member and one that is not a string both come back as "", since cJSON_IsString is
// false for a null item.
std::string TextOf(const cJSON* request, const char* name) {
  const cJSON* item = FindMember(request, name);
  return cJSON_IsString(item) ? item->valuestring : "";
}

Reply Echo(const cJSON* request, Call&, Services&) {
  ++journal->runs;
  return Reply::Text(TextOf(request, "text"));
}

Reply Notice(const cJSON*, Call& call, Services&) {
  ++journal->runs;
  call.notices.push_back("fread error");
  call.notices.push_back("fwrite error");
  return Reply::None();
}

// Sleeps for "ms" and notes "tag" in the order the calls ran.
Reply Slow(const cJSON* request, Call&, Services&) {
  ++journal->runs;
  int now = ++journal->in_flight;
  // Raises the maximum without a lock. A failed exchange loads the current maximum into most, so
  // the loop ends either with now stored or once another call has stored a value at least as high.
  int most = journal->most_in_flight;
  while (now > most && !journal->most_in_flight.compare_exchange_weak(most, now)) {
  }
  {
    // The tag is noted before the sleep, so a test can see which call holds the bridge while that
    // call is still running.
    std::lock_guard<std::mutex> guard(journal->mutex);
    journal->order.push_back(TextOf(request, "tag"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(NumberMember(request, "ms").value_or(0)));
  // Lowered only after the sleep, so a second call started in the meantime would count 2 and show
  // up in most_in_flight.
  --journal->in_flight;
  return Reply::Text("done");
}

const Command kTestCommands[] = {
    {"echo", Echo, Role::kViewer}, {"notice", Notice, Role::kViewer}, {"slow", Slow, Role::kViewer},
    {"switch", Echo, Role::kOperator}, {"link", Echo, Role::kAdmin},
};

// Called from a member initializer, where a fatal assertion cannot be used: a failed open is
// reported with its reason and a null pointer is returned.
std::unique_ptr<History> OpenHistory(const std::string& folder) {
  std::string error;
  std::unique_ptr<History> history = History::Open(folder + "/history.db", &error);
  EXPECT_TRUE(history) << error;
  return history;
}

// gtest builds a new fixture for each test, so the port, the secret, the history file and the
// counts never carry over from one test to the next.
class HttpHostTest : public testing::Test {
 protected:
  void SetUp() override {
    journal = &journal_;
    // The opener runs on the server's thread, hence the lock. It records the URL even when it then
    // answers that there is no window.
    host_.SetWindowOpener([this](const std::string& url) {
      std::lock_guard<std::mutex> guard(journal_.mutex);
      opened_.push_back(url);
      return have_window_.load();
    });
    std::string error;
    HttpHostOptions options;
    options.links = &links_;
    ASSERT_TRUE(host_.Start(options, &error)) << error;
    // Known only after Start, because port 0 lets the system choose.
    host_name_ = "127.0.0.1:" + std::to_string(host_.port());
    std::string launch = host_.LaunchUrl();
    key_ = launch.substr(launch.find("key=") + 4);

    httplib::Client client = Client();
    // Asks for the launch URL from its "/?" on, as a browser would. The client does not follow
    // redirects by default, so the 303 and its Set-Cookie can be examined here.
    httplib::Result res = client.Get(launch.substr(launch.find("/?")).c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 303);
    std::string set_cookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
    // Keeps the name=value pair before the first ';' and drops the attributes, which a browser
    // does not send back either.
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
  }

  // The host stops first, which waits for a call under way; clearing the journal earlier could
  // leave a running command with a null pointer.
  void TearDown() override {
    host_.Stop();
    journal = nullptr;
  }

  // Each use makes a client of its own, so requests from several threads do not share a
  // connection. The 10 s limit leaves room for calls that wait behind a slow one.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", host_.port());
    client.set_read_timeout(10, 0);
    return client;
  }

  // Everything an accepted call needs, except Host, which the client adds from its address and
  // port. Headers can hold several values under one name, so a test must erase an entry before
  // inserting its replacement.
  httplib::Headers Good() {
    return {{"Cookie", cookie_}, {"X-Tarnplc-Call", "1"}, {"Origin", "http://" + host_name_}};
  }

  // Blocks until the reply is there. The result is false when no response came at all, so tests
  // assert it before they look at the status.
  httplib::Result Call(const std::string& body) {
    return Client().Post("/call", Good(), body, "text/plain;charset=UTF-8");
  }

  // The order of the members from here to host_ matters: each is built after those it refers to
  // and destroyed before them. The history's path, for one, comes from folder_, and host_ refers
  // to the bridge, the history, the watch and the alarms.
  Journal journal_;
  Services services_;
  Bridge bridge_{services_, kTestCommands, std::size(kTestCommands)};
  TempFolder folder_;
  std::unique_ptr<History> history_ = OpenHistory(folder_.path());
  // Links never opened, for the bus watch's state.
  SerialLink serial_{SystemClock::Instance(), SerialLinkOptions()};
  TcpLink tcp_{SystemClock::Instance(), TcpLinkOptions()};
  ScanService watch_{serial_, tcp_, SystemClock::Instance(), nullptr, nullptr};
  AlarmService alarms_{history_.get(), nullptr};
  LinkMemory links_{folder_.path()};
  HttpHost host_{bridge_, history_.get(), &watch_, &alarms_};
  std::string host_name_;
  std::string key_;
  std::string cookie_;
  std::vector<std::string> opened_;  // the opener's URLs, under journal_.mutex
  // Atomic because a test changes it while the server's thread may read it; false makes the opener
  // report that there is no window.
  std::atomic<bool> have_window_{true};
};

TEST_F(HttpHostTest, RefusesCallsThatAreNotThePagesOwnAndRunsNothing) {
  // Starts from the good headers: drop leaves one out, header with value replaces one, and a
  // body_size other than 0 pads the body to that length. Each case spoils one thing only, so its
  // status can be put down to that.
  struct Case {
    const char* what;
    const char* drop;  // header left out
    const char* header;
    std::string value;
    size_t body_size;
    int status;
  };
  // As long as the real secret, so this refusal cannot come from the length; the case with one
  // character cut off covers that.
  const std::string wrong_key(key_.size(), '0');
  // Browsers share a host's cookies between its ports, so the port in the cookie's name is what
  // keeps two running hosts apart.
  const std::string port = std::to_string(host_.port());
  const Case cases[] = {
      {"no cookie", "Cookie", nullptr, "", 0, 403},
      {"wrong secret", nullptr, "Cookie", "tarnplc_key_" + port + "=" + wrong_key, 0, 403},
      {"short secret", nullptr, "Cookie", "tarnplc_key_" + port + "=" + key_.substr(1), 0, 403},
      {"cookie of another port", nullptr, "Cookie", "tarnplc_key_1=" + key_, 0, 403},
      {"no call header", "X-Tarnplc-Call", nullptr, "", 0, 403},
      {"call header not 1", nullptr, "X-Tarnplc-Call", "true", 0, 403},
      {"foreign Host", nullptr, "Host", "evil.example:" + port, 0, 403},
      {"a name ending like localhost", nullptr, "Host", "evil.localhost:" + port, 0, 403},
      {"Host on another port", nullptr, "Host", "127.0.0.1:1", 0, 403},
      {"foreign Origin", nullptr, "Origin", "http://evil.example", 0, 403},
      {"Origin null", nullptr, "Origin", "null", 0, 403},
      {"Origin on another port", nullptr, "Origin", "http://127.0.0.1:1", 0, 403},
      {"body over 64 KiB", nullptr, nullptr, "", 64 * 1024 + 1, 413},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    for (const auto& header : Good()) {
      if ((c.drop && header.first == c.drop) || (c.header && header.first == c.header)) continue;
      headers.insert(header);
    }
    if (c.header) headers.insert({c.header, c.value});
    std::string body = R"({"cmd":"echo","text":"x"})";
    // Spaces after the object keep it valid JSON, so at 65537 bytes only the size can be the
    // reason for the 413.
    if (c.body_size) body.resize(c.body_size, ' ');
    httplib::Result res = Client().Post("/call", headers, body, "text/plain");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  // The statuses alone would not show this: a command could have run before its call was refused.
  EXPECT_EQ(journal_.runs, 0);

  // The same request with everything in place runs; a body of exactly 64 KiB
  // is still allowed.
  std::string body = R"({"cmd":"echo","text":"x"})";
  body.resize(64 * 1024, ' ');
  httplib::Result res = Call(body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res->body, R"({"reply":"x","notices":[]})");
  EXPECT_EQ(journal_.runs, 1);

  // Without Origin (some same-origin requests carry none) it runs too.
  httplib::Headers no_origin = Good();
  no_origin.erase("Origin");
  res = Client().Post("/call", no_origin, R"({"cmd":"echo","text":"y"})", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"reply":"y","notices":[]})");

  // Named "localhost", from a page of that origin, it runs too.
  httplib::Headers localhost = no_origin;
  localhost.insert({{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}});
  res = Client().Post("/call", localhost, R"({"cmd":"echo","text":"z"})", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"reply":"z","notices":[]})");
}

TEST_F(HttpHostTest, AlarmsAreSilencedAndAcknowledgedByThePageOnly) {
  // Puts a standing alarm on the board, so the requests below have something to silence and
  // acknowledge.
  alarms_.Checked(AlarmCheck{0, 1, 3, true, true, false});  // smoke in RK-PLC-485 cabinet 3
  JsonPtr board(cJSON_Parse(alarms_.Json().c_str()));
  const cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItem(board.get(), "alarms"), 0);
  ASSERT_TRUE(first) << alarms_.Json();
  const std::string id = std::to_string(cJSON_GetObjectItem(first, "id")->valueint);

  httplib::Headers no_header = Good();
  no_header.erase("X-Tarnplc-Call");
  // The ids probe the edges of a whole number held in a double: 9007199254740992 is 2 to the 53rd
  // and still counts as an id, so it gets 404 like the unknown 99, while the next double,
  // 9007199254740994, gets 400. A valid object followed by other text is refused as a whole.
  struct Case {
    const char* path;
    std::string body;
    bool header;
    int status;
  } cases[] = {
      {"/alarms/silence", "", false, 403},
      {"/alarms/ack", R"({"id":)" + id + "}", false, 403},
      {"/alarms/ack", "x", true, 400},
      {"/alarms/ack", R"({"id":")" + id + R"("})", true, 400},
      {"/alarms/ack", "{}", true, 400},
      {"/alarms/ack", R"({"all":false})", true, 400},
      {"/alarms/ack", R"({"id":-1})", true, 400},
      {"/alarms/ack", R"({"id":0})", true, 400},
      {"/alarms/ack", R"({"id":1.5})", true, 400},
      {"/alarms/ack", R"({"id":1e300})", true, 400},
      {"/alarms/ack", R"({"id":9007199254740994})", true, 400},
      {"/alarms/ack", R"([1])", true, 400},
      {"/alarms/ack", R"({"id":)" + id + "} x", true, 400},
      {"/alarms/ack", R"({"id":99})", true, 404},
      {"/alarms/ack", R"({"id":9007199254740992})", true, 404},
  };
  for (const Case& c : cases) {
    httplib::Result res = Client().Post(c.path, c.header ? Good() : no_header, c.body, "application/json");
    ASSERT_TRUE(res) << c.path << " " << c.body;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
  }
  EXPECT_NE(alarms_.Json().find(R"("sound":"smoke")"), std::string::npos) << "refused requests change nothing";

  httplib::Result silenced = Client().Post("/alarms/silence", Good(), "", "application/json");
  ASSERT_TRUE(silenced);
  EXPECT_EQ(silenced->status, 200);
  EXPECT_NE(silenced->body.find(R"("sound":null)"), std::string::npos) << silenced->body;
  // Silencing stops the sound only; the alarm remains unacknowledged until the next request.
  EXPECT_NE(silenced->body.find(R"("state":"active_unacked")"), std::string::npos) << silenced->body;

  httplib::Result acked = Client().Post("/alarms/ack", Good(), R"({"id":)" + id + "}", "application/json");
  ASSERT_TRUE(acked);
  EXPECT_EQ(acked->status, 200);
  EXPECT_NE(acked->body.find(R"("state":"active_acked")"), std::string::npos) << acked->body;
  EXPECT_NE(acked->body.find(R"("acked_by":"本机")"), std::string::npos) << acked->body;
  // The same id a second time: the alarm still stands, but it is already acknowledged, and that
  // too answers 404.
  httplib::Result again = Client().Post("/alarms/ack", Good(), R"({"id":)" + id + "}", "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
  // Answered once it is in the history.
  const std::string events = history_->EventsJson(EventQuery{0, INT64_MAX});
  // Read without a Flush, since the 200 for the acknowledgement already promises that it is
  // stored.
  EXPECT_NE(events.find("确认报警：烟雾报警（本机）"), std::string::npos) << events;
  EXPECT_NE(events.find("消音（本机）"), std::string::npos) << events;
  // The alarm routes go to the alarm service directly, so no bridge command is involved.
  EXPECT_EQ(journal_.runs, 0);
}

// An acknowledgement the history cannot keep (the file refuses the alarm's
// row: full, or held by another program) is answered as an error, and the
// alarm stays unacknowledged on the board; once the file takes it, it goes.
TEST_F(HttpHostTest, AnAcknowledgementTheHistoryCannotKeepIsAnErrorAndChangesNothing) {
  alarms_.Checked(AlarmCheck{0, 1, 3, true, true, false});  // smoke in RK-PLC-485 cabinet 3
  // Gets the alarm's first row written before the trigger below is in place, so the trigger meets
  // the acknowledgement and not the alarm's own arrival.
  history_->Flush();
  JsonPtr board(cJSON_Parse(alarms_.Json().c_str()));
  const cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItem(board.get(), "alarms"), 0);
  ASSERT_TRUE(first) << alarms_.Json();
  const std::string id = std::to_string(cJSON_GetObjectItem(first, "id")->valueint);

  // Changes the file through a second connection, waiting up to 5 s for a lock the history holds.
  // A fatal assertion in here leaves only the lambda, and the test goes on.
  auto other_program = [this](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_.path() + "/history.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  // RAISE(ABORT) makes an insert into alarms fail with this text, which must turn up in the
  // reply's error below.
  other_program("CREATE TRIGGER full BEFORE INSERT ON alarms BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The second body has something to acknowledge only because the first failure left the alarm as
  // it was. It is spelled as std::string so that both elements of the list have one type.
  for (const std::string& body : {R"({"id":)" + id + "}", std::string(R"({"all":true})")}) {
    httplib::Result res = Client().Post("/alarms/ack", Good(), body, "application/json");
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 500) << body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    JsonPtr answer(cJSON_Parse(res->body.c_str()));
    const cJSON* error = cJSON_GetObjectItem(answer.get(), "error");
    ASSERT_TRUE(cJSON_IsString(error)) << res->body;
    EXPECT_NE(std::string(error->valuestring).find("disk full"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find(R"("state":"active_unacked")"), std::string::npos) << res->body;
    EXPECT_NE(alarms_.Json().find(R"("sound":"smoke")"), std::string::npos) << alarms_.Json();
  }
  other_program("DROP TRIGGER full");
  // The same id works now, so the failures left nothing behind that stands in the way of a repeat.
  httplib::Result acked = Client().Post("/alarms/ack", Good(), R"({"id":)" + id + "}", "application/json");
  ASSERT_TRUE(acked);
  EXPECT_EQ(acked->status, 200);
  EXPECT_NE(acked->body.find(R"("state":"active_acked")"), std::string::npos) << acked->body;
}

// The links as the last link command left them, the port's name in UTF-8.
TEST_F(HttpHostTest, LinksShowWhatIsOpen) {
  // The port's name goes in as GBK and must come out of /links as UTF-8.
  links_.LinksNow(true, Utf8ToGbk("COM串3"), true, "127.0.0.2");
  // Sets protocol 2 and slave 4 for the TCP link; the serial link was never shown, so it keeps 0
  // and 0.
  links_.Shown(false, 2, 4);
  httplib::Result res = Client().Get("/links", Good());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"serial":{"open":true,"port":"COM串3","protocol":0,"slave":0},)"
            R"("tcp":{"open":true,"address":"127.0.0.2","protocol":2,"slave":4}})");
}

TEST_F(HttpHostTest, HistoryAndTheWatchPassTheSameChecksAsTheCalls) {
  const std::string port = std::to_string(host_.port());
  const std::string range = "?from=1000&to=2000";
  // The page, its files and its downloads are navigations: no call header.
  const std::vector<std::string> navigations = {"/history", "/history/index.html", "/history/history.js",
                                                "/history/trend.csv" + range, "/history/events.csv" + range,
                                                "/alarms/view", "/alarms/view.html"};
  // Data that the page's script fetches; unlike the navigations these need the call header as
  // well.
  const std::vector<std::string> queries = {"/history/trend" + range, "/history/events" + range, "/watch",
                                            "/alarms", "/links"};
  // An empty value leaves the header out; any other replaces the good one.
  struct Case {
    const char* what;
    const char* header;
    std::string value;
  } refused[] = {
      {"no cookie", "Cookie", ""},
      {"wrong secret", "Cookie", "tarnplc_key_" + port + "=" + std::string(key_.size(), '0')},
      {"foreign Host", "Host", "evil.example:" + port},
      {"foreign Origin", "Origin", "http://evil.example"},
  };
  for (const Case& c : refused) {
    httplib::Headers headers = Good();
    headers.erase(c.header);
    if (!c.value.empty()) headers.insert({c.header, c.value});
    std::vector<std::string> paths = navigations;
    paths.insert(paths.end(), queries.begin(), queries.end());
    for (const std::string& path : paths) {
      httplib::Result res = Client().Get(path.c_str(), headers);
      ASSERT_TRUE(res) << c.what << " " << path;
      EXPECT_EQ(res->status, 403) << c.what << " " << path;
    }
  }

  // What a browser sends when it opens a page or a download: the cookie, but neither the call
  // header nor an Origin.
  httplib::Headers navigation = Good();
  navigation.erase("X-Tarnplc-Call");
  navigation.erase("Origin");
  for (const std::string& path : queries) {
    httplib::Result res = Client().Get(path.c_str(), navigation);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << path << " without the call header";
  }
  httplib::Result page = Client().Get("/history", navigation);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("历史记录"), std::string::npos);
  // The alarm view for a phone is such a page too.
  httplib::Result view = Client().Get("/alarms/view", navigation);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->status, 200);
  EXPECT_NE(view->body.find("/alarms/view.js"), std::string::npos);
  httplib::Result csv = Client().Get(("/history/events.csv" + range).c_str(), navigation);
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=\"events.csv\"");
  // The byte order mark and the column titles alone, as nothing happened between 1000 and 2000.
  // The character after \xBF must not be a hex digit, or the escape would take it in.
  EXPECT_EQ(csv->body, "\xEF\xBB\xBF时间,类别,设备,内容,账户,地址\r\n");

  for (const std::string& path : queries) {
    httplib::Result res = Client().Get(path.c_str(), Good());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
    // The replies show a changing state, so a browser must not store them and present an old one
    // later.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
  }
  // A missing range, a reversed one, a negative start, no width, a kinds value out of range and a
  // start that is no number: the query itself is wrong, so it is 400 and not the 500 of a failing
  // file.
  for (const char* bad : {"/history/trend", "/history/trend?from=2000&to=1000", "/history/trend?from=-1&to=5",
                          "/history/trend?from=0&to=5&width=0", "/history/events?from=0&to=5&kinds=64",
                          "/history/events?from=x&to=5"}) {
    httplib::Result res = Client().Get(bad, Good());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
  }
  EXPECT_EQ(journal_.runs, 0);
}

// Only the page itself may open windows; where the program has no window of
// its own the page is told so, and opens the history as a plain link.
TEST_F(HttpHostTest, HistoryWindowOpensForThePageOnly) {
  // Leaves out one of the two at a time, so neither the cookie nor the header is enough by itself.
  for (const char* header : {"Cookie", "X-Tarnplc-Call"}) {
    httplib::Headers headers = Good();
    headers.erase(header);
    httplib::Result res = Client().Post("/window/history", headers, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << "without " << header;
  }
  httplib::Headers foreign = Good();
  foreign.erase("Origin");
  foreign.insert({"Origin", "http://evil.example"});
  httplib::Result res = Client().Post("/window/history", foreign, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // The opener was not even asked for the refused requests.
  EXPECT_TRUE(opened_.empty());

  res = Client().Post("/window/history", Good(), "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // From here on the opener still gets the URL but returns false, which the route turns into 404.
  have_window_ = false;
  res = Client().Post("/window/history", Good(), "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  std::lock_guard<std::mutex> guard(journal_.mutex);
  // Two entries, one from the 204 and one from the 404; both hold the full URL, as a window
  // outside the page cannot resolve a bare path.
  EXPECT_EQ(opened_, std::vector<std::string>(2, "http://" + host_name_ + "/history"));
}

TEST_F(HttpHostTest, HistoryQueriesOfAnUnreadableFileAnswerAnError) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder_.path() + "/history.db").c_str(), &db), SQLITE_OK);
  // The history's own writer may hold the file a moment (slowly, under the sanitizers).
  sqlite3_busy_timeout(db, 10000);
  // Takes the tables away while the history has the file open, so its next query fails inside
  // SQLite and the reason can be looked for in the reply.
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE samples; DROP TABLE minutes; DROP TABLE hours; DROP TABLE events", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  for (const char* path : {"/history/trend?from=1000&to=2000", "/history/events?from=1000&to=2000"}) {
    httplib::Result res = Client().Get(path, Good());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << path;
    EXPECT_NE(res->body.find("no such table"), std::string::npos) << res->body;
  }
  // What the page needs to say so is still answered: the kinds, the failures.
  httplib::Result status = Client().Get("/history/status", Good());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_NE(status->body.find("\"kinds\":[{\"kind\":1,\"name\":\"报警\"}"), std::string::npos) << status->body;
  httplib::Headers navigation = Good();
  navigation.erase("X-Tarnplc-Call");
  httplib::Result refused = Client().Get("/history/status", navigation);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

TEST_F(HttpHostTest, LaunchKeyMustBeTheSecret) {
  // A wrong key of the right length, an empty one, and the right one with a character too many: a
  // matching beginning does not count.
  for (std::string key : {std::string(key_.size(), 'a'), std::string(), key_ + "0"}) {
    httplib::Result res = Client().Get(("/?key=" + key).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << key;
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
}

TEST_F(HttpHostTest, AssetsAndTheirHeaders) {
  // Sent without cookie or call header: the page itself holds no station data and loads before any
  // credentials are checked.
  httplib::Result page = Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(page->body.find("TARN-PLC"), std::string::npos);

  httplib::Result jquery = Client().Get("/js/jquery-1.12.4.min.js");
  ASSERT_TRUE(jquery);
  EXPECT_EQ(jquery->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // A path that climbs out of the assets finds nothing, since they are embedded in the program and
  // not read from a folder.
  httplib::Result missing = Client().Get("/../CMakeLists.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // Assets too answer only to this server's own name.
  httplib::Result rebound = Client().Get("/", {{"Host", "evil.example:" + std::to_string(host_.port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
}

TEST_F(HttpHostTest, TextsCrossTheBoundaryInUtf8) {
  // "RK-PLC-网口" reaches the bridge as GBK and comes back as UTF-8.
  httplib::Result res = Call(u8R"({"cmd":"echo","text":"RK-PLC-网口"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, u8R"({"reply":"RK-PLC-网口","notices":[]})");

  // The bridge's own GBK texts, and JSON that must stay escaped in the envelope.
  res = Call(R"({"command":"echo"})");
  ASSERT_TRUE(res);
  // The request has "command" where "cmd" is expected; the bridge's complaint comes back as an
  // ordinary reply, converted to UTF-8 like any other.
  EXPECT_EQ(res->body, u8R"({"reply":"JS json没有cmd!","notices":[]})");
  res = Call(R"({"cmd":"echo","text":"a\"b\n"})");
  ASSERT_TRUE(res);
  // The quote and the line break are decoded for the command and escaped again in the envelope, so
  // the reply remains one valid JSON object.
  EXPECT_EQ(res->body, R"({"reply":"a\"b\n","notices":[]})");

  // No reply text is null, distinct from an empty one; notices come along.
  res = Call(R"({"cmd":"notice"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"reply":null,"notices":["fread error","fwrite error"]})");
  res = Call(R"({"cmd":"echo"})");
  ASSERT_TRUE(res);
  // Here TextOf finds no "text" and yields "", so the reply is an empty string and not null.
  EXPECT_EQ(res->body, R"({"reply":"","notices":[]})");
}

TEST_F(HttpHostTest, CallsRunOneAtATimeInOrderOfArrivalAndAssetsDoNotWait) {
  std::vector<std::thread> callers;
  // Holds the bridge for 600 ms, long enough for the three later calls and the page request to
  // arrive meanwhile.
  callers.emplace_back([&] { Call(R"({"cmd":"slow","tag":"a","ms":600})"); });
  while (journal_.in_flight == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The gaps of 40 ms fix the order of arrival; the last call starts after about 120 ms, well
  // within the 600 ms of the first.
  for (const char* tag : {"b", "c", "d"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // The tag is captured by value because the loop variable changes while the thread may still be
    // starting.
    callers.emplace_back([&, tag] { Call(std::string(R"({"cmd":"slow","ms":20,"tag":")") + tag + "\"}"); });
  }
  // The page itself comes while "a" still holds the bridge.
  httplib::Result page = Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  {
    std::lock_guard<std::mutex> guard(journal_.mutex);
    // The other calls have been sent but have not begun, as each would note its tag on entry.
    EXPECT_EQ(journal_.order, std::vector<std::string>{"a"});
  }
  // Joined before order is read below without the lock; by then no call can still write to it.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(journal_.order, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(journal_.most_in_flight, 1);
}

// Works without the fixture, so the journal is null here; that is harmless because each Start is
// meant to fail and no command runs.
TEST(HttpHostStartTest, NonLoopbackNeedsToBeAllowed) {
  Services services;
  Bridge bridge(services, kTestCommands, std::size(kTestCommands));
  HttpHost host(bridge);
  std::string error;
  HttpHostOptions options;
  options.address = "0.0.0.0";
  EXPECT_FALSE(host.Start(options, &error));
  EXPECT_NE(error.find("--allow-remote"), std::string::npos);
  // The permission alone is not enough: without a certificate in tls the address is still refused,
  // now for another reason.
  options.allow_remote = true;
  EXPECT_FALSE(host.Start(options, &error));
  EXPECT_NE(error.find("HTTPS only"), std::string::npos) << error;
  // The address must be given in dotted form, so even this name for the loopback is refused,
  // although allow_remote is still set.
  options.address = "localhost";
  EXPECT_FALSE(host.Start(options, &error));
}

}  // namespace

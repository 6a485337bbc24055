// Cost of one bridge call: parse a ten-member command, dispatch it, build and
// print a thirty-member reply. The handler does no file or device I/O, so the
// figure is the bridge's own overhead.
#include <benchmark/benchmark.h>

#include <string>

#include "host/commands.h"
#include "command/encoding.h"
#include "command/members.h"

namespace {

const char kCommand[] =
    "{\"cmd\":\"bench\",\"protocol\":\"RK-PLC-\xCD\xF8\xBF\xDA\",\"slave_id\":1,\"addr\":4096,"
    "\"val\":255,\"com_sel\":\"COM1\",\"ip_byte3\":192,\"ip_byte2\":168,\"ip_byte1\":2,"
    "\"ip_byte0\":201}";

// Reads members at the end of the command, as a handler that looks up its
// arguments does, and answers with thirty members like the live status poll.
Reply Bench(const cJSON* request, Call&, Services&) {
  int32_t base = NumberMember(request, "ip_byte0").value_or(0);
  std::string protocol = TextMember(request, "protocol").value_or("");
  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
  cJSON_AddStringToObject(reply, "ret", "data");
  cJSON_AddStringToObject(reply, "time", "2020-03-12 08:30:00");
  cJSON_AddStringToObject(reply, "protocol", protocol.c_str());
  static const char* const kNames[] = {
      "y0",   "y1",   "y2",     "y3",     "y4",     "y5",       "y6",       "y7",      "ua",
      "ub",   "uc",   "ia",     "ib",     "ic",     "power",    "temp",     "humi",    "smoke",
      "over", "auto", "remote", "tmr_en", "tmr_wday", "rtc_sec", "rtc_min", "rtc_hour", "op"};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    cJSON_AddNumberToObject(reply, kNames[i], base * static_cast<int32_t>(i));
  }
  return Reply::Object(reply);
}

const Command kTable[] = {{"bench", Bench, Role::kViewer}};

void BM_BridgeRoundTrip(benchmark::State& state) {
  Services services;
  Bridge bridge(services, kTable, 1);
  const std::string command = kCommand;
  for (auto _ : state) {
    CallResult result = bridge.Run(command);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BridgeRoundTrip);

// The same call as a front end makes it: UTF-8 in, UTF-8 out.
void BM_BridgeRoundTripWithUtf8Boundary(benchmark::State& state) {
  Services services;
  Bridge bridge(services, kTable, 1);
  const std::string command = GbkToUtf8(kCommand);
  for (auto _ : state) {
    CallResult result = bridge.Run(Utf8ToGbk(command));
    std::string reply = GbkToUtf8(*result.reply);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BridgeRoundTripWithUtf8Boundary);

}  // namespace

BENCHMARK_MAIN();

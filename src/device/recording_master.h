#ifndef TARNPLC_DEVICE_RECORDING_MASTER_H_
#define TARNPLC_DEVICE_RECORDING_MASTER_H_

// Test doubles for the device commands: engines that record every
// transaction and answer from a script, and a clock that records pauses, all
// into one shared log so that order and pauses can be checked together.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "device/handlers.h"
#include "modbus/master.h"

struct Answer {
  ModbusStatus status = 0;
  std::vector<uint8_t> data;  // a read's data bytes
};

class RecordingMaster : public ModbusMaster {
 public:
  RecordingMaster(std::vector<std::string>& log, const char* name) : log_(log), name_(name) {}

  // Answers for the coming transactions, in order; when none is left a
  // transaction succeeds and a read gives zero bytes of its full size.
  std::deque<Answer> script;

  ModbusStatus Read(uint8_t slave, uint8_t function, uint16_t start, uint16_t count, uint8_t* dest,
                    uint16_t capacity) override {
    char line[96];
    std::snprintf(line, sizeof line, "read s%u f%u @%u n%u cap%u", slave, function, start, count,
                  capacity);
    Push(line);
    Answer a = Next();
    if (a.status != 0) return a.status;
    if (a.data.empty()) a.data.assign(function == 3 ? 2u * count : (count + 7u) / 8u, 0);
    std::copy_n(a.data.begin(), std::min<size_t>(a.data.size(), capacity), dest);
    return 0;
  }
  ModbusStatus WriteSingle(uint8_t slave, uint8_t function, uint16_t address,
                           uint16_t value) override {
    char line[96];
    std::snprintf(line, sizeof line, "write s%u f%u @%u =%u", slave, function, address, value);
    Push(line);
    return Next().status;
  }
  ModbusStatus WriteMultiple(uint8_t slave, uint16_t start, uint16_t count,
                             const uint8_t* data) override {
    std::string text;
    for (int i = 0; i < 2 * count; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", data[i]);
      text += hex;
    }
    char line[96];
    std::snprintf(line, sizeof line, "multi s%u @%u n%u ", slave, start, count);
    Push(line + text);
    return Next().status;
  }

 private:
  void Push(const std::string& line) { log_.push_back(name_ + " " + line); }
  Answer Next() {
    if (script.empty()) return {};
    Answer a = script.front();
    script.pop_front();
    return a;
  }

  std::vector<std::string>& log_;
  std::string name_;
};

class RecordingClock : public Clock {
 public:
  explicit RecordingClock(std::vector<std::string>& log) : log_(log) {}
  int64_t TickMs() override { return now_; }
  void SleepMs(int ms) override {
    log_.push_back("pause " + std::to_string(ms));
    now_ += ms;
  }

 private:
  std::vector<std::string>& log_;
  int64_t now_ = 0;
};

// Runs device handlers against the fakes and prints their replies.
class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() {
    engines.rtu = &rtu;
    engines.tcp = &tcp;
    engines.clock = &clock;
  }

  // The reply as the bridge prints it, or "<none>" for no reply text.
  std::string Run(DeviceHandler handler, const std::string& request) {
    cJSON* parsed = cJSON_Parse(request.c_str());
    EXPECT_NE(parsed, nullptr) << request;
    Reply reply = handler(parsed, call, engines);
    cJSON_Delete(parsed);
    if (reply.kind != Reply::Kind::kObject) return "<none>";
    char* printed = cJSON_PrintUnformatted(reply.object.get());
    std::string text = printed;
    cJSON_free(printed);
    return text;
  }

  std::vector<std::string> log;
  RecordingMaster rtu{log, "rtu"};
  RecordingMaster tcp{log, "tcp"};
  RecordingClock clock{log};
  Engines engines;
  Call call;
};

// The four selection texts as they arrive in a request (GBK in JSON).
#define RK_485 "\"RK-PLC-485\""
#define RK_TCP "\"RK-PLC-\xCD\xF8\xBF\xDA\""          // RK-PLC-网口
#define SIEMES_485 "\"SIEMES-PLC-485\""
#define SIEMES_TCP "\"SIEMES-PLC-\xCD\xF8\xBF\xDA\""  // SIEMES-PLC-网口

#endif  // TARNPLC_DEVICE_RECORDING_MASTER_H_

#include "sim/simulator.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// A whole decimal number within [low, high], and nothing else.
bool ParseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long* out) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseSwitch(const std::string& text, bool* on) {
  if (text != "on" && text != "off") return false;
  *on = text == "on";
  return true;
}

}  // namespace

Simulator::Simulator(const FamilyMap& family, int devices, time_t now) {
  for (int slave = 1; slave <= devices; ++slave) {
    cabinets_.push_back(std::make_unique<Cabinet>(family, now, static_cast<uint32_t>(slave)));
  }
}

void Simulator::Update(time_t now) {
  for (auto& cabinet : cabinets_) cabinet->Update(now);
}

std::string Simulator::Execute(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return "error empty command";
  const std::string& cmd = words[0];
  size_t args = words.size() - 1;
  Cabinet& target = cabinet(selected_);
  bool on = false;
  unsigned long long n = 0;

  if ((cmd == "smoke" || cmd == "hightemp") && args == 1) {
    if (!ParseSwitch(words[1], &on)) return "error expected on or off";
    if (cmd == "smoke") {
      target.SetSmoke(on);
    } else {
      target.SetHighTemp(on);
    }
    return "ok";
  }
  if (cmd == "set" && args == 2) {
    if (words[2] == "drift") return target.Release(words[1]) ? "ok" : "error not a measurement: " + words[1];
    if (!ParseNumber(words[2], 0, words[1] == "power" ? 0xFFFFFFFFull : 0xFFFFull, &n)) {
      return "error bad value: " + words[2];
    }
    return target.Set(words[1], static_cast<uint32_t>(n)) ? "ok" : "error unknown key: " + words[1];
  }
  if (cmd == "drift" && args == 1) {
    if (!ParseSwitch(words[1], &on)) return "error expected on or off";
    for (auto& cabinet : cabinets_) cabinet->SetDrift(on);
    return "ok";
  }
  if (cmd == "silent" && args == 1) {
    if (!ParseSwitch(words[1], &on)) return "error expected on or off";
    behaviour_.silent = on;
    return "ok";
  }
  if (cmd == "delay" && args == 1) {
    if (!ParseNumber(words[1], 0, 60000, &n)) return "error expected milliseconds 0 to 60000";
    behaviour_.delay_ms = static_cast<int>(n);
    return "ok";
  }
  if (cmd == "exception" && (args == 1 || args == 2)) {
    if (args == 1 && words[1] == "off") {
      behaviour_.exception_address = -1;
      return "ok";
    }
    unsigned long long code = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    if (!ParseNumber(words[1], 0, 65535, &n)) return "error bad address: " + words[1];
    if (args == 2 && !ParseNumber(words[2], 1, 255, &code)) return "error bad exception code: " + words[2];
    behaviour_.exception_address = static_cast<int>(n);
    behaviour_.exception_code = static_cast<uint8_t>(code);
    return "ok";
  }
  if (cmd == "slave" && args == 1) {
    if (!ParseNumber(words[1], 1, static_cast<unsigned long long>(devices()), &n)) {
      return "error no such slave: " + words[1];
    }
    selected_ = static_cast<int>(n);
    return "ok";
  }
  if (cmd == "dump" && args == 0) return target.Dump();
  if (cmd == "quit" && args == 0) {
    quit_ = true;
    return "ok";
  }
  return "error unknown command: " + line;
}

/*
 * Runs text commands against a set of simulated cabinets keyed by slave address. Execute splits a
 * line into words, finds the entry in kCommands by name and argument count, and calls its handler
 * with either the selected cabinet's address or the one named at the end of the line. Handlers
 * change a cabinet, its silent flag or the shared behaviour_, and return the answer text. Requests
 * take a separate path through Answering, which counts them and looks up the cabinet.
 */
#include "sim/simulator.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A whole decimal number within [low, high], and nothing else.
bool ParseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long* out) {
  // Twelve digits fit easily in 64 bits, so strtoull can't overflow, and the digit check refuses
  // "-1", which strtoull would wrap to a huge value.
  if (text.size() > 12 || !IsDigits(text)) return false;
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

std::vector<int> FirstSlaves(int devices) {
  std::vector<int> slaves;
  for (int slave = 1; slave <= devices; ++slave) slaves.push_back(slave);
  return slaves;
}

}  // namespace

// A control command: its name, its own arguments and, for one that acts on a
// cabinet, an optional last word that names the cabinet by its slave address
// (without it, the selected cabinet). Entries of one name are tried in order.
struct Simulator::Command {
  const char* name;
  // Exact count, without the optional cabinet word.
  size_t args;
  bool per_cabinet;
  // One signature for all handlers; those that are not per cabinet still receive the selected
  // address and ignore it.
  std::string (Simulator::*run)(const Args& args, int slave);
};

// Order matters for "silent": "silent 3" must meet the per-cabinet entry first, while "silent on"
// fails its digit test and falls through to SilentLine. The other way round, SilentLine would take
// the 3 and refuse it.
const Simulator::Command Simulator::kCommands[] = {
    {"smoke", 1, true, &Simulator::Smoke},
    {"hightemp", 1, true, &Simulator::HighTemp},
    {"set", 2, true, &Simulator::SetValue},
    {"drift", 1, false, &Simulator::Drift},
    {"silent", 0, true, &Simulator::Silent},
    {"silent", 1, false, &Simulator::SilentLine},
    {"talk", 0, true, &Simulator::Talk},
    {"delay", 1, false, &Simulator::Delay},
    {"exception", 1, false, &Simulator::Exception},
    {"exception", 2, false, &Simulator::Exception},
    {"slave", 1, false, &Simulator::Select},
    {"dump", 0, true, &Simulator::Dump},
    {"counts", 0, false, &Simulator::Counts},
    {"quit", 0, false, &Simulator::Quit},
};

Simulator::Simulator(const FamilyMap& family, const std::vector<int>& slaves, time_t now) {
  for (int slave : slaves) {
    slaves_[slave].cabinet = std::make_unique<Cabinet>(family, now, static_cast<uint32_t>(slave));
  }
  // The map is ordered, so this is the lowest address; it needs at least one slave.
  selected_ = first_slave();
}

Simulator::Simulator(const FamilyMap& family, int devices, time_t now)
    : Simulator(family, FirstSlaves(devices), now) {}

Cabinet* Simulator::Answering(int slave) {
  ++requests_[slave];
  auto found = slaves_.find(slave);
  if (found == slaves_.end() || found->second.silent) return nullptr;
  return found->second.cabinet.get();
}

void Simulator::Update(time_t now) {
  // Silent cabinets are updated too; silence only affects Answering.
  for (auto& [address, slave] : slaves_) slave.cabinet->Update(now);
}

bool Simulator::ParseSlave(const std::string& text, int* slave) const {
  unsigned long long n = 0;
  // The output is written only on success, so Select can pass selected_ itself and keep the old
  // choice after an error.
  if (!ParseNumber(text, 1, kMaxSlave, &n) || slaves_.count(static_cast<int>(n)) == 0) return false;
  *slave = static_cast<int>(n);
  return true;
}

std::string Simulator::Execute(const std::string& line) {
  std::istringstream in(line);
  Args words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return "error empty command";
  Args args(words.begin() + 1, words.end());
  for (const Command& command : kCommands) {
    if (words[0] != command.name) continue;
    if (args.size() == command.args) return (this->*command.run)(args, selected_);
    // For "set power 500 2" there are three arguments against two in the table, so the last one
    // names cabinet 2 and is removed before the handler runs. "set power 500" matches exactly and
    // goes to the selected cabinet.
    if (command.per_cabinet && args.size() == command.args + 1 && IsDigits(args.back())) {
      int slave = 0;
      if (!ParseSlave(args.back(), &slave)) return "error no such slave: " + args.back();
      args.pop_back();
      return (this->*command.run)(args, slave);
    }
  }
  // A known name with the wrong number of arguments ends here as well.
  return "error unknown command: " + line;
}

std::string Simulator::Smoke(const Args& args, int slave) {
  bool on = false;
  if (!ParseSwitch(args[0], &on)) return "error expected on or off";
  cabinet(slave).SetSmoke(on);
  return "ok";
}

std::string Simulator::HighTemp(const Args& args, int slave) {
  bool on = false;
  if (!ParseSwitch(args[0], &on)) return "error expected on or off";
  cabinet(slave).SetHighTemp(on);
  return "ok";
}

std::string Simulator::SetValue(const Args& args, int slave) {
  const std::string& key = args[0];
  if (args[1] == "drift") return cabinet(slave).Release(key) ? "ok" : "error not a measurement: " + key;
  unsigned long long n = 0;
  // Only "power" takes 32 bits: 65536 is accepted for it and refused for other keys. The value is
  // checked before the key, so a bad value hides an unknown key.
  if (!ParseNumber(args[1], 0, key == "power" ? 0xFFFFFFFFull : 0xFFFFull, &n)) return "error bad value: " + args[1];
  return cabinet(slave).Set(key, static_cast<uint32_t>(n)) ? "ok" : "error unknown key: " + key;
}

std::string Simulator::Drift(const Args& args, int) {
  bool on = false;
  if (!ParseSwitch(args[0], &on)) return "error expected on or off";
  for (auto& [address, slave] : slaves_) slave.cabinet->SetDrift(on);
  return "ok";
}

// The whole process: every link and cabinet.
std::string Simulator::SilentLine(const Args& args, int) {
  bool on = false;
  if (!ParseSwitch(args[0], &on)) return "error expected on or off";
  // Separate from the per-cabinet flags: "silent off" does not undo "silent 3"; that takes "talk
  // 3".
  behaviour_.silent = on;
  return "ok";
}

std::string Simulator::Silent(const Args&, int slave) {
  slaves_.at(slave).silent = true;
  return "ok";
}

std::string Simulator::Talk(const Args&, int slave) {
  slaves_.at(slave).silent = false;
  return "ok";
}

std::string Simulator::Delay(const Args& args, int) {
  unsigned long long n = 0;
  if (!ParseNumber(args[0], 0, 60000, &n)) return "error expected milliseconds 0 to 60000";
  behaviour_.delay_ms = static_cast<int>(n);
  return "ok";
}

std::string Simulator::Exception(const Args& args, int) {
  if (args.size() == 1 && args[0] == "off") {
    // No parsed address can be -1, as they run from 0 to 65535.
    behaviour_.exception_address = -1;
    return "ok";
  }
  unsigned long long address = 0;
  unsigned long long code = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
  if (!ParseNumber(args[0], 0, 65535, &address)) return "error bad address: " + args[0];
  // Both numbers are parsed before either is stored, so a bad code leaves the earlier setting
  // whole. With one argument the code stays at illegal data address.
  if (args.size() == 2 && !ParseNumber(args[1], 1, 255, &code)) return "error bad exception code: " + args[1];
  behaviour_.exception_address = static_cast<int>(address);
  behaviour_.exception_code = static_cast<uint8_t>(code);
  return "ok";
}

std::string Simulator::Select(const Args& args, int) {
  if (!ParseSlave(args[0], &selected_)) return "error no such slave: " + args[0];
  return "ok";
}

std::string Simulator::Dump(const Args&, int slave) { return cabinet(slave).Dump(); }

std::string Simulator::Counts(const Args&, int) {
  std::string line = "{\"requests\":{";
  for (const auto& [address, count] : requests_) {
    // Only before the first entry does the text end in a brace, so commas fall between entries:
    // {"requests":{"1":4,"3":1},"collisions":0}.
    if (line.back() != '{') line += ",";
    line += "\"" + std::to_string(address) + "\":" + std::to_string(count);
  }
  return line + "},\"collisions\":" + std::to_string(collisions_) + "}";
}

std::string Simulator::Quit(const Args&, int) {
  // Only sets a flag, so the "ok" still gets back to the caller, who learns of the request through
  // quit_requested.
  quit_ = true;
  return "ok";
}

#ifndef TARNPLC_SIM_SIMULATOR_H_
#define TARNPLC_SIM_SIMULATOR_H_

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/address_map.h"
#include "sim/cabinet.h"
#include "sim/slave.h"

// The cabinets of one process, one per RTU slave address on the line, and the
// control channel that drives them for tests and demonstrations.
class Simulator {
 public:
  static constexpr int kMaxSlave = 247;  // the highest RTU slave address

  // slaves: the RTU addresses (1 to kMaxSlave), at least one.
  Simulator(const FamilyMap& family, const std::vector<int>& slaves, time_t now);
  // Slave addresses 1 to devices.
  Simulator(const FamilyMap& family, int devices, time_t now);

  // The cabinet at a slave address that exists.
  Cabinet& cabinet(int slave) { return *slaves_.at(slave).cabinet; }
  // The cabinet that answers a request for slave, or null: there is none at
  // that address, or it was made silent.
  // Each call counts a request for that address.
  Cabinet* Answering(int slave);
  // A request that came while a reply was still going out: two talkers on
  // one RS-485 line at once.
  void NoteCollision() { ++collisions_; }
  int first_slave() const { return slaves_.begin()->first; }
  size_t cabinet_count() const { return slaves_.size(); }
  const LinkBehaviour& behaviour() const { return behaviour_; }
  void Update(time_t now);

  // Runs one control line and gives its answer line: "ok", "error <why>",
  // or for "dump" a cabinet as JSON.
  std::string Execute(const std::string& line);
  bool quit_requested() const { return quit_; }

 private:
  struct Slave {
    std::unique_ptr<Cabinet> cabinet;
    bool silent = false;
  };
  using Args = std::vector<std::string>;
  struct Command;
  static const Command kCommands[];

  // A slave address with a cabinet at it.
  bool ParseSlave(const std::string& text, int* slave) const;

  std::string Smoke(const Args& args, int slave);
  std::string HighTemp(const Args& args, int slave);
  std::string SetValue(const Args& args, int slave);
  std::string Drift(const Args& args, int slave);
  std::string SilentLine(const Args& args, int slave);
  std::string Silent(const Args& args, int slave);
  std::string Talk(const Args& args, int slave);
  std::string Delay(const Args& args, int slave);
  std::string Exception(const Args& args, int slave);
  std::string Select(const Args& args, int slave);
  std::string Dump(const Args& args, int slave);
  std::string Counts(const Args& args, int slave);
  std::string Quit(const Args& args, int slave);

  std::map<int, Slave> slaves_;
  std::map<int, uint64_t> requests_;  // by address, answered or not
  uint64_t collisions_ = 0;
  LinkBehaviour behaviour_;
  int selected_;
  bool quit_ = false;
};

#endif  // TARNPLC_SIM_SIMULATOR_H_

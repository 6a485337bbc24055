#ifndef TARNPLC_SIM_SIMULATOR_H_
#define TARNPLC_SIM_SIMULATOR_H_

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "device/address_map.h"
#include "sim/cabinet.h"
#include "sim/slave.h"

// The cabinets of one process and the control channel that drives them for
// tests and demonstrations. RTU slave n is cabinet n; TCP serves cabinet 1.
class Simulator {
 public:
  Simulator(const FamilyMap& family, int devices, time_t now);

  int devices() const { return static_cast<int>(cabinets_.size()); }
  Cabinet& cabinet(int slave) { return *cabinets_[static_cast<size_t>(slave - 1)]; }
  const LinkBehaviour& behaviour() const { return behaviour_; }
  void Update(time_t now);

  // Runs one control line and gives its answer line: "ok", "error <why>",
  // or for "dump" the selected cabinet as JSON.
  std::string Execute(const std::string& line);
  bool quit_requested() const { return quit_; }

 private:
  std::vector<std::unique_ptr<Cabinet>> cabinets_;
  LinkBehaviour behaviour_;
  int selected_ = 1;
  bool quit_ = false;
};

#endif  // TARNPLC_SIM_SIMULATOR_H_

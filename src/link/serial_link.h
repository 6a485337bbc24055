#ifndef TARNPLC_LINK_SERIAL_LINK_H_
#define TARNPLC_LINK_SERIAL_LINK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_health.h"
#include "link/serial_port.h"

class Clock;

// Port names are stored in 15 bytes of the settings record.
constexpr size_t kMaxPortName = 15;

struct SerialLinkOptions {
  // Extra device paths the program was started with (--serial PATH); listed by
  // "com_find" after the system's own ports when they can be opened.
  std::vector<std::string> extra_ports;
};

// The one serial link of the process: closed, or open on exactly one port.
// Only "com_open" and "com_close" open and close it; RTU transactions only
// use it. While it is open, a port whose device vanished (an adapter pulled
// out) is opened again under the same name as soon as it is back, with the
// same line settings.
class SerialLink {
 public:
  // Names as FindPorts lists them: system ports in natural order (digit runs
  // compared as numbers), then the extra ports, without repeats or names too
  // long to store. Whether they open is not tried here.
  static std::vector<std::string> CandidatePorts(std::vector<std::string> system,
                                                 const std::vector<std::string>& extra);

  // open_port opens a device path; tests pass a factory of fake ports.
  SerialLink(Clock& clock, SerialLinkOptions options = {},
             SerialPortFactory open_port = &SerialPort::Create);

  // Open as the operator left it, whether or not its device is there now.
  // Opening and closing wait for the transaction on the line (the lock).
  bool is_open() const;
  // Opens (after closing any open port) the named port and configures it.
  // False leaves the link closed, with the reason in `why` when given.
  bool Open(const std::string& name, PortOpenError* why = nullptr);
  // Opens a port the link had open when the program last stopped: as Open,
  // but a port that does not open now (an adapter not yet plugged in after a
  // power cut) leaves the link open and away, to be opened by a later send
  // as a vanished one is. True when it opened now.
  bool Reopen(const std::string& name);
  void Close();
  // The name the link was opened with; empty while it is closed.
  const std::string& port_name() const { return name_; }
  // Away while the port's device is gone and not back.
  LinkHealth health() const { return health_; }

  // Purges both directions, then writes the whole frame.
  bool Send(const uint8_t* data, size_t size);
  // What has arrived, at most room bytes, without waiting.
  size_t Receive(uint8_t* dest, size_t room);

  // The names "com_find" lists: the system's serial ports in natural order,
  // then the extra ports, each only when it fits the 15 bytes of the settings
  // record and can be opened now (a port busy anywhere, here included, is
  // left out).
  std::vector<std::string> FindPorts();

  // Whether the last transaction ended without a reply that the slave may
  // still send (set and read by the RTU transactions, under the lock).
  bool late_reply_possible() const { return late_reply_possible_; }
  void set_late_reply_possible(bool possible);
  // The clock tick at which the last transaction ended.
  int64_t settled_ms() const { return settled_ms_; }
  // The clock tick of the poll that took in the last byte of the last reply,
  // long past before any (set and read by the RTU transactions, under the lock).
  int64_t heard_ms() const { return heard_ms_; }
  void set_heard_ms(int64_t tick) { heard_ms_ = tick; }

  // Held by each RTU transaction for its whole exchange.
  std::mutex& lock() { return lock_; }
  Clock& clock() { return clock_; }
  const SerialLinkOptions& options() const { return options_; }
  const SerialPortFactory& port_factory() const { return open_port_; }

 private:
  Clock& clock_;
  SerialLinkOptions options_;
  SerialPortFactory open_port_;
  // The port in use: gives the open port, first opening it again when its
  // device vanished and is back; null while it is away.
  SerialPort* LivePort();
  // Open and Close, under the lock.
  bool OpenLocked(const std::string& name, PortOpenError* why);
  void CloseLocked();

  std::string name_;  // the port the operator opened; empty while closed
  std::unique_ptr<SerialPort> port_;
  bool late_reply_possible_ = false;
  int64_t settled_ms_ = 0;
  int64_t heard_ms_ = std::numeric_limits<int64_t>::min() / 2;
  std::atomic<LinkHealth> health_{LinkHealth::kClosed};
  std::mutex lock_;
};

#endif  // TARNPLC_LINK_SERIAL_LINK_H_

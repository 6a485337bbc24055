/*
 * Keeps one serial port in use across the loss of its device. The name records what was opened and
 * the handle what is there now: a name without a handle means away, neither means closed. Each
 * send goes through LivePort, which drops a lost handle and opens the name again; a receive only
 * reads the handle it finds. Open, Reopen and Close take the lock themselves, Send and Receive
 * leave it to the caller.
 */
#include "link/serial_link.h"

#include <algorithm>
#include <cctype>

#include "base/clock.h"

namespace {

// "ttyS2" before "ttyS10": digit runs compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] == '0') ++ei;
      while (ej < b.size() && b[ej] == '0') ++ej;
      size_t si = ei, sj = ej;
      while (ei < a.size() && isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Without leading zeros the longer run is the larger number, and runs of one length compare
      // digit by digit. "ttyS2" against "ttyS10" gives lengths 1 and 2. Nothing is converted, so a
      // long run cannot overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  // Names that get here differ in leading zeros at most: "ttyS01" goes before "ttyS1".
  return a < b;
}

}  // namespace

SerialLink::SerialLink(Clock& clock, SerialLinkOptions options, SerialPortFactory open_port)
    : clock_(clock), options_(std::move(options)), open_port_(std::move(open_port)) {}

void SerialLink::set_late_reply_possible(bool possible) {
  late_reply_possible_ = possible;
  settled_ms_ = clock_.TickMs();
}

bool SerialLink::is_open() const { return health_ != LinkHealth::kClosed; }

bool SerialLink::Open(const std::string& name, PortOpenError* why) {
  std::lock_guard<std::mutex> hold(lock_);
  return OpenLocked(name, why);
}

bool SerialLink::OpenLocked(const std::string& name, PortOpenError* why) {
  // The old handle goes first: ports open exclusively, so the same name would otherwise be busy.
  CloseLocked();
  late_reply_possible_ = false;
  port_ = open_port_(name, why);
  if (!port_) return false;
  port_->Configure();
  name_ = name;
  health_ = LinkHealth::kUp;
  return true;
}

bool SerialLink::Reopen(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  if (OpenLocked(name, nullptr)) return true;
  // The failed open left the name empty; putting it back is what lets LivePort try again.
  name_ = name;
  health_ = LinkHealth::kAway;
  return false;
}

void SerialLink::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  CloseLocked();
}

void SerialLink::CloseLocked() {
  port_.reset();
  name_.clear();
  health_ = LinkHealth::kClosed;
}

SerialPort* SerialLink::LivePort() {
  if (port_ && port_->Lost()) port_.reset();  // frees the name for the reopen
  if (!port_ && !name_.empty()) {
    port_ = open_port_(name_, nullptr);
    if (port_) {
      port_->Configure();
      // A reply owed on the old handle can never arrive on this one.
      late_reply_possible_ = false;
    }
  }
  if (!name_.empty()) health_ = port_ ? LinkHealth::kUp : LinkHealth::kAway;
  return port_.get();
}

bool SerialLink::Send(const uint8_t* data, size_t size) {
  SerialPort* port = LivePort();
  if (!port) return false;
  // A late answer to an earlier request must not pass for this one's.
  port->Purge();
  return port->Write(data, size);
}

size_t SerialLink::Receive(uint8_t* dest, size_t room) {
  // Nothing is reopened here: a new handle could not bring the reply to a request sent on the old
  // one.
  if (!port_) return 0;
  return port_->Read(dest, room);
}

std::vector<std::string> SerialLink::CandidatePorts(std::vector<std::string> system,
                                                    const std::vector<std::string>& extra) {
  // Only the system's names are sorted; the extras keep their given order, and one that repeats a
  // system port is dropped in favour of the earlier entry.
  std::sort(system.begin(), system.end(), NaturalLess);
  system.insert(system.end(), extra.begin(), extra.end());
  std::vector<std::string> names;
  for (const std::string& name : system) {
    if (name.empty() || name.size() > kMaxPortName) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> SerialLink::FindPorts() {
  std::vector<std::string> found;
  for (const std::string& name : CandidatePorts(SerialPort::SystemPortNames(), options_.extra_ports)) {
    // Opened and closed at once, its settings untouched (it may be another
    // program's console): the port is listed only when it is free.
    if (open_port_(name, nullptr)) found.push_back(name);
  }
  return found;
}

#ifndef TARNPLC_LINK_LINK_FAKES_H_
#define TARNPLC_LINK_LINK_FAKES_H_

// In-memory stand-ins for the clock, the serial port and the TCP socket, so
// that tests script what the peer sends, call by call, and see what was sent.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "link/serial_port.h"
#include "link/tcp_socket.h"

using Bytes = std::vector<uint8_t>;

// Time moves only when someone sleeps.
class FakeClock : public Clock {
 public:
  int64_t TickMs() override { return now_ms; }
  void SleepMs(int ms) override {
    sleeps.push_back(ms);
    now_ms += ms;
  }
  int TotalSleptMs() const {
    int total = 0;
    for (int ms : sleeps) total += ms;
    return total;
  }

  int64_t now_ms = 0;
  std::vector<int> sleeps;
};

// The far end of one serial device. Each Read call takes the next scripted
// chunk (an empty chunk is a poll that finds nothing); bytes beyond the room
// of a read wait for the next one. Purge drops what has arrived so far.
struct FakeSerialDevice {
  std::deque<Bytes> script;
  Bytes waiting;               // arrived, not read yet
  std::vector<Bytes> written;  // one entry per Write
  int configures = 0;
  int purges = 0;
  int reads = 0;
  bool open = false;
  bool write_fails = false;
  bool gone = false;  // unplugged: writes and reads fail, the handle is lost
};

class FakeSerialPort : public SerialPort {
 public:
  explicit FakeSerialPort(std::shared_ptr<FakeSerialDevice> device) : device_(std::move(device)) {
    device_->open = true;
  }
  ~FakeSerialPort() override { device_->open = false; }

  void Configure() override { ++device_->configures; }
  void Purge() override {
    ++device_->purges;
    device_->waiting.clear();
  }
  bool Write(const uint8_t* data, size_t size) override {
    if (device_->gone) {
      lost_ = true;
      return false;
    }
    device_->written.emplace_back(data, data + size);
    return !device_->write_fails;
  }
  size_t Read(uint8_t* dest, size_t room) override {
    ++device_->reads;
    if (device_->gone) {
      lost_ = true;
      return 0;
    }
    if (!device_->script.empty()) {
      const Bytes& chunk = device_->script.front();
      device_->waiting.insert(device_->waiting.end(), chunk.begin(), chunk.end());
      device_->script.pop_front();
    }
    size_t n = std::min(room, device_->waiting.size());
    std::copy_n(device_->waiting.begin(), n, dest);
    device_->waiting.erase(device_->waiting.begin(), device_->waiting.begin() + n);
    return n;
  }

  bool Lost() const override { return lost_; }

 private:
  std::shared_ptr<FakeSerialDevice> device_;
  bool lost_ = false;
};

// A set of named fake devices; a device already open does not open again.
struct FakeSerialPorts {
  std::map<std::string, std::shared_ptr<FakeSerialDevice>> devices;
  std::vector<std::string> opened;  // every name asked for, in order

  std::shared_ptr<FakeSerialDevice> Add(const std::string& name) {
    auto device = std::make_shared<FakeSerialDevice>();
    devices[name] = device;
    return device;
  }
  SerialPortFactory Factory() {
    return [this](const std::string& name, PortOpenError* why) -> std::unique_ptr<SerialPort> {
      opened.push_back(name);
      auto it = devices.find(name);
      if (it == devices.end() || it->second->gone) {
        if (why) *why = PortOpenError::kMissing;
        return nullptr;
      }
      if (it->second->open) {
        if (why) *why = PortOpenError::kBusy;
        return nullptr;
      }
      return std::make_unique<FakeSerialPort>(it->second);
    };
  }
};

// The server end of one fake connection. Each Receive takes the next scripted
// step: bytes, a time-out (kTimeout) or the peer closing (kClosed); with the
// script used up every Receive times out.
struct FakeTcpPeer {
  struct Step {
    enum Kind { kBytes, kTimeout, kClosed } kind;
    Bytes bytes;
    int elapse_ms;  // time the step takes on the clock
  };
  std::deque<Step> script;
  Bytes waiting;  // stale bytes; Discard drops them
  std::vector<Bytes> sent;
  int discards = 0;
  FakeClock* clock = nullptr;

  void Reply(Bytes bytes, int elapse_ms = 0) {
    script.push_back({Step::kBytes, std::move(bytes), elapse_ms});
  }
  void TimeOut() { script.push_back({Step::kTimeout, {}, 0}); }
  void Close() { script.push_back({Step::kClosed, {}, 0}); }
};

class FakeTcpSocket : public TcpSocket {
 public:
  explicit FakeTcpSocket(std::shared_ptr<FakeTcpPeer> peer) : peer_(std::move(peer)) {}

  bool Send(const uint8_t* data, size_t size, int) override {
    peer_->sent.emplace_back(data, data + size);
    return true;
  }
  int Receive(uint8_t* dest, size_t room, int timeout_ms) override {
    if (!peer_->waiting.empty()) return Take(dest, room);
    if (peer_->script.empty()) return Elapse(timeout_ms), -1;
    FakeTcpPeer::Step step = peer_->script.front();
    peer_->script.pop_front();
    switch (step.kind) {
      case FakeTcpPeer::Step::kTimeout:
        Elapse(timeout_ms);
        return -1;
      case FakeTcpPeer::Step::kClosed:
        broken_ = true;
        return 0;
      case FakeTcpPeer::Step::kBytes:
        break;
    }
    if (step.elapse_ms >= timeout_ms) {  // too late: stays for later
      Elapse(timeout_ms);
      peer_->waiting = step.bytes;
      return -1;
    }
    Elapse(step.elapse_ms);
    peer_->waiting = step.bytes;
    return Take(dest, room);
  }
  void Discard() override {
    ++peer_->discards;
    peer_->waiting.clear();
  }
  bool Broken() const override { return broken_; }

 private:
  int Take(uint8_t* dest, size_t room) {
    size_t n = std::min(room, peer_->waiting.size());
    std::copy_n(peer_->waiting.begin(), n, dest);
    peer_->waiting.erase(peer_->waiting.begin(), peer_->waiting.begin() + n);
    return static_cast<int>(n);
  }
  void Elapse(int ms) {
    if (peer_->clock) peer_->clock->now_ms += ms;
  }

  std::shared_ptr<FakeTcpPeer> peer_;
  bool broken_ = false;
};

#endif  // TARNPLC_LINK_LINK_FAKES_H_

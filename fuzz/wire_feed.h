#ifndef TARNPLC_FUZZ_WIRE_FEED_H_
#define TARNPLC_FUZZ_WIRE_FEED_H_

// Peers that play back fuzz bytes as what a slave sends, in pieces whose
// sizes the bytes themselves choose, on a clock that only moves when someone
// sleeps (so a silent slave costs no real time).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "link/serial_port.h"
#include "link/tcp_socket.h"

class FuzzClock : public Clock {
 public:
  int64_t TickMs() override { return now_; }
  void SleepMs(int ms) override { now_ += ms; }
  void Advance(int ms) { now_ += ms; }

 private:
  int64_t now_ = 0;
};

// What arrives from the slave. Each take first reads one byte that decides
// its shape: its low 3 bits (plus one) the most it hands over, 0x80 an empty
// poll, 0x40 a time-out, 0x20 the peer closing. The data that follows is the
// reply bytes.
class WireFeed {
 public:
  enum class Step { kBytes, kNothing, kTimeout, kClosed };

  WireFeed(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  Step Take(uint8_t* dest, size_t room, size_t* got) {
    *got = 0;
    if (pos_ >= size_) return Step::kNothing;
    uint8_t shape = data_[pos_++];
    if (shape & 0x80) return Step::kNothing;
    if (shape & 0x40) return Step::kTimeout;
    if (shape & 0x20) return Step::kClosed;
    size_t n = std::min({static_cast<size_t>((shape & 7) + 1), room, size_ - pos_});
    std::copy_n(data_ + pos_, n, dest);
    pos_ += n;
    *got = n;
    return n > 0 ? Step::kBytes : Step::kNothing;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FeedSerialPort : public SerialPort {
 public:
  explicit FeedSerialPort(WireFeed* feed) : feed_(feed) {}
  void Configure() override {}
  void Purge() override {}
  bool Write(const uint8_t*, size_t) override { return true; }
  size_t Read(uint8_t* dest, size_t room) override {
    size_t got = 0;
    if (feed_ && room > 0) feed_->Take(dest, room, &got);
    return got;
  }
  bool Lost() const override { return false; }

 private:
  WireFeed* feed_;
};

class FeedTcpSocket : public TcpSocket {
 public:
  FeedTcpSocket(WireFeed* feed, FuzzClock* clock) : feed_(feed), clock_(clock) {}
  bool Send(const uint8_t*, size_t, int) override { return true; }
  int Receive(uint8_t* dest, size_t room, int timeout_ms) override {
    size_t got = 0;
    switch (feed_ ? feed_->Take(dest, room, &got) : WireFeed::Step::kTimeout) {
      case WireFeed::Step::kBytes:
        return static_cast<int>(got);
      case WireFeed::Step::kClosed:
        broken_ = true;
        return 0;
      case WireFeed::Step::kNothing:
      case WireFeed::Step::kTimeout:
        break;
    }
    clock_->Advance(timeout_ms);
    return -1;
  }
  void Discard() override {}
  bool Broken() const override { return broken_; }

 private:
  WireFeed* feed_;
  FuzzClock* clock_;
  bool broken_ = false;
};

#endif  // TARNPLC_FUZZ_WIRE_FEED_H_

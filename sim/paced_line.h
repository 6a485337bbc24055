#ifndef TARNPLC_SIM_PACED_LINE_H_
#define TARNPLC_SIM_PACED_LINE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// The timing of an RS-485 line at 9600 baud, 8 data bits, even parity, 1 stop
// bit, for a slave that keeps it on a line without a pace of its own (a
// pseudo-terminal). Times are nanoseconds on a monotonic clock.
namespace paced {

constexpr int64_t kCharacterNs = 11 * INT64_C(1000000000) / 9600;  // 11 bits: 1.146 ms
// Bytes further apart than this do not belong to one frame.
constexpr int64_t kMaxByteGapNs = 3 * kCharacterNs / 2;
// From a request's last byte to the reply: the 3.5 characters of silence that
// end a frame, and a little time to answer.
constexpr int64_t kTurnaroundNs = 7 * kCharacterNs / 2 + 2000000;

// When the byte at index of a reply that starts at start_ns has gone out
// whole, and so may be handed to the line.
inline int64_t ByteDoneNs(int64_t start_ns, size_t index) {
  return start_ns + static_cast<int64_t>(index + 1) * kCharacterNs;
}

// Collects one request as its bytes arrive. A request whose bytes came with a
// gap is spoiled and dropped whole, as a slave on a wire drops it.
class Request {
 public:
  void Take(const uint8_t* data, size_t length, int64_t now_ns);
  bool empty() const { return bytes_.empty(); }
  // When the reply is due if nothing more arrives: the turnaround after the
  // request's last byte has crossed the wire. The line hands the request over
  // faster than a wire would, so its bytes are taken to cross one a
  // character apart from the first one's arrival, or later when they came so.
  int64_t due_ns() const;
  // The request's bytes, none when it is spoiled; starts the next request.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> bytes_;
  int64_t first_ns_ = 0;
  int64_t last_ns_ = 0;
  bool spoiled_ = false;
};

}  // namespace paced

#endif  // TARNPLC_SIM_PACED_LINE_H_

#ifndef TARNPLC_MODBUS_TRANSACTION_H_
#define TARNPLC_MODBUS_TRANSACTION_H_

#include <cstddef>
#include <cstdint>

#include "modbus/frame.h"
#include "modbus/status.h"

// One Modbus transaction, whatever the transport: the request's protocol data
// unit (PDU) is built and the reply judged here, once; a framing wraps the PDU
// in its transport's header and trailer, and an exchange hook moves the
// frames.

enum class ModbusOp : uint8_t { kRead, kWriteSingle, kWriteMultiple };

struct ModbusRequest {
  ModbusOp op;
  uint8_t function;    // 16 for kWriteMultiple
  uint16_t address;    // start address for reads and write-multiple
  uint16_t value;      // count for reads and write-multiple
  const uint8_t* data; // kWriteMultiple: 2 * value bytes, each register high byte first
};

ModbusRequest ReadRequest(uint8_t function, uint16_t start, uint16_t count);
ModbusRequest WriteSingleRequest(uint8_t function, uint16_t address, uint16_t value);
ModbusRequest WriteMultipleRequest(uint16_t start, uint16_t count, const uint8_t* data);

// The largest register count of one write-multiple request (246 data bytes).
constexpr uint16_t kMaxWriteRegisters = 123;
// The normal reply to a write: function, address and value (or count).
constexpr size_t kEchoPdu = 5;
// Room for any request frame of either framing: the MBAP header, the
// largest write-multiple PDU and a CRC.
constexpr size_t kMaxRequestFrame = 7 + 6 + 2 * kMaxWriteRegisters + 2;

// What sets one transport's frames apart from the other's. The PDU sits
// after `header` bytes and before `trailer` bytes.
struct Framing {
  size_t header;
  size_t trailer;
  // Writes the header for a PDU of pdu_size bytes; id is what the header
  // names (the slave over RTU, the transaction over TCP).
  void (*put_header)(uint8_t* frame, uint16_t id, size_t pdu_size);
  // Appends the trailer to the first `size` bytes of frame.
  void (*seal)(uint8_t* frame, size_t size);
  // Whether a whole frame of `size` bytes arrived intact.
  bool (*intact)(const uint8_t* frame, size_t size);
  // The leading header bytes that a read's reply must repeat from its request.
  size_t sender_size;
  // The statuses that differ by transport.
  ModbusStatus other_sender;     // a read's reply repeats other sender bytes
  ModbusStatus wrong_function;   // a read's reply carries another function
  ModbusStatus too_many;         // a write-multiple above kMaxWriteRegisters, refused unsent
  bool write_single_5_or_6_only; // otherwise kBadFunction, refused unsent
};

// Whether reply repeats the request's sender bytes.
bool SameSender(const Framing& framing, const uint8_t* reply, const uint8_t* request);

// Builds the request frame into frame (room for its header, PDU and
// trailer); gives its length.
size_t BuildRequest(const Framing& framing, uint16_t id, const ModbusRequest& request,
                    uint8_t* frame);
// The normal reply to a write request frame: header (for a kEchoPdu PDU) and
// PDU, without trailer.
void ExpectedEcho(const Framing& framing, uint16_t id, const uint8_t* request, uint8_t* echo);

// Judging what one exchange gave: `received` bytes of reply, 0 when nothing
// came, negative when the link failed. Only the first `received` bytes of
// reply are read. A read: on kOk the first min(N, capacity) data bytes go to
// dest, which is otherwise untouched.
ModbusStatus JudgeRead(const Framing& framing, const uint8_t* request, const uint8_t* reply,
                       int received, uint8_t* dest, uint16_t capacity);
ModbusStatus JudgeWrite(const Framing& framing, const uint8_t* echo, const uint8_t* reply,
                        int received);

// The transport's half of a transaction.
class ModbusExchange {
 public:
  // Sends the request frame and collects the reply into reply (kReplyArea
  // bytes): gives the count, 0 when nothing came, negative on a failure.
  virtual int Exchange(const uint8_t* request, size_t size, uint8_t* reply) = 0;

 protected:
  ~ModbusExchange() = default;
};

// Refuses what may not be sent, builds the request, runs the exchange and
// judges the reply. No retry.
ModbusStatus Transact(const Framing& framing, uint16_t id, const ModbusRequest& request,
                      ModbusExchange& exchange, uint8_t* dest, uint16_t capacity);

#endif  // TARNPLC_MODBUS_TRANSACTION_H_

#ifndef TARNPLC_LINK_SERIAL_PORT_H_
#define TARNPLC_LINK_SERIAL_PORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SerialPort;

// Why a port did not open, so that the operator can be told what to do.
enum class PortOpenError : uint8_t {
  kNone,
  kMissing,       // no such device (an adapter unplugged)
  kNotSerial,     // exists, but is not a serial device
  kNoPermission,  // the user may not open it
  kBusy,          // another program (or this one) holds it
  kOther,
};

// Opens a port by name; on failure gives null and, when `why` is not null,
// the reason there.
using SerialPortFactory =
    std::function<std::unique_ptr<SerialPort>(const std::string& name, PortOpenError* why)>;

// One open serial device, exclusively held; Configure sets it to 9600 8E1
// raw. The platform's implementation lives in serial_port-<platform>.cc.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Opens a device for exclusive use, leaving its line settings alone; null
  // on failure (absent, busy, not a serial device).
  static std::unique_ptr<SerialPort> Create(const std::string& name, PortOpenError* why = nullptr);
  // The serial devices the system reports, by the names Create accepts, in no
  // particular order. Whether they can be opened is not tried here.
  static std::vector<std::string> SystemPortNames();

  // Raw 9600 8E1, reads that return at once, both directions purged. A
  // setting the device refuses is let pass: the port still counts as open.
  virtual void Configure() = 0;
  // Throws away whatever waits in either direction.
  virtual void Purge() = 0;
  // Writes the whole buffer, bounded by 3 ms per byte; false on failure or time-out.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  // Returns at once with the bytes that have arrived (0 when none or on error).
  virtual size_t Read(uint8_t* dest, size_t room) = 0;
  // True once a read or write found the device gone (unplugged, or the
  // other end of a pseudo-terminal closed); the handle is dead for good.
  virtual bool Lost() const = 0;
};

// What the operator can do about a port that did not open for this reason,
// on this system, in the page's language (UTF-8); empty when there is no
// advice to give.
std::string PortOpenAdvice(PortOpenError why);

// The device a port name stands for on this platform ("COM3" is an alias of
// the third serial port); other names are device paths as given.
std::string SerialDevicePath(const std::string& name);

#endif  // TARNPLC_LINK_SERIAL_PORT_H_

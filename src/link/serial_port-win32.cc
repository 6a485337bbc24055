// Serial ports on Windows: COM devices through the communications API, used
// synchronously. Reads never wait (the RTU code polls), writes are bounded by
// the driver's write time-out.
#include "link/serial_port.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "base/text-win32.h"

namespace {

constexpr DWORD kQueueBytes = 1024;
constexpr DWORD kWriteMsPerByte = 3;
constexpr int kHighestPortNumber = 255;
class Win32SerialPort : public SerialPort {
 public:
  explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
  ~Win32SerialPort() override { CloseHandle(handle_); }

  // Queue sizes, time-outs and the four line fields, each call on its own:
  // a setting the driver refuses leaves the port open and the others set.
  void Configure() override {
    SetupComm(handle_, kQueueBytes, kQueueBytes);
    // MAXDWORD/0/0: a read returns at once with what has arrived.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    SetCommTimeouts(handle_, &timeouts);
    // Flow control and special characters stay as the driver has them.
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(handle_, &dcb)) {
      dcb.BaudRate = CBR_9600;
      dcb.ByteSize = 8;
      dcb.Parity = EVENPARITY;
      dcb.StopBits = ONESTOPBIT;
      SetCommState(handle_, &dcb);
    }
    PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
  }

  // Also cancels a write or read still pending and clears a line error that
  // would otherwise hold up the next transfer.
  void Purge() override {
    DWORD errors = 0;
    COMSTAT status;
    ClearCommError(handle_, &errors, &status);
    PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  }

  bool Write(const uint8_t* data, size_t size) override {
    if (size > MAXDWORD) return false;
    DWORD written = 0;
    // A write that times out succeeds with fewer bytes written.
    if (!WriteFile(handle_, data, static_cast<DWORD>(size), &written, nullptr)) {
      NoteLoss(GetLastError());
      return false;
    }
    return written == size;
  }

  size_t Read(uint8_t* dest, size_t room) override {
    if (room == 0) return 0;
    DWORD got = 0;
    DWORD want = room > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room);
    if (!ReadFile(handle_, dest, want, &got, nullptr)) {
      NoteLoss(GetLastError());
      return 0;
    }
    return got;
  }

  bool Lost() const override { return lost_; }

 private:
  // What a handle answers once its USB adapter has been pulled out.
  void NoteLoss(DWORD error) {
    if (error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_NOT_CONNECTED ||
        error == ERROR_DEVICE_REMOVED || error == ERROR_GEN_FAILURE ||
        error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED) {
      lost_ = true;
    }
  }

  HANDLE handle_;
  bool lost_ = false;
};

}  // namespace

std::string PortOpenAdvice(PortOpenError why) {
  switch (why) {
    case PortOpenError::kBusy:
      return "请先关闭正在使用该串口的程序。";
    case PortOpenError::kNoPermission:
      return "请以有权使用该串口的用户运行本程序。";
    default:
      return "";
  }
}

// Windows names its ports itself; "COM3" is what CreateFile takes.
std::string SerialDevicePath(const std::string& name) { return name; }

std::unique_ptr<SerialPort> SerialPort::Create(const std::string& name, PortOpenError* why) {
  PortOpenError ignored;
  PortOpenError& error = why ? *why : ignored;
  error = PortOpenError::kNone;
  // Port names are GBK like every text the commands carry.
  const std::string device = SerialDevicePath(name);
  std::wstring path = device.find('\0') == std::string::npos ? WideFromCp936(device) : std::wstring();
  if (path.empty()) {
    error = PortOpenError::kMissing;
    return nullptr;
  }
  // Exclusive: a port that another program, or this one, holds does not open.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A COM port held elsewhere answers "access denied".
    DWORD code = GetLastError();
    error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PortOpenError::kMissing
            : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION
                ? PortOpenError::kBusy
                : PortOpenError::kOther;
    return nullptr;
  }
  // Only communications devices: the name comes from the operator page, and
  // a file or another device opened here would be written to. "COM0" is not
  // a device name at all, so without this a file of that name would open.
  COMMPROP properties = {};
  if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommProperties(handle, &properties)) {
    CloseHandle(handle);
    error = PortOpenError::kNotSerial;
    return nullptr;
  }
  return std::make_unique<Win32SerialPort>(handle);
}

// Windows does not list its ports reliably (adapters come and go, drivers
// register differently), so every possible COM number is a candidate and
// "com_find" tries to open each: "COM0" to "COM9", and from 10 on the
// device-namespace form that CreateFile needs for two- and three-digit numbers.
std::vector<std::string> SerialPort::SystemPortNames() {
  std::vector<std::string> names;
  names.reserve(kHighestPortNumber + 1);
  for (int n = 0; n <= kHighestPortNumber; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, n < 10 ? "COM%d" : "\\\\.\\COM%d", n);
    names.push_back(name);
  }
  return names;
}

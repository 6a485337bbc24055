#include "link/serial_port.h"
#include "link/serial_port-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "base/clock.h"

namespace {

constexpr int kWriteMsPerByte = 3;

// Only terminal devices are ever opened: the name comes from the operator
// page, and opening an arbitrary device or file (a watchdog, a disk) has
// effects of its own. Pseudo-terminals have no class entry in sysfs.
bool IsSerialDevice(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  unsigned major_number = major(st.st_rdev);
  unsigned minor_number = minor(st.st_rdev);
  if (major_number == 5) return false;                        // /dev/tty, console, ptmx
  if (major_number == 4 && minor_number < 64) return false;   // virtual consoles
  if (major_number >= 136 && major_number <= 143) return true;  // pseudo-terminal slaves
  char link[64];
  snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major_number, minor_number);
  char target[256];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* base = strrchr(target, '/');
  return strcmp(base ? base + 1 : target, "tty") == 0;
}

class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  ~PosixSerialPort() override { close(fd_); }

  void Configure() override {
    ConfigureSerialLine(fd_);
    Purge();
  }
  void Purge() override { tcflush(fd_, TCIOFLUSH); }

  bool Write(const uint8_t* data, size_t size) override {
    Clock& clock = SystemClock::Instance();
    const int64_t start = clock.TickMs();
    const int64_t budget_ms = kWriteMsPerByte * static_cast<int64_t>(size);
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd_, data + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        NoteLoss(errno);
        return false;
      }
      int64_t left = budget_ms - (clock.TickMs() - start);
      if (left <= 0) return false;
      pollfd p = {fd_, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  size_t Read(uint8_t* dest, size_t room) override {
    if (room == 0) return 0;
    ssize_t n;
    do {
      n = read(fd_, dest, room);
    } while (n < 0 && errno == EINTR);
    if (n < 0) NoteLoss(errno);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  bool Lost() const override { return lost_; }

 private:
  // A device that is gone answers every read and write with one of these.
  void NoteLoss(int error) {
    if (error == EIO || error == ENXIO || error == ENODEV) lost_ = true;
  }

  int fd_;
  bool lost_ = false;
};

bool ReadFirstLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  return static_cast<bool>(std::getline(in, *line));
}

}  // namespace

void ConfigureSerialLine(int fd) {
  termios tio;
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tio.c_cflag &= ~(CSIZE | CSTOPB | PARODD);
  tio.c_cflag |= CS8 | PARENB | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    tio.c_cflag &= ~PARENB;
    tcsetattr(fd, TCSANOW, &tio);
  }
}

std::string SerialDevicePath(const std::string& name) {
  // "COMn" (n >= 1, plain decimal) keeps the stored default settings usable.
  if (name.size() > 3 && name.compare(0, 3, "COM") == 0 && name[3] != '0' &&
      name.size() <= 6 && name.find_first_not_of("0123456789", 3) == std::string::npos) {
    return "/dev/ttyS" + std::to_string(std::stoi(name.substr(3)) - 1);
  }
  return name;
}

std::unique_ptr<SerialPort> SerialPort::Create(const std::string& name, PortOpenError* why) {
  PortOpenError ignored;
  PortOpenError& error = why ? *why : ignored;
  error = PortOpenError::kNone;
  std::string path = SerialDevicePath(name);
  if (path.empty() || path.find('\0') != std::string::npos) {
    error = PortOpenError::kMissing;
    return nullptr;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = errno == EACCES ? PortOpenError::kNoPermission : PortOpenError::kMissing;
    return nullptr;
  }
  if (!IsSerialDevice(st)) {
    error = PortOpenError::kNotSerial;
    return nullptr;
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // TIOCEXCL held by another program refuses the open with EBUSY.
    error = errno == EACCES || errno == EPERM ? PortOpenError::kNoPermission
            : errno == EBUSY                  ? PortOpenError::kBusy
            : errno == ENOENT || errno == ENXIO || errno == ENODEV ? PortOpenError::kMissing
                                                                   : PortOpenError::kOther;
    return nullptr;
  }
  if (!isatty(fd)) {
    close(fd);
    error = PortOpenError::kNotSerial;
    return nullptr;
  }
  // TIOCEXCL keeps other programs out, but not root; the lock covers that and
  // also a second open by this program.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    error = PortOpenError::kBusy;
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  return std::make_unique<PosixSerialPort>(fd);
}

std::string PortOpenAdvice(PortOpenError why) {
  switch (why) {
    case PortOpenError::kNoPermission:
      return "请把当前用户加入 dialout 组（sudo adduser 用户名 dialout），重新登录后再打开。";
    case PortOpenError::kBusy:
      return "请先关闭正在使用该串口的程序。";
    default:
      return "";
  }
}

std::vector<std::string> SerialPort::SystemPortNames() {
  // Devices backed by hardware have a "device" entry; the kernel keeps
  // placeholder ttyS ports whose UART type is 0 (none found).
  std::vector<std::string> names;
  const std::string root = "/sys/class/tty/";
  DIR* dir = opendir(root.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] == '.') continue;
    struct stat st;
    if (stat((root + name + "/device").c_str(), &st) != 0) continue;
    if (name.compare(0, 4, "ttyS") == 0) {
      std::string type;
      if (!ReadFirstLine(root + name + "/type", &type) || type == "0") continue;
    }
    std::string path = "/dev/" + name;
    if (stat(path.c_str(), &st) == 0) names.push_back(path);
  }
  closedir(dir);
  return names;
}

// The PC speaker on Linux: the kernel's input-event device for the speaker
// (EV_SND/SND_TONE) or, failing that, the console's KIOCSOUND.
#include "beep/speaker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/clock.h"

namespace {

// Asks the device which sound codes it supports, as a bitmap, and tests the bit for SND_TONE. The
// array size is rounded up to whole longs; a failed query counts as no.
bool HasToneBit(int fd) {
  unsigned long bits[(SND_MAX + 1 + sizeof(unsigned long) * CHAR_BIT - 1) /
                     (sizeof(unsigned long) * CHAR_BIT)] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  const size_t per_long = sizeof(unsigned long) * CHAR_BIT;
  return (bits[SND_TONE / per_long] >> (SND_TONE % per_long)) & 1;
}

// Returns the first event device that opens for writing and can play tones, or -1. Devices that do
// not open are passed over; the caller must close the descriptor it gets.
int OpenToneEventDevice() {
  DIR* dir = opendir("/dev/input");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    std::string path = std::string("/dev/input/") + entry->d_name;
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (HasToneBit(fd)) {
      found = fd;
      break;
    }
    close(fd);
  }
  closedir(dir);
  return found;
}

int OpenConsole() {
  for (const char* path : {"/dev/console", "/dev/tty0"}) {
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // Turning the sound off is a silent way to find out whether this console accepts KIOCSOUND at
    // all.
    if (ioctl(fd, KIOCSOUND, 0) == 0) return fd;
    close(fd);
  }
  return -1;
}

// Owns the descriptor and closes it. Tone blocks for the whole duration, since the device sounds
// until it is sent a frequency of 0.
class EventSpeaker : public Speaker {
 public:
  EventSpeaker(int fd, Clock& clock) : fd_(fd), clock_(clock) {}
  ~EventSpeaker() override { close(fd_); }
  void Tone(int hz, int ms) override {
    Send(hz);
    clock_.SleepMs(ms);
    Send(0);
  }

 private:
  void Send(int hz) {
    input_event event;
    // Clears the time fields too, which are not set here.
    std::memset(&event, 0, sizeof event);
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hz;
    // A lost tone is not worth reporting.
    if (write(fd_, &event, sizeof event) < 0) return;
  }

  int fd_;
  Clock& clock_;
};

class ConsoleSpeaker : public Speaker {
 public:
  ConsoleSpeaker(int fd, Clock& clock) : fd_(fd), clock_(clock) {}
  ~ConsoleSpeaker() override { close(fd_); }
  // For 800 Hz the divisor is 1193180 / 800 = 1491; 0 turns the sound off and also avoids a
  // division by zero.
  void Tone(int hz, int ms) override {
    // The argument is the divisor of the speaker's 1193180 Hz timer.
    ioctl(fd_, KIOCSOUND, hz > 0 ? 1193180 / hz : 0);
    clock_.SleepMs(ms);
    ioctl(fd_, KIOCSOUND, 0);
  }

 private:
  int fd_;
  Clock& clock_;
};

// Stands in when no device works. It still sleeps for the tone's length, so a caller's loop keeps
// the same rhythm.
class SilentSpeaker : public Speaker {
 public:
  explicit SilentSpeaker(Clock& clock) : clock_(clock) {}
  void Tone(int, int ms) override { clock_.SleepMs(ms); }

 private:
  Clock& clock_;
};

}  // namespace

// Tries the event device, then the console, then settles for silence, so the result is never null.
// The speaker takes over the open descriptor but only refers to the clock, which must outlive it.
std::unique_ptr<Speaker> Speaker::Create(Clock& clock) {
  int fd = OpenToneEventDevice();
  if (fd >= 0) return std::make_unique<EventSpeaker>(fd, clock);
  fd = OpenConsole();
  if (fd >= 0) return std::make_unique<ConsoleSpeaker>(fd, clock);
  return std::make_unique<SilentSpeaker>(clock);
}

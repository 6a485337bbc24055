#include "host/window.h"

#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Starts `argv` in a process group of its own (so that closing it reaches the
// browser's helpers too) with no signal blocked, whatever the caller blocks.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return failed ? -1 : pid;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

// Chromium as an application window (no tabs, no address bar), with a
// profile of its own that lives as long as the window.
class ChromiumWindow : public Window {
 public:
  ChromiumWindow(pid_t pid, std::string profile) : pid_(pid), profile_(std::move(profile)) {}

  ~ChromiumWindow() override {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      // Give it a moment to save nothing and go; then make sure.
      for (int i = 0; i < 50 && !Closed(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!Closed()) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    nftw(profile_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  bool Closed() override {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

 private:
  pid_t pid_;
  std::string profile_;
};

// The page handed to the desktop's browser; xdg-open itself ends at once.
class DesktopWindow : public Window {
 public:
  explicit DesktopWindow(pid_t opener) : opener_(opener) {}
  ~DesktopWindow() override {
    if (opener_ > 0) waitpid(opener_, nullptr, WNOHANG);
  }

  bool Closed() override {
    if (opener_ > 0 && waitpid(opener_, nullptr, WNOHANG) == opener_) opener_ = -1;
    return false;
  }

 private:
  pid_t opener_;
};

std::unique_ptr<Window> OpenChromium(const std::string& url) {
  const char* tmp = std::getenv("TMPDIR");
  std::string profile = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnplc-window-XXXXXX";
  if (!mkdtemp(profile.data())) return nullptr;

  std::vector<std::string> args = {
      "chromium",
      "--app=" + url,
      "--user-data-dir=" + profile,
      "--start-maximized",
      // The alarm sounds must play without the operator touching the page.
      "--autoplay-policy=no-user-gesture-required",
      "--no-first-run",
      "--no-default-browser-check",
      "--password-store=basic",
      "--disable-features=Translate",
  };
  // Chromium refuses to run as root with its sandbox on.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  pid_t pid = Spawn(args);
  if (pid < 0) {
    nftw(profile.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return nullptr;
  }
  return std::make_unique<ChromiumWindow>(pid, profile);
}

}  // namespace

std::unique_ptr<Window> Window::Create(const std::string& url, std::string* how) {
  if (std::unique_ptr<Window> window = OpenChromium(url)) {
    *how = "chromium";
    return window;
  }
  pid_t opener = Spawn({"xdg-open", url});
  if (opener < 0) return nullptr;
  *how = "xdg-open";
  return std::make_unique<DesktopWindow>(opener);
}

#include "host/window.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Starts `args` in a process group of its own (so that closing it reaches the
// browser's helpers too) with no signal blocked, whatever the caller blocks,
// and its chatter on /dev/null rather than in the operator's terminal. A
// non-empty `tmpdir` replaces TMPDIR for it; a `group` above 0 is an existing
// process group to join instead.
pid_t Spawn(const std::vector<std::string>& args, const std::string& tmpdir = "", pid_t group = 0) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string tmp_entry = "TMPDIR=" + tmpdir;
  std::vector<char*> env;
  for (char** entry = environ; *entry; ++entry) {
    if (tmpdir.empty() || std::strncmp(*entry, "TMPDIR=", 7) != 0) env.push_back(*entry);
  }
  if (!tmpdir.empty()) env.push_back(const_cast<char*>(tmp_entry.c_str()));
  env.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, group);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return failed ? -1 : pid;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

// A folder only this user can enter (mode 0700), removed with everything in
// it when its owner goes. It holds the page that hands the key on, and the
// browser's profile, where the key's cookie ends up.
class PrivateFolder {
 public:
  PrivateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnplc-window-XXXXXX";
    if (!mkdtemp(path_.data())) path_.clear();
  }
  ~PrivateFolder() {
    if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& path() const { return path_; }  // empty if it could not be made

 private:
  std::string path_;
};

// Chromium showing `page` as an application window with its profile and
// temporary files in `folder`. A second start with the same profile hands
// `page` to the running browser, which opens it in a window of its own, and
// ends; it joins `group` (the first browser's) meanwhile.
pid_t StartChromium(const std::string& folder, const std::string& page, pid_t group) {
  const std::string browser_tmp = folder + "/tmp";
  mkdir(browser_tmp.c_str(), 0700);
  std::vector<std::string> args = {"chromium"};
  for (std::string& arg : AppWindowArguments(page, folder + "/profile")) args.push_back(std::move(arg));
  // Keeps chromium from asking for the desktop's keyring.
  args.push_back("--password-store=basic");
  // Chromium refuses to run as root with its sandbox on.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  return Spawn(args, browser_tmp, group);
}

// Chromium as an application window (no tabs, no address bar), with a
// profile of its own that lives as long as the window.
class ChromiumWindow : public Window {
 public:
  ChromiumWindow(pid_t pid, std::unique_ptr<PrivateFolder> folder)
      : pid_(pid), group_(pid), folder_(std::move(folder)) {}

  ~ChromiumWindow() override {
    // The browser's helpers outlive it for a moment, still writing to the
    // profile; end the whole group before the folder goes.
    kill(-group_, SIGTERM);
    for (int i = 0; i < 50 && !(Closed() && GroupGone()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!GroupGone()) kill(-group_, SIGKILL);
    if (!Closed()) waitpid(pid_, nullptr, 0);
    for (pid_t pid : handed_over_) waitpid(pid, nullptr, 0);
  }

  bool Closed() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    ReapHandedOver();
    return pid_ <= 0;
  }

  bool OpenAnother(const std::string& url) override {
    if (Closed()) return false;
    pid_t pid = StartChromium(folder_->path(), url, group_);
    if (pid <= 0) return false;
    handed_over_.push_back(pid);
    return true;
  }

 private:
  bool GroupGone() const { return kill(-group_, 0) != 0 && errno == ESRCH; }

  // The starts that handed a page to the browser end at once.
  void ReapHandedOver() {
    std::vector<pid_t> running;
    for (pid_t pid : handed_over_) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) running.push_back(pid);
    }
    handed_over_ = std::move(running);
  }

  pid_t pid_;          // the browser, until it has been waited for
  const pid_t group_;  // the browser's process group, helpers included
  std::unique_ptr<PrivateFolder> folder_;
  std::vector<pid_t> handed_over_;
};

// The page handed to the desktop's browser; xdg-open itself ends at once, and
// the browser may read the hand-over page any time while the program runs.
class DesktopWindow : public Window {
 public:
  DesktopWindow(pid_t opener, std::unique_ptr<PrivateFolder> folder)
      : opener_(opener), folder_(std::move(folder)) {}
  ~DesktopWindow() override { Closed(); }

  bool Closed() override {
    if (opener_ > 0 && waitpid(opener_, nullptr, WNOHANG) == opener_) opener_ = -1;
    return false;
  }
  bool OpenAnother(const std::string&) override { return false; }

 private:
  pid_t opener_;
  std::unique_ptr<PrivateFolder> folder_;
};

}  // namespace

std::unique_ptr<Window> Window::Create(const std::string& url) {
  auto folder = std::make_unique<PrivateFolder>();
  if (folder->path().empty()) return nullptr;
  const std::string launch = folder->path() + "/open.html";
  {
    std::ofstream page(launch);
    page << HandOverPage(url);
    if (!page) return nullptr;
  }
  const std::string page = "file://" + launch;

  pid_t pid = StartChromium(folder->path(), page, 0);
  if (pid > 0) return std::make_unique<ChromiumWindow>(pid, std::move(folder));
  pid_t opener = Spawn({"xdg-open", page});
  if (opener > 0) return std::make_unique<DesktopWindow>(opener, std::move(folder));
  return nullptr;
}

bool Window::HaveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

/*
 * Lets a second start show the window of a program that already runs. A HandOver writes the launch
 * address into a one-line file and removes it again when destroyed. JoinService and
 * JoinFolderHolder read that file back, probe the address over HTTP, and go on to Join only when
 * it answers. A status in the returned optional is the exit code of this start; nullopt means
 * there was nothing to join.
 */
#include "host/join_running.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/durable_file.h"
#include "base/log.h"
#include "host/stop_signal.h"
#include "host/window.h"

namespace {

constexpr char kName[] = "open";
// The lock is taken before the history opens and the page listens.
constexpr auto kStartingWait = std::chrono::seconds(5);

std::filesystem::path HandOverPath(const std::string& folder) {
  return std::filesystem::u8path(PathIn(folder, kName));
}

// A variable that is set but empty counts as unset, so callers have one null check for both.
const char* RuntimeFolder() {
  const char* folder = std::getenv("RUNTIME_DIRECTORY");
  return folder && *folder ? folder : nullptr;
}

enum class Found { kNone, kUnreadable, kUrl };

// The address in `folder`'s hand-over.
Found ReadHandOver(const std::string& folder, std::string* url) {
  std::ifstream file(HandOverPath(folder));
  if (!file) {
    // A folder this user may not enter (the service's) hides whether the
    // file is there at all.
    std::error_code error;
    // exists() is false for a missing file with `error` clear, and false for a folder that cannot
    // be searched with `error` set; testing `error` afterwards keeps the second case from passing
    // as kNone.
    return std::filesystem::exists(HandOverPath(folder), error) || error ? Found::kUnreadable : Found::kNone;
  }
  std::getline(file, *url);
  return Found::kUrl;
}

// Whether the program that wrote `url` still serves there: its server takes
// the key. A stale file's port may since be another program's, or no one's.
bool Answers(const std::string& url) {
  const std::string scheme = "http://";
  const size_t path = url.find('/', scheme.size());
  if (url.compare(0, scheme.size(), scheme) != 0 || path == std::string::npos) return false;
  httplib::Client client(url.substr(0, path));
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(5));
  httplib::Result reply = client.Get(url.substr(path));
  // The client does not follow redirects by default, so the 303 is seen here itself.
  return reply && reply->status == 303;
}

int Join(const std::string& url, bool open_window) {
  std::printf("open %s\n", url.c_str());
  // Piped output is buffered, and the wait below may last for hours: without the flush a reader
  // would not see the line until the end.
  std::fflush(stdout);
  if (!open_window || !Window::HaveDisplay()) return 0;
  std::unique_ptr<Window> window = Window::Create(url);
  if (!window) {
    LogMessage(LogPriority::kError) << "tarnplc: no browser could be started; open the address above\n";
    return 1;
  }
  AwaitStop([&window] { return window->Closed(); });
  return 0;
}

}  // namespace

HandOver::HandOver(const std::string& folder, const std::string& launch_url) {
  const std::string line = launch_url + "\n";
  const auto* data = reinterpret_cast<const uint8_t*>(line.data());
  auto write = [&](const std::string& where, FileAccess access) {
    // Only folders with a whole write are remembered, so the destructor removes nothing elsewhere.
    if (ReplaceFileDurably(where, kName, data, line.size(), access) == ReplaceOutcome::kWhole) {
      written_.push_back(where);
    } else {
      LogMessage(LogPriority::kWarning) << "tarnplc: cannot write " << PathIn(where, kName)
                                        << ": a second start will not open a window on this one\n";
    }
  };
  write(folder, FileAccess::kOwnerOnly);
  if (const char* runtime = RuntimeFolder()) write(runtime, FileAccess::kGroupReads);
}

HandOver::~HandOver() {
  for (const std::string& folder : written_) {
    std::error_code ignored;
    std::filesystem::remove(HandOverPath(folder), ignored);
  }
}

std::optional<int> JoinService(bool open_window) {
  const char* runtime = RuntimeFolder();
  const std::string folder = runtime ? runtime : kServiceRunFolder;
  if (folder.empty()) return std::nullopt;
  std::string url;
  switch (ReadHandOver(folder, &url)) {
    case Found::kNone:
      return std::nullopt;
    case Found::kUnreadable:
      LogMessage(LogPriority::kError)
          << "tarnplc: the tarnplc service runs on this machine, and this user may not open its window (cannot read "
          << PathIn(folder, kName) << "); to allow it, run as root: adduser USER tarnplc (then log in again)\n";
      return 1;
    case Found::kUrl:
      break;
  }
  if (!Answers(url)) return std::nullopt;
  return Join(url, open_window);
}

std::optional<int> JoinFolderHolder(const std::string& folder, bool open_window) {
  const auto deadline = std::chrono::steady_clock::now() + kStartingWait;
  for (;;) {
    std::string url;
    // Missing, unreadable and stale files all count as not ready yet and are read afresh each
    // round. The deadline is checked after the try, so there is at least one.
    if (ReadHandOver(folder, &url) == Found::kUrl && Answers(url)) return Join(url, open_window);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

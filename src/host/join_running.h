#ifndef TARNPLC_HOST_JOIN_RUNNING_H_
#define TARNPLC_HOST_JOIN_RUNNING_H_

#include <optional>
#include <string>
#include <vector>

// A start that finds a program already running on its folder, or the
// machine's service, opens a window on that program's page instead of a
// second master on the same line. The running program leaves its launch
// address (with the key) in a file named "open", read by those allowed to.

// The running program's hand-over, from its first listening moment to its
// clean stop: "open" in `folder` for its user alone and, when
// RUNTIME_DIRECTORY is set (the service's), "open" there too, which the
// service's group may read. Complains on standard error where it cannot
// write one.
class HandOver {
 public:
  HandOver(const std::string& folder, const std::string& launch_url);
  ~HandOver();  // removes what it wrote
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

 private:
  std::vector<std::string> written_;  // the folders it wrote "open" in
};

// Before the folder's lock: the service's hand-over ("open" in
// RUNTIME_DIRECTORY, else in the service's run folder). One that answers is
// joined (see below); one this user may not read is refused with the way to
// be allowed, so that no second master opens the line. Nullopt where there
// is none or it is stale: the program starts as it would without a service.
// The service itself starts before its own file exists, or finds it stale.
std::optional<int> JoinService(bool open_window);

// With the folder's lock held by another program: its hand-over in `folder`,
// awaited a few seconds while that program is still starting. Nullopt when
// none answers (the caller refuses as before).
std::optional<int> JoinFolderHolder(const std::string& folder, bool open_window);

// Joining prints the running program's "open" line, as that program did, and
// with `open_window` and a display opens a window on its page (the key goes
// through the window's private hand-over page, never a command line), waits
// until the user closes it or a stop signal comes, and gives status 0; the
// running program goes on. The caller blocks the stop signals
// (BlockStopSignals) before it starts any thread.

// For the platform files: where the machine's service leaves its hand-over
// when RUNTIME_DIRECTORY is not set; empty where no such service runs.
extern const char* const kServiceRunFolder;

#endif  // TARNPLC_HOST_JOIN_RUNNING_H_

#ifndef TARNPLC_HOST_WINDOW_H_
#define TARNPLC_HOST_WINDOW_H_

#include <memory>
#include <string>
#include <vector>

// The program's window: the operator page shown by a browser the program
// starts. The platform file (window-linux.cc, window-win32.cc) decides which
// browser and starts it; window.cc has what both say to it.
class Window {
 public:
  virtual ~Window() = default;  // closes a window that is still open

  // Whether there is a desktop to show a window on (a remote shell or a
  // service has none).
  static bool HaveDisplay();
  // Opens `url`; nullptr when no browser could be started.
  static std::unique_ptr<Window> Create(const std::string& url);

  // True once the user has closed the window. A page handed to the desktop's
  // own browser has no window of ours and is never closed.
  virtual bool Closed() = 0;

  // Opens `url` in a further window like this one, in the same browser and
  // profile (so it carries the page's cookie). False where the page went to
  // the desktop's own browser, or the browser could not be started.
  virtual bool OpenAnother(const std::string& url) = 0;
};

// For the platform files. The browser's arguments that show `page` as an
// application window (no tabs, no address bar), maximised, with its profile
// in `profile`; the browser's own path comes first, added by the caller.
std::vector<std::string> AppWindowArguments(const std::string& page, const std::string& profile);

// The page, written to a file only this user can read, that sends the
// browser on to `url`: the key in `url` stays off the browser's command line,
// which every local user can read.
std::string HandOverPage(const std::string& url);

#endif  // TARNPLC_HOST_WINDOW_H_

#ifndef TARNPLC_HOST_WINDOW_H_
#define TARNPLC_HOST_WINDOW_H_

#include <memory>
#include <string>

// The program's window: the operator page shown by a browser the program
// starts. The platform file (window-linux.cc, window-win32.cc) decides which
// browser.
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
};

#endif  // TARNPLC_HOST_WINDOW_H_

#include "host/window.h"

std::vector<std::string> AppWindowArguments(const std::string& page, const std::string& profile) {
  return {
      "--app=" + page,
      "--user-data-dir=" + profile,
      "--start-maximized",
      // The alarm sounds must play without the operator touching the page.
      "--autoplay-policy=no-user-gesture-required",
      "--no-first-run",
      "--no-default-browser-check",
      // A minimised, hidden or covered window polls and sounds its alarms as
      // when it is shown: the browser would otherwise slow a background page's
      // timers (down to one wake-up a minute once hidden for a minute), lower
      // its renderer's priority, and count a covered window as hidden.
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      // One list: the browser heeds only the last --disable-features.
      "--disable-features=Translate,IntensiveWakeUpThrottling",
  };
}

std::string HandOverPage(const std::string& url) {
  return "<!DOCTYPE html><meta charset=\"utf-8\"><script>location.replace(\"" + url + "\");</script>\n";
}

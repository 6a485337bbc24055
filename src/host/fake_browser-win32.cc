// For window-win32_test.cc: a stand-in for the browser. It adds its command
// line, then the page its --app= file address names, to the file that
// TARNPLC_FAKE_BROWSER_LOG names, and ends, as a browser the user closes;
// with TARNPLC_FAKE_BROWSER_STAY_MS, that many milliseconds later.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/text-win32.h"

namespace {

// "file:///C:/a%20b/open.html" as the path "C:\a b\open.html" (UTF-8).
std::string PathOfFileUrl(const std::string& url) {
  const std::string scheme = "file:///";
  std::string path;
  for (size_t i = scheme.size(); i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += url[i] == '/' ? '\\' : url[i];
    }
  }
  return path;
}

}  // namespace

int main() {
  wchar_t log_path[MAX_PATH + 1];
  DWORD length = GetEnvironmentVariableW(L"TARNPLC_FAKE_BROWSER_LOG", log_path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return 1;
  std::ofstream log(log_path, std::ios::binary | std::ios::app);
  log << Utf8FromWide(GetCommandLineW()) << "\n";

  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = Utf8FromWide(argv[i]);
    if (arg.rfind("--app=file:", 0) != 0) continue;
    std::string path = PathOfFileUrl(arg.substr(6));
    std::ifstream page(WideFromUtf8(path).c_str(), std::ios::binary);
    log << path << "\n" << std::string(std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>());
  }
  LocalFree(argv);
  log.close();
  wchar_t stay[16];
  length = GetEnvironmentVariableW(L"TARNPLC_FAKE_BROWSER_STAY_MS", stay, 16);
  if (length > 0 && length < 16) Sleep(static_cast<DWORD>(_wtoi(stay)));
  return 0;
}

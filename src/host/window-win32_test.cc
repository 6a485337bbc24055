#include "host/window.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing.h"

namespace {

const wchar_t kEdgeKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The stand-in browser built beside this test.
std::wstring FakeBrowserPath() {
  wchar_t self[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  std::filesystem::path path(std::wstring(self, length));
  return (path.parent_path() / L"fake_browser.exe").wstring();
}

// Registers the stand-in as this user's Edge while the object lives, and
// puts back what was there.
class EdgeStandIn {
 public:
  EdgeStandIn() {
    DWORD size = sizeof saved_;
    had_value_ = RegGetValueW(HKEY_CURRENT_USER, kEdgeKey, nullptr, RRF_RT_REG_SZ, nullptr, saved_,
                              &size) == ERROR_SUCCESS;
    Set(FakeBrowserPath().c_str());
  }
  ~EdgeStandIn() {
    if (had_value_) {
      Set(saved_);
    } else {
      RegDeleteKeyW(HKEY_CURRENT_USER, kEdgeKey);
    }
  }

 private:
  static void Set(const wchar_t* path) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kEdgeKey, nullptr, REG_SZ, path,
                    static_cast<DWORD>((wcslen(path) + 1) * sizeof(wchar_t)));
  }

  bool had_value_ = false;
  wchar_t saved_[MAX_PATH + 1] = {};
};

// Whether no one but the user this test runs as (and the system itself) may
// open `path`: every entry of its access list names one of the two, and the
// user has one. (Wine shows the system beside the user whatever was set.)
bool OnlyThisUserMayOpen(const std::filesystem::path& path) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(TOKEN_USER) char user[256];
  DWORD size = 0;
  bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  CloseHandle(token);
  PSID user_sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  alignas(SID) char system[SECURITY_MAX_SID_SIZE];
  size = sizeof system;
  known = known && CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);

  bool user_allowed = false;
  bool others = acl == nullptr;  // no list at all lets everyone in
  for (DWORD i = 0; known && acl != nullptr && i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) continue;
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &ace->SidStart;
    if (EqualSid(sid, user_sid)) {
      user_allowed = true;
    } else if (!EqualSid(sid, system)) {
      others = true;
    }
  }
  LocalFree(descriptor);
  return known && user_allowed && !others;
}

TEST(WindowWin32, OpensEdgeOnAPrivatePageThatHandsTheKeyOn) {
  EdgeStandIn edge;
  TempFolder folder;
  const std::string log_path = folder.path() + "\\browser.log";
  SetEnvironmentVariableA("TARNPLC_FAKE_BROWSER_LOG", log_path.c_str());
  const std::string url = "http://127.0.0.1:8123/?key=0123456789abcdef";

  std::unique_ptr<Window> window = Window::Create(url);
  ASSERT_NE(window, nullptr);
  // The stand-in ends once it has written what it saw, as a browser the
  // user closes does.
  for (int i = 0; i < 200 && !window->Closed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(window->Closed());

  std::ifstream log(log_path, std::ios::binary);
  std::string command_line, page_path;
  std::getline(log, command_line);
  std::getline(log, page_path);
  const std::string page((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  for (const char* arg : {" --app=file:///", "open.html", " --user-data-dir=",
                          " --autoplay-policy=no-user-gesture-required",
                          " --disable-background-timer-throttling"}) {
    EXPECT_NE(command_line.find(arg), std::string::npos) << arg << " in " << command_line;
  }
  EXPECT_EQ(command_line.find("0123456789abcdef"), std::string::npos) << "the key is on the command line";
  EXPECT_NE(page.find("location.replace(\"" + url + "\")"), std::string::npos) << page;

  const std::filesystem::path private_folder = std::filesystem::path(page_path).parent_path();
  ASSERT_TRUE(std::filesystem::is_directory(private_folder)) << page_path;
  EXPECT_TRUE(OnlyThisUserMayOpen(private_folder));
  window.reset();
  EXPECT_FALSE(std::filesystem::exists(private_folder)) << "the folder goes with the window";
}

// The history's window: a second start of the same browser on the same
// profile, which a real browser hands to the one running; in the same job,
// so it ends with the window.
TEST(WindowWin32, OpensAnotherWindowInTheSameProfile) {
  EdgeStandIn edge;
  TempFolder folder;
  const std::string log_path = folder.path() + "\\browser.log";
  SetEnvironmentVariableA("TARNPLC_FAKE_BROWSER_LOG", log_path.c_str());
  SetEnvironmentVariableA("TARNPLC_FAKE_BROWSER_STAY_MS", "60000");
  const auto log_lines = [&log_path] {
    std::ifstream log(log_path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
      if (line.find("--user-data-dir=") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  const auto profile_of = [](const std::string& command_line) {
    size_t at = command_line.find("--user-data-dir=");
    return command_line.substr(at, command_line.find(' ', at) - at);
  };

  std::unique_ptr<Window> window = Window::Create("http://127.0.0.1:8123/?key=0123456789abcdef");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->OpenAnother("http://127.0.0.1:8123/history"));
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && lines.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = log_lines();
  }
  ASSERT_EQ(lines.size(), 2u);
  if (lines[0].find("--app=http:") != std::string::npos) std::swap(lines[0], lines[1]);
  EXPECT_NE(lines[1].find(" --app=http://127.0.0.1:8123/history "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" --autoplay-policy=no-user-gesture-required"), std::string::npos) << lines[1];
  EXPECT_EQ(profile_of(lines[1]), profile_of(lines[0]));

  const auto started = std::chrono::steady_clock::now();
  // Ends both stand-ins long before they would end. It asks the browser to
  // close first and waits 5 s for that (the stand-in has no window to
  // close), then ends the job; under Wine without a display, looking for the
  // browser's windows may take 10 s more.
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  SetEnvironmentVariableA("TARNPLC_FAKE_BROWSER_STAY_MS", nullptr);
  SetEnvironmentVariableA("TARNPLC_FAKE_BROWSER_LOG", nullptr);
}

}  // namespace

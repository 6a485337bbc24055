// The window on Windows: Microsoft Edge, which every Windows 10 and 11 has,
// as an application window; Chrome where Edge is missing; else the page goes
// to the default browser.
#include "host/window.h"

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/owner_only-win32.h"
#include "base/random.h"
#include "base/text-win32.h"

namespace {

// "file:///C:/Users/..." for a local path, every byte outside the plain
// characters of a path escaped, so that spaces and the user's name in any
// script come through.
std::wstring FileUrl(const std::wstring& path) {
  std::string url = "file:///";
  for (unsigned char c : Utf8FromWide(path)) {
    if (c == '\\') {
      url += '/';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string("-._~/:").find(static_cast<char>(c)) != std::string::npos) {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return WideFromUtf8(url);
}

// One argument of a command line, quoted as the C runtime reads it back.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');  // before the closing quote
  return quoted + L"\"";
}

// A folder under the user's temporary folder that only this user may open
// (its access list names the user alone and inherits nothing; what is made
// in it inherits that), removed with everything in it when its owner goes.
// It holds the page that hands the key on, and the browser's profile, where
// the key's cookie ends up.
class PrivateFolder {
 public:
  PrivateFolder() {
    OwnerOnlySecurity security(true);
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (!security.get() || length == 0 || length > MAX_PATH) return;
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
      uint8_t random[6];
      std::string why;
      if (!SecureRandomBytes(random, sizeof random, &why)) break;
      wchar_t name[32];
      std::swprintf(name, 32, L"tarnplc-window-%02x%02x%02x%02x%02x%02x", random[0], random[1],
                    random[2], random[3], random[4], random[5]);
      const std::wstring path = std::wstring(temp, length) + name;
      if (CreateDirectoryW(path.c_str(), security.get())) path_ = path;
    }
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::wstring& path() const { return path_; }  // empty if it could not be made

 private:
  std::wstring path_;
};

// Starts `browser` showing `page` as an application window with its profile
// under `folder`, inside `job`, so that nothing it starts escapes the job.
// A second start with the same profile hands `page` to the running browser,
// which opens it in a window of its own, and ends.
bool Launch(HANDLE job, const std::wstring& browser, const std::wstring& page, const std::wstring& folder,
            PROCESS_INFORMATION* process) {
  std::wstring command_line = Quote(browser);
  for (const std::string& arg : AppWindowArguments(Utf8FromWide(page), Utf8FromWide(folder + L"\\profile"))) {
    command_line += L" " + Quote(WideFromUtf8(arg));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  *process = {};
  // Suspended until it is in the job.
  if (!CreateProcessW(browser.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, process)) {
    return false;
  }
  if (!AssignProcessToJobObject(job, process->hProcess)) {
    TerminateProcess(process->hProcess, 1);
    CloseHandle(process->hThread);
    CloseHandle(process->hProcess);
    return false;
  }
  ResumeThread(process->hThread);
  return true;
}

// The browser and every process it starts, in one job: they end together,
// also when this program is ended without warning.
class BrowserWindow : public Window {
 public:
  BrowserWindow(HANDLE job, PROCESS_INFORMATION process, std::wstring browser,
                std::unique_ptr<PrivateFolder> folder)
      : job_(job), process_(process), browser_(std::move(browser)), folder_(std::move(folder)) {}

  ~BrowserWindow() override {
    // Asked to close first, as the user would, so that it keeps its profile
    // whole; the job then ends whatever is left before the folder goes.
    if (!Closed()) {
      EnumWindows(CloseWindowOf, static_cast<LPARAM>(process_.dwProcessId));
      WaitForSingleObject(process_.hProcess, kCloseWaitMs);
    }
    TerminateJobObject(job_, 0);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    for (int i = 0; i < 50; ++i) {
      if (!QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
          accounting.ActiveProcesses == 0) {
        break;
      }
      Sleep(100);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    CloseHandle(job_);
  }

  bool Closed() override { return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }

  bool OpenAnother(const std::string& url) override {
    PROCESS_INFORMATION handed_over;
    if (Closed() || !Launch(job_, browser_, WideFromUtf8(url), folder_->path(), &handed_over)) return false;
    CloseHandle(handed_over.hThread);
    CloseHandle(handed_over.hProcess);
    return true;
  }

 private:
  static constexpr DWORD kCloseWaitMs = 5000;

  static BOOL CALLBACK CloseWindowOf(HWND window, LPARAM process_id) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(process_id) && IsWindowVisible(window)) {
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
  }

  HANDLE job_;
  PROCESS_INFORMATION process_;
  const std::wstring browser_;
  std::unique_ptr<PrivateFolder> folder_;
};

// The page handed to the default browser: there is no window of ours, and
// the browser may read the hand-over page any time while the program runs.
class DesktopWindow : public Window {
 public:
  explicit DesktopWindow(std::unique_ptr<PrivateFolder> folder) : folder_(std::move(folder)) {}
  bool Closed() override { return false; }
  bool OpenAnother(const std::string&) override { return false; }

 private:
  std::unique_ptr<PrivateFolder> folder_;
};

// The path a browser registered under App Paths, for this user or the machine.
std::wstring RegisteredPath(const wchar_t* exe) {
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t path[MAX_PATH + 1];
    DWORD size = sizeof path;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS &&
        GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
      return path;
    }
  }
  return std::wstring();
}

// `relative` under the first of these folders (environment variables) that has it.
std::wstring InstalledPath(std::initializer_list<const wchar_t*> folders, const wchar_t* relative) {
  for (const wchar_t* variable : folders) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(variable, folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) continue;
    const std::wstring path = std::wstring(folder, length) + relative;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  }
  return std::wstring();
}

std::wstring FindBrowser() {
  std::wstring path = RegisteredPath(L"msedge.exe");
  if (path.empty()) {
    path = InstalledPath({L"ProgramFiles(x86)", L"ProgramFiles"},
                         L"\\Microsoft\\Edge\\Application\\msedge.exe");
  }
  if (path.empty()) path = RegisteredPath(L"chrome.exe");
  if (path.empty()) {
    path = InstalledPath({L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"},
                         L"\\Google\\Chrome\\Application\\chrome.exe");
  }
  return path;
}

// Starts the browser on `page` in a job of its own; null on failure.
std::unique_ptr<Window> StartBrowser(const std::wstring& browser, const std::wstring& page,
                                     std::unique_ptr<PrivateFolder>& folder) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  PROCESS_INFORMATION process;
  if (!Launch(job, browser, page, folder->path(), &process)) {
    CloseHandle(job);
    return nullptr;
  }
  return std::make_unique<BrowserWindow>(job, process, browser, std::move(folder));
}

}  // namespace

std::unique_ptr<Window> Window::Create(const std::string& url) {
  auto folder = std::make_unique<PrivateFolder>();
  if (folder->path().empty()) return nullptr;
  const std::wstring launch = folder->path() + L"\\open.html";
  {
    std::ofstream page(std::filesystem::path(launch), std::ios::binary);
    page << HandOverPage(url);
    if (!page) return nullptr;
  }

  const std::wstring browser = FindBrowser();
  if (!browser.empty()) {
    if (auto window = StartBrowser(browser, FileUrl(launch), folder)) return window;
  }
  // The shell's handlers may use COM; the program has no other use for it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE opened = ShellExecuteW(nullptr, L"open", launch.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
  if (reinterpret_cast<INT_PTR>(opened) > 32) return std::make_unique<DesktopWindow>(std::move(folder));
  return nullptr;
}

// A desktop program: there is always a desktop to show the window on.
bool Window::HaveDisplay() { return true; }

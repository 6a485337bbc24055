#include "host/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/text-win32.h"

namespace {

UINT g_input_code_page = 0;
UINT g_output_code_page = 0;

// The console is the one the user typed the command in: give it back its
// own code pages.
void RestoreCodePages() {
  if (g_input_code_page != 0) SetConsoleCP(g_input_code_page);
  if (g_output_code_page != 0) SetConsoleOutputCP(g_output_code_page);
}

}  // namespace

void SetUpConsole(bool talks) {
  // Without binary mode the C runtime would write CR LF, and drop CRs read.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  DWORD processes[2];
  DWORD sharing = GetConsoleProcessList(processes, 2);
  if (sharing == 0) return;  // no console: redirected, or started without one
  if (!talks) {
    // Alone on its console: the system made it for this program when it was
    // started from the desktop. Shared: it belongs to the command line the
    // program was started from, which keeps it.
    if (sharing == 1) FreeConsole();
    return;
  }
  // The console shows and types UTF-8 while the program runs.
  g_input_code_page = GetConsoleCP();
  g_output_code_page = GetConsoleOutputCP();
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
  std::atexit(RestoreCodePages);
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> utf8;
  for (int i = 0; i < count; ++i) {
    utf8.push_back(Utf8FromWide(words[i], wcslen(words[i])));
  }
  LocalFree(words);
  return utf8;
}

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) {
    // No console: a pipe or a file, read as bytes.
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  // Line input without echo; the console gives the text in UTF-16 whatever
  // its code page.
  SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring wide;
  bool ended = false;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(input, &c, 1, &read, nullptr) || read == 0) {
      ended = true;
      break;
    }
    if (c == L'\n') break;
    if (c != L'\r') wide += c;
  }
  SetConsoleMode(input, saved);
  std::fprintf(stderr, "\n");
  if (ended && wide.empty()) return std::nullopt;
  return Utf8FromWide(wide.data(), wide.size());
}

#include "base/testing.h"

#include <windows.h>

#include <string>

namespace {

// A copy of this test program, held before it runs a single instruction.
HANDLE StartHeldProcess(DWORD* id) {
  wchar_t self[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return nullptr;
  std::wstring command_line = L"\"" + std::wstring(self, length) + L"\" --gtest_list_tests";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  *id = process.dwProcessId;
  return process.hProcess;
}

void EndProcess(HANDLE process) {
  TerminateProcess(process, 0);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

}  // namespace

// Windows has no limit on the size of the files a process writes.
FileSizeLimit::FileSizeLimit(size_t) {}
FileSizeLimit::~FileSizeLimit() {}

RunningProcess::RunningProcess() {
  DWORD id = 0;
  handle_ = StartHeldProcess(&id);
  id_ = static_cast<long>(id);
}

RunningProcess::~RunningProcess() {
  if (handle_) EndProcess(handle_);
}

long OwnProcessId() { return static_cast<long>(GetCurrentProcessId()); }

// Once the last handle to an ended process is closed, its id is free.
long EndedProcessId() {
  DWORD id = 0;
  HANDLE process = StartHeldProcess(&id);
  if (!process) return 0;
  EndProcess(process);
  return static_cast<long>(id);
}

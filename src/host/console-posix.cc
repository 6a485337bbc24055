#include "host/console.h"

// Terminals and pipes carry bytes as they are, and a program started from a
// desktop gets no terminal of its own.
void SetUpConsole(bool) {}

// The words as they came: POSIX paths are bytes.
std::vector<std::string> CommandLineWords(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

#ifndef TARNPLC_HOST_COMMANDS_H_
#define TARNPLC_HOST_COMMANDS_H_

#include <cstddef>
#include <string>

#include "beep/beeper.h"
#include "connect/link_commands.h"
#include "device/target.h"
#include "host/bridge.h"

// Answers the page's polls from the program's own scan of the lines
// (scan_service.h), so that no page puts a poll of its own on a line.
class PollAnswers {
 public:
  virtual Reply Answer(const cJSON* request) = 0;

 protected:
  ~PollAnswers() = default;
};

// The process-wide state the commands act on, in the parts each command
// module is given. The front end builds one and keeps it for the life of the
// process; tests build their own. A link or engine left null acts as a
// closed link.
struct Services {
  std::string workdir = ".";                  // settings: folder of "config"
  BeepFlag beep_flag;                         // beep: the beeper thread waits on it
  Links links;                                // link commands
  Engines engines;                            // device commands
  PollAnswers* polls = nullptr;               // "get_data" without a poll of its own; none: it polls
};

// The program's command table, in dispatch order.
extern const Command kCommands[];
extern const size_t kCommandCount;

#endif  // TARNPLC_HOST_COMMANDS_H_

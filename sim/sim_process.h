#ifndef TARNPLC_SIM_SIM_PROCESS_H_
#define TARNPLC_SIM_SIM_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

// A tarnplc-sim child process for tests: started with its arguments, its
// control channel on a pipe, stopped (and reaped) when the object goes.
class SimProcess {
 public:
  SimProcess(const std::string& program, const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Waits for a line that starts with prefix; "" after timeout or exit.
  std::string WaitLine(const std::string& prefix, int timeout_ms = 5000);
  // Sends one control line and gives the answer line.
  std::string Command(const std::string& line);
  // Ends the control input (the simulator then stops) or sends a signal,
  // and gives the exit status, or -1 when it did not stop within the time.
  int CloseInput(int timeout_ms = 3000);
  int Signal(int signal, int timeout_ms = 3000);

 private:
  int WaitExit(int timeout_ms);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

#endif  // TARNPLC_SIM_SIM_PROCESS_H_

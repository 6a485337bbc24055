/*
 * Starts a child program with its stdin and stdout on two pipes and talks to it in text lines.
 * Bytes from the child collect in pending_ and lines are cut from its front, so a surplus stays
 * for the next wait. Both ways to stop the child end in WaitExit, which sets pid_ to -1 once it is
 * reaped.
 */
#include "sim/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

}  // namespace

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& args) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the raw pipe ends out of the child; the copies dup2 makes on stdin and
  // stdout don't carry the flag.
  if (pipe2(to_child, O_CLOEXEC) != 0) return;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end of from_child, read would not report end of file after
  // the child exits.
  close(to_child[0]);
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  // Process-wide: writing to a child that has gone then fails with EPIPE instead of ending this
  // process.
  signal(SIGPIPE, SIG_IGN);
}

SimProcess::~SimProcess() {
  if (pid_ > 0 && CloseInput(2000) == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

std::string SimProcess::WaitLine(const std::string& prefix, int timeout_ms) {
  long deadline = NowMs() + timeout_ms;
  for (;;) {
    size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      // Lines that don't match are dropped for good; a later wait can't find them.
      pending_.erase(0, newline + 1);
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    long left = deadline - NowMs();
    if (out_ < 0 || left <= 0) return "";
    struct pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return "";
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string SimProcess::Command(const std::string& line) {
  std::string text = line + "\n";
  if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  return WaitLine("");
}

int SimProcess::CloseInput(int timeout_ms) {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  return WaitExit(timeout_ms);
}

int SimProcess::Signal(int signal, int timeout_ms) {
  if (pid_ > 0) kill(pid_, signal);
  return WaitExit(timeout_ms);
}

int SimProcess::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  long deadline = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The system may reuse a reaped pid, so it must not be signalled again.
      pid_ = -1;
      // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (NowMs() >= deadline) return -1;
    usleep(10000);
  }
}

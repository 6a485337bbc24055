/*
 * Builds the test helpers on RLIMIT_FSIZE and fork. The saved limit and signal handler are globals
 * of the whole process, so the lifetimes of two FileSizeLimit objects must not overlap.
 */
#include "base/testing.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct rlimit g_saved_limit;
void (*g_saved_handler)(int) = SIG_DFL;

}  // namespace

// Past the limit a write is cut short, and the signal it raises is ignored.
FileSizeLimit::FileSizeLimit(size_t bytes) {
  if (getrlimit(RLIMIT_FSIZE, &g_saved_limit) != 0) return;
  g_saved_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = g_saved_limit;
  // Only the soft limit drops; with the hard one kept, the destructor can raise it again without
  // privileges.
  small.rlim_cur = bytes;
  works_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (works_) setrlimit(RLIMIT_FSIZE, &g_saved_limit);
  signal(SIGXFSZ, g_saved_handler);
}

RunningProcess::RunningProcess() {
  pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  id_ = child;
}

RunningProcess::~RunningProcess() {
  if (id_ <= 0) return;
  kill(static_cast<pid_t>(id_), SIGKILL);
  waitpid(static_cast<pid_t>(id_), nullptr, 0);
}

long OwnProcessId() { return getpid(); }

long EndedProcessId() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child stays a zombie and its id still exists.
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

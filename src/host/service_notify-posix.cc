// The notices as datagrams on a Unix socket, one a notice.
#include "host/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

void NotifyService(const char* state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || (name[0] != '/' && name[0] != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(name);
  if (length > sizeof address.sun_path) return;
  std::memcpy(address.sun_path, name, length);
  // An abstract name begins with a NUL byte and is as long as the length
  // given says: the rest of sun_path would be part of it.
  if (name[0] == '@') address.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  close(fd);
}

int64_t WatchdogPeriodMs() {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!socket_name || !*socket_name || !usec) return 0;
  // The manager names the process it watches: a child that inherited the
  // variables is not it.
  const char* pid = std::getenv("WATCHDOG_PID");
  if (pid && std::strtoll(pid, nullptr, 10) != static_cast<long long>(getpid())) return 0;
  const long long period_us = std::strtoll(usec, nullptr, 10);
  return period_us >= 2000 ? period_us / 1000 : 0;
}

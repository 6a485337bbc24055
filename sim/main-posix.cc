// tarnplc-sim on POSIX systems: a cabinet PLC of the RK or SIEMES family, a
// Modbus slave over TCP and/or RTU (a serial device or a pseudo-terminal of
// its own), driven by a line-based control channel on standard input or a fifo.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_port-posix.h"
#include "sim/paced_line.h"
#include "sim/program.h"
#include "sim/slave.h"

namespace {

constexpr int kRtuSilenceMs = 15;  // ends a frame; well above 3.5 characters at 9600 baud

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct RtuLine {
  int fd = -1;
  int slave_fd = -1;  // our own hold on a pty's slave side
  std::string link;   // the symlink we made, removed at the end
  std::string target;
};

bool OpenDevice(const std::string& device, RtuLine* line) {
  line->fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd < 0) {
    std::fprintf(stderr, "tarnplc-sim: cannot open %s: %s\n", device.c_str(), std::strerror(errno));
    return false;
  }
  ConfigureSerialLine(line->fd);
  return true;
}

bool OpenPty(const std::string& link, RtuLine* line) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    std::fprintf(stderr, "tarnplc-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    if (master >= 0) close(master);
    return false;
  }
  // Holding the slave side open keeps the master side from reporting a
  // hang-up whenever the program on the other end closes it, and sets it
  // raw, so our answers are not echoed back to us.
  line->slave_fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->slave_fd >= 0) ConfigureSerialLine(line->slave_fd);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  line->fd = master;
  line->target = name;

  struct stat st;
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "tarnplc-sim: %s exists and is not a symbolic link\n", link.c_str());
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(name, link.c_str()) != 0) {
    std::fprintf(stderr, "tarnplc-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    return false;
  }
  line->link = link;
  return true;
}

void CloseLine(RtuLine* line) {
  if (!line->link.empty()) {
    char target[128];
    ssize_t n = readlink(line->link.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == line->target) unlink(line->link.c_str());
  }
  if (line->slave_fd >= 0) close(line->slave_fd);
  if (line->fd >= 0) close(line->fd);
}

// Reads what arrives until the line falls silent, or until it holds whole
// requests and nothing more, so that a slave answers as soon as a request is
// complete, as a PLC does. False when the line is gone.
bool ReadChunk(int fd, std::vector<uint8_t>* chunk) {
  chunk->clear();
  uint8_t buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (chunk->size() <= 2 * MODBUS_RTU_MAX_ADU_LENGTH) chunk->insert(chunk->end(), buffer, buffer + n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return !chunk->empty();
    }
    if (!chunk->empty() &&
        SplitRtuFrames(chunk->data(), chunk->size(), [](const uint8_t*, int) {}) == chunk->size()) {
      return true;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kRtuSilenceMs) <= 0) return true;
  }
}

int64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct timespec TimespecOf(int64_t ns) {
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Collects one request as a slave on a wire hears it: until the turnaround
// after its last byte would have crossed the wire, when the answer is due. An
// empty request when it came with gaps or was noise. False when the line is gone.
bool ReadPacedRequest(int fd, std::vector<uint8_t>* bytes) {
  paced::Request request;
  uint8_t buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      request.Take(buffer, static_cast<size_t>(n), NowNs());
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      bool got = !request.empty();
      *bytes = request.Finish();
      return got;
    }
    int64_t left = request.empty() ? 0 : request.due_ns() - NowNs();
    struct pollfd p = {fd, POLLIN, 0};
    struct timespec timeout = TimespecOf(left > 0 ? left : 0);
    if (left <= 0 || ppoll(&p, 1, &timeout, nullptr) <= 0) {
      *bytes = request.Finish();
      return true;
    }
  }
}

// Hands the answers gathered in `replies` to the line byte by byte, each once
// it would have gone out whole at 9600 baud.
void SendPaced(int replies, int fd) {
  std::vector<uint8_t> bytes;
  uint8_t buffer[512];
  for (ssize_t n; (n = read(replies, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  int64_t start = NowNs();
  for (size_t i = 0; i < bytes.size(); ++i) {
    struct timespec done = TimespecOf(paced::ByteDoneNs(start, i));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &done, nullptr) == EINTR) {
    }
    if (write(fd, &bytes[i], 1) != 1) return;  // nobody reads the line
  }
}

// Binds exactly the address given (libmodbus's own listen takes any address
// that starts with "0" for all interfaces). Gives the socket, or -1.
int Listen(struct sockaddr_in* addr) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t size = sizeof *addr;
  if (bind(s, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(addr), &size) != 0) {
    int saved = errno;
    close(s);
    errno = saved;
    return -1;
  }
  return s;
}

class ControlInput {
 public:
  // Standard input, or a fifo that we create when it is missing and hold
  // open for writing ourselves, so that writers may come and go.
  bool Open(const std::string& fifo) {
    if (fifo.empty()) {
      fd_ = STDIN_FILENO;
      return true;
    }
    struct stat st;
    if (stat(fifo.c_str(), &st) == 0) {
      if (!S_ISFIFO(st.st_mode)) {
        std::fprintf(stderr, "tarnplc-sim: %s is not a fifo\n", fifo.c_str());
        return false;
      }
    } else if (mkfifo(fifo.c_str(), 0600) == 0) {
      created_ = fifo;
    } else {
      std::fprintf(stderr, "tarnplc-sim: cannot make fifo %s: %s\n", fifo.c_str(), std::strerror(errno));
      return false;
    }
    fd_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
  }
  void Close() {
    if (fd_ > STDIN_FILENO) close(fd_);
    if (!created_.empty()) unlink(created_.c_str());
  }
  int fd() const { return fd_; }

  // Reads what is there and runs every complete line. False at end of input.
  bool Serve(Simulator& sim) {
    char buffer[1024];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    lines_.Take(buffer, static_cast<size_t>(n), sim);
    return true;
  }

 private:
  int fd_ = -1;
  std::string created_;
  ControlLines lines_;
};

// Everything the simulator listens on: the control input, the Modbus TCP
// listener with its connections, and the RTU lines.
struct Endpoints {
  ControlInput control;
  modbus_t* tcp = nullptr;
  int listener = -1;
  std::vector<int> clients;
  modbus_t* rtu = nullptr;
  std::vector<RtuLine> lines;
  // Paced: libmodbus answers into this pipe, and the answers go on to the line at its pace.
  int replies[2] = {-1, -1};

  ~Endpoints() {
    for (int fd : replies) {
      if (fd >= 0) close(fd);
    }
    for (int client : clients) close(client);
    if (listener >= 0) close(listener);
    if (tcp != nullptr) modbus_free(tcp);
    for (RtuLine& line : lines) CloseLine(&line);
    if (rtu != nullptr) modbus_free(rtu);
    control.Close();
  }
};

// Gives the exit status: 0 when listening, 2 for a bad address, 1 otherwise.
int OpenTcp(const std::string& text, Endpoints* e) {
  std::string host;
  uint32_t address = 0;
  uint16_t port = 0;
  if (!ParseListenAddress(text, &host, &address, &port)) {
    std::fprintf(stderr, "tarnplc-sim: --tcp takes an IPv4 address and a port, ADDR:PORT\n");
    return 2;
  }
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(port);
  if ((e->listener = Listen(&addr)) < 0) {
    std::fprintf(stderr, "tarnplc-sim: cannot listen on %s: %s\n", text.c_str(), std::strerror(errno));
    return 1;
  }
  // The context only receives and answers on the connections we accept.
  e->tcp = modbus_new_tcp(host.c_str(), ntohs(addr.sin_port));
  Say("ready tcp " + host + ":" + std::to_string(ntohs(addr.sin_port)));
  return 0;
}

bool OpenRtu(const SimOptions& options, Endpoints* e) {
  // libmodbus builds the RTU answers; the context is never connected, each
  // answer goes out on the line its request came from.
  e->rtu = modbus_new_rtu(options.rtu.empty() ? options.pty.c_str() : options.rtu.c_str(), 9600, 'E', 8, 1);
  if (options.paced && pipe2(e->replies, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "tarnplc-sim: cannot make a pipe: %s\n", std::strerror(errno));
    return false;
  }
  if (!options.rtu.empty()) {
    e->lines.emplace_back();
    if (!OpenDevice(options.rtu, &e->lines.back())) return false;
    Say("ready rtu " + options.rtu);
  }
  if (!options.pty.empty()) {
    e->lines.emplace_back();
    if (!OpenPty(options.pty, &e->lines.back())) return false;
    Say("ready pty " + options.pty + " -> " + e->lines.back().target);
  }
  return true;
}

// Answers the whole frames that have arrived on an RTU line; false when the
// line has closed.
bool ServeRtuLine(RtuLine& line, Endpoints& e, Simulator& sim, std::vector<uint8_t>* chunk) {
  bool paced = e.replies[0] >= 0;
  if (!(paced ? ReadPacedRequest(line.fd, chunk) : ReadChunk(line.fd, chunk))) {
    std::fprintf(stderr, "tarnplc-sim: the serial line closed\n");
    return false;
  }
  modbus_set_socket(e.rtu, paced ? e.replies[1] : line.fd);
  SplitRtuFrames(chunk->data(), chunk->size(), [&](const uint8_t* frame, int length) {
    // None for another device on the bus, a broadcast or a silent cabinet.
    Cabinet* cabinet = sim.Answering(frame[0]);
    if (cabinet != nullptr) AnswerRequest(e.rtu, 1, frame, length, *cabinet, sim.behaviour());
  });
  if (paced) {
    SendPaced(e.replies[0], line.fd);
    // A master waits for the reply's last byte and a quiet line before it
    // talks again: bytes there already were sent over the reply.
    struct pollfd p = {line.fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) sim.NoteCollision();
  }
  return true;
}

void AcceptClient(Endpoints* e) {
  int client = accept4(e->listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0 && e->clients.size() >= kMaxTcpClients) {
    close(client);
  } else if (client >= 0) {
    e->clients.push_back(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  if (std::optional<int> status = ParseCommandLine(argc, argv, nullptr, &options)) return *status;

  // Signals stay blocked except while waiting in ppoll, so a stop request is
  // never lost between the check and the wait.
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Simulator sim(*options.family, options.slaves, time(nullptr));
  Endpoints e;
  int status = e.control.Open(options.control_fifo) ? 0 : 1;
  if (status == 0 && !options.tcp.empty()) status = OpenTcp(options.tcp, &e);
  if (status == 0 && (!options.rtu.empty() || !options.pty.empty()) && !OpenRtu(options, &e)) {
    status = 1;
  }

  std::vector<uint8_t> chunk;
  time_t last_update = time(nullptr);
  while (status == 0 && !g_stop && !sim.quit_requested()) {
    std::vector<struct pollfd> fds;
    fds.push_back({e.control.fd(), POLLIN, 0});
    for (const RtuLine& line : e.lines) fds.push_back({line.fd, POLLIN, 0});
    if (e.listener >= 0) fds.push_back({e.listener, POLLIN, 0});
    for (int client : e.clients) fds.push_back({client, POLLIN, 0});

    int wait_ms = MillisecondsToNextSecond();
    struct timespec timeout = {wait_ms / 1000, static_cast<long>(wait_ms % 1000) * 1000000L};
    int ready = ppoll(fds.data(), fds.size(), &timeout, &waiting);
    if (ready < 0 && errno != EINTR) {
      std::perror("tarnplc-sim: poll");
      status = 1;
      break;
    }
    time_t now = time(nullptr);
    if (now != last_update) {
      sim.Update(now);
      last_update = now;
    }
    if (ready <= 0) continue;

    size_t at = 0;
    if (fds[at++].revents != 0 && !e.control.Serve(sim)) break;  // end of control input
    for (RtuLine& line : e.lines) {
      if (fds[at++].revents != 0 && !ServeRtuLine(line, e, sim, &chunk)) {
        status = 1;
        break;
      }
    }
    if (e.listener >= 0 && fds[at++].revents != 0) AcceptClient(&e);
    std::vector<int> open_clients;
    for (int client : e.clients) {
      if (at < fds.size() && fds[at].fd == client && fds[at++].revents != 0 &&
          !ServeTcpRequest(client, e.tcp, sim)) {
        close(client);
        continue;
      }
      open_clients.push_back(client);
    }
    e.clients = open_clients;
  }
  return status;
}

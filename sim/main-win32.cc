// tarnplc-sim on Windows: a cabinet PLC of the RK or SIEMES family as a
// Modbus TCP slave, driven by the line-based control channel on standard
// input. Windows has neither pseudo-terminals nor fifos, and a COM port needs
// a second port wired to it, so --pty, --control-fifo and --rtu are POSIX
// only; operators train over TCP on loopback.

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/program.h"

namespace {

const char kWindowsNote[] =
    "On Windows only --tcp is served (--rtu, --pty, --paced and --control-fifo\n"
    "are not), and Ctrl-C or Ctrl-Break stand for SIGINT and SIGTERM.";

std::atomic<bool> g_stop{false};

// Standard input is read on a thread of its own (Winsock waits only on
// sockets); each piece it reads is queued, and a datagram to a loopback
// socket of the main loop wakes the loop for it.
class ControlReader {
 public:
  bool Start() {
    wake_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (wake_ == INVALID_SOCKET ||
        bind(wake_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(wake_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    wake_address_ = address;
    // Never joined: a read of standard input cannot be called off, so the
    // thread ends with the process.
    std::thread([this] { Read(); }).detach();
    return true;
  }
  SOCKET wake_socket() const { return wake_; }

  // Wakes the main loop, from any thread.
  void Wake() {
    SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sender == INVALID_SOCKET) return;
    sendto(sender, "!", 1, 0, reinterpret_cast<const sockaddr*>(&wake_address_), sizeof wake_address_);
    closesocket(sender);
  }

  // Runs the control lines that have come; false at the end of the input.
  bool Serve(Simulator& sim) {
    char drain[64];
    u_long waiting = 0;
    while (ioctlsocket(wake_, FIONREAD, &waiting) == 0 && waiting > 0) {
      recv(wake_, drain, sizeof drain, 0);
    }
    std::deque<std::string> pieces;
    bool ended;
    {
      std::lock_guard<std::mutex> hold(lock_);
      pieces.swap(pieces_);
      ended = ended_;
    }
    for (const std::string& piece : pieces) lines_.Take(piece.data(), piece.size(), sim);
    return !ended;
  }

 private:
  void Read() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[1024];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> hold(lock_);
      pieces_.emplace_back(buffer, got);
      Wake();
    }
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
    Wake();
  }

  SOCKET wake_ = INVALID_SOCKET;
  sockaddr_in wake_address_ = {};
  std::mutex lock_;
  std::deque<std::string> pieces_;
  bool ended_ = false;
  ControlLines lines_;
};

ControlReader* g_control = nullptr;

BOOL WINAPI OnControlEvent(DWORD) {
  g_stop = true;
  if (g_control != nullptr) g_control->Wake();
  return TRUE;
}

// Binds exactly the address given (libmodbus's own listen takes any address
// that starts with "0" for all interfaces).
SOCKET Listen(uint32_t address, uint16_t* port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(*port);
  int size = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end in LF alone, as the scripts and tests that read them expect.
  _setmode(_fileno(stdout), _O_BINARY);
  SimOptions options;
  if (std::optional<int> status = ParseCommandLine(argc, argv, kWindowsNote, &options)) return *status;
  if (!options.rtu.empty() || !options.pty.empty() || options.paced || !options.control_fifo.empty()) {
    std::fprintf(stderr, "tarnplc-sim: --rtu, --pty, --paced and --control-fifo are not available on Windows\n");
    return 2;
  }
  std::string host;
  uint32_t address = 0;
  uint16_t port = 0;
  if (!ParseListenAddress(options.tcp, &host, &address, &port)) {
    std::fprintf(stderr, "tarnplc-sim: --tcp takes an IPv4 address and a port, ADDR:PORT\n");
    return 2;
  }
  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
    std::fprintf(stderr, "tarnplc-sim: Winsock did not start\n");
    return 1;
  }

  Simulator sim(*options.family, options.slaves, time(nullptr));
  ControlReader control;
  SOCKET listener = Listen(address, &port);
  if (listener == INVALID_SOCKET) {
    std::fprintf(stderr, "tarnplc-sim: cannot listen on %s (error %d)\n", options.tcp.c_str(),
                 WSAGetLastError());
    return 1;
  }
  if (!control.Start()) {
    std::fprintf(stderr, "tarnplc-sim: cannot start the control channel (error %d)\n", WSAGetLastError());
    return 1;
  }
  g_control = &control;
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
  // The context only receives and answers on the connections we accept.
  modbus_t* tcp = modbus_new_tcp(host.c_str(), port);
  Say("ready tcp " + host + ":" + std::to_string(port));

  std::vector<SOCKET> clients;
  time_t last_update = time(nullptr);
  while (!g_stop && !sim.quit_requested()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(control.wake_socket(), &readable);
    FD_SET(listener, &readable);
    for (SOCKET client : clients) FD_SET(client, &readable);
    int wait_ms = MillisecondsToNextSecond();
    timeval timeout = {wait_ms / 1000, (wait_ms % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) {
      std::fprintf(stderr, "tarnplc-sim: select failed (error %d)\n", WSAGetLastError());
      break;
    }
    time_t now = time(nullptr);
    if (now != last_update) {
      sim.Update(now);
      last_update = now;
    }
    if (ready <= 0) continue;

    if (FD_ISSET(control.wake_socket(), &readable) && !control.Serve(sim)) break;  // end of input
    if (FD_ISSET(listener, &readable)) {
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client != INVALID_SOCKET && clients.size() >= kMaxTcpClients) {
        closesocket(client);
      } else if (client != INVALID_SOCKET) {
        clients.push_back(client);
      }
    }
    std::vector<SOCKET> open_clients;
    for (SOCKET client : clients) {
      // libmodbus keeps a socket as an int; Winsock's handles fit one.
      if (FD_ISSET(client, &readable) && !ServeTcpRequest(static_cast<int>(client), tcp, sim)) {
        closesocket(client);
        continue;
      }
      open_clients.push_back(client);
    }
    clients = open_clients;
  }

  for (SOCKET client : clients) closesocket(client);
  closesocket(listener);
  modbus_free(tcp);
  WSACleanup();
  return 0;
}

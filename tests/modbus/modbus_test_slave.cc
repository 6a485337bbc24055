// A Modbus slave for the integration tests and the poll benchmark, built on
// libmodbus. Its memory holds a fixed pattern (see peer_pattern.h).
//
//   modbus_test_slave tcp PORT       serve one connection after another on
//                                    127.0.0.1 (PORT 0: any free port)
//   modbus_test_slave rtu DEVICE ID  answer as slave ID on a serial device
//
// Prints "ready PORT" (or "ready") once it serves; runs until killed.
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "peer_pattern.h"

namespace {

modbus_mapping_t* PatternMemory() {
  modbus_mapping_t* memory =
      modbus_mapping_new(kPeerSize, kPeerSize, kPeerSize, kPeerSize);
  if (!memory) return nullptr;
  for (int i = 0; i < kPeerSize; ++i) {
    memory->tab_bits[i] = PeerCoil(i);
    memory->tab_input_bits[i] = PeerInput(i);
    memory->tab_registers[i] = PeerRegister(i);
  }
  return memory;
}

void Serve(modbus_t* ctx, modbus_mapping_t* memory) {
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    int n = modbus_receive(ctx, query);
    if (n > 0) {
      modbus_reply(ctx, query, n, memory);
    } else if (n == -1) {
      return;  // connection closed or line error
    }
  }
}

int ServeTcp(int port, modbus_mapping_t* memory) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  if (!ctx) return 1;
  int listener = modbus_tcp_listen(ctx, 1);
  if (listener < 0) return 1;
  sockaddr_in bound;
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  printf("ready %d\n", ntohs(bound.sin_port));
  fflush(stdout);
  for (;;) {
    if (modbus_tcp_accept(ctx, &listener) < 0) return 1;
    Serve(ctx, memory);
    modbus_close(ctx);
  }
}

int ServeRtu(const char* device, int slave, modbus_mapping_t* memory) {
  modbus_t* ctx = modbus_new_rtu(device, 9600, 'E', 8, 1);
  if (!ctx || modbus_set_slave(ctx, slave) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "modbus_test_slave: %s: %s\n", device, modbus_strerror(errno));
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) Serve(ctx, memory);
}

}  // namespace

int main(int argc, char** argv) {
  modbus_mapping_t* memory = PatternMemory();
  if (!memory) return 1;
  if (argc == 3 && strcmp(argv[1], "tcp") == 0) return ServeTcp(atoi(argv[2]), memory);
  if (argc == 4 && strcmp(argv[1], "rtu") == 0) return ServeRtu(argv[2], atoi(argv[3]), memory);
  fprintf(stderr, "usage: %s tcp PORT | rtu DEVICE ID\n", argv[0]);
  return 2;
}

#ifndef TARNPLC_LINK_TEST_SOCKETS_H_
#define TARNPLC_LINK_TEST_SOCKETS_H_

// For tests: blocking TCP sockets on loopback, the same calls on every
// platform (test_sockets-<platform>.cc). A socket is an int, as libmodbus
// keeps it; -1 is none.

#include <cstddef>
#include <cstdint>

// Listens on 127.0.0.1, on a free port, with this backlog; -1 on failure.
int ListenOnLoopback(int backlog);
// The port a socket is bound to.
uint16_t LocalPort(int socket);
int AcceptConnection(int listener);
// Sends the whole buffer; false when the peer is gone.
bool SendAll(int socket, const void* data, size_t size);
// What has arrived, at most `room` bytes, waiting for some; 0 when the peer
// closed, negative on error.
long ReceiveSome(int socket, void* dest, size_t room);
// Waits up to timeout_ms for a connection to accept or bytes to receive (or
// the peer's close); true when there is one.
bool WaitReadable(int socket, int timeout_ms);
void CloseSocket(int socket);

#endif  // TARNPLC_LINK_TEST_SOCKETS_H_

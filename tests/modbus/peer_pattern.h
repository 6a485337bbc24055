#ifndef TARNPLC_TESTS_MODBUS_PEER_PATTERN_H_
#define TARNPLC_TESTS_MODBUS_PEER_PATTERN_H_

// What the test slaves hold at start, addresses 0 to kPeerSize - 1 of each
// table; pymodbus_slave.py holds the same.
constexpr int kPeerSize = 5000;
inline bool PeerCoil(int i) { return i % 3 == 0; }
inline bool PeerInput(int i) { return i % 2 == 1; }
inline unsigned short PeerRegister(int i) { return static_cast<unsigned short>(i * 7 + 1); }

#endif  // TARNPLC_TESTS_MODBUS_PEER_PATTERN_H_

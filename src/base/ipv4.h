#ifndef TARNPLC_BASE_IPV4_H_
#define TARNPLC_BASE_IPV4_H_

#include <cstdint>
#include <optional>
#include <string>

// Strict dotted decimal ("192.168.2.201"): exactly four numbers 0 to 255,
// each without leading zeros. The address in host byte order, nullopt for
// anything else (names, short forms, octal or hex parts, spaces).
std::optional<uint32_t> ParseIpv4(const std::string& text);

// True for an address inside 127.0.0.0/8 (host byte order).
bool IsLoopback(uint32_t address);
// True for a dotted decimal text, as ParseIpv4 takes it, inside 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& text);

#endif  // TARNPLC_BASE_IPV4_H_

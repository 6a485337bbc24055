#ifndef TARNPLC_BASE_RANDOM_H_
#define TARNPLC_BASE_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Fills bytes[0..size) from the system's source of random numbers fit for
// secrets, waiting for it to be ready if need be. False when the system has
// none to give; *error then says why.
bool SecureRandomBytes(uint8_t* bytes, size_t size, std::string* error);

#endif  // TARNPLC_BASE_RANDOM_H_

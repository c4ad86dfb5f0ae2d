// HalfSipHash-2-4: the 32-bit-word variant of SipHash, a keyed hash of byte
// strings. The engine hashes with one fixed key, so scripts get the same
// value for the same bytes in every run and on every machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The engine's only key: the ASCII text "MOXBUGAL".
extern const std::array<uint8_t, 8> hash_key;

// Hashes inlen bytes at in with the 8-byte key k and writes outlen bytes to
// out, each output word little-endian. outlen must be 4 or 8; anything else
// is a programming error and ends the program. Returns 0.
int halfsiphash(const void *in, size_t inlen, const uint8_t *k, uint8_t *out, size_t outlen);

// The 4-byte hash of len bytes at in with hash_key, read as a little-endian
// word: the value scripts see.
uint32_t halfsip_hash32(const void *in, size_t len);

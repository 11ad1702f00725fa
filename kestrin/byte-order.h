// Loads and stores of 32- and 64-bit words in a given byte order, for the
// hashes, ciphers and key derivations; memcpy keeps them safe at any
// alignment and compiles to one move (and a byte swap where needed).
#ifndef KESTRIN_BYTE_ORDER_H
#define KESTRIN_BYTE_ORDER_H

#include <bit>
#include <cstdint>
#include <cstring>

inline uint32_t kestrin_byte_swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t kestrin_byte_swap(uint64_t v) { return __builtin_bswap64(v); }

// The word of type T stored at p in byte order `Order`.
template <typename T, std::endian Order>
inline T kestrin_load(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native != Order) v = kestrin_byte_swap(v);
  return v;
}

// Stores the word v at p in byte order `Order`.
template <typename T, std::endian Order>
inline void kestrin_store(uint8_t *p, T v) {
  if constexpr (std::endian::native != Order) v = kestrin_byte_swap(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint32_t kestrin_load32_le(const uint8_t *p) { return kestrin_load<uint32_t, std::endian::little>(p); }
inline uint32_t kestrin_load32_be(const uint8_t *p) { return kestrin_load<uint32_t, std::endian::big>(p); }
inline uint64_t kestrin_load64_le(const uint8_t *p) { return kestrin_load<uint64_t, std::endian::little>(p); }
inline uint64_t kestrin_load64_be(const uint8_t *p) { return kestrin_load<uint64_t, std::endian::big>(p); }

inline void kestrin_store32_le(uint8_t *p, uint32_t v) { kestrin_store<uint32_t, std::endian::little>(p, v); }
inline void kestrin_store32_be(uint8_t *p, uint32_t v) { kestrin_store<uint32_t, std::endian::big>(p, v); }
inline void kestrin_store64_le(uint8_t *p, uint64_t v) { kestrin_store<uint64_t, std::endian::little>(p, v); }
inline void kestrin_store64_be(uint8_t *p, uint64_t v) { kestrin_store<uint64_t, std::endian::big>(p, v); }

#endif

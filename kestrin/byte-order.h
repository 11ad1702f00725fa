// Loads and stores of 32- and 64-bit words in a given byte order, for the
// hashes, ciphers and key derivations; memcpy keeps them safe at any
// alignment and compiles to one move (and a byte swap where needed).
#ifndef KESTRIN_BYTE_ORDER_H
#define KESTRIN_BYTE_ORDER_H

#include <bit>
#include <cstdint>
#include <cstring>

inline uint32_t kestrin_load32_le(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline uint32_t kestrin_load32_be(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

inline uint64_t kestrin_load64_le(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint64_t kestrin_load64_be(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void kestrin_store32_le(uint8_t *p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline void kestrin_store32_be(uint8_t *p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline void kestrin_store64_le(uint8_t *p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

inline void kestrin_store64_be(uint8_t *p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

#endif

// scrypt (RFC 7914): PBKDF2-HMAC-SHA256 around ROMix with Salsa20/8.
#ifndef KESTRIN_SCRYPT_H
#define KESTRIN_SCRYPT_H

#include "kestrin-types.h"

enum kestrin_scrypt_result {
  KESTRIN_SCRYPT_OK = 0,
  KESTRIN_SCRYPT_BAD_PARAMETERS,  // N, r, p or the length out of range
  KESTRIN_SCRYPT_TOO_MUCH_MEMORY, // the work area exceeds the caller's limit
  KESTRIN_SCRYPT_OUT_OF_MEMORY,   // the allocation failed
};

// The bytes of the work area for cost N and block size r with p lanes,
// 128 * r * (N + p + 2); 0 when that does not fit a size_t.
size_t kestrin_scrypt_memory(uint64_t n, uint32_t r, uint32_t p);

// Checks the parameters without allocating: N a power of two above 1 and
// below 2^(16 r), r and p at least 1 with r * p below 2^30, length at most
// (2^32 - 1) * 32 bytes, and the work area within `max_memory` bytes.
kestrin_scrypt_result kestrin_scrypt_check(uint64_t n, uint32_t r, uint32_t p, size_t max_memory,
                                           size_t length);

// Writes `length` derived octets at dst once kestrin_scrypt_check accepts the
// parameters and the work area could be allocated; otherwise returns why not
// and leaves dst untouched.  The work area is wiped and freed before return.
kestrin_scrypt_result kestrin_scrypt(size_t password_length, const uint8_t *password,
                                     size_t salt_length, const uint8_t *salt, uint64_t n,
                                     uint32_t r, uint32_t p, size_t max_memory, size_t length,
                                     uint8_t *dst);

#endif

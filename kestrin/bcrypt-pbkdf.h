// bcrypt_pbkdf, the key derivation of OpenSSH's key files: PBKDF2's
// structure with a bcrypt-like hash of SHA-512 digests for the PRF, and the
// output bytes spread across the blocks.
#ifndef KESTRIN_BCRYPT_PBKDF_H
#define KESTRIN_BCRYPT_PBKDF_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_BCRYPT_HASH_SIZE = 32;
constexpr size_t KESTRIN_BCRYPT_PBKDF_MAX_LENGTH = 32 * 32;

// The bcrypt hash of "OxychromaticBlowfishSwatDynamite" under the 64-byte
// SHA-512 digests of password and salt, written as 32 bytes at dst.
void kestrin_bcrypt_hash(const uint8_t *sha2_password, const uint8_t *sha2_salt, uint8_t *dst);

// Writes `length` (1 to 1024) derived octets at dst from the password, the
// salt and `rounds` (at least 1); returns 1, or 0 (dst untouched) when the
// length, the rounds or an empty salt are out of range.  An empty password
// is allowed.
int kestrin_bcrypt_pbkdf(size_t password_length, const uint8_t *password, size_t salt_length,
                         const uint8_t *salt, uint32_t rounds, size_t length, uint8_t *dst);

#endif

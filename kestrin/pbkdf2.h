// PBKDF2 (RFC 8018 section 5.2) with HMAC over any hash descriptor.
#ifndef KESTRIN_PBKDF2_H
#define KESTRIN_PBKDF2_H

#include "kestrin-meta.h"
#include "kestrin-types.h"

// Writes `length` derived octets at dst from the password, the salt and
// `iterations`; returns 1, or 0 (dst untouched) when iterations is 0 or
// length exceeds (2^32 - 1) digests.
int kestrin_pbkdf2(const kestrin_hash *hash, size_t password_length, const uint8_t *password,
                   size_t salt_length, const uint8_t *salt, uint32_t iterations, size_t length,
                   uint8_t *dst);

#endif

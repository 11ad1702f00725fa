// GMP integers from and to big-endian bytes, a limb at a time (GMP's own
// mpz_import and mpz_export go byte by byte for one-byte words).
#ifndef THOLWORT_MPZ_BYTES_H
#define THOLWORT_MPZ_BYTES_H

#include <gmp.h>

#include <cstddef>
#include <cstdint>

// Sets `x` to the unsigned big-endian number in the `length` bytes at
// `data` (0 for no bytes).
void kestrin_mpz_from_bytes(mpz_t x, size_t length, const uint8_t *data);

// Writes the magnitude of `x` as exactly `length` big-endian bytes at
// `dst`, zeros in front; `length` must be at least the magnitude's byte
// count (it aborts otherwise).
void kestrin_mpz_to_bytes(uint8_t *dst, size_t length, const mpz_t x);

#endif

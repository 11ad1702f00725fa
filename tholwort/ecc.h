// Points and keys on the curves of ecc-curves.h: checked decoding of
// public points (SEC 1 §2.3.4), the public point d·G of a private scalar
// (constant-time in d), and the check of a key's stored public point.
// Encoded points are always written uncompressed: 0x04, then X and Y, each
// big-endian and padded to the field's octet length.
#ifndef THOLWORT_ECC_H
#define THOLWORT_ECC_H

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "ecc-curves.h"

// Reads the `length` octets at `data` as one point on `curve`: 0x04 X Y, or
// 0x02/0x03 X (compressed, Y's parity in the first octet), every coordinate
// of exactly field_octets octets.  Refuses the point at infinity (a lone
// 0x00), the hybrid forms 0x06/0x07, any other length, coordinates of p or
// more, a compressed X with no point on the curve, and points off the
// curve.  On success writes the uncompressed encoding,
// kestrin_ecc_point_octets(curve) octets, to `out` and returns 1; returns 0
// on invalid input.
int kestrin_ecc_point_decode(const ecc_curve *curve, size_t length, const uint8_t *data,
                             uint8_t *out);

// Sets `r` to a square root of `a` modulo the odd prime `p` (0 <= a < p)
// and returns 1, or returns 0 when `a` has none.  For public values only.
int kestrin_ecc_sqrt_mod(mpz_t r, const mpz_t a, const mpz_t p);

// Tells whether the big-endian scalar of `length` octets at `d` (leading
// zero octets allowed, any length) lies in [1, n - 1]: 1 if it does, else
// 0.  Runs in time independent of d's value.
int kestrin_ecc_scalar_valid(const ecc_curve *curve, size_t length, const uint8_t *d);

// Writes the uncompressed encoding of d·G, kestrin_ecc_point_octets(curve)
// octets, to `out` for the big-endian private scalar of `length` octets at
// `d`, and returns 1; returns 0, with `out` zeroed, when d is not in
// [1, n - 1].  No branch or memory address depends on d, and every copy of
// it and of the intermediate points is wiped before the return.
int kestrin_ecc_public_from_private(const ecc_curve *curve, size_t length, const uint8_t *d,
                                    uint8_t *out);

enum ecc_key_check {
  ECC_KEY_MATCH,           // the stored point is d·G
  ECC_KEY_MISMATCH,        // a valid point, but not d·G
  ECC_KEY_INVALID_POINT,   // the stored point does not decode (as above)
  ECC_KEY_INVALID_SCALAR,  // d is not in [1, n - 1]
};

// Checks a private key that carries its public point: the scalar as for
// kestrin_ecc_public_from_private, the point (`q_length` octets at `q`,
// compressed or not) as for kestrin_ecc_point_decode.  On ECC_KEY_MATCH,
// writes the uncompressed point to `out` when it is not null.
ecc_key_check kestrin_ecc_check_keypair(const ecc_curve *curve, size_t d_length,
                                        const uint8_t *d, size_t q_length, const uint8_t *q,
                                        uint8_t *out);

#endif

// Ed25519 (RFC 8032 section 5.1) and X25519 (RFC 7748) keys: the public key
// from the private one, checking a stored public key against it, and
// decoding Ed25519 points.  Every value is 32 octets.  Arithmetic on private
// values has no branch and no memory index that depends on them, and every
// secret intermediate (the seed's hash, the clamped scalar, ladder state,
// table entries, points) is wiped before a function returns.
#ifndef THOLWORT_CURVE25519_H
#define THOLWORT_CURVE25519_H

#include <cstddef>
#include <cstdint>

// Octets of an Ed25519 seed, encoded point, X25519 private key and
// u-coordinate.
constexpr size_t KESTRIN_CURVE25519_SIZE = 32;

// Writes to `pub` the encoded public point A = [s]B of the Ed25519 private
// key `seed`: s is the clamped first half of SHA-512(seed).  `pub` may
// equal `seed`.
void kestrin_ed25519_public_key(uint8_t *pub, const uint8_t *seed);

// Returns 1 when `pub` is the encoded public point of the Ed25519 private
// key `seed`, else 0.
int kestrin_ed25519_public_key_check(const uint8_t *pub, const uint8_t *seed);

// Returns 1 when `encoded` is the canonical encoding of a point of the
// curve (RFC 8032 section 5.1.3: y below p, x^2 = (y^2 - 1)/(d y^2 + 1)
// solvable, no sign bit on x = 0), else 0.  For public data only.
int kestrin_ed25519_point_check(const uint8_t *encoded);

// Writes to `pub` the little-endian u-coordinate of [k]9, where k is the
// X25519 private key `priv` clamped (decodeScalar25519).  `pub` may equal
// `priv`.
void kestrin_x25519_public_key(uint8_t *pub, const uint8_t *priv);

// Returns 1 when `pub` is the u-coordinate of the X25519 private key
// `priv`, else 0.
int kestrin_x25519_public_key_check(const uint8_t *pub, const uint8_t *priv);

// The X25519 function of RFC 7748 section 5: writes to `out` the
// u-coordinate of [k]u, k being `scalar` clamped and u `point` with its top
// bit cleared (non-canonical values are taken mod p).  `out` may equal
// either input.
void kestrin_x25519(uint8_t *out, const uint8_t *scalar, const uint8_t *point);

#endif

// The short-Weierstrass curves that keys may name (y^2 = x^3 + ax + b over
// the prime field of p, cofactor 1 for all of them): one descriptor per
// curve, found by its OID or its SSH name.
#ifndef THOLWORT_ECC_CURVES_H
#define THOLWORT_ECC_CURVES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// The largest field and order, in octets (P-521), and the longest encoded
// point, 0x04 then X and Y.
#define ECC_MAX_FIELD_OCTETS 66
#define ECC_MAX_ORDER_OCTETS 66
#define ECC_MAX_POINT_OCTETS (1 + 2 * ECC_MAX_FIELD_OCTETS)

struct ecc_curve {
  const char *name;          // the S-expression curve atom, "NIST P-256"
  const char *ssh_name;      // "nistp256" (the key type is "ecdsa-sha2-" and this), or null
  const char *oid;           // dotted, "1.2.840.10045.3.1.7"
  const uint8_t *oid_der;    // the OID's DER content octets (no tag, no length)
  size_t oid_der_length;
  unsigned field_bits;       // bits of p
  unsigned order_bits;       // bits of n
  size_t field_octets;       // octets of p: each coordinate of an encoded point
  size_t order_octets;       // octets of n: a private scalar as SEC 1 stores it
  // Big-endian hex, p, a, b, gx and gy of field_octets * 2 digits, n of
  // order_octets * 2.
  const char *p, *a, *b, *gx, *gy, *n;
};

#define ECC_CURVE_COUNT 7
extern const ecc_curve kestrin_ecc_curves[ECC_CURVE_COUNT];

// Returns the curve whose OID has the `length` DER content octets at
// `oid`, or null for any other.
const ecc_curve *kestrin_ecc_curve_by_oid(size_t length, const uint8_t *oid);

// Returns the curve of an SSH name ("nistp256"), or null.
const ecc_curve *kestrin_ecc_curve_by_ssh_name(std::string_view name);

// Returns the curve of an SSH key type ("ecdsa-sha2-nistp256"), or null.
const ecc_curve *kestrin_ecc_curve_by_ssh_key_type(std::string_view type);

// Returns the curve of an S-expression curve atom ("NIST P-256"), or null.
const ecc_curve *kestrin_ecc_curve_by_name(std::string_view name);

// Octets of an encoded uncompressed point on `curve`: 1 + 2 * field_octets.
inline size_t kestrin_ecc_point_octets(const ecc_curve *curve) {
  return 1 + 2 * curve->field_octets;
}

#endif

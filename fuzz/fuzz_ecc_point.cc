// The elliptic-curve point decoder on arbitrary input.  The first byte
// chooses the curve (its low bits, modulo the table's size) and the use of
// the rest:
//   below 0x80  a point: refused, or written uncompressed; that encoding
//               decodes to itself, so does its compressed form, and an
//               uncompressed input comes back unchanged;
//   0x80 up     a private scalar: refused with a zeroed output exactly when
//               it is out of [1, n - 1], else d·G, which decodes to itself.
#include <cstdlib>
#include <cstring>

#include "ecc.h"
#include "fuzz_seam.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void check_point(const ecc_curve *c, size_t size, const uint8_t *data) {
  uint8_t out[ECC_MAX_POINT_OCTETS], again[ECC_MAX_POINT_OCTETS];
  const size_t n = kestrin_ecc_point_octets(c);
  if (!kestrin_ecc_point_decode(c, size, data, out)) return;
  check(out[0] == 0x04);
  check(kestrin_ecc_point_decode(c, n, out, again) && memcmp(out, again, n) == 0);
  if (data[0] == 0x04) check(size == n && memcmp(data, out, n) == 0);
  uint8_t compressed[1 + ECC_MAX_FIELD_OCTETS];
  compressed[0] = static_cast<uint8_t>(0x02 | (out[n - 1] & 1));
  memcpy(compressed + 1, out + 1, c->field_octets);
  check(kestrin_ecc_point_decode(c, 1 + c->field_octets, compressed, again));
  check(memcmp(out, again, n) == 0);
}

void check_scalar(const ecc_curve *c, size_t size, const uint8_t *data) {
  uint8_t out[ECC_MAX_POINT_OCTETS], again[ECC_MAX_POINT_OCTETS];
  const size_t n = kestrin_ecc_point_octets(c);
  const int valid = kestrin_ecc_scalar_valid(c, size, data);
  check(kestrin_ecc_public_from_private(c, size, data, out) == valid);
  if (!valid) {
    for (size_t i = 0; i < n; ++i) check(out[i] == 0);
    return;
  }
  check(kestrin_ecc_point_decode(c, n, out, again) && memcmp(out, again, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const ecc_curve *c = &kestrin_ecc_curves[(data[0] & 0x7f) % ECC_CURVE_COUNT];
  if (data[0] & 0x80)
    check_scalar(c, size - 1, data + 1);
  else
    check_point(c, size - 1, data + 1);
  return 0;
}

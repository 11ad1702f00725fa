// Constant-time check of d·G, run under valgrind's memcheck (make
// check-ct): the scalar is marked undefined, so that any branch or memory
// address that depends on it is reported as a use of uninitialised memory.
// For each curve, d = 1, n - 1 and a scalar with mixed bits are multiplied;
// the outputs are marked defined again only to compare them with the
// results of a run on defined scalars.  d = n, out of range, must take the
// same path and be refused.  The exit status is 1 when a result
// differs (valgrind's own errors give its --error-exitcode).
#include "ct_support.h"

#include <cstdio>
#include <cstring>

#include "ecc.h"

namespace {

int hexval(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// n - 1, as big-endian octets of the order's length.
void order_minus_one(const ecc_curve &c, uint8_t *out) {
  for (size_t i = 0; i < c.order_octets; ++i)
    out[i] = static_cast<uint8_t>(hexval(c.n[2 * i]) << 4 | hexval(c.n[2 * i + 1]));
  out[c.order_octets - 1] -= 1;  // n is odd
}

// d·G with d secret; returns the validity as a public value.
int derive_secret(const ecc_curve &c, uint8_t *d, size_t length, uint8_t *out) {
  VALGRIND_MAKE_MEM_UNDEFINED(d, length);
  int ok = kestrin_ecc_public_from_private(&c, length, d, out);
  int valid = kestrin_ecc_scalar_valid(&c, length, d);
  VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
  VALGRIND_MAKE_MEM_DEFINED(&valid, sizeof valid);
  VALGRIND_MAKE_MEM_DEFINED(out, kestrin_ecc_point_octets(&c));
  VALGRIND_MAKE_MEM_DEFINED(d, length);
  return ok && valid;
}

}  // namespace

int main() {
  int failures = 0;
  for (const ecc_curve &c : kestrin_ecc_curves) {
    uint8_t scalars[3][ECC_MAX_ORDER_OCTETS] = {};
    scalars[0][c.order_octets - 1] = 1;
    order_minus_one(c, scalars[1]);
    for (size_t i = 0; i < c.order_octets; ++i) scalars[2][i] = static_cast<uint8_t>(0x5a ^ (37 * i));
    scalars[2][0] = 0x01;  // below n for every curve
    for (auto &d : scalars) {
      uint8_t expected[ECC_MAX_POINT_OCTETS], got[ECC_MAX_POINT_OCTETS];
      int ok = kestrin_ecc_public_from_private(&c, c.order_octets, d, expected);
      if (!ok || !derive_secret(c, d, c.order_octets, got) ||
          memcmp(expected, got, kestrin_ecc_point_octets(&c)) != 0) {
        std::fprintf(stderr, "%s: d·G differs with an undefined scalar.\n", c.name);
        ++failures;
      }
    }
  }
  // An invalid scalar (n) takes the same path and is refused.
  for (const ecc_curve &c : kestrin_ecc_curves) {
    uint8_t d[ECC_MAX_ORDER_OCTETS], out[ECC_MAX_POINT_OCTETS];
    order_minus_one(c, d);
    d[c.order_octets - 1] += 1;
    if (derive_secret(c, d, c.order_octets, out)) {
      std::fprintf(stderr, "%s: d = n is not refused.\n", c.name);
      ++failures;
    }
  }
  std::printf("ct_ecc: %s\n", failures ? "FAILED" : "constant-time checks ran");
  return failures ? 1 : 0;
}

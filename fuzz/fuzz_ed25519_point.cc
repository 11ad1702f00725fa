// Ed25519 point decoding against a reference on GMP integers: an encoding
// is accepted exactly when y < p, x^2 = (y^2 - 1)/(d y^2 + 1) is a square,
// and x = 0 does not come with the sign bit.
//
// Input: the 32-octet encoding (shorter inputs are padded with zeros, the
// rest is ignored).
#include <gmp.h>

#include <cstdlib>
#include <cstring>

#include "curve25519.h"
#include "fuzz_seam.h"

namespace {

// 1 when `s` should decode, worked out by the equation.
int reference(const uint8_t *s) {
  mpz_t p, d, y, u, v, t;
  mpz_inits(p, d, y, u, v, t, nullptr);
  mpz_ui_pow_ui(p, 2, 255);
  mpz_sub_ui(p, p, 19);
  mpz_set_ui(d, 121666);
  mpz_invert(d, d, p);
  mpz_mul_si(d, d, -121665);
  mpz_mod(d, d, p);

  const int sign = s[31] >> 7;
  mpz_import(y, KESTRIN_CURVE25519_SIZE, -1, 1, 0, 0, s);
  mpz_clrbit(y, 255);
  int valid = 0;
  if (mpz_cmp(y, p) < 0) {
    mpz_mul(t, y, y);
    mpz_sub_ui(u, t, 1);
    mpz_mul(v, t, d);
    mpz_add_ui(v, v, 1);
    mpz_invert(v, v, p);  // d y^2 + 1 is never 0: -1/d is not a square
    mpz_mul(t, u, v);
    mpz_mod(t, t, p);
    valid = mpz_sgn(t) == 0 ? !sign : mpz_legendre(t, p) == 1;
  }
  mpz_clears(p, d, y, u, v, t, nullptr);
  return valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t s[KESTRIN_CURVE25519_SIZE] = {};
  memcpy(s, data, size < sizeof s ? size : sizeof s);
  if (kestrin_ed25519_point_check(s) != reference(s)) abort();
  return 0;
}

// Constant-time check of the Ed25519 and X25519 derivations, for valgrind's
// memcheck: the private keys are marked undefined, so that any branch or
// memory index that depends on them is reported; the results are marked
// defined again and compared with RFC 8032 section 7.1 and RFC 7748 section
// 6.1.  Exit status 0 when every result is right, else 1.
//
//   valgrind --error-exitcode=1 build/bin/ct_curve25519
#include <cstdio>
#include <cstring>

#include "curve25519.h"

#include "ct_support.h"

namespace {

void from_hex(uint8_t *out, const char *hex) {
  for (size_t i = 0; i < KESTRIN_CURVE25519_SIZE; i++) {
    unsigned v;
    sscanf(hex + 2 * i, "%2x", &v);
    out[i] = static_cast<uint8_t>(v);
  }
}

typedef void derive_func(uint8_t *pub, const uint8_t *priv);

// Derives the public key of `priv_hex` with the key marked secret; true
// when it is `pub_hex`.
bool check(const char *name, derive_func *derive, const char *priv_hex, const char *pub_hex) {
  uint8_t priv[KESTRIN_CURVE25519_SIZE], want[KESTRIN_CURVE25519_SIZE], got[KESTRIN_CURVE25519_SIZE];
  from_hex(priv, priv_hex);
  from_hex(want, pub_hex);
  VALGRIND_MAKE_MEM_UNDEFINED(priv, sizeof priv);
  derive(got, priv);
  VALGRIND_MAKE_MEM_DEFINED(got, sizeof got);
  VALGRIND_MAKE_MEM_DEFINED(priv, sizeof priv);
  const bool ok = memcmp(got, want, sizeof got) == 0;
  if (!ok) fprintf(stderr, "ct_curve25519: %s: wrong public key\n", name);
  return ok;
}

// X25519 of a secret scalar and a public point (Alice's key and Bob's).
void x25519_with_bob(uint8_t *out, const uint8_t *scalar) {
  uint8_t bob[KESTRIN_CURVE25519_SIZE];
  from_hex(bob, "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  kestrin_x25519(out, scalar, bob);
}

}  // namespace

int main() {
  bool ok = check("Ed25519 TEST 1", kestrin_ed25519_public_key,
                  "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                  "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  ok &= check("Ed25519 TEST SHA(abc)", kestrin_ed25519_public_key,
              "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
              "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
  ok &= check("X25519 Alice", kestrin_x25519_public_key,
              "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  ok &= check("X25519 shared secret", x25519_with_bob,
              "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  return ok ? 0 : 1;
}

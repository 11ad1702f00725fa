// RSA keys: records on GMP integers, the PKCS #1 DER readers and the
// S-expression writer.
#ifndef THOLWORT_RSA_H
#define THOLWORT_RSA_H

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "asn1.h"
#include "buffer.h"
#include "holder.h"

struct rsa_public_key {
  size_t size;  // octets of n
  mpz_t n;      // modulus
  mpz_t e;      // public exponent
};

struct rsa_private_key {
  size_t size;  // octets of n
  mpz_t d;      // private exponent
  mpz_t p, q;   // the primes
  mpz_t a;      // d mod (p - 1), PKCS #1's exponent1
  mpz_t b;      // d mod (q - 1), exponent2
  mpz_t c;      // q^-1 mod p, coefficient
};

void kestrin_rsa_public_key_init(rsa_public_key *key);
void kestrin_rsa_public_key_clear(rsa_public_key *key);
void kestrin_rsa_private_key_init(rsa_private_key *key);
void kestrin_rsa_private_key_clear(rsa_private_key *key);

using rsa_public_key_holder =
    kestrin_key_holder<rsa_public_key, kestrin_rsa_public_key_init, kestrin_rsa_public_key_clear>;
using rsa_private_key_holder =
    kestrin_key_holder<rsa_private_key, kestrin_rsa_private_key_init, kestrin_rsa_private_key_clear>;

// Reads an RSAPublicKey (SEQUENCE of n and e) from the iterator's current
// element, which must also be the last of its level.  `limit`, if not 0, is
// the most bits n may have.  Returns 1 on success, 0 on invalid input.
int kestrin_rsa_public_key_from_der_iterator(rsa_public_key *pub, unsigned limit,
                                             asn1_der_iterator *i);

// Reads a PKCS #1 RSAPrivateKey (version 0, n, e, d, p, q, exponent1,
// exponent2, coefficient) from the iterator's current element, which must
// also be the last of its level.  Returns 1 on success, 0 on invalid input.
int kestrin_rsa_private_key_from_der_iterator(rsa_public_key *pub, rsa_private_key *priv,
                                              unsigned limit, asn1_der_iterator *i);

// Reads the `length` bytes at `data`, which must be exactly one
// RSAPrivateKey (`priv` given: both records are filled) or one
// RSAPublicKey (`priv` null).  Every INTEGER but the version must be
// positive and minimally encoded.  Returns 1 on success, 0 on invalid input.
int kestrin_rsa_keypair_from_der(rsa_public_key *pub, rsa_private_key *priv, unsigned limit,
                                 size_t length, const uint8_t *data);

// Appends the key in canonical syntax,
//   (private-key (rsa-pkcs1 (n N)(e E)(d D)(p P)(q Q)(a A)(b B)(c C)))
// when `priv` is given, else (public-key (rsa-pkcs1 (n N)(e E))); a
// non-null `algorithm_name` stands in for "rsa-pkcs1".  Returns 1, or 0
// when the buffer cannot grow or a value is negative.
int kestrin_rsa_keypair_to_sexp(kestrin_buffer *buffer, const char *algorithm_name,
                                const rsa_public_key *pub, const rsa_private_key *priv);

#endif

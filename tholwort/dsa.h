// DSA keys: records on GMP integers, the DER readers and the S-expression
// writer.
#ifndef THOLWORT_DSA_H
#define THOLWORT_DSA_H

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "asn1.h"
#include "buffer.h"
#include "holder.h"

struct dsa_public_key {
  mpz_t p, q, g;  // domain parameters
  mpz_t y;        // public value, g^x mod p
};

struct dsa_private_key {
  mpz_t x;  // private value
};

void kestrin_dsa_public_key_init(dsa_public_key *key);
void kestrin_dsa_public_key_clear(dsa_public_key *key);
void kestrin_dsa_private_key_init(dsa_private_key *key);
void kestrin_dsa_private_key_clear(dsa_private_key *key);

using dsa_public_key_holder =
    kestrin_key_holder<dsa_public_key, kestrin_dsa_public_key_init, kestrin_dsa_public_key_clear>;
using dsa_private_key_holder =
    kestrin_key_holder<dsa_private_key, kestrin_dsa_private_key_init, kestrin_dsa_private_key_clear>;

// Reads p, q and g from three INTEGERs, the first at the iterator's current
// element, the last ending its level.  `limit`, if not 0, is the most bits
// p may have.  Returns 1 on success, 0 on invalid input.
int kestrin_dsa_params_from_der_iterator(dsa_public_key *pub, unsigned limit,
                                         asn1_der_iterator *i);

// Reads y from the INTEGER at the iterator's current element, which must
// end its level.  `limit` as above, for y.  Returns 1 or 0.
int kestrin_dsa_public_key_from_der_iterator(dsa_public_key *pub, unsigned limit,
                                             asn1_der_iterator *i);

// Reads x from the INTEGER at the iterator's current element, which must
// end its level.  `limit` as above, for x.  Returns 1 or 0.
int kestrin_dsa_private_key_from_der_iterator(dsa_private_key *priv, unsigned limit,
                                              asn1_der_iterator *i);

// Reads the `length` bytes at `data`, which must be exactly one DSA private
// key as OpenSSL writes it: a SEQUENCE of version 0, p, q, g, y and x, every
// value a positive, minimally encoded INTEGER.  Returns 1 on success, 0 on
// invalid input.  ("provate" is the function's established name; kept.)
int kestrin_openssl_provate_key_from_der(dsa_public_key *pub, dsa_private_key *priv,
                                         unsigned limit, size_t length, const uint8_t *data);

// Largest p, in bits, for which kestrin_dsa_compute_public_value works.
#define DSA_COMPUTE_MAX_BITS 16384

// Largest q, in bits, that kestrin_dsa_compute_public_value accepts.  The
// exponent x is below q, so q bounds the work: FIPS 186-4 has q of 160,
// 224 or 256 bits, and twice that leaves room while a 16,384-bit p costs
// milliseconds.
#define DSA_COMPUTE_MAX_Q_BITS 512

// Sets y to g^x mod p.  Refuses (returns 0), before any arithmetic,
// parameters that no DSA key has, which would also make the computation
// unbounded or slow: it needs 1 < g < p, 0 < x < q < p, p of at most
// DSA_COMPUTE_MAX_BITS bits and q of at most DSA_COMPUTE_MAX_Q_BITS bits.
// Returns 1 on success.
int kestrin_dsa_compute_public_value(dsa_public_key *pub, const dsa_private_key *priv);

// Appends the key in canonical syntax,
//   (private-key (dsa (p P)(q Q)(g G)(y Y)(x X)))
// when `priv` is given, else (public-key (dsa (p P)(q Q)(g G)(y Y))); a
// non-null `algorithm_name` stands in for "dsa".  Returns 1, or 0 when the
// buffer cannot grow or a value is negative.
int kestrin_dsa_keypair_to_sexp(kestrin_buffer *buffer, const char *algorithm_name,
                                const dsa_public_key *pub, const dsa_private_key *priv);

#endif

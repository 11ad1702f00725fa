/*
 * Moves DSA keys between DER, GMP integers and S-expressions, and derives the public value from
 * the private one. A record must be initialized before a reader fills it and cleared afterwards,
 * which the holder types in the header pair up. Parameters, y and x can come from separate
 * iterators or from one OpenSSL structure; where y is not stored, it is computed once p, q, g and
 * x are set. A reader that fails may already have set earlier values.
 */
#include "dsa.h"

#include "key-sexp.h"

void kestrin_dsa_public_key_init(dsa_public_key *key) {
  mpz_init(key->p);
  mpz_init(key->q);
  mpz_init(key->g);
  mpz_init(key->y);
}

void kestrin_dsa_public_key_clear(dsa_public_key *key) {
  mpz_clear(key->p);
  mpz_clear(key->q);
  mpz_clear(key->g);
  mpz_clear(key->y);
}

void kestrin_dsa_private_key_init(dsa_private_key *key) { mpz_init(key->x); }

void kestrin_dsa_private_key_clear(dsa_private_key *key) { mpz_clear(key->x); }

// The 0 passed for q and g means no size limit, so `limit` bounds p alone.
int kestrin_dsa_params_from_der_iterator(dsa_public_key *pub, unsigned limit,
                                         asn1_der_iterator *i) {
  return kestrin_asn1_der_get_integer(i, pub->p, limit) && kestrin_asn1_der_get_integer(i, pub->q, 0) &&
         kestrin_asn1_der_get_integer(i, pub->g, 0) && kestrin_asn1_der_at_end(i);
}

int kestrin_dsa_public_key_from_der_iterator(dsa_public_key *pub, unsigned limit,
                                             asn1_der_iterator *i) {
  return kestrin_asn1_der_get_integer(i, pub->y, limit) && kestrin_asn1_der_at_end(i);
}

int kestrin_dsa_private_key_from_der_iterator(dsa_private_key *priv, unsigned limit,
                                              asn1_der_iterator *i) {
  return kestrin_asn1_der_get_integer(i, priv->x, limit) && kestrin_asn1_der_at_end(i);
}

int kestrin_openssl_provate_key_from_der(dsa_public_key *pub, dsa_private_key *priv,
                                         unsigned limit, size_t length, const uint8_t *data) {
  asn1_der_iterator i;
  uint64_t version;
  if (kestrin_asn1_der_iterator_first(&i, length, data) != ASN1_ITERATOR_CONSTRUCTED ||
      i.type != ASN1_SEQUENCE || kestrin_asn1_der_decode_constructed_last(&i) != ASN1_ITERATOR_PRIMITIVE)
    return 0;
  // Version 0, the only one.
  if (!kestrin_asn1_der_get_uint64(&i, &version) || version != 0) return 0;
  // Reading the version leaves the iterator on it, so this step is needed; the integer reader
  // moves on by itself.
  kestrin_asn1_der_iterator_next(&i);
  return kestrin_asn1_der_get_integer(&i, pub->p, limit) && kestrin_asn1_der_get_integer(&i, pub->q, 0) &&
         kestrin_asn1_der_get_integer(&i, pub->g, 0) && kestrin_asn1_der_get_integer(&i, pub->y, limit) &&
         kestrin_asn1_der_get_integer(&i, priv->x, limit) && kestrin_asn1_der_at_end(&i);
}

int kestrin_dsa_compute_public_value(dsa_public_key *pub, const dsa_private_key *priv) {
  // The size tests come first to bound the work. 1 < g < p also forces p to be at least 3, so the
  // modulus below is never zero, on which GMP would divide by zero.
  if (mpz_sizeinbase(pub->p, 2) > DSA_COMPUTE_MAX_BITS ||
      mpz_sizeinbase(pub->q, 2) > DSA_COMPUTE_MAX_Q_BITS || mpz_cmp_ui(pub->g, 1) <= 0 ||
      mpz_cmp(pub->g, pub->p) >= 0 || mpz_sgn(priv->x) <= 0 || mpz_cmp(priv->x, pub->q) >= 0 ||
      mpz_cmp(pub->q, pub->p) >= 0)
    return 0;
  // With p = 23, q = 11, g = 4 and x = 3, y is 64 mod 23 = 18.
  mpz_powm(pub->y, pub->g, priv->x, pub->p);
  return 1;
}

int kestrin_dsa_keypair_to_sexp(kestrin_buffer *buffer, const char *algorithm_name,
                                const dsa_public_key *pub, const dsa_private_key *priv) {
  if (!kestrin_sexp_put_key_start(buffer, priv ? "private-key" : "public-key",
                                  algorithm_name ? algorithm_name : "dsa") ||
      !kestrin_sexp_put_named_integer(buffer, "p", pub->p) ||
      !kestrin_sexp_put_named_integer(buffer, "q", pub->q) ||
      !kestrin_sexp_put_named_integer(buffer, "g", pub->g) ||
      !kestrin_sexp_put_named_integer(buffer, "y", pub->y) ||
      (priv && !kestrin_sexp_put_named_integer(buffer, "x", priv->x)))
    return 0;
  // Closes the two lists that the key start opened.
  return kestrin_sexp_put_raw(buffer, "))");
}

/*
 * Sets up and clears RSA key records, fills them from DER and writes them out as canonical
 * S-expressions. A record goes through its init function before a reader stores into it, and
 * through its clear function at the end, even after a failed read, which can leave some fields
 * set. The public and private readers share the helpers that enter the SEQUENCE and read n and e.
 */
#include "rsa.h"

#include "key-sexp.h"

void kestrin_rsa_public_key_init(rsa_public_key *key) {
  key->size = 0;
  mpz_init(key->n);
  mpz_init(key->e);
}

void kestrin_rsa_public_key_clear(rsa_public_key *key) {
  mpz_clear(key->n);
  mpz_clear(key->e);
}

void kestrin_rsa_private_key_init(rsa_private_key *key) {
  key->size = 0;
  mpz_init(key->d);
  mpz_init(key->p);
  mpz_init(key->q);
  mpz_init(key->a);
  mpz_init(key->b);
  mpz_init(key->c);
}

// The limbs are wiped as they are freed once kestrin_gmp_set_memory_functions is in effect;
// mpz_clear alone only releases them.
void kestrin_rsa_private_key_clear(rsa_private_key *key) {
  mpz_clear(key->d);
  mpz_clear(key->p);
  mpz_clear(key->q);
  mpz_clear(key->a);
  mpz_clear(key->b);
  mpz_clear(key->c);
}

namespace {

// Reads n and e from the inner iterator `j`, which then stands after e.
bool get_public(rsa_public_key *pub, unsigned limit, asn1_der_iterator *j) {
  if (!kestrin_asn1_der_get_integer(j, pub->n, limit) || !kestrin_asn1_der_get_integer(j, pub->e, 0)) return false;
  // Length of n in whole octets, rounded up: 2048 bits give 256, 2049 give 257.
  pub->size = (mpz_sizeinbase(pub->n, 2) + 7) / 8;
  return true;
}

// The current element of `i` is a SEQUENCE and the last of its level;
// `j` is set to its first inner element.
bool enter_last_sequence(asn1_der_iterator *i, asn1_der_iterator *j) {
  // An empty SEQUENCE is not an error here; the integer reads that follow must find their
  // elements.
  return i->type == ASN1_SEQUENCE && kestrin_asn1_der_is_last(i) &&
         kestrin_asn1_der_decode_constructed(i, j) != ASN1_ITERATOR_ERROR;
}

}  // namespace

int kestrin_rsa_public_key_from_der_iterator(rsa_public_key *pub, unsigned limit,
                                             asn1_der_iterator *i) {
  asn1_der_iterator j;
  return enter_last_sequence(i, &j) && get_public(pub, limit, &j) && kestrin_asn1_der_at_end(&j);
}

int kestrin_rsa_private_key_from_der_iterator(rsa_public_key *pub, rsa_private_key *priv,
                                              unsigned limit, asn1_der_iterator *i) {
  asn1_der_iterator j;
  // RFC 8017 A.1.2: version 0 is two primes; 1 (multi-prime, with
  // otherPrimeInfos) is not read here.
  uint64_t version;
  if (!enter_last_sequence(i, &j) || !kestrin_asn1_der_get_uint64(&j, &version) || version != 0) return 0;
  // kestrin_asn1_der_get_uint64 stays on the version, whereas kestrin_asn1_der_get_integer moves
  // past what it reads, so this step brings `j` to n.
  kestrin_asn1_der_iterator_next(&j);
  if (!get_public(pub, limit, &j) || !kestrin_asn1_der_get_integer(&j, priv->d, 0) || !kestrin_asn1_der_get_integer(&j, priv->p, 0) ||
      !kestrin_asn1_der_get_integer(&j, priv->q, 0) || !kestrin_asn1_der_get_integer(&j, priv->a, 0) ||
      !kestrin_asn1_der_get_integer(&j, priv->b, 0) || !kestrin_asn1_der_get_integer(&j, priv->c, 0))
    return 0;
  priv->size = pub->size;
  return kestrin_asn1_der_at_end(&j);
}

int kestrin_rsa_keypair_from_der(rsa_public_key *pub, rsa_private_key *priv, unsigned limit,
                                 size_t length, const uint8_t *data) {
  asn1_der_iterator i;
  if (kestrin_asn1_der_iterator_first(&i, length, data) != ASN1_ITERATOR_CONSTRUCTED) return 0;
  // A null `priv` selects the public key layout; neither layout is tried as a fallback for the
  // other.
  return priv ? kestrin_rsa_private_key_from_der_iterator(pub, priv, limit, &i)
              : kestrin_rsa_public_key_from_der_iterator(pub, limit, &i);
}

int kestrin_rsa_keypair_to_sexp(kestrin_buffer *buffer, const char *algorithm_name,
                                const rsa_public_key *pub, const rsa_private_key *priv) {
  // Leaves two lists open, as in "(11:private-key(9:rsa-pkcs1". An e of 65537 then adds "(1:e3:",
  // the octets 01 00 01 and ")". On failure, what was already appended stays in the buffer.
  if (!kestrin_sexp_put_key_start(buffer, priv ? "private-key" : "public-key",
                                  algorithm_name ? algorithm_name : "rsa-pkcs1") ||
      !kestrin_sexp_put_named_integer(buffer, "n", pub->n) ||
      !kestrin_sexp_put_named_integer(buffer, "e", pub->e))
    return 0;
  if (priv && (!kestrin_sexp_put_named_integer(buffer, "d", priv->d) ||
               !kestrin_sexp_put_named_integer(buffer, "p", priv->p) ||
               !kestrin_sexp_put_named_integer(buffer, "q", priv->q) ||
               !kestrin_sexp_put_named_integer(buffer, "a", priv->a) ||
               !kestrin_sexp_put_named_integer(buffer, "b", priv->b) ||
               !kestrin_sexp_put_named_integer(buffer, "c", priv->c)))
    return 0;
  // Closes the algorithm's list, then the outer one.
  return kestrin_sexp_put_raw(buffer, "))");
}

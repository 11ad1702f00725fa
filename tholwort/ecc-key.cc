/*
 * Turns stored elliptic-curve keys into checked records and writes those records as S-expressions.
 * The DER readers only take the structure apart; the scalar they find goes to
 * kestrin_ecc_private_key_set, which derives the public key from it. A public key stored in an
 * ECPrivateKey is then compared with the derived one and is not itself kept. The setters work from
 * pub->type and pub->curve, so these must be right before a private value is set. A q_length of 0
 * marks a record whose point was refused.
 */
#include "ecc-key.h"

#include <gmp.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ecc.h"
#include "key-sexp.h"
#include "mpz-bytes.h"
#include "wipe.h"

namespace {

// The constructed bit is part of the tag, so a primitive element numbered 0 or 1 does not match.
constexpr unsigned context_0 = ASN1_CLASS_CONTEXT_SPECIFIC | ASN1_TYPE_CONSTRUCTED | 0;
constexpr unsigned context_1 = ASN1_CLASS_CONTEXT_SPECIFIC | ASN1_TYPE_CONSTRUCTED | 1;

constexpr size_t c25519 = KESTRIN_CURVE25519_SIZE;

byte_view content(const asn1_der_iterator &i) { return byte_view(i.data, i.length); }

// RFC 7748 5: a u-coordinate is canonical below p = 2^255 - 19, that is
// unless its little-endian octets are ed ff .. ff 7f or above.
bool x25519_canonical(const uint8_t *u) {
  // The last octet is the most significant. A value with bit 255 set has 0x80 or more here and is
  // refused, not masked.
  if (u[31] < 0x7f) return true;
  if (u[31] > 0x7f) return false;
  // Runs from octet 30 down to 1; octet 0 is left out because its bound is 0xed, not 0xff. With ff
  // in all of these and 7f on top, a first octet of ec is p - 1 and passes, while ed is p itself
  // and fails.
  for (size_t k = 30; k > 0; k--)
    if (u[k] != 0xff) return true;
  return u[0] < 0xed;
}

// Appends "(NAME" then the octets of `s` as one string and ")".
int put_named_octets(kestrin_buffer *buffer, std::string_view name, size_t length, const uint8_t *s) {
  // The chain stops at the first append that fails, which can leave an unfinished list in the
  // buffer.
  return kestrin_sexp_put_raw(buffer, "(") &&
         kestrin_sexp_put_atom(buffer, name.size(), reinterpret_cast<const uint8_t *>(name.data())) &&
         kestrin_sexp_put_atom(buffer, length, s) && kestrin_sexp_put_raw(buffer, ")");
}

int put_named_text(kestrin_buffer *buffer, std::string_view name, std::string_view value) {
  return put_named_octets(buffer, name, value.size(), reinterpret_cast<const uint8_t *>(value.data()));
}

// The private value as the layout writes it: d as an integer, the Ed25519
// seed as it is, the X25519 key reversed.
int put_private(kestrin_buffer *buffer, const ecc_public_key *pub, const ecc_private_key *priv) {
  if (pub->type == ECC_KEY_WEIERSTRASS) {
    mpz_t d;
    mpz_init(d);
    kestrin_mpz_from_bytes(d, priv->d_length, priv->d);
    int res = kestrin_sexp_put_named_integer(buffer, "d", d);
    // GMP's memory functions wipe the limbs as they are freed.
    mpz_clear(d);
    return res;
  }
  // Holds a copy of the secret, so the result of the append is kept in `res` and the copy wiped on
  // success and failure alike. Only d is reversed for X25519; q is written in its stored order.
  uint8_t k[c25519];
  if (pub->type == ECC_KEY_X25519)
    std::reverse_copy(priv->d, priv->d + c25519, k);
  else
    memcpy(k, priv->d, c25519);
  int res = put_named_octets(buffer, "d", c25519, k);
  kestrin_wipe(k, sizeof k);
  return res;
}

// Reads the elements after the version of an ECPrivateKey, at `i`: the
// privateKey OCTET STRING, then [0] and [1], each optional, and nothing
// else.  `params` is null for an absent [0]; `q` empty for an absent [1].
bool sec1_fields(asn1_der_iterator *i, byte_view *d, asn1_der_iterator *params, bool *have_params, byte_view *q) {
  if (kestrin_asn1_der_iterator_next(i) != ASN1_ITERATOR_PRIMITIVE || i->type != ASN1_OCTETSTRING) return false;
  *d = content(*i);
  // `r` always describes the element not yet consumed, and the iterator moves on only after a
  // match. A [1] placed before [0] therefore leaves [0] unread, and the final test for the end
  // refuses the key.
  asn1_iterator_result r = kestrin_asn1_der_iterator_next(i);
  *have_params = r == ASN1_ITERATOR_CONSTRUCTED && i->type == context_0;
  if (*have_params) {
    // [0] EXPLICIT: exactly one ECParameters element inside.
    if (kestrin_asn1_der_decode_constructed(i, params) == ASN1_ITERATOR_ERROR || !params->data ||
        !kestrin_asn1_der_is_last(params))
      return false;
    r = kestrin_asn1_der_iterator_next(i);
  }
  *q = byte_view();
  // An empty key inside [1] is refused, because the caller takes an empty `q` to mean that [1] is
  // absent and would skip the comparison.
  if (r == ASN1_ITERATOR_CONSTRUCTED && i->type == context_1) {
    asn1_der_iterator b;
    if (kestrin_asn1_der_decode_constructed(i, &b) != ASN1_ITERATOR_PRIMITIVE || b.type != ASN1_BITSTRING ||
        !kestrin_asn1_der_is_last(&b) || !kestrin_ecc_bit_string_octets(content(b), q) || q->empty())
      return false;
    r = kestrin_asn1_der_iterator_next(i);
  }
  return r == ASN1_ITERATOR_END;
}

}  // namespace

int kestrin_ecc_bit_string_octets(byte_view bits, byte_view *octets) {
  // A content of the single octet 00 succeeds with an empty view, so a caller that needs a key
  // must test for that.
  if (bits.empty() || bits[0] != 0) return 0;
  *octets = bits.subspan(1);
  return 1;
}

// Value-initialisation gives ECC_KEY_WEIERSTRASS with a null curve, a state in which
// kestrin_ecc_private_key_set returns ECC_READ_INVALID until the caller sets the type or the
// curve.
void kestrin_ecc_public_key_init(ecc_public_key *key) { *key = ecc_public_key{}; }

void kestrin_ecc_public_key_clear(ecc_public_key *key) { *key = ecc_public_key{}; }

void kestrin_ecc_private_key_init(ecc_private_key *key) { kestrin_wipe(key, sizeof *key); }

void kestrin_ecc_private_key_clear(ecc_private_key *key) { kestrin_wipe(key, sizeof *key); }

int kestrin_ecc_public_key_set(ecc_public_key *pub, ecc_key_type type, const ecc_curve *curve, size_t length,
                               const uint8_t *q) {
  pub->type = type;
  pub->curve = type == ECC_KEY_WEIERSTRASS ? curve : nullptr;
  // Stays 0 on every failing return below, although the type and curve are already stored.
  pub->q_length = 0;
  if (type == ECC_KEY_WEIERSTRASS) {
    if (!curve || !kestrin_ecc_point_decode(curve, length, q, pub->q)) return 0;
    // The length comes from the curve, not from the input: a compressed P-256 point of 33 octets
    // is stored as 65.
    pub->q_length = kestrin_ecc_point_octets(curve);
    return 1;
  }
  // Must come before the checks below, which take no length and work on 32 octets.
  if (length != c25519) return 0;
  if (type == ECC_KEY_ED25519 ? !kestrin_ed25519_point_check(q) : !x25519_canonical(q)) return 0;
  memcpy(pub->q, q, c25519);
  pub->q_length = c25519;
  return 1;
}

ecc_read_result kestrin_ecc_private_key_set(ecc_public_key *pub, ecc_private_key *priv, size_t length,
                                            const uint8_t *d) {
  priv->d_length = 0;
  pub->q_length = 0;
  if (pub->type == ECC_KEY_WEIERSTRASS) {
    const ecc_curve *curve = pub->curve;
    // Checks the range of d and derives the point in one call; d = 0 and d >= n both fail here,
    // before anything is copied to priv->d.
    if (!curve || !kestrin_ecc_public_from_private(curve, length, d, pub->q)) return ECC_READ_INVALID;
    // d < n, so whatever stands before its last order_octets octets is zero.
    size_t n = curve->order_octets;
    memset(priv->d, 0, n);
    // For an order of 32 octets, a one-octet d of 05 becomes 31 zero octets and 05, while a
    // 40-octet d loses its first 8 octets.
    size_t take = std::min(length, n);
    memcpy(priv->d + (n - take), d + (length - take), take);
    priv->d_length = n;
    pub->q_length = kestrin_ecc_point_octets(curve);
    return ECC_READ_OK;
  }
  if (length != c25519) return ECC_READ_INVALID;
  memcpy(priv->d, d, c25519);
  priv->d_length = c25519;
  if (pub->type == ECC_KEY_ED25519)
    kestrin_ed25519_public_key(pub->q, d);
  else
    kestrin_x25519_public_key(pub->q, d);
  pub->q_length = c25519;
  return ECC_READ_OK;
}

ecc_read_result kestrin_ecc_public_key_compare(const ecc_public_key *pub, size_t length, const uint8_t *q) {
  // The same octets as the valid point of `pub` need no decoding (the
  // usual case, and decoding an Ed25519 point costs a square root).
  if (length == pub->q_length && memcmp(q, pub->q, length) == 0) return ECC_READ_OK;
  // Decoding brings a compressed point to the uncompressed form of `pub`, so the two encodings of
  // one point compare equal.
  ecc_public_key stored;
  if (!kestrin_ecc_public_key_set(&stored, pub->type, pub->curve, length, q)) return ECC_READ_INVALID;
  return stored.q_length == pub->q_length && memcmp(stored.q, pub->q, pub->q_length) == 0 ? ECC_READ_OK
                                                                                        : ECC_READ_MISMATCH;
}

ecc_read_result kestrin_ecc_parameters_read(const asn1_der_iterator *i, const ecc_curve **curve) {
  if (i->type == ASN1_IDENTIFIER) {
    *curve = kestrin_ecc_curve_by_oid(i->length, i->data);
    return *curve ? ECC_READ_OK : ECC_READ_UNSUPPORTED_CURVE;
  }
  // specifiedCurve and implicitCurve (RFC 5480 2.1.1), not read here.
  if (i->type == ASN1_SEQUENCE || (i->type == ASN1_NULL && i->length == 0)) return ECC_READ_UNSUPPORTED_CURVE;
  return ECC_READ_INVALID;
}

ecc_read_result kestrin_ecc_sec1_private_key_read(ecc_public_key *pub, ecc_private_key *priv,
                                                  const ecc_curve *curve, size_t length, const uint8_t *data) {
  asn1_der_iterator i, params;
  uint64_t version;
  byte_view d, q;
  bool have_params;
  // is_last must be asked before the iterator is moved inside the SEQUENCE, since it is then that
  // octets after the whole key are noticed.
  if (kestrin_asn1_der_iterator_first(&i, length, data) != ASN1_ITERATOR_CONSTRUCTED || i.type != ASN1_SEQUENCE ||
      !kestrin_asn1_der_is_last(&i) || kestrin_asn1_der_decode_constructed_last(&i) != ASN1_ITERATOR_PRIMITIVE ||
      !kestrin_asn1_der_get_uint64(&i, &version) || version != 1 ||
      !sec1_fields(&i, &d, &params, &have_params, &q))
    return ECC_READ_INVALID;
  // `params` may be used only under this flag. An OID outside the table is reported as unsupported
  // even when the caller gave a curve.
  if (have_params) {
    const ecc_curve *named;
    ecc_read_result r = kestrin_ecc_parameters_read(&params, &named);
    if (r != ECC_READ_OK) return r;
    // Comparing pointers is enough, as each curve has a single descriptor in the table.
    if (curve && curve != named) return ECC_READ_INVALID;
    curve = named;
  }
  // SEC 1 C.4: privateKey is d in the order's octet length; shorter forms
  // are read too.
  if (!curve || d.size() > curve->order_octets) return ECC_READ_INVALID;
  pub->type = ECC_KEY_WEIERSTRASS;
  pub->curve = curve;
  // Both records are already filled when the comparison fails, so only the returned result tells
  // whether the key may be used.
  ecc_read_result r = kestrin_ecc_private_key_set(pub, priv, d.size(), d.data());
  if (r == ECC_READ_OK && !q.empty()) r = kestrin_ecc_public_key_compare(pub, q.size(), q.data());
  return r;
}

ecc_read_result kestrin_ecc_curve_private_key_read(ecc_public_key *pub, ecc_private_key *priv, size_t length,
                                                   const uint8_t *data) {
  asn1_der_iterator i;
  if (kestrin_asn1_der_iterator_first(&i, length, data) != ASN1_ITERATOR_PRIMITIVE || i.type != ASN1_OCTETSTRING ||
      !kestrin_asn1_der_is_last(&i) || i.length != c25519)
    return ECC_READ_INVALID;
  return kestrin_ecc_private_key_set(pub, priv, i.length, i.data);
}

// `pub` must have been filled by a successful setter: the Weierstrass branch reads the curve's
// name without a null test.
int kestrin_ecc_keypair_to_sexp(kestrin_buffer *buffer, const ecc_public_key *pub, const ecc_private_key *priv) {
  // One octet above the largest point leaves room for the 0x40 prefix.
  uint8_t q[ECC_MAX_POINT_OCTETS + 1];
  size_t q_length = pub->q_length;
  std::string_view curve, flags;
  if (pub->type == ECC_KEY_WEIERSTRASS) {
    curve = pub->curve->name;
    memcpy(q, pub->q, q_length);
  } else {
    // 0x40: the native encoding of the point follows.
    curve = pub->type == ECC_KEY_ED25519 ? "Ed25519" : "Curve25519";
    flags = pub->type == ECC_KEY_ED25519 ? "eddsa" : "djb-tweak";
    q[0] = 0x40;
    memcpy(q + 1, pub->q, q_length);
    q_length++;
  }
  // `flags` stays empty on a Weierstrass curve, which leaves out the whole flags list.
  if (!kestrin_sexp_put_key_start(buffer, priv ? "private-key" : "public-key", "ecc") ||
      !put_named_text(buffer, "curve", curve) || (!flags.empty() && !put_named_text(buffer, "flags", flags)) ||
      !put_named_octets(buffer, "q", q_length, q) || (priv && !put_private(buffer, pub, priv)))
    return 0;
  // Closes the ecc list and the outer key list.
  return kestrin_sexp_put_raw(buffer, "))");
}

// Elliptic-curve keys as the containers hand them over: records for a
// public point and a private value on a curve of ecc-curves.h, Ed25519 or
// X25519, their checked setters, the readers of the SEC 1 ECPrivateKey
// and the RFC 8410 CurvePrivateKey, and the S-expression writer.
#ifndef THOLWORT_ECC_KEY_H
#define THOLWORT_ECC_KEY_H

#include <cstddef>
#include <cstdint>

#include "asn1.h"
#include "buffer.h"
#include "curve25519.h"
#include "ecc-curves.h"
#include "holder.h"
#include "kestrin-types.h"

enum ecc_key_type {
  ECC_KEY_WEIERSTRASS,  // a curve of the table
  ECC_KEY_ED25519,
  ECC_KEY_X25519,
};

// A public key: the point in the form the writer puts out, the
// uncompressed point (kestrin_ecc_point_octets(curve) octets) on a
// Weierstrass curve, the 32 encoded octets of Ed25519's A or of X25519's
// little-endian u.
struct ecc_public_key {
  ecc_key_type type;
  const ecc_curve *curve;  // ECC_KEY_WEIERSTRASS only, else null
  size_t q_length;
  uint8_t q[ECC_MAX_POINT_OCTETS];
};

// A private key: on a Weierstrass curve d in [1, n - 1], big-endian in
// order_octets octets; the 32-octet Ed25519 seed, or the 32 X25519 private
// octets, exactly as stored.
struct ecc_private_key {
  size_t d_length;
  uint8_t d[ECC_MAX_ORDER_OCTETS];
};
static_assert(ECC_MAX_ORDER_OCTETS >= KESTRIN_CURVE25519_SIZE);

void kestrin_ecc_public_key_init(ecc_public_key *key);
void kestrin_ecc_public_key_clear(ecc_public_key *key);
// The clear call wipes the private value.
void kestrin_ecc_private_key_init(ecc_private_key *key);
void kestrin_ecc_private_key_clear(ecc_private_key *key);

using ecc_public_key_holder =
    kestrin_key_holder<ecc_public_key, kestrin_ecc_public_key_init, kestrin_ecc_public_key_clear>;
using ecc_private_key_holder =
    kestrin_key_holder<ecc_private_key, kestrin_ecc_private_key_init, kestrin_ecc_private_key_clear>;

// What a reader of a key found.
enum ecc_read_result {
  ECC_READ_OK = 1,
  ECC_READ_INVALID = 0,            // a malformed structure, point or scalar
  ECC_READ_MISMATCH = -1,          // a stored public key that is not the private key's
  ECC_READ_UNSUPPORTED_CURVE = -2, // a curve not in the table, or given by its parameters
};

// Sets `pub` to the public key of `type` (on `curve` for a Weierstrass
// key) in the `length` octets at `q`: a point that kestrin_ecc_point_decode
// accepts, compressed or not; 32 octets of a canonical Ed25519 point
// (kestrin_ed25519_point_check); 32 octets of an X25519 u below 2^255 - 19.
// Returns 1, or 0 for anything else.
int kestrin_ecc_public_key_set(ecc_public_key *pub, ecc_key_type type, const ecc_curve *curve, size_t length,
                               const uint8_t *q);

// Sets `priv` to the private value in the `length` octets at `d` and `pub`
// to its public key (`pub->type` and, for a Weierstrass key, `pub->curve`
// set by the caller): a Weierstrass d in [1, n - 1], leading zero octets
// allowed at any length; an Ed25519 seed or X25519 key of 32 octets.
// Returns ECC_READ_OK or ECC_READ_INVALID.
ecc_read_result kestrin_ecc_private_key_set(ecc_public_key *pub, ecc_private_key *priv, size_t length,
                                            const uint8_t *d);

// Checks a public key that a container stores beside the private key set
// by kestrin_ecc_private_key_set: ECC_READ_OK when the `length` octets at
// `q` are a valid public key of `pub`'s type and curve equal to `pub`,
// ECC_READ_MISMATCH for another valid one, ECC_READ_INVALID otherwise.
ecc_read_result kestrin_ecc_public_key_compare(const ecc_public_key *pub, size_t length, const uint8_t *q);

// Reads the `length` octets at `data` as one SEC 1 (C.4) ECPrivateKey:
// version 1, privateKey OCTET STRING of at most order_octets octets,
// parameters [0] namedCurve and publicKey [1] BIT STRING, both optional.
// `curve` is the curve the enclosing container names, or null: the key
// must name one of the two, and both the same one.  Sets both records
// (the public key derived, and checked against [1]).  Returns ECC_READ_OK;
// ECC_READ_UNSUPPORTED_CURVE for a curve OID not in the table or curve
// parameters; ECC_READ_MISMATCH; ECC_READ_INVALID.
ecc_read_result kestrin_ecc_sec1_private_key_read(ecc_public_key *pub, ecc_private_key *priv,
                                                  const ecc_curve *curve, size_t length, const uint8_t *data);

// Reads the `length` octets at `data` as one RFC 8410 CurvePrivateKey, an
// OCTET STRING of 32 octets, into `priv` and derives `pub` (whose type,
// ECC_KEY_ED25519 or ECC_KEY_X25519, the caller has set).  Returns
// ECC_READ_OK or ECC_READ_INVALID.
ecc_read_result kestrin_ecc_curve_private_key_read(ecc_public_key *pub, ecc_private_key *priv, size_t length,
                                                   const uint8_t *data);

// The named curve of an ECParameters element at the iterator `i` (SEC 1
// C.2; RFC 5480 2.1.1): an OID of the table gives ECC_READ_OK and
// `*curve`; another OID, a specifiedCurve SEQUENCE or implicitCurve NULL
// give ECC_READ_UNSUPPORTED_CURVE; anything else ECC_READ_INVALID.
ecc_read_result kestrin_ecc_parameters_read(const asn1_der_iterator *i, const ecc_curve **curve);

// The octets of a public key stored in a BIT STRING whose content is
// `bits` (SubjectPublicKeyInfo, ECPrivateKey [1], OneAsymmetricKey [1]):
// an unused-bits octet of 0, then the key.  Returns 1 and sets `*octets`,
// or 0.
int kestrin_ecc_bit_string_octets(byte_view bits, byte_view *octets);

// Appends the key in canonical syntax, a private key when `priv` is given:
//   (private-key (ecc (curve NAME) (q Q) (d D)))    on a Weierstrass curve
//   (private-key (ecc (curve Ed25519) (flags eddsa) (q Q) (d SEED)))
//   (private-key (ecc (curve Curve25519) (flags djb-tweak) (q Q) (d K)))
// and the public keys without d.  Q is 0x04 X Y on a Weierstrass curve and
// 0x40 then the 32 octets for Ed25519 and X25519; D the shortest
// big-endian integer (a zero octet in front when the top bit is set), SEED
// the 32 octets as stored, K the 32 X25519 octets reversed.  Returns 1,
// or 0 when the buffer cannot grow.
int kestrin_ecc_keypair_to_sexp(kestrin_buffer *buffer, const ecc_public_key *pub, const ecc_private_key *priv);

#endif

#include "x509.h"

#include "asn1.h"

namespace {

constexpr unsigned context_0 = ASN1_CLASS_CONTEXT_SPECIFIC | ASN1_TYPE_CONSTRUCTED | 0;

// Moves `i` to its next element, which must have the tag `type`.
bool next_is(asn1_der_iterator *i, unsigned type) {
  return kestrin_asn1_der_iterator_next(i) != ASN1_ITERATOR_ERROR && i->type == type;
}

// The whole encoding (tag and length included) of the element at `i`,
// which the iterator read from offset `start` of its level.
void element_span(const asn1_der_iterator &i, size_t start, size_t *length, const uint8_t **data) {
  *length = i.pos - start;
  *data = i.buffer + start;
}

// Opens the signed object, a SEQUENCE of the signed SEQUENCE
// (tbsCertificate, certificationRequestInfo), the signature's
// AlgorithmIdentifier SEQUENCE and the signature BIT STRING, and nothing
// else (RFC 5280 4.1, RFC 2986 4.1); the signature's contents are not
// examined.  `j` walks the signed SEQUENCE and stands on its first
// element; `i` stays on the outer SEQUENCE.
bool open_signed(asn1_der_iterator *i, asn1_der_iterator *j, size_t length, const uint8_t *data) {
  asn1_der_iterator k;
  return kestrin_asn1_der_iterator_first(i, length, data) == ASN1_ITERATOR_CONSTRUCTED &&
         i->type == ASN1_SEQUENCE &&
         kestrin_asn1_der_decode_constructed(i, &k) == ASN1_ITERATOR_CONSTRUCTED &&
         k.type == ASN1_SEQUENCE && kestrin_asn1_der_decode_constructed(&k, j) != ASN1_ITERATOR_ERROR &&
         next_is(&k, ASN1_SEQUENCE) && next_is(&k, ASN1_BITSTRING) &&
         kestrin_asn1_der_iterator_next(&k) == ASN1_ITERATOR_END;
}

// The version [0] EXPLICIT at `j`: exactly one INTEGER inside.
bool explicit_version(const asn1_der_iterator &j) {
  asn1_der_iterator v;
  return j.type == context_0 && kestrin_asn1_der_decode_constructed(&j, &v) == ASN1_ITERATOR_PRIMITIVE &&
         kestrin_asn1_der_is_integer(&v) && kestrin_asn1_der_iterator_next(&v) == ASN1_ITERATOR_END;
}

}  // namespace

int kestrin_x509_certificate_spki(size_t length, const uint8_t *data, bool trust_data,
                                  size_t *spki_length, const uint8_t **spki) {
  asn1_der_iterator i, j;
  if (!open_signed(&i, &j, length, data)) return 0;
  // After the Certificate: nothing, or openssl's trust settings.
  asn1_iterator_result after = kestrin_asn1_der_iterator_next(&i);
  if (!(after == ASN1_ITERATOR_END ||
        (trust_data && after == ASN1_ITERATOR_CONSTRUCTED && i.type == ASN1_SEQUENCE &&
         kestrin_asn1_der_iterator_next(&i) == ASN1_ITERATOR_END)))
    return 0;
  // TBSCertificate: version [0] EXPLICIT (absent for v1), serialNumber,
  // signature, issuer, validity, subject, subjectPublicKeyInfo.
  bool ok = j.type != context_0 ||
            (explicit_version(j) && kestrin_asn1_der_iterator_next(&j) != ASN1_ITERATOR_ERROR);
  ok = ok && kestrin_asn1_der_is_integer(&j) && next_is(&j, ASN1_SEQUENCE) && next_is(&j, ASN1_SEQUENCE) &&
       next_is(&j, ASN1_SEQUENCE) && next_is(&j, ASN1_SEQUENCE);
  size_t start = j.pos;
  if (!ok || !next_is(&j, ASN1_SEQUENCE)) return 0;
  element_span(j, start, spki_length, spki);
  return 1;
}

int kestrin_x509_request_spki(size_t length, const uint8_t *data, size_t *spki_length,
                              const uint8_t **spki) {
  asn1_der_iterator i, j;
  uint64_t version;
  // One CertificationRequest; its info holds version (0, the only one
  // defined), subject, subjectPKInfo, attributes.
  if (!open_signed(&i, &j, length, data) || kestrin_asn1_der_iterator_next(&i) != ASN1_ITERATOR_END ||
      !kestrin_asn1_der_get_uint64(&j, &version) || version != 0 || !next_is(&j, ASN1_SEQUENCE))
    return 0;
  size_t start = j.pos;
  if (!next_is(&j, ASN1_SEQUENCE)) return 0;
  element_span(j, start, spki_length, spki);
  return 1;
}

int kestrin_x509_spki_parse(x509_spki *spki, size_t length, const uint8_t *data) {
  asn1_der_iterator &i = spki->public_key, &j = spki->parameters;
  // The outer SEQUENCE, the AlgorithmIdentifier with its OID, the BIT
  // STRING.
  if (kestrin_asn1_der_iterator_first(&i, length, data) != ASN1_ITERATOR_CONSTRUCTED || i.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed_last(&i) != ASN1_ITERATOR_CONSTRUCTED || i.type != ASN1_SEQUENCE ||
      kestrin_asn1_der_decode_constructed(&i, &j) != ASN1_ITERATOR_PRIMITIVE || j.type != ASN1_IDENTIFIER ||
      kestrin_asn1_der_iterator_next(&i) != ASN1_ITERATOR_PRIMITIVE || i.type != ASN1_BITSTRING)
    return 0;
  spki->algorithm = byte_view(j.data, j.length);
  return 1;
}

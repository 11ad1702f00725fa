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

// Opens the outer SEQUENCE (the signed object) and its first element, the
// signed SEQUENCE (tbsCertificate, certificationRequestInfo), into `j`,
// which stands on its first element; `i` stays on the outer SEQUENCE.
bool open_signed(asn1_der_iterator *i, asn1_der_iterator *j, size_t length, const uint8_t *data) {
  return kestrin_asn1_der_iterator_first(i, length, data) == ASN1_ITERATOR_CONSTRUCTED &&
         i->type == ASN1_SEQUENCE &&
         kestrin_asn1_der_decode_constructed(i, j) == ASN1_ITERATOR_CONSTRUCTED &&
         j->type == ASN1_SEQUENCE && kestrin_asn1_der_decode_constructed(j, j) != ASN1_ITERATOR_ERROR;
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
  bool ok = j.type == context_0 ? next_is(&j, ASN1_INTEGER) : j.type == ASN1_INTEGER;
  ok = ok && next_is(&j, ASN1_SEQUENCE) && next_is(&j, ASN1_SEQUENCE) &&
       next_is(&j, ASN1_SEQUENCE) && next_is(&j, ASN1_SEQUENCE);
  size_t start = j.pos;
  if (!ok || !next_is(&j, ASN1_SEQUENCE)) return 0;
  element_span(j, start, spki_length, spki);
  return 1;
}

int kestrin_x509_request_spki(size_t length, const uint8_t *data, size_t *spki_length,
                              const uint8_t **spki) {
  asn1_der_iterator i, j;
  // One CertificationRequest; its info holds version, subject,
  // subjectPKInfo, attributes.
  if (!open_signed(&i, &j, length, data) || kestrin_asn1_der_iterator_next(&i) != ASN1_ITERATOR_END ||
      j.type != ASN1_INTEGER || !next_is(&j, ASN1_SEQUENCE))
    return 0;
  size_t start = j.pos;
  if (!next_is(&j, ASN1_SEQUENCE)) return 0;
  element_span(j, start, spki_length, spki);
  return 1;
}

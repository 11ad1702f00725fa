// The envelopes around a SubjectPublicKeyInfo: X.509 certificates
// (RFC 5280 section 4.1) and PKCS #10 certification requests (RFC 2986
// section 4.1).  They are read with the DER iterator up to the subject's
// key; the fields after it are not examined.
#ifndef THOLWORT_X509_H
#define THOLWORT_X509_H

#include <cstddef>
#include <cstdint>

#include "asn1.h"
#include "kestrin-types.h"

// The fields of one SubjectPublicKeyInfo (RFC 5280 4.1), views into the
// parsed bytes.
struct x509_spki {
  byte_view algorithm;  // content octets of the algorithm's OID
  // Walks the AlgorithmIdentifier and stands on its OID: the next element
  // is the algorithm's parameters (ASN1_ITERATOR_END when there are none).
  asn1_der_iterator parameters;
  // Stands on the subjectPublicKey BIT STRING, not yet examined (only some
  // algorithms hold DER there: kestrin_asn1_der_decode_bitstring_last opens
  // it, and checks that nothing follows it).
  asn1_der_iterator public_key;
};

// Reads the `length` bytes at `data` as one SubjectPublicKeyInfo: a
// SEQUENCE, nothing after it, of an AlgorithmIdentifier that starts with
// an OID and a primitive BIT STRING.  Returns 1, or 0 on another
// structure.
int kestrin_x509_spki_parse(x509_spki *spki, size_t length, const uint8_t *data);

// The `length` bytes at `data` must be one Certificate, followed by
// nothing or (with `trust_data`, as openssl's "TRUSTED CERTIFICATE"
// writes it) by one SEQUENCE of trust settings.  On success sets
// `*spki_length` and `*spki` to the whole DER encoding of the subject's
// SubjectPublicKeyInfo, a SEQUENCE (not yet read), and returns 1; 0 on a
// malformed envelope.
int kestrin_x509_certificate_spki(size_t length, const uint8_t *data, bool trust_data,
                                  size_t *spki_length, const uint8_t **spki);

// The same for one CertificationRequest and its subjectPKInfo.
int kestrin_x509_request_spki(size_t length, const uint8_t *data, size_t *spki_length,
                              const uint8_t **spki);

#endif

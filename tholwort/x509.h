// The envelopes around a SubjectPublicKeyInfo: X.509 certificates
// (RFC 5280 section 4.1) and PKCS #10 certification requests (RFC 2986
// section 4.1).  They are read with the DER iterator up to the subject's
// key; the fields after it are not examined.
#ifndef THOLWORT_X509_H
#define THOLWORT_X509_H

#include <cstddef>
#include <cstdint>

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

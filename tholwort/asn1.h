// Reading ASN.1 DER (X.690): an iterator over the elements of one level of
// an encoding.
#ifndef THOLWORT_ASN1_H
#define THOLWORT_ASN1_H

#include <cstddef>
#include <cstdint>

#include <gmp.h>

// Tag bits of asn1_type beside the tag number (0 to 30).
#define ASN1_TYPE_CONSTRUCTED (1u << 12)
#define ASN1_CLASS_UNIVERSAL 0u
#define ASN1_CLASS_APPLICATION (1u << 13)
#define ASN1_CLASS_CONTEXT_SPECIFIC (2u << 13)
#define ASN1_CLASS_PRIVATE (3u << 13)

// The tag of an element: its number, plus ASN1_TYPE_CONSTRUCTED for a
// constructed encoding, plus its class bits.  Values outside the names
// below (other tags, other classes) occur as they come.
enum asn1_type : unsigned {
  ASN1_BOOLEAN = 1,
  ASN1_INTEGER = 2,
  ASN1_BITSTRING = 3,
  ASN1_OCTETSTRING = 4,
  ASN1_NULL = 5,
  ASN1_IDENTIFIER = 6,
  ASN1_REAL = 9,
  ASN1_ENUMERATED = 10,
  ASN1_UTF8STRING = 12,
  ASN1_SEQUENCE = ASN1_TYPE_CONSTRUCTED | 16,
  ASN1_SET = ASN1_TYPE_CONSTRUCTED | 17,
  ASN1_PRINTABLESTRING = 19,
  ASN1_TELETEXSTRING = 20,
  ASN1_IA5STRING = 22,
  ASN1_UTC = 23,
  ASN1_UNIVERSALSTRING = 28,
  ASN1_BMPSTRING = 30,
};
static_assert(ASN1_SEQUENCE == 4112 && ASN1_SET == 4113);

enum asn1_iterator_result {
  ASN1_ITERATOR_ERROR = 0,
  ASN1_ITERATOR_PRIMITIVE = 1,
  ASN1_ITERATOR_CONSTRUCTED = 2,
  ASN1_ITERATOR_END = 3,
};

// The elements of one level: `buffer_length` bytes at `buffer`, of which
// the first `pos` are consumed (the current element included).  `type`,
// `length` and `data` describe the current element: its tag, content
// length and content.  At the end, or after an error, `length` is 0 and
// `data` null.
struct asn1_der_iterator {
  size_t buffer_length;
  const uint8_t *buffer;
  size_t pos;
  asn1_type type;
  size_t length;
  const uint8_t *data;
};

// Sets `i` to walk the elements of the `length` bytes at `data` and reads
// the first.  Returns its kind, ASN1_ITERATOR_END if there are no bytes, or
// ASN1_ITERATOR_ERROR if the element is not valid DER or does not fit.
asn1_iterator_result kestrin_asn1_der_iterator_first(asn1_der_iterator *i, size_t length,
                                                     const uint8_t *data);

// Moves `i` to the next element of its level, with the results of
// kestrin_asn1_der_iterator_first; ASN1_ITERATOR_END after the last.
asn1_iterator_result kestrin_asn1_der_iterator_next(asn1_der_iterator *i);

// Sets `contents` to walk the content of `i`'s current element, which must
// be constructed (else ASN1_ITERATOR_ERROR), and reads its first element.
// `i` stays where it is.
asn1_iterator_result kestrin_asn1_der_decode_constructed(const asn1_der_iterator *i,
                                                         asn1_der_iterator *contents);

// Moves `i` into the content of its current element, which must be
// constructed and the last of its level (else ASN1_ITERATOR_ERROR), and
// reads the first inner element.
asn1_iterator_result kestrin_asn1_der_decode_constructed_last(asn1_der_iterator *i);

// The current element must be a primitive BIT STRING, the last of its
// level, with no unused bits; `i` moves into the DER encoding that its bits
// hold and reads the first element there.  ASN1_ITERATOR_ERROR on failure.
asn1_iterator_result kestrin_asn1_der_decode_bitstring_last(asn1_der_iterator *i);

// Reads the current element, a primitive INTEGER in minimal encoding,
// into `x`.  Returns 1 on success; 0 if it is no such INTEGER, if it is
// not positive, or if `max_bits` is not 0 and the value has more bits.
int kestrin_asn1_der_get_positive_mpz(const asn1_der_iterator *i, mpz_t x, unsigned max_bits);

// Reads the current element as kestrin_asn1_der_get_positive_mpz does and,
// on success, moves `i` to the next element.  Returns 1, or 0 (`i` stays).
int kestrin_asn1_der_get_integer(asn1_der_iterator *i, mpz_t x, unsigned max_bits);

// Returns 1 when the current element is an INTEGER in minimal encoding
// (X.690 8.3.1: at least one content octet; 8.3.2: the first nine bits
// neither all zero nor all one); its value, sign included, is not
// examined.
int kestrin_asn1_der_is_integer(const asn1_der_iterator *i);

// Reads the current element, an INTEGER in minimal encoding that is not
// negative, into `*x`, saturated at UINT64_MAX (a count or a version, never
// a key value).  Returns 1, or 0 for any other element.
int kestrin_asn1_der_get_uint64(const asn1_der_iterator *i, uint64_t *x);

// Returns 1 when `i` stands on an element that is the last of its level:
// nothing follows it.  0 at the end or after an error.
int kestrin_asn1_der_is_last(const asn1_der_iterator *i);

// Returns 1 when the level of `i` is used up: its last element has been
// read and nothing follows it.
int kestrin_asn1_der_at_end(const asn1_der_iterator *i);

#endif

#include "asn1.h"

#include "mpz-bytes.h"

namespace {

// The bytes of a level that remain to be read.  take() is the one place
// where a length is compared with what remains; it fails without moving.
struct cursor {
  const uint8_t *p;
  size_t left;
};

bool take(cursor &c, size_t n, const uint8_t **out) {
  if (c.left < n) return false;
  *out = c.p;
  c.p += n;
  c.left -= n;
  return true;
}

bool take_byte(cursor &c, uint8_t *out) {
  const uint8_t *p;
  if (!take(c, 1, &p)) return false;
  *out = *p;
  return true;
}

asn1_iterator_result stop(asn1_der_iterator *i, asn1_iterator_result result) {
  // `pos` stays before a broken element, so that reading on fails again.
  i->type = static_cast<asn1_type>(0);
  i->length = 0;
  i->data = nullptr;
  return result;
}

}  // namespace

asn1_iterator_result kestrin_asn1_der_iterator_first(asn1_der_iterator *i, size_t length,
                                                     const uint8_t *data) {
  i->buffer_length = length;
  i->buffer = data;
  i->pos = 0;
  return kestrin_asn1_der_iterator_next(i);
}

asn1_iterator_result kestrin_asn1_der_iterator_next(asn1_der_iterator *i) {
  if (i->pos == i->buffer_length) return stop(i, ASN1_ITERATOR_END);
  cursor c{i->buffer + i->pos, i->buffer_length - i->pos};

  uint8_t tag;
  if (!take_byte(c, &tag)) return stop(i, ASN1_ITERATOR_ERROR);
  unsigned number = tag & 0x1f;
  unsigned cls = tag >> 6;
  bool constructed = tag & 0x20;
  // X.690 8.1.2.4: tag numbers of 31 and more take further octets; no
  // structure read here uses them.
  if (number == 0x1f) return stop(i, ASN1_ITERATOR_ERROR);
  // X.690 8.1.5: universal tag 0 only ends indefinite-length contents,
  // which DER does not have.
  if (cls == 0 && number == 0) return stop(i, ASN1_ITERATOR_ERROR);

  uint8_t first;
  if (!take_byte(c, &first)) return stop(i, ASN1_ITERATOR_ERROR);
  size_t length = first;
  if (first & 0x80) {
    size_t count = first & 0x7f;
    // X.690 10.1: DER has definite lengths only (0x80 is the indefinite
    // form, 8.1.3.6); 8.1.3.5 c: 0xff is reserved.  A length beyond
    // size_t cannot fit in any buffer.
    if (count == 0 || first == 0xff || count > sizeof(size_t)) return stop(i, ASN1_ITERATOR_ERROR);
    const uint8_t *p;
    if (!take(c, count, &p)) return stop(i, ASN1_ITERATOR_ERROR);
    // X.690 10.1: the length takes as few octets as possible, so no
    // leading zero octet, and the long form only from 128 on.
    if (p[0] == 0) return stop(i, ASN1_ITERATOR_ERROR);
    length = 0;
    for (size_t k = 0; k < count; k++) length = length << 8 | p[k];
    if (length < 0x80) return stop(i, ASN1_ITERATOR_ERROR);
  }
  const uint8_t *data;
  if (!take(c, length, &data)) return stop(i, ASN1_ITERATOR_ERROR);

  i->pos = i->buffer_length - c.left;
  i->type = static_cast<asn1_type>(cls << 13 | (constructed ? ASN1_TYPE_CONSTRUCTED : 0) | number);
  i->length = length;
  i->data = data;
  return constructed ? ASN1_ITERATOR_CONSTRUCTED : ASN1_ITERATOR_PRIMITIVE;
}

asn1_iterator_result kestrin_asn1_der_decode_constructed(const asn1_der_iterator *i,
                                                         asn1_der_iterator *contents) {
  if (!i->data || !(i->type & ASN1_TYPE_CONSTRUCTED)) return stop(contents, ASN1_ITERATOR_ERROR);
  return kestrin_asn1_der_iterator_first(contents, i->length, i->data);
}

asn1_iterator_result kestrin_asn1_der_decode_constructed_last(asn1_der_iterator *i) {
  if (!(i->type & ASN1_TYPE_CONSTRUCTED) || !kestrin_asn1_der_is_last(i)) return stop(i, ASN1_ITERATOR_ERROR);
  return kestrin_asn1_der_iterator_first(i, i->length, i->data);
}

asn1_iterator_result kestrin_asn1_der_decode_bitstring_last(asn1_der_iterator *i) {
  // X.690 8.6.2: the first content octet counts the unused bits of the
  // last octet; an encoding is a whole number of octets.
  if (i->type != ASN1_BITSTRING || !kestrin_asn1_der_is_last(i) || i->length < 1 || i->data[0] != 0)
    return stop(i, ASN1_ITERATOR_ERROR);
  return kestrin_asn1_der_iterator_first(i, i->length - 1, i->data + 1);
}

int kestrin_asn1_der_is_integer(const asn1_der_iterator *i) {
  if (i->type != ASN1_INTEGER || i->length < 1) return 0;
  const uint8_t *p = i->data;
  return i->length == 1 || !((p[0] == 0 && !(p[1] & 0x80)) || (p[0] == 0xff && (p[1] & 0x80)));
}

int kestrin_asn1_der_get_uint64(const asn1_der_iterator *i, uint64_t *x) {
  // Two's complement: the top bit makes it negative.
  if (!kestrin_asn1_der_is_integer(i) || (i->data[0] & 0x80)) return 0;
  *x = 0;
  for (size_t k = 0; k < i->length; k++) {
    if (*x > UINT64_MAX >> 8) {
      *x = UINT64_MAX;
      return 1;
    }
    *x = *x << 8 | i->data[k];
  }
  return 1;
}

int kestrin_asn1_der_is_last(const asn1_der_iterator *i) { return i->data && i->pos == i->buffer_length; }

int kestrin_asn1_der_get_positive_mpz(const asn1_der_iterator *i, mpz_t x, unsigned max_bits) {
  if (!kestrin_asn1_der_is_integer(i)) return 0;
  const uint8_t *p = i->data;
  // Two's complement: the top bit makes it negative; a lone zero is zero.
  if ((p[0] & 0x80) || (i->length == 1 && p[0] == 0)) return 0;
  kestrin_mpz_from_bytes(x, i->length, p);
  if (max_bits && mpz_sizeinbase(x, 2) > max_bits) return 0;
  return 1;
}

int kestrin_asn1_der_get_integer(asn1_der_iterator *i, mpz_t x, unsigned max_bits) {
  if (!kestrin_asn1_der_get_positive_mpz(i, x, max_bits)) return 0;
  kestrin_asn1_der_iterator_next(i);
  return 1;
}

int kestrin_asn1_der_at_end(const asn1_der_iterator *i) {
  return !i->data && i->pos == i->buffer_length;
}

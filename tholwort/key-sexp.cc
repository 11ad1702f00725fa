#include "key-sexp.h"

#include "mpz-bytes.h"

namespace {

// Appends "LENGTH:", the length in decimal.
int put_length(kestrin_buffer *buffer, size_t length) {
  static_assert(sizeof(size_t) <= 8);
  char digits[24];  // 20 digits of a 64-bit count and the colon
  char *p = digits + sizeof digits;
  *--p = ':';
  do {
    *--p = static_cast<char>('0' + length % 10);
    length /= 10;
  } while (length);
  return kestrin_sexp_put_raw(buffer, std::string_view(p, static_cast<size_t>(digits + sizeof digits - p)));
}

}  // namespace

int kestrin_sexp_put_raw(kestrin_buffer *buffer, std::string_view s) {
  return kestrin_buffer_write(buffer, s.size(), reinterpret_cast<const uint8_t *>(s.data()));
}

int kestrin_sexp_put_atom(kestrin_buffer *buffer, size_t length, const uint8_t *s) {
  return put_length(buffer, length) && kestrin_buffer_write(buffer, length, s);
}

int kestrin_sexp_put_named_integer(kestrin_buffer *buffer, std::string_view name, const mpz_t x) {
  if (mpz_sgn(x) < 0) return 0;
  // Octets of the magnitude, plus one zero octet when the top bit is set
  // (or for zero itself, which is the single octet 0).
  size_t bits = mpz_sizeinbase(x, 2);
  size_t length = mpz_sgn(x) == 0 ? 1 : bits / 8 + 1;
  if (!kestrin_sexp_put_raw(buffer, "(") ||
      !kestrin_sexp_put_atom(buffer, name.size(), reinterpret_cast<const uint8_t *>(name.data())))
    return 0;
  if (!put_length(buffer, length) || !kestrin_buffer_grow(buffer, length)) return 0;
  kestrin_mpz_to_bytes(buffer->contents + buffer->size, length, x);
  buffer->size += length;
  return kestrin_sexp_put_raw(buffer, ")");
}

int kestrin_sexp_put_key_start(kestrin_buffer *buffer, std::string_view kind,
                               std::string_view algorithm) {
  return kestrin_sexp_put_raw(buffer, "(") &&
         kestrin_sexp_put_atom(buffer, kind.size(), reinterpret_cast<const uint8_t *>(kind.data())) &&
         kestrin_sexp_put_raw(buffer, "(") &&
         kestrin_sexp_put_atom(buffer, algorithm.size(),
                               reinterpret_cast<const uint8_t *>(algorithm.data()));
}

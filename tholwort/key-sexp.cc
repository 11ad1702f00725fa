#include "key-sexp.h"

#include <cstdio>

int kestrin_sexp_put_raw(kestrin_buffer *buffer, std::string_view s) {
  return kestrin_buffer_write(buffer, s.size(), reinterpret_cast<const uint8_t *>(s.data()));
}

int kestrin_sexp_put_atom(kestrin_buffer *buffer, size_t length, const uint8_t *s) {
  char prefix[24];
  int n = snprintf(prefix, sizeof prefix, "%zu:", length);
  return kestrin_sexp_put_raw(buffer, std::string_view(prefix, static_cast<size_t>(n))) &&
         kestrin_buffer_write(buffer, length, s);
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
  char prefix[24];
  int n = snprintf(prefix, sizeof prefix, "%zu:", length);
  if (!kestrin_sexp_put_raw(buffer, std::string_view(prefix, static_cast<size_t>(n))) ||
      !kestrin_buffer_grow(buffer, length))
    return 0;
  uint8_t *dst = buffer->contents + buffer->size;
  size_t magnitude = (bits + 7) / 8;
  if (mpz_sgn(x) == 0) magnitude = 0;
  for (size_t k = 0; k < length - magnitude; k++) dst[k] = 0;
  if (magnitude) mpz_export(dst + (length - magnitude), nullptr, 1, 1, 1, 0, x);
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

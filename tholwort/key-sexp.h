// Pieces of the canonical S-expressions that the key writers produce.
// Internal to libtholwort.
#ifndef THOLWORT_KEY_SEXP_H
#define THOLWORT_KEY_SEXP_H

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buffer.h"

// Appends the bytes of `s`.  Returns 1, or 0 when the buffer cannot grow.
int kestrin_sexp_put_raw(kestrin_buffer *buffer, std::string_view s);

// Appends `s` as a canonical string, "LENGTH:BYTES".
int kestrin_sexp_put_atom(kestrin_buffer *buffer, size_t length, const uint8_t *s);

// Appends "(NAME VALUE)", the value a canonical string of the big-endian
// two's-complement bytes of `x` in minimal length (a leading zero byte
// exactly when the top bit would otherwise be set).  `x` must not be
// negative; returns 0 if it is, or when the buffer cannot grow.
int kestrin_sexp_put_named_integer(kestrin_buffer *buffer, std::string_view name, const mpz_t x);

// Appends "(KIND(ALGORITHM" in canonical syntax.
int kestrin_sexp_put_key_start(kestrin_buffer *buffer, std::string_view kind,
                               std::string_view algorithm);

#endif

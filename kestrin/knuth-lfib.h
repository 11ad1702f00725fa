// Knuth's lagged-Fibonacci generator (TAOCP Vol. 2, 3rd ed., section 3.6):
// x[j] = (x[j-100] - x[j-37]) mod 2^30, seeded as Knuth's ran_start of 2002.
// Not for cryptographic use.
#ifndef KESTRIN_KNUTH_LFIB_H
#define KESTRIN_KNUTH_LFIB_H

#include "kestrin-types.h"

#define KESTRIN_KNUTH_LFIB_KK 100

struct knuth_lfib_ctx {
  uint32_t x[KESTRIN_KNUTH_LFIB_KK];
  unsigned index;
};

// Seeds the generator.  Knuth's routine is meant for seeds up to 2^30 - 3;
// any other seed is reduced as his routine reduces it, by masking (seed + 2
// and seed) to 30 bits.  The stream of words begins with the generator's
// state right after seeding.
void kestrin_knuth_lfib_init(knuth_lfib_ctx *ctx, uint32_t seed);

// Returns the next 30-bit word of the stream.
uint32_t kestrin_knuth_lfib_get(knuth_lfib_ctx *ctx);

// Fills dst with `n` words.
void kestrin_knuth_lfib_get_array(knuth_lfib_ctx *ctx, size_t n, uint32_t *dst);

// Writes the next `length` bytes of the byte stream.  Each word gives 3
// bytes: its top 24 of 30 bits, most significant byte first.  When `length`
// is not a multiple of 3, the last word's leading bytes are used and the
// rest of that word is dropped: the next call starts with a fresh word.
void kestrin_knuth_lfib_random(knuth_lfib_ctx *ctx, size_t length, uint8_t *dst);

#endif

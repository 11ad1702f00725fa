// Hexadecimal (base16): lower-case digits on encode, either case on decode.
#ifndef KESTRIN_BASE16_H
#define KESTRIN_BASE16_H

#include "kestrin-types.h"

#define BASE16_ENCODE_LENGTH(length) ((length) * 2)
#define BASE16_DECODE_LENGTH(length) (((length) + 1) / 2)

struct base16_decode_ctx {
  unsigned word;  // the pending high digit
  unsigned bits;  // 0 or 4
};

// Writes two hexadecimal digits for the byte.
void kestrin_base16_encode_single(char *dst, uint8_t src);
// Writes 2 * length digits, no terminator.
void kestrin_base16_encode_update(char *dst, size_t length, const uint8_t *src);

// The value of the hexadecimal digit `c`, either case; -1 for any other
// character (white space too).
int kestrin_base16_digit_value(uint8_t c);

// The decoder skips the ASCII white space that the base64 decoder skips.
void kestrin_base16_decode_init(base16_decode_ctx *ctx);
// Returns -1 on invalid input, else the bytes written (0 or 1).
int kestrin_base16_decode_single(base16_decode_ctx *ctx, uint8_t *dst, char src);
// As kestrin_base64_decode_update; dst may equal src.
int kestrin_base16_decode_update(base16_decode_ctx *ctx, size_t *dst_length, uint8_t *dst,
                                 size_t length, const char *src);
// Returns 0 after an odd number of digits, 1 otherwise.
int kestrin_base16_decode_final(base16_decode_ctx *ctx);

#endif
